#pragma once
// TSocketMessagePacker: sends monitor messages over TCP. Items are collected in
// a buffer of 1024 bytes that grows by doubling up to 32768 bytes; what does
// not fit then is sent in pieces (a long string is split across writes).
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
  // Sends the probe (type 6) on a connection that seems up; false (and the
  // transport closed) when the peer has gone.
  bool Probe();
  bool Connected() const;
  // Sends one whole message; a socket error closes the transport and answers false.
  bool Send(const TMonitorMessage& message);
  void Close();
  // Wakes a send blocked on a peer that stopped reading (any thread).
  void Abort();

  void WriteByte(std::uint8_t value) override;
  void WriteInteger(std::int32_t value) override;
  void WriteString(std::string_view utf8) override;

 private:
  void Reserve(std::size_t needed);
  void SendBuffer();

  TScopelSettings settings_;
  std::unique_ptr<TKxVioTcp> transport_;
  std::vector<std::uint8_t> buffer_;
  std::size_t fill_ = 0;
  bool lastConnectFailed_ = false;
  std::uint32_t lastFailTick_ = 0;
};

}  // namespace vorn
