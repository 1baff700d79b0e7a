#pragma once
// TTDSTableValue: the value of a table-valued parameter (TDS 7.3 and later).
// It names the server's table type, describes its columns in TDS terms and
// hands over the rows through a callback when the request is built, so the
// rows can come from any source (a record set, a container, a generator).
//
// Each column's type decides how its cells are sent: integers by `size`
// (1, 2, 4 or 8 bytes), time, datetime2 and datetimeoffset with `scale`
// digits, decimals with the largest scale among the column's values, and
// character and binary columns as (max) types when a value needs it or
// `size` is -1.
//
// Thread: built and sent on the thread that executes the command.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/object.h"
#include "platform/variant.h"

namespace vorn {

struct TTDSTableColumn {
  std::string name;              // for the caller only; column names are not sent
  std::uint8_t tdsType = 0xE7;   // a type byte of tds/wire/rpc_request.h
  std::int32_t size = 0;         // integers: bytes; text and binary: -1 for (max)
  std::uint8_t scale = 7;        // time, datetime2, datetimeoffset
};

class TTDSTableValue : public TObject {
 public:
  using TRowSink = std::function<void(const std::vector<Variant>& row)>;

  // "name", "schema.name" (parts may be bracketed).
  std::string TypeName;
  std::vector<TTDSTableColumn> Columns;
  // Called once per request; calls `addRow` for each row, one value per
  // column (Null or Empty for NULL).
  std::function<void(const TRowSink& addRow)> WriteRows;
};

}  // namespace vorn
