// Threat: a virtual table file (binary or XML rowset) comes from anywhere.
// Loading it must either fill the table or raise EDatabaseError, never
// over-read, over-allocate or crash; a loaded table must save again.

#include <cstddef>
#include <cstdint>
#include <string>

#include "memdata/virtual_table.h"
#include "platform/data/stream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vorn::TVirtualTable table;
  vorn::TBytesStream in(std::string(reinterpret_cast<const char*>(data), size));
  try {
    table.LoadFromStream(in);
  } catch (const vorn::Exception&) {
    return 0;
  }
  vorn::TBytesStream out;
  table.SaveToStream(out);
  table.Open();
  for (table.First(); !table.Eof(); table.Next())
    for (const auto& f : table.Fields()) (void)f->AsString();
  return 0;
}
