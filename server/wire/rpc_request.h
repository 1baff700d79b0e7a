#pragma once
// RPC requests (packet type 3, MS-TDS 2.2.6.6): one or more procedure calls,
// each named by ProcID or by text, with option flags and parameters whose
// TYPE_INFO and values are read under the negotiated version.
//
// Every length is checked against what remains: a malformed request is a
// ProtocolError, never an over-read.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "server/engine/value.h"
#include "server/wire/request.h"
#include "server/wire/version_profile.h"

namespace vornsrv {

namespace rpc_proc {
inline constexpr std::uint16_t kCursor = 1, kCursorOpen = 2, kCursorPrepare = 3, kCursorExecute = 4,
                               kCursorPrepExec = 5, kCursorUnprepare = 6, kCursorFetch = 7,
                               kCursorOption = 8, kCursorClose = 9, kExecuteSql = 10, kPrepare = 11,
                               kExecute = 12, kPrepExec = 13, kPrepExecRpc = 14, kUnprepare = 15;
}

namespace rpc_option {
inline constexpr std::uint16_t kWithRecompile = 0x01, kNoMetadata = 0x02, kReuseMetadata = 0x04;
}

namespace rpc_status {
inline constexpr std::uint8_t kByRef = 0x01, kDefault = 0x02, kEncrypted = 0x08;
}

// A table-valued parameter: its type name, columns and rows.
struct RpcTable {
  std::string dbName, schema, typeName;
  std::vector<ColumnDesc> columns;
  std::vector<bool> defaultColumns;  // fDefault per column: no values sent for it
  std::vector<Row> rows;
};

struct RpcParameter {
  std::string name;  // "@x", or empty when positional
  std::uint8_t status = 0;
  TypeDesc type;
  Value value;
  std::optional<RpcTable> table;  // set for a table-valued parameter

  bool Output() const { return (status & rpc_status::kByRef) != 0; }
  bool UseDefault() const { return (status & rpc_status::kDefault) != 0; }
};

struct RpcCall {
  std::optional<std::uint16_t> procId;
  std::string procName;  // the name as sent, or the system procedure's name for a ProcID
  std::uint16_t options = 0;
  bool noExec = false;  // announced by the NoExec separator before it: parsed, not run
  std::vector<RpcParameter> params;
};

struct RpcRequest {
  AllHeaders headers;
  std::vector<RpcCall> calls;
};

// The name of a well-known ProcID ("sp_executesql" for 10); empty when unknown.
std::string RpcProcName(std::uint16_t procId);

RpcRequest ParseRpcRequest(std::span<const std::uint8_t> payload, const WireContext& ctx);

}  // namespace vornsrv
