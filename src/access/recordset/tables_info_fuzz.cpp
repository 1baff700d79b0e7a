// Fuzz target: reading the tables of a statement's FROM clauses. The text is
// whatever the application hands the record set (often built from user
// input), read on every open: any text must give entries or the
// "TableName cannot be empty" exception, never a crash, an over-read or a
// loop that does not end.
#include <cstddef>
#include <cstdint>
#include <string>

#include "access/recordset/tables_info.h"
#include "foundation/base/exception.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vorn::TKxTablesInfo info;
  info.Add("dbo.orders");
  info.Add("[order details]", "d");
  try {
    vorn::ReadTablesFromSQL(info, std::string(reinterpret_cast<const char*>(data), size), "Shop");
  } catch (const vorn::Exception&) {
  }
  return 0;
}
