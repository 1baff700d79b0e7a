/*
 * Moves TDS messages over a byte transport. Outgoing payloads are cut into packets under one lock,
 * which also guards the running packet number; incoming packets are gathered into a whole message
 * or served as a stream of bytes. A short read or write counts as a lost connection and raises an
 * error. The stream source holds one packet at a time and fetches the next only when a read has
 * used it up.
 */
#include "tds/packet_channel.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "tds/tds_error.h"
#include "tds/wire/protocol_error.h"

namespace vorn {

namespace {
[[noreturn]] void ConnectionLost(TKxVio* transport) {
  std::string reason = transport != nullptr ? transport->LastError() : std::string();
  throw ETDSError(reason.empty() ? "Connection lost" : "Connection lost: " + reason);
}
}  // namespace

void TDSPacketChannel::SendMessage(tds::PacketType type, std::span<const std::uint8_t> payload,
                                   std::uint8_t extraStatus) {
  std::vector<std::uint8_t> bytes;
  // Held across numbering and writing, so packets reach the transport in the order they were
  // numbered.
  LockGuard lock(sendLock_);
  tds::AppendPackets(bytes, type, payload, packetSize_, nextPacketId_, extraStatus);
  if (transport_ == nullptr || transport_->Write(bytes) != bytes.size()) {
    // Wiped here as well, because ConnectionLost throws and the wipe below is then not reached.
    std::fill(bytes.begin(), bytes.end(), 0);
    ConnectionLost(transport_);
  }
  std::fill(bytes.begin(), bytes.end(), 0);  // may hold a LOGIN7 record
}

std::vector<std::uint8_t> TDSPacketChannel::EncodeMessage(tds::PacketType type,
                                                          std::span<const std::uint8_t> payload) {
  std::vector<std::uint8_t> bytes;
  // The lock covers the numbering only; sending the bytes in the right order is left to the
  // caller.
  LockGuard lock(sendLock_);
  tds::AppendPackets(bytes, type, payload, packetSize_, nextPacketId_);
  return bytes;
}

void TDSPacketChannel::SendAttention() {
  SendMessage(tds::PacketType::Attention, {});
}

void TDSPacketChannel::WriteRaw(std::span<const std::uint8_t> bytes) {
  LockGuard lock(sendLock_);
  if (transport_ == nullptr || transport_->Write(bytes) != bytes.size()) ConnectionLost(transport_);
}

void TDSPacketChannel::ReadExact(std::span<std::uint8_t> out) {
  if (transport_ == nullptr || transport_->Read(out) != out.size()) ConnectionLost(transport_);
}

tds::PacketHeader TDSPacketChannel::ReadPacket(std::vector<std::uint8_t>& data) {
  std::array<std::uint8_t, tds::kPacketHeaderSize> head{};
  ReadExact(head);
  // The server may answer in packets up to the largest size before the
  // packet size is agreed; afterwards it keeps to the agreed size.
  tds::PacketHeader h = tds::ParsePacketHeader(head, tds::kMaxPacketSize);
  // The length includes the header, so this relies on ParsePacketHeader refusing anything shorter;
  // otherwise the subtraction would wrap.
  data.resize(h.length - tds::kPacketHeaderSize);
  ReadExact(data);
  return h;
}

std::uint8_t TDSPacketChannel::ReadMessage(std::vector<std::uint8_t>& payload) {
  payload.clear();
  std::vector<std::uint8_t> data;
  for (;;) {
    tds::PacketHeader h = ReadPacket(data);
    // Compares with the room left, before appending; the payload never exceeds the limit, so the
    // subtraction cannot wrap.
    if (data.size() > kMaxWholeMessage - payload.size())
      throw tds::TdsProtocolError("a login message of more than " +
                                  std::to_string(kMaxWholeMessage) + " bytes");
    payload.insert(payload.end(), data.begin(), data.end());
    if (h.Eom()) return h.type;
  }
}

void TDSMessageSource::Read(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    // Checked on each round, so a packet without data is passed over and the next one is read.
    if (position_ == packet_.size()) {
      if (eomSeen_) throw tds::TdsProtocolError("the response ends inside a token");
      tds::PacketHeader h = channel_.ReadPacket(packet_);
      if (h.type != static_cast<std::uint8_t>(tds::PacketType::TabularResult))
        throw tds::TdsProtocolError("unexpected packet type " + tds::HexByte(h.type) +
                                    " in a response");
      position_ = 0;
      eomSeen_ = h.Eom();
      spid_ = h.spid;
      continue;
    }
    std::size_t n = std::min(out.size() - done, packet_.size() - position_);
    std::memcpy(out.data() + done, packet_.data() + position_, n);
    position_ += n;
    done += n;
  }
}

// An empty result for a non-zero count means the bytes are not all in the current packet; nothing
// is consumed and the caller has to use Read. The view is valid only until the next packet is read
// into the same buffer.
std::span<const std::uint8_t> TDSMessageSource::ReadInPlace(std::size_t count) {
  if (count > packet_.size() - position_) return {};
  auto out = std::span<const std::uint8_t>(packet_).subspan(position_, count);
  position_ += count;
  return out;
}

}  // namespace vorn
