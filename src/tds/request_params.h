#pragma once
// The parameters of a request as a command describes them (TTDSParamRef),
// and what is made of them besides their values: the declaration text of
// sp_executesql and sp_prepare, each parameter's SQL type name, and the
// framing of a table-valued parameter's rows.
//
// Thread: pure functions.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/variant.h"
#include "tds/wire/rpc_request.h"

namespace vorn {

// One parameter of a request as the command describes it. `tdsType` is the
// TDS type byte chosen by the command from its data type and the negotiated
// version (0x1F: NULL, no type).
struct TTDSParamRef {
  // Without "@". "" sends the value by position (procedure calls); in a
  // declaration it stands for "@P<position>".
  std::string name;
  std::uint8_t tdsType = 0x1F;
  bool output = false;        // output or input/output
  bool inputSent = true;      // false for pure output (sent as NULL)
  bool useDefault = false;    // unbound: the server uses the parameter's default
  std::int32_t size = 0;      // declared size (characters or bytes), 0 when none
  std::uint8_t precision = 0;
  std::uint8_t scale = 0;
  bool isMax = false;         // (n)varchar(max) / varbinary(max)
  Variant value;              // Null or Empty: NULL
  // After the response: the returned output value (Null when the server sent NULL).
  std::optional<Variant> returned;
};

// "@name type[(size)] [OUTPUT]" list for sp_executesql / sp_prepare. Unnamed
// parameters are called "@P1", "@P2", ... by their position.
std::string BuildParamDeclaration(const std::vector<TTDSParamRef>& params);
// The SQL type text of one parameter ("int", "nvarchar(4000)", "decimal(38,10)", ...).
std::string TdsParamTypeName(const TTDSParamRef& param);

// "@name", or "@P<position>" (from 1) for an unnamed parameter.
std::string TdsParamName(const TTDSParamRef& param, std::size_t index);

// A table-valued parameter (TDS type 0xF3; the reference's value is a
// TTDSTableValue, table_value.h) ready to frame: the rows are gathered from
// its callback, each column's TYPE_INFO fitted to its values. Throws
// ArgumentException for a missing table, a bad type name, a row of the wrong
// width or an output direction, EConvertError for a value that does not fit.
tds::RpcParam EncodeTableParameter(const TTDSParamRef& ref,
                                   const std::array<std::uint8_t, 5>& collation);

}  // namespace vorn
