#pragma once
// TKxVioUdp: a datagram transport to one host and port, for the server browser
// look-up. Open resolves the host once; WriteTo sends the datagram to every
// address the host resolved to (one socket per address family), and ReadFrom
// waits for one datagram on any of them and tells whether its sender is one of
// those addresses. There is no broadcast: a datagram only ever goes to the
// resolved addresses of the host given.
//
// Reads and writes never raise: they answer -1 and leave the reason in
// LastError. Open raises SocketException. The stream calls of TKxVio (Connect,
// Read, Write) are program errors here.
//
// Thread: one thread at a time, Close included (a look-up lasts a receive
// timeout at most).

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "net/vio.h"
#include "net/vio_options.h"

namespace vorn {

inline constexpr const char* SDatagramNoConnect = "A datagram socket is a type of connectionless network socket";
inline constexpr const char* SUseReadFrom = "Use ReadFrom instead";
inline constexpr const char* SUseWriteTo = "Use WriteTo instead";

class TKxVioUdp : public TKxVio {
 public:
  TKxVioUdp(std::string host, int port, TIPVersion ipVersion = TIPVersion::ivIPBoth);
  ~TKxVioUdp() override;

  const std::string& Host() const { return host_; }
  int Port() const { return port_; }

  // The wait of ReadFrom. Seconds, as the other transports count them; the
  // millisecond form is for callers that need a shorter wait.
  int GetReceiveTimeout() const override { return (receiveTimeoutMs_ + 999) / 1000; }
  void SetReceiveTimeout(int seconds) override { receiveTimeoutMs_ = seconds * 1000; }
  int ReceiveTimeoutMs() const { return receiveTimeoutMs_; }
  void SetReceiveTimeoutMs(int milliseconds) { receiveTimeoutMs_ = milliseconds; }

  // Resolves the host and creates the sockets.
  void Open();
  bool GetConnected() const override;
  void Connect() override;
  bool TryConnect() override;

  // Sends one datagram to each resolved address; the byte count when at
  // least one send succeeded, else -1.
  int WriteTo(std::span<const std::uint8_t> buffer);
  // Receives one datagram: its size, 0 when none arrived within the receive
  // timeout, -1 on error. A datagram longer than `buffer` is cut to its size.
  int ReadFrom(std::span<std::uint8_t> buffer);
  int ReadFrom(std::span<std::uint8_t> buffer, bool& fromTarget);
  // The sender of the last datagram received, as text ("127.0.0.1").
  std::string LastSender() const;

  std::size_t ReadNoWait(std::span<std::uint8_t> buffer) override;
  std::size_t WriteNoWait(std::span<const std::uint8_t> buffer) override;
  std::size_t Read(std::span<std::uint8_t> buffer) override;
  std::size_t Write(std::span<const std::uint8_t> buffer) override;
  bool WaitForData(int milliseconds) override;

 protected:
  void CloseHandle() override;

 private:
  struct Target {
    sockaddr_storage address{};
    socklen_t length = 0;
    int family = 0;
  };
  int SocketFor(int family) const;

  std::string host_;
  int port_;
  TIPVersion ipVersion_;
  int receiveTimeoutMs_ = 1000;

  std::vector<Target> targets_;
  std::vector<std::pair<int, int>> fds_;  // family, descriptor
  sockaddr_storage lastSender_{};
  socklen_t lastSenderLength_ = 0;
};

}  // namespace vorn
