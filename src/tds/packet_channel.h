#pragma once
// TDSPacketChannel: TDS messages over a byte transport. Cuts outgoing
// messages into packets of the negotiated size and reassembles incoming ones;
// MessageSource lets the token reader pull a response packet by packet, so a
// token may span packets.
//
// The transport is borrowed (the protocol owns it). Transport failures raise
// ETDSError (number 0, fatal); bad packet headers raise TdsProtocolError.
//
// Thread: one reader at a time. SendAttention may come from another thread:
// sends are serialised by a lock, so an attention never lands inside a
// half-sent message.

#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "foundation/base/mutex.h"
#include "net/vio.h"
#include "tds/wire/byte_source.h"
#include "tds/wire/packet.h"

namespace vorn {

class TDSPacketChannel {
 public:
  TDSPacketChannel() = default;

  void SetTransport(TKxVio* transport) { transport_ = transport; }
  TKxVio* Transport() const { return transport_; }
  void SetPacketSize(std::size_t size) { packetSize_ = size; }
  std::size_t PacketSize() const { return packetSize_; }

  // Sends one message. `resetConnection` sets RESETCONNECTION on its first packet.
  void SendMessage(tds::PacketType type, std::span<const std::uint8_t> payload,
                   std::uint8_t extraStatus = 0);
  // The packets of one message, numbered as SendMessage would, for a caller
  // that sends them another way (LOGIN7 inside login-only TLS).
  std::vector<std::uint8_t> EncodeMessage(tds::PacketType type,
                                          std::span<const std::uint8_t> payload);
  // A header-only ATTENTION packet (MS-TDS 2.2.1.7).
  void SendAttention();
  // Reads one whole message (all packets to EOM); returns its type. Only
  // the small messages of the login travel whole (PRELOGIN replies, TLS
  // handshake records): one above kMaxWholeMessage is a protocol error.
  static constexpr std::size_t kMaxWholeMessage = 1 << 20;
  std::uint8_t ReadMessage(std::vector<std::uint8_t>& payload);
  // Reads one packet into `data`; returns its header.
  tds::PacketHeader ReadPacket(std::vector<std::uint8_t>& data);
  // Raw bytes, for TLS records that run without packet framing.
  void WriteRaw(std::span<const std::uint8_t> bytes);

 private:
  void ReadExact(std::span<std::uint8_t> out);

  TKxVio* transport_ = nullptr;
  std::size_t packetSize_ = tds::kDefaultPacketSize;
  Mutex sendLock_;
  std::uint8_t nextPacketId_ VORN_GUARDED_BY(sendLock_) = 1;
};

// A response read as a token stream: pulls packets until the one with EOM.
// Reading beyond the end of the message is a protocol error.
class TDSMessageSource : public tds::ByteSource {
 public:
  explicit TDSMessageSource(TDSPacketChannel& channel) : channel_(channel) {}
  void Read(std::span<std::uint8_t> out) override;
  std::span<const std::uint8_t> ReadInPlace(std::size_t count) override;
  std::span<const std::uint8_t> Window() override {
    return std::span<const std::uint8_t>(packet_).subspan(position_);
  }
  void Consume(std::size_t count) override {
    position_ += std::min(count, packet_.size() - position_);
  }
  // True once the EOM packet has been read completely.
  bool MessageEnded() const { return eomSeen_ && position_ == packet_.size(); }
  // The SPID of the last packet header (the server's session id).
  std::uint16_t Spid() const { return spid_; }

 private:
  TDSPacketChannel& channel_;
  std::vector<std::uint8_t> packet_;
  std::size_t position_ = 0;
  bool eomSeen_ = false;
  std::uint16_t spid_ = 0;
};

}  // namespace vorn
