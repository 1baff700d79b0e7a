#include "tds/wire/packet.h"

#include <algorithm>
#include <string>

#include "foundation/base/exception.h"
#include "tds/wire/protocol_error.h"

namespace vorn::tds {

PacketHeader ParsePacketHeader(std::span<const std::uint8_t, kPacketHeaderSize> b,
                               std::size_t maxPacketSize) {
  PacketHeader h;
  h.type = b[0];
  h.status = b[1];
  h.length = static_cast<std::uint16_t>((b[2] << 8) | b[3]);
  h.spid = static_cast<std::uint16_t>((b[4] << 8) | b[5]);
  h.packetId = b[6];
  h.window = b[7];
  if (h.length < kPacketHeaderSize)
    throw TdsProtocolError("packet length " + std::to_string(h.length) +
                           " is shorter than its header");
  if (h.length > maxPacketSize)
    throw TdsProtocolError("packet length " + std::to_string(h.length) +
                           " exceeds the packet size " + std::to_string(maxPacketSize));
  return h;
}

std::optional<PacketView> TryParsePacket(std::span<const std::uint8_t> in,
                                         std::size_t maxPacketSize) {
  if (in.size() < kPacketHeaderSize) return std::nullopt;
  PacketHeader h = ParsePacketHeader(in.first<kPacketHeaderSize>(), maxPacketSize);
  if (in.size() < h.length) return std::nullopt;
  return PacketView{h, in.subspan(kPacketHeaderSize, h.length - kPacketHeaderSize)};
}

void AppendPackets(std::vector<std::uint8_t>& out, PacketType type,
                   std::span<const std::uint8_t> payload, std::size_t packetSize,
                   std::uint8_t& packetId, std::uint8_t extraStatus) {
  if (packetSize < kMinPacketSize || packetSize > kMaxPacketSize)
    throw ArgumentException("packet size " + std::to_string(packetSize) + " is outside 512..32767");
  const std::size_t room = packetSize - kPacketHeaderSize;
  std::size_t offset = 0;
  bool first = true;
  do {
    std::size_t n = std::min(room, payload.size() - offset);
    bool last = offset + n == payload.size();
    std::size_t length = n + kPacketHeaderSize;
    out.push_back(static_cast<std::uint8_t>(type));
    out.push_back(static_cast<std::uint8_t>((last ? kStatusEom : 0) | (first ? extraStatus : 0)));
    out.push_back(static_cast<std::uint8_t>(length >> 8));
    out.push_back(static_cast<std::uint8_t>(length));
    out.push_back(0);  // SPID: the client sends 0
    out.push_back(0);
    out.push_back(packetId++);
    out.push_back(0);  // window
    out.insert(out.end(), payload.begin() + static_cast<std::ptrdiff_t>(offset),
               payload.begin() + static_cast<std::ptrdiff_t>(offset + n));
    offset += n;
    first = false;
  } while (offset < payload.size());
}

}  // namespace vorn::tds
