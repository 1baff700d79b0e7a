#pragma once
// RPC request payloads (MS-TDS 2.2.6.6): ALL_HEADERS, the procedure (by name
// or by well-known identifier), option flags, and the parameters, each with
// its name, status flags, TYPE_INFO and value. Values arrive here already
// encoded as the type's bytes (little-endian, UTF-16LE for Unicode text); this
// file only writes the framing around them.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tds/wire/tds_version.h"
#include "tds/wire/type_codes.h"

namespace vorn::tds {

// MS-TDS 2.2.6.6 ProcIDSwitch identifiers.
enum class ProcId : std::uint16_t {
  Cursor = 1,
  CursorOpen = 2,
  CursorFetch = 7,
  CursorClose = 9,
  ExecuteSql = 10,
  Prepare = 11,
  Execute = 12,
  Unprepare = 15,
};

// Parameter status flags (MS-TDS 2.2.6.6 StatusFlags).
inline constexpr std::uint8_t kRpcByRefValue = 0x01;
inline constexpr std::uint8_t kRpcDefaultValue = 0x02;


struct TvpValue;

// One parameter, ready to frame.
struct RpcParam {
  std::string name;  // with its "@", or "" (positional)
  std::uint8_t status = 0;
  std::uint8_t type = kTypeNull;
  // TYPE_INFO: the maximum length (1/2/4-byte classes; 0xFFFF marks a PLP
  // type), precision and scale where the type has them, the collation for
  // character types.
  std::uint32_t maxLength = 0;
  std::uint8_t precision = 0;
  std::uint8_t scale = 0;
  std::array<std::uint8_t, 5> collation{};
  // Encoded value bytes; std::nullopt sends NULL.
  std::optional<std::vector<std::uint8_t>> value;
  // The table of a table-valued parameter (type kTypeTvp).
  std::shared_ptr<const TvpValue> tvp;
};

// A table-valued parameter (TDS 7.3 and later): its table type, one
// TYPE_INFO per column (each column's `value` is ignored) and the rows, each
// cell encoded as a value of its column's type.
struct TvpValue {
  std::string schema;  // may be empty
  std::string typeName;
  std::vector<RpcParam> columns;
  std::vector<std::vector<std::optional<std::vector<std::uint8_t>>>> rows;
};

struct RpcRequest {
  std::string procName;        // used when procId is absent
  std::optional<ProcId> procId;
  std::uint16_t options = 0;   // fWithRecomp 0x01, fNoMetaData 0x02, fReuseMetaData 0x04
  std::vector<RpcParam> params;
};

// Whether the type is written with a PLP value (varchar/nvarchar/varbinary(max)).
bool IsPlp(const RpcParam& param);

// Throws ArgumentException for a type it cannot frame, a name over 255
// UTF-16 units, or a value longer than the declared length of a non-PLP type.
std::vector<std::uint8_t> BuildRpcRequest(const WireContext& ctx,
                                          std::uint64_t transactionDescriptor,
                                          const RpcRequest& request);

}  // namespace vorn::tds
