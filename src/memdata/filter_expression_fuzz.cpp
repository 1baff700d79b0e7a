// Threat: filter, constraint and calculated-field texts are typed by users
// or come from settings files and form definitions; any text must either
// parse or raise the class's error, never crash, exhaust the stack or hang,
// and a parsed text must evaluate against a record (possibly raising a
// conversion error) without reading outside it.
// Input: the first byte picks the filter options, the rest is the text
// (also read as an aggregate expression).

#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/base/exception.h"
#include "memdata/aggregate_value.h"
#include "memdata/condition.h"
#include "memdata/mem_data.h"

namespace {

struct Fixture {
  vorn::TMemData store;
  vorn::TRecordBuffer record = nullptr;
  Fixture() {
    store.AutoInitFields = false;
    store.AddField("ENAME", vorn::dtString, 10);
    store.AddField("SAL", vorn::dtFloat);
    store.AddField("DEPTNO", vorn::dtInt32);
    store.AddField("HIREDATE", vorn::dtDateTime);
    store.AddField("Full Name", vorn::dtExtWideString, 20);
    store.AddField("OK", vorn::dtBoolean);
    store.Open();
    record = store.AllocRecordBuffer();
    store.InitRecordBuffer(record);
    store.SetString(store.FieldByName("ENAME"), record, "SMITH");
    store.SetFloat(store.FieldByName("SAL"), record, 800, true);
    store.SetInteger(store.FieldByName("DEPTNO"), record, 20);
    store.SetDateTime(store.FieldByName("HIREDATE"), record, 29572);
    store.SetWideString(store.FieldByName("Full Name"), record, u"SMITH CLERK");
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Fixture* fixture = new Fixture();
  if (size == 0) return 0;
  vorn::TFilter filter(fixture->store);
  filter.CaseInsensitive = (data[0] & 1) != 0;
  filter.NoPartialCompare = (data[0] & 2) != 0;
  if (data[0] & 4) filter.DecimalMark = ',';
  filter.SetText(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  try {
    vorn::ParseAggregateExpression(filter.Text());  // the head of an aggregate text
  } catch (const vorn::Exception&) {
  }
  try {
    filter.Parse();
  } catch (const vorn::Exception&) {
    return 0;
  }
  try {
    filter.Accepts(fixture->record);
  } catch (const vorn::Exception&) {
  }
  return 0;
}
