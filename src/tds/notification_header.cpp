/*
 * Encodes one notification header in a buffer of its own and splices it into an already built
 * request, directly behind the block's four-byte total. The payload check and both text checks
 * come before the first write to the payload, so a rejected request is left unchanged.
 */
#include "tds/notification_header.h"

#include "foundation/base/exception.h"
#include "tds/wire/byte_source.h"

namespace vorn {

namespace {

void PutUtf16Text(std::vector<std::uint8_t>& out, const std::string& text, const char* what) {
  const std::size_t bytes = tds::Utf16Length(text) * 2;
  // The limit counts UTF-16 bytes because the prefix has 16 bits: 32767 code units (65534 bytes)
  // pass, 32768 (65536 bytes) do not.
  if (bytes > 0xFFFF)
    throw ArgumentException(std::string("query notification ") + what + " is longer than 65535 bytes");
  tds::PutU16(out, static_cast<std::uint16_t>(bytes));
  tds::AppendUtf16Le(out, text);
}

}  // namespace

void InsertQueryNotificationHeader(std::vector<std::uint8_t>& payload,
                                   const TTDSNotificationRequest& n) {
  if (payload.size() < 4) throw ArgumentException("request has no ALL_HEADERS block");
  const std::uint32_t total = static_cast<std::uint32_t>(payload[0]) |
                              static_cast<std::uint32_t>(payload[1]) << 8 |
                              static_cast<std::uint32_t>(payload[2]) << 16 |
                              static_cast<std::uint32_t>(payload[3]) << 24;
  // The total counts its own four bytes, so a smaller value cannot be a block.
  if (total < 4 || total > payload.size()) throw ArgumentException("request has no ALL_HEADERS block");
  // HeaderLength, HeaderType 1, NotifyId, SSBDeployment, [NotifyTimeout]
  std::vector<std::uint8_t> header;
  // Placeholder for the header's length, which includes these four bytes and is known only once
  // the optional fields are in.
  tds::PutU32(header, 0);
  tds::PutU16(header, 1);
  PutUtf16Text(header, n.message, "message");
  PutUtf16Text(header, n.options, "options");
  if (n.timeout) tds::PutU32(header, *n.timeout);
  // Message "ab", options "c" and a time-out give 4 + 2 + 6 + 4 + 4 = 20, so a block total of 22
  // becomes 42.
  const auto length = static_cast<std::uint32_t>(header.size());
  for (int i = 0; i < 4; ++i) header[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(length >> (8 * i));
  const std::uint32_t newTotal = total + length;
  for (int i = 0; i < 4; ++i) payload[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(newTotal >> (8 * i));
  // Before the transaction descriptor header, right after TotalLength.
  payload.insert(payload.begin() + 4, header.begin(), header.end());
}

}  // namespace vorn
