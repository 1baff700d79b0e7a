#pragma once
// TSocketMessagePacker: sends monitor messages over TCP. Items are collected in
// a buffer of 1024 bytes that grows by doubling up to 32768 bytes; what does
// not fit then is sent in pieces (a long string is split across writes).
// Messages (and probes) appended one after the other share the buffer until
// Flush, so a burst of messages costs one write instead of several per
// message; the bytes on the wire are the same.
//
// Connecting is throttled: after a failed attempt no new one is made until
// the reconnect timeout has passed. An empty host means this machine's
// loopback address (never a public address); port 0 means 1000.
//
// Thread: the monitor client's sending thread alone; Abort may be called from
// any thread to wake a blocked send.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "components/monitor/scopel_messages.h"

namespace vorn {

class TKxVioTcp;

struct TScopelSettings {
  std::string Host;
  int Port = 1000;
  int ReconnectTimeout = 5000;  // milliseconds
  int SendTimeout = 1000;       // milliseconds
};

class TSocketMessagePacker : public TMessagePacker {
 public:
  static constexpr std::size_t kInitialBuffer = 1024;
  static constexpr std::size_t kMaxBuffer = 32768;

  explicit TSocketMessagePacker(const TScopelSettings& settings);
  ~TSocketMessagePacker() override;

  void SetSettings(const TScopelSettings& settings) { settings_ = settings; }
  // Throttled connect; false without trying while the last failure is recent.
  bool Connect(std::uint32_t nowTick);
  // Adds the probe (type 6) on a connection that seems up; false (and the
  // transport closed) when the peer has gone. The peer never sends anything,
  // so a readable socket means it closed the connection; that is checked
  // once after each write.
  bool Probe();
  bool Connected() const;
  // Adds one whole message (sending what fills the buffer); false when the
  // connection is down or a socket error closed it.
  bool Append(const TMonitorMessage& message);
  // Sends what is buffered; false when a socket error closed the connection.
  bool Flush();
  // Messages lost with a connection that failed since the last call.
  std::size_t TakeLost();
  void Close();
  // Wakes a send blocked on a peer that stopped reading (any thread).
  void Abort();

  void WriteByte(std::uint8_t value) override;
  void WriteInteger(std::int32_t value) override;
  void WriteString(std::string_view utf8) override;

 private:
  void Reserve(std::size_t needed);
  // Closes after a socket error; what was buffered is lost.
  void Fail();
  void SendBuffer();

  TScopelSettings settings_;
  std::unique_ptr<TKxVioTcp> transport_;
  std::vector<std::uint8_t> buffer_;
  std::size_t fill_ = 0;
  std::size_t buffered_ = 0;   // messages (partly) in the buffer
  std::size_t lost_ = 0;
  bool checked_ = false;       // the peer was checked since the last write
  bool lastConnectFailed_ = false;
  std::uint32_t lastFailTick_ = 0;
};

}  // namespace vorn
