#pragma once
// The query notification header (ALL_HEADERS type 1, MS-TDS 2.2.5.3.1) that
// subscribes one request's result to change notifications.
//
// Thread: pure functions.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vorn {

// A query notification subscription (ALL_HEADERS type 1) that goes with one
// request: the message the server queues when the result changes, the
// deployment options ("service=<name>") and the subscription's time-out.
struct TTDSNotificationRequest {
  std::string message;
  std::string options;
  std::optional<std::uint32_t> timeout;  // seconds; the server's default when absent
};

// Adds the query notification header to the ALL_HEADERS block that starts
// `payload` (a SQL batch or RPC of TDS 7.2 or later) and updates the block's
// total length. Throws ArgumentException for a payload without the block or
// a text longer than 65535 bytes in UTF-16.
void InsertQueryNotificationHeader(std::vector<std::uint8_t>& payload,
                                   const TTDSNotificationRequest& notification);

}  // namespace vorn
