// Threat: an IndexFieldNames text comes from a user, a form or a setting;
// any text must give sort entries or raise "Invalid IndexFieldNames format!",
// never crash or read past its end, and a parsed text must sort a small
// store or raise "Field %s not found".

#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/base/exception.h"
#include "memdata/local_index.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    vorn::ParseIndexFieldNames(text);
  } catch (const vorn::Exception&) {
    return 0;
  }
  vorn::TMemData store;
  store.AutoInitFields = false;
  vorn::TFieldDesc& name = store.AddField("Name", vorn::dtString, 8);
  vorn::TFieldDesc& num = store.AddField("Num", vorn::dtInt32);
  store.AddField("Full Name", vorn::dtWideString, 8);
  store.Open();
  for (int i = 0; i < 8; ++i) {
    vorn::TRecordBuffer b = store.AllocRecordBuffer();
    store.InitRecordBuffer(b);
    if (i % 3) store.SetString(name, b, std::string(1, static_cast<char>('a' + (i * 5) % 7)));
    store.SetInteger(num, b, (i * 3) % 5);
    store.AppendRecord(b);
    store.FreeRecordBuffer(b);
  }
  vorn::TLocalIndex index(store);
  try {
    index.SetIndexFieldNames(text);
  } catch (const vorn::Exception&) {
  }
  return 0;
}
