#pragma once
// TDS packets (MS-TDS 2.2.3): an 8-byte header (type, status, big-endian
// length, SPID, PacketID, window) and a payload. A message is one or more
// packets of the same type, the last with status EOM.
//
// MessageAssembler turns received bytes into whole messages. It is pure (no
// sockets) so the fuzzer drives it directly.

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>

#include "server/wire/byte_io.h"

namespace vornsrv {

enum class PacketType : std::uint8_t {
  SqlBatch = 0x01,
  PreTds7Login = 0x02,
  Rpc = 0x03,
  TabularResult = 0x04,
  Attention = 0x06,
  BulkLoad = 0x07,
  FedAuthToken = 0x08,
  TransactionManager = 0x0E,
  Login7 = 0x10,
  Sspi = 0x11,
  Prelogin = 0x12,
};

namespace packet_status {
inline constexpr std::uint8_t kEom = 0x01;
inline constexpr std::uint8_t kIgnore = 0x02;
inline constexpr std::uint8_t kResetConnection = 0x08;
inline constexpr std::uint8_t kResetConnectionSkipTran = 0x10;
}  // namespace packet_status

inline constexpr std::size_t kPacketHeaderSize = 8;
inline constexpr std::size_t kMinPacketSize = 512;
inline constexpr std::size_t kMaxPacketSize = 32767;

struct PacketHeader {
  std::uint8_t type = 0;
  std::uint8_t status = 0;
  std::uint16_t length = 0;  // header included
  std::uint16_t spid = 0;
  std::uint8_t packetId = 0;
  std::uint8_t window = 0;
};

// Reads a header from the first 8 bytes of `in` (which must hold them).
PacketHeader ParsePacketHeader(std::span<const std::uint8_t> in);

struct Message {
  PacketType type = PacketType::SqlBatch;
  std::uint8_t status = 0;  // status of the first packet (RESETCONNECTION lives there)
  Bytes payload;
};

struct AssemblerLimits {
  std::size_t maxPacketSize = kMaxPacketSize;     // largest packet accepted, header included
  std::size_t maxMessageSize = 64u * 1024 * 1024;  // largest message payload accepted
};

// Thread: one owner. Throws ProtocolError for a length outside
// [8, maxPacketSize], a packet type that changes inside a message, a PacketID
// that does not follow its predecessor, or a message above maxMessageSize.
class MessageAssembler {
 public:
  explicit MessageAssembler(AssemblerLimits limits = {}) : limits_(limits) {}

  void SetLimits(AssemblerLimits limits) { limits_ = limits; }
  // Appends received bytes and assembles whatever they complete.
  void Feed(std::span<const std::uint8_t> bytes);
  // The oldest complete message, if any.
  std::optional<Message> Next();
  // True when a message has begun but is not complete (bytes are pending).
  bool HasPartial() const { return !buffer_.empty() || inMessage_; }
  // Bytes held that do not yet form a packet.
  std::size_t Buffered() const { return buffer_.size(); }
  // Hands over the bytes that do not yet form a packet (after a TLS handshake
  // carried in packets, what follows is raw TLS records).
  Bytes TakeBuffered() {
    Bytes b;
    b.swap(buffer_);
    return b;
  }

 private:
  void TakePacket(const PacketHeader& h, std::span<const std::uint8_t> payload);

  AssemblerLimits limits_;
  Bytes buffer_;
  bool inMessage_ = false;
  Message current_;
  std::uint8_t lastId_ = 0;
  std::deque<Message> ready_;
};

// Appends `payload` to `out` as packets of at most `packetSize` bytes (header
// included) of type `type`; the last one carries EOM when `endOfMessage`.
// `packetId` is the running PacketID (incremented per packet, mod 256).
void FramePackets(Bytes& out, PacketType type, std::span<const std::uint8_t> payload, std::size_t packetSize,
                  bool endOfMessage, std::uint8_t& packetId, std::uint16_t spid = 0);

// One packet as a header and a view of its payload, so a large response goes
// out in one gathered write without being copied next to its headers.
struct PacketSlice {
  std::array<std::uint8_t, kPacketHeaderSize> header{};
  std::span<const std::uint8_t> payload;
};

// The packets FramePackets would make of `payload`, appended to `out` as
// slices that view `payload` (which must outlive them).
void SlicePackets(std::vector<PacketSlice>& out, PacketType type, std::span<const std::uint8_t> payload,
                  std::size_t packetSize, bool endOfMessage, std::uint8_t& packetId, std::uint16_t spid = 0);

}  // namespace vornsrv
