#include "server/wire/packet.h"

#include <algorithm>
#include <string>

namespace vornsrv {

PacketHeader ParsePacketHeader(std::span<const std::uint8_t> in) {
  ByteReader r(in);
  PacketHeader h;
  h.type = r.U8("packet header");
  h.status = r.U8("packet header");
  h.length = r.U16BE("packet header");
  h.spid = r.U16BE("packet header");
  h.packetId = r.U8("packet header");
  h.window = r.U8("packet header");
  return h;
}

void MessageAssembler::Feed(std::span<const std::uint8_t> bytes) {
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  std::size_t pos = 0;
  while (buffer_.size() - pos >= kPacketHeaderSize) {
    std::span<const std::uint8_t> rest(buffer_.data() + pos, buffer_.size() - pos);
    PacketHeader h = ParsePacketHeader(rest);
    if (h.length < kPacketHeaderSize || h.length > limits_.maxPacketSize)
      throw ProtocolError("packet length " + std::to_string(h.length) + " out of range");
    if (rest.size() < h.length) break;
    TakePacket(h, rest.subspan(kPacketHeaderSize, h.length - kPacketHeaderSize));
    pos += h.length;
  }
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(pos));
}

void MessageAssembler::TakePacket(const PacketHeader& h, std::span<const std::uint8_t> payload) {
  if (!inMessage_) {
    current_ = Message{};
    current_.type = static_cast<PacketType>(h.type);
    current_.status = h.status;
    inMessage_ = true;
  } else {
    if (h.type != static_cast<std::uint8_t>(current_.type)) {
      // An attention may arrive between the packets of nothing else: a client
      // only sends it after a complete request, so a type change is an error.
      throw ProtocolError("packet type changed inside a message");
    }
    // PacketID is informational (SQL Server ignores it) and clients do not
    // all number the packets of a request from 1 in steps of one.
  }
  lastId_ = h.packetId;
  if (current_.payload.size() + payload.size() > limits_.maxMessageSize)
    throw ProtocolError("message larger than " + std::to_string(limits_.maxMessageSize) + " bytes");
  current_.payload.insert(current_.payload.end(), payload.begin(), payload.end());
  if (h.status & packet_status::kEom) {
    inMessage_ = false;
    if (h.status & packet_status::kIgnore) return;  // the client abandoned this message
    ready_.push_back(std::move(current_));
    current_ = Message{};
  }
}

std::optional<Message> MessageAssembler::Next() {
  if (ready_.empty()) return std::nullopt;
  Message m = std::move(ready_.front());
  ready_.pop_front();
  return m;
}

namespace {

std::array<std::uint8_t, kPacketHeaderSize> MakeHeader(PacketType type, bool eom, std::size_t len, std::uint16_t spid,
                                                       std::uint8_t packetId) {
  return {static_cast<std::uint8_t>(type),
          eom ? packet_status::kEom : std::uint8_t{0},
          static_cast<std::uint8_t>(len >> 8),
          static_cast<std::uint8_t>(len),
          static_cast<std::uint8_t>(spid >> 8),
          static_cast<std::uint8_t>(spid),
          packetId,
          0};
}

}  // namespace

void FramePackets(Bytes& out, PacketType type, std::span<const std::uint8_t> payload, std::size_t packetSize,
                  bool endOfMessage, std::uint8_t& packetId, std::uint16_t spid) {
  std::size_t chunk = packetSize - kPacketHeaderSize;
  std::size_t pos = 0;
  do {
    std::size_t n = std::min(chunk, payload.size() - pos);
    bool last = pos + n == payload.size();
    auto header = MakeHeader(type, last && endOfMessage, n + kPacketHeaderSize, spid, packetId++);
    out.insert(out.end(), header.begin(), header.end());
    out.insert(out.end(), payload.begin() + static_cast<std::ptrdiff_t>(pos),
               payload.begin() + static_cast<std::ptrdiff_t>(pos + n));
    pos += n;
  } while (pos < payload.size());
}

void SlicePackets(std::vector<PacketSlice>& out, PacketType type, std::span<const std::uint8_t> payload,
                  std::size_t packetSize, bool endOfMessage, std::uint8_t& packetId, std::uint16_t spid) {
  std::size_t chunk = packetSize - kPacketHeaderSize;
  std::size_t pos = 0;
  do {
    std::size_t n = std::min(chunk, payload.size() - pos);
    bool last = pos + n == payload.size();
    out.push_back({MakeHeader(type, last && endOfMessage, n + kPacketHeaderSize, spid, packetId++),
                   payload.subspan(pos, n)});
    pos += n;
  } while (pos < payload.size());
}

}  // namespace vornsrv
