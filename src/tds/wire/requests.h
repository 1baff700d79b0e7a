#pragma once
// Request payloads: ALL_HEADERS (MS-TDS 2.2.5.3), SQL batch (2.2.6.7) and
// transaction-manager requests (2.2.6.9). Packets are cut by AppendPackets.

#include <cstdint>
#include <string_view>
#include <vector>

#include "tds/wire/tds_version.h"

namespace vorn::tds {

// ALL_HEADERS with the transaction descriptor header (type 2), required from
// TDS 7.2 on every SQL batch, RPC and TM request. Empty before 7.2.
std::vector<std::uint8_t> BuildAllHeaders(const WireContext& ctx,
                                          std::uint64_t transactionDescriptor,
                                          std::uint32_t outstandingRequests = 1);

// ALL_HEADERS followed by the UTF-16LE statement text.
std::vector<std::uint8_t> BuildSqlBatch(const WireContext& ctx, std::string_view sqlUtf8,
                                        std::uint64_t transactionDescriptor);

enum class TmRequest : std::uint16_t { Begin = 5, Commit = 7, Rollback = 8, Save = 9 };

// The isolation byte of TM_BEGIN_XACT (differs from the order of the
// connection's isolation-level enumeration).
enum class TmIsolation : std::uint8_t {
  Unspecified = 0,
  ReadUncommitted = 1,
  ReadCommitted = 2,
  RepeatableRead = 3,
  Serializable = 4,
  Snapshot = 5,
};

// Begin: isolation + name; Commit/Rollback: name + flags 0 (no new
// transaction); Save: the savepoint name. Names travel as B_VARCHAR, so they
// are never parsed as SQL. Throws ArgumentException for names over 255
// characters.
std::vector<std::uint8_t> BuildTmRequest(const WireContext& ctx,
                                         std::uint64_t transactionDescriptor, TmRequest request,
                                         std::string_view name = {},
                                         TmIsolation isolation = TmIsolation::Unspecified);

}  // namespace vorn::tds
