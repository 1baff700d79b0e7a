#pragma once
// TKxVioTcp: a TCP transport, optionally through an HTTP CONNECT, SOCKS 4 or
// SOCKS 5 proxy.
//
// Connecting resolves the target and tries every returned address in order,
// all within one connection timeout, with a non-blocking connect. With a
// positive timeout the attempt runs on a connect thread that shares only a
// reference-counted state block with the transport, so an abandoned attempt
// may outlive it; it closes its own socket and never touches the transport.
// Close on another thread cancels a pending attempt at once (through an
// eventfd the attempt polls) and leaves "Socket was aborted".
//
// Thread: see TKxVio and TKxVioSocket.

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "net/vio_options.h"
#include "net/vio_socket.h"

namespace vorn {

namespace net_detail {
struct ConnectAttempt;
}

inline constexpr const char* SSocketWasAborted = "Socket was aborted";

class TKxVioTcp : public TKxVioSocket {
 public:
  TKxVioTcp();
  // `proxyOptions` is copied; null means no proxy.
  TKxVioTcp(const TProxyOptions* proxyOptions, TIPVersion ipVersion, int port, std::string host,
            std::string providerName);
  ~TKxVioTcp() override;

  const TProxyOptions& ProxyOptions() const { return proxyOptions_; }
  void SetProxyOptions(const TProxyOptions& options) { proxyOptions_.Assign(options); }
  const std::string& ProviderName() const { return providerName_; }
  void SetProviderName(const std::string& name) { providerName_ = name; }

  // Taken at the next connect; values below 1 keep the defaults.
  void SetKeepAlive(const TKeepAliveOptions& options) { keepAlive_ = options; }
  const TKeepAliveOptions& KeepAlive() const { return keepAlive_; }

  bool TryConnect() override;
  // Connects, then negotiates the proxy; raises SocketException on failure.
  void Connect() override;

  std::size_t ReadNoWait(std::span<std::uint8_t> buffer) override;
  std::size_t WriteNoWait(std::span<const std::uint8_t> buffer) override;
  std::size_t Write(std::span<const std::uint8_t> buffer) override;
  std::size_t GetAvailable() override;

  // Text form of the connected peer's address ("127.0.0.1:1433").
  std::string RemoteAddress() const;

  // Test hook: connect threads started by this process so far.
  static int ConnectThreadsStarted();

 protected:
  void BeforeClose() override;

 private:
  // True when a proxy host is set and not disabled.
  bool UseProxy() const;
  void StopConnectAttempt();
  // True (with the reason set) when Close has already taken the socket.
  bool ClosedMeanwhile();

  TProxyOptions proxyOptions_;
  TKeepAliveOptions keepAlive_;
  std::string providerName_;
  std::shared_ptr<net_detail::ConnectAttempt> attempt_;  // guarded by socketLock_
  std::thread connectThread_;         // owner thread only
  std::string remoteAddress_;         // guarded by socketLock_
};

}  // namespace vorn
