#pragma once
// TDS packets (MS-TDS 2.2.3): an 8-byte header (type, status, big-endian
// length and SPID, packet id, window) and up to packetSize-8 bytes of data.
// A message is one or more packets of the same type, the last with EOM.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vorn::tds {

enum class PacketType : std::uint8_t {
  SqlBatch = 0x01,
  Rpc = 0x03,
  TabularResult = 0x04,
  Attention = 0x06,
  BulkLoad = 0x07,
  TransactionManager = 0x0E,
  Login7 = 0x10,
  Sspi = 0x11,
  Prelogin = 0x12,
};

inline constexpr std::uint8_t kStatusEom = 0x01;
inline constexpr std::uint8_t kStatusIgnore = 0x02;
inline constexpr std::uint8_t kStatusResetConnection = 0x08;
inline constexpr std::uint8_t kStatusResetConnectionSkipTran = 0x10;

inline constexpr std::size_t kPacketHeaderSize = 8;
inline constexpr std::size_t kMinPacketSize = 512;
inline constexpr std::size_t kMaxPacketSize = 32767;
// The size every session starts with until the server's ENVCHANGE 4.
inline constexpr std::size_t kDefaultPacketSize = 4096;

struct PacketHeader {
  std::uint8_t type = 0;
  std::uint8_t status = 0;
  std::uint16_t length = 0;  // header included
  std::uint16_t spid = 0;
  std::uint8_t packetId = 0;
  std::uint8_t window = 0;
  bool Eom() const { return (status & kStatusEom) != 0; }
};

// Throws TdsProtocolError when the length is below the header size or above
// `maxPacketSize`.
PacketHeader ParsePacketHeader(std::span<const std::uint8_t, kPacketHeaderSize> bytes,
                               std::size_t maxPacketSize = kMaxPacketSize);

struct PacketView {
  PacketHeader header;
  std::span<const std::uint8_t> data;  // after the header
};

// The first packet when `in` holds all of it, std::nullopt when more bytes are
// needed. Throws as ParsePacketHeader. Never reads outside `in`.
std::optional<PacketView> TryParsePacket(std::span<const std::uint8_t> in,
                                         std::size_t maxPacketSize = kMaxPacketSize);

// Appends `payload` to `out` as packets of at most `packetSize` bytes, EOM on
// the last (an empty payload gives one header-only packet). `packetId` is the
// id of the first packet and advances modulo 256. `extraStatus` (reset flags)
// goes on the first packet only.
void AppendPackets(std::vector<std::uint8_t>& out, PacketType type,
                   std::span<const std::uint8_t> payload, std::size_t packetSize,
                   std::uint8_t& packetId, std::uint8_t extraStatus = 0);

}  // namespace vorn::tds
