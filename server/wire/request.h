#pragma once
// Client requests after login: SQL batch (0x01) and transaction-manager
// requests (0x0E), each led by ALL_HEADERS from TDS 7.2 (MS-TDS 2.2.5.3).

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "server/wire/byte_io.h"
#include "server/wire/version_profile.h"

namespace vornsrv {

struct QueryNotification {
  std::string notifyId, ssbDeployment;
  std::optional<std::uint32_t> timeout;
};

struct AllHeaders {
  bool present = false;
  std::optional<std::uint64_t> transactionDescriptor;
  std::uint32_t outstandingRequests = 0;
  std::optional<QueryNotification> notification;
};

// Reads ALL_HEADERS at the reader's position. When `required` is false the
// block is read only if the first bytes plausibly are one (a pre-7.2 client may
// still send it). Throws ProtocolError for a malformed or, when required,
// missing block.
AllHeaders ReadAllHeaders(ByteReader& r, bool required);

struct SqlBatchRequest {
  AllHeaders headers;
  std::string text;  // UTF-8
};
SqlBatchRequest ParseSqlBatch(std::span<const std::uint8_t> payload, const WireContext& ctx);

namespace tm_request {
inline constexpr std::uint16_t kBegin = 5, kCommit = 7, kRollback = 8, kSave = 9;
}

struct TmRequest {
  AllHeaders headers;
  std::uint16_t type = 0;
  std::uint8_t isolation = 0;  // begin
  std::string name;            // transaction or savepoint name
  bool beginNew = false;       // commit/rollback: start a new transaction
  std::uint8_t newIsolation = 0;
  std::string newName;
};
// Throws ProtocolError for an unknown or truncated request.
TmRequest ParseTmRequest(std::span<const std::uint8_t> payload, const WireContext& ctx);

// The procedure an RPC request names (by ProcID or by name), for error messages.
std::string RpcProcedureName(std::span<const std::uint8_t> payload, const WireContext& ctx);

}  // namespace vornsrv
