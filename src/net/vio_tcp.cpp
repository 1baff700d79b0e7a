#include "net/vio_tcp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <optional>

#include "net/proxy_negotiation.h"
#include "net/socket_error.h"
#include "net/socket_exception.h"

namespace vorn {

namespace {

using Clock = std::chrono::steady_clock;
std::atomic<int> gConnectThreadsStarted{0};

std::string ConnectFailureLead(const std::string& host) {
  return "Cannot connect to server on host '" + host + "':";
}

std::string TimedOutMessage(const std::string& host) {
  return "Cannot connect to server on host '" + host + "': Connection timed out";
}

std::string AddressText(const sockaddr* address) {
  char text[INET6_ADDRSTRLEN] = {};
  int port = 0;
  if (address->sa_family == AF_INET) {
    auto* in = reinterpret_cast<const sockaddr_in*>(address);
    ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    port = ntohs(in->sin_port);
    return std::string(text) + ":" + std::to_string(port);
  }
  if (address->sa_family == AF_INET6) {
    auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
    ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
    port = ntohs(in6->sin6_port);
    return "[" + std::string(text) + "]:" + std::to_string(port);
  }
  return {};
}

// Keep-alive probes after the idle time, the interval apart, as many as asked
// (15 s, 1 s and ten by default).
void SwitchKeepAliveOn(int fd, const TKeepAliveOptions& options) {
  const TKeepAliveOptions defaults;
  int on = 1;
  int idle = options.IdleSeconds > 0 ? options.IdleSeconds : defaults.IdleSeconds;
  int interval = options.IntervalSeconds > 0 ? options.IntervalSeconds : defaults.IntervalSeconds;
  int count = options.Probes > 0 ? options.Probes : defaults.Probes;
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

}  // namespace

// The state one connect attempt shares between the transport and the thread
// that runs it. A descriptor left in `fd` belongs to the block.
namespace net_detail {
struct ConnectAttempt {
  std::mutex lock;
  std::condition_variable finished;
  bool done = false;       // guarded by lock
  bool abandoned = false;  // guarded by lock
  int fd = -1;             // guarded by lock
  std::string error;       // guarded by lock
  int code = 0;            // guarded by lock
  std::string remote;      // guarded by lock
  int cancelFd = -1;       // eventfd, readable once cancelled

  ConnectAttempt() { cancelFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }
  ~ConnectAttempt() {
    if (fd >= 0) ::close(fd);
    if (cancelFd >= 0) ::close(cancelFd);
  }
  // Caller holds `lock`.
  void CancelLocked() {
    abandoned = true;
    std::uint64_t one = 1;
    if (cancelFd >= 0) [[maybe_unused]] auto written = ::write(cancelFd, &one, sizeof one);
    finished.notify_all();
  }
  bool Cancelled() {
    std::lock_guard guard(lock);
    return abandoned;
  }
};
}  // namespace net_detail
using Attempt = net_detail::ConnectAttempt;

namespace {

struct ConnectTarget {
  std::string host;  // as shown in messages
  int port = 0;
  TIPVersion ipVersion = TIPVersion::ivIPv4;
  std::string bindAddress;
  TKeepAliveOptions keepAlive;
};

// True when `host` looks like a numeric IPv6 address: hexadecimal digits,
// "%", "/" and ":" only, with at least one ":".
bool LooksLikeIPv6Literal(const std::string& host) {
  if (host.find(':') == std::string::npos) return false;
  for (char c : host) {
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex && c != '%' && c != '/' && c != ':') return false;
  }
  return true;
}

bool IsNumericAddress(const std::string& host) {
  unsigned char address[16];
  return ::inet_pton(AF_INET, host.c_str(), address) == 1 || ::inet_pton(AF_INET6, host.c_str(), address) == 1;
}

int FamilyFor(TIPVersion version, const std::string& host) {
  switch (version) {
    case TIPVersion::ivIPv4:
      return AF_INET;
    case TIPVersion::ivIPv6:
      return LooksLikeIPv6Literal(host) ? AF_INET6 : AF_UNSPEC;
    case TIPVersion::ivIPBoth:
      return AF_UNSPEC;
  }
  return AF_UNSPEC;
}

bool BindLocal(int fd, int family, const std::string& address, std::string& error, int& code) {
  addrinfo hints{};
  hints.ai_family = family;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* list = nullptr;
  int rc = ::getaddrinfo(address.c_str(), nullptr, &hints, &list);
  if (rc != 0) {
    code = rc;
    error = "Cannot bind to address '" + address + "':\r\n" + ::gai_strerror(rc) + ".\r\n" + SocketErrorCodeText(rc);
    return false;
  }
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  int result = ::bind(fd, list->ai_addr, list->ai_addrlen);
  int bindErrno = errno;
  ::freeaddrinfo(list);
  if (result != 0) {
    code = bindErrno;
    error = SocketErrorMessage("Cannot bind to address '" + address + "':", bindErrno);
    return false;
  }
  return true;
}

// Tries every resolved address in order until one connects or the deadline
// passes; runs on the caller's thread or on a connect thread and touches only
// the attempt block.
void RunConnect(std::shared_ptr<Attempt> attempt, ConnectTarget target,
                std::optional<Clock::time_point> deadline);

}  // namespace

namespace {

void Finish(Attempt& attempt, int fd, std::string error, int code, std::string remote) {
  std::lock_guard guard(attempt.lock);
  if (attempt.abandoned) {
    if (fd >= 0) ::close(fd);
  } else {
    attempt.fd = fd;
    attempt.error = std::move(error);
    attempt.code = code;
    attempt.remote = std::move(remote);
  }
  attempt.done = true;
  attempt.finished.notify_all();
}

void RunConnect(std::shared_ptr<Attempt> attempt, ConnectTarget target,
                std::optional<Clock::time_point> deadline) {
  addrinfo hints{};
  hints.ai_family = FamilyFor(target.ipVersion, target.host);
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* list = nullptr;
  std::string service = std::to_string(target.port);
  int rc = ::getaddrinfo(target.host.c_str(), service.c_str(), &hints, &list);
  if (rc != 0) {
    Finish(*attempt, -1, "Unknown host '" + target.host + "'.\r\n" + SocketErrorCodeText(rc), rc, {});
    return;
  }
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> guard(list, &::freeaddrinfo);

  std::string error;
  int code = 0;
  for (addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
    if (attempt->Cancelled()) {
      Finish(*attempt, -1, SSocketWasAborted, 0, {});
      return;
    }
    int fd = ::socket(entry->ai_family, entry->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, entry->ai_protocol);
    if (fd < 0) {
      code = errno;
      error = SocketErrorMessage("Cannot create TCP/IP socket:", code);
      continue;
    }
    SwitchKeepAliveOn(fd, target.keepAlive);
    if (!target.bindAddress.empty() && !BindLocal(fd, entry->ai_family, target.bindAddress, error, code)) {
      ::close(fd);
      continue;
    }
    int result = ::connect(fd, entry->ai_addr, entry->ai_addrlen);
    int connectErrno = result == 0 ? 0 : errno;
    if (result != 0 && connectErrno == EINPROGRESS) {
      pollfd entries[2] = {{fd, POLLOUT, 0}, {attempt->cancelFd, POLLIN, 0}};
      for (;;) {
        int wait = -1;
        if (deadline) {
          auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
          wait = left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, std::numeric_limits<int>::max()));
        }
        int ready = ::poll(entries, 2, wait);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) {
          connectErrno = errno;
          break;
        }
        if (entries[1].revents != 0) {
          ::close(fd);
          Finish(*attempt, -1, SSocketWasAborted, 0, {});
          return;
        }
        if (ready == 0) {
          ::close(fd);
          Finish(*attempt, -1, TimedOutMessage(target.host), ETIMEDOUT, {});
          return;
        }
        int soError = 0;
        socklen_t length = sizeof soError;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &length);
        connectErrno = soError;
        break;
      }
    }
    if (connectErrno == 0) {
      int flags = ::fcntl(fd, F_GETFL);
      ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
      Finish(*attempt, fd, {}, 0, AddressText(entry->ai_addr));
      return;
    }
    ::close(fd);
    code = connectErrno;
    error = SocketErrorMessage(ConnectFailureLead(target.host), code);
  }
  Finish(*attempt, -1, error.empty() ? "Unknown host '" + target.host + "'." : error, code, {});
}

}  // namespace

TKxVioTcp::TKxVioTcp() = default;

TKxVioTcp::TKxVioTcp(const TProxyOptions* proxyOptions, TIPVersion ipVersion, int port, std::string host,
                     std::string providerName)
    : TKxVioSocket(std::move(host), ipVersion, port), providerName_(std::move(providerName)) {
  if (proxyOptions != nullptr) proxyOptions_.Assign(*proxyOptions);
}

TKxVioTcp::~TKxVioTcp() {
  CloseAndJoin();
  if (connectThread_.joinable()) connectThread_.detach();
}

int TKxVioTcp::ConnectThreadsStarted() { return gConnectThreadsStarted.load(); }

bool TKxVioTcp::UseProxy() const {
  if (proxyOptions_.Hostname.empty()) return false;
  return !(proxyOptions_.SocksVersion == TKxSocksVersion::svNoSocks && proxyOptions_.Disabled);
}

void TKxVioTcp::StopConnectAttempt() {
  std::shared_ptr<Attempt> attempt;
  {
    std::lock_guard guard(socketLock_);
    attempt = std::move(attempt_);
  }
  if (!attempt) return;
  bool pending;
  {
    std::lock_guard guard(attempt->lock);
    pending = !attempt->abandoned && (!attempt->done || attempt->fd >= 0);
    attempt->CancelLocked();
  }
  if (pending) SetLastError(SSocketWasAborted, 0);
}

bool TKxVioTcp::TryConnect() {
  // A second connect replaces the socket instead of leaking it.
  if (GetConnected()) CloseSocket();
  ResetForConnect();
  StopConnectAttempt();
  aborted_.store(false);
  {
    std::lock_guard guard(socketLock_);
    remoteAddress_.clear();
  }
  ClearLastError();

  ConnectTarget target;
  target.ipVersion = IPVersion();
  if (UseProxy()) {
    target.host = proxyOptions_.Hostname;
    target.port = proxyOptions_.Port;
  } else {
    target.host = Host().empty() ? "localhost" : Host();
    target.port = Port();
  }
  target.bindAddress = BindAddress();
  target.keepAlive = keepAlive_;

  auto attempt = std::make_shared<Attempt>();
  {
    std::lock_guard guard(socketLock_);
    attempt_ = attempt;
  }
  // A Close that raced ahead of the line above found no attempt to cancel.
  if (Closing()) {
    std::lock_guard guard(attempt->lock);
    attempt->CancelLocked();
  }

  const int timeout = GetConnectionTimeout();
  bool timedOut = false;
  if (timeout <= 0) {
    RunConnect(attempt, target, std::nullopt);
  } else if (IsNumericAddress(target.host)) {
    // No name lookup, the one step that cannot be bounded in time: the connect itself waits
    // for the deadline and the cancel signal on this thread, which spares a thread per connect.
    RunConnect(attempt, target, Clock::now() + std::chrono::milliseconds(static_cast<long long>(timeout) * 1000));
  } else {
    // A timeout that does not fit in milliseconds waits (practically) forever.
    auto wait = std::chrono::milliseconds(static_cast<long long>(timeout) * 1000);
    auto deadline = Clock::now() + wait;
    gConnectThreadsStarted.fetch_add(1);
    connectThread_ = std::thread(RunConnect, attempt, target, deadline);
    std::unique_lock lock(attempt->lock);
    if (!attempt->finished.wait_for(lock, wait, [&] { return attempt->done || attempt->abandoned; })) {
      timedOut = true;
      attempt->CancelLocked();
    }
  }

  bool connected = false;
  std::string error;
  int code = 0;
  bool abandoned = false;
  {
    std::lock_guard socketGuard(socketLock_);
    std::lock_guard attemptGuard(attempt->lock);
    abandoned = attempt->abandoned;
    if (!abandoned && attempt->fd >= 0) {
      AttachHandleLocked(attempt->fd);
      attempt->fd = -1;
      remoteAddress_ = attempt->remote;
      connected = true;
    }
    error = attempt->error;
    code = attempt->code;
    if (attempt_ == attempt) attempt_.reset();
  }
  if (connectThread_.joinable()) {
    if (abandoned)
      connectThread_.detach();  // it ends by itself and closes its own socket
    else
      connectThread_.join();
  }

  if (!connected) {
    if (timedOut)
      SetLastError(error.empty() ? TimedOutMessage(target.host) : error, error.empty() ? ETIMEDOUT : code);
    else if (abandoned)
      SetLastError(SSocketWasAborted, 0);
    else
      SetLastError(error, code);
    CloseSocket();
    return false;
  }

  int fd = TryAcquireHandle();
  if (fd >= 0) {
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ApplyTimeouts(fd);
    if (SendBufferSize() != kDefaultBufferSize) {
      int size = SendBufferSize();
      ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    }
    if (ReceiveBufferSize() != kDefaultBufferSize) {
      int size = ReceiveBufferSize();
      ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    ReleaseHandle();
  }
  return true;
}

void TKxVioTcp::Connect() {
  const bool proxy = UseProxy();
  const std::string host = Host().empty() ? "localhost" : Host();
  // Checked before anything is sent, so a text cannot inject into the request.
  if (proxy) CheckProxyRequestTexts(host, proxyOptions_, providerName_);
  TKxVio::Connect();
  if (!proxy) return;
  try {
    switch (proxyOptions_.SocksVersion) {
      case TKxSocksVersion::svNoSocks:
        NegotiateHttpConnect(*this, host, Port(), proxyOptions_, providerName_);
        break;
      case TKxSocksVersion::svSocks4:
        NegotiateSocks4(*this, host, Port(), proxyOptions_);
        break;
      case TKxSocksVersion::svSocks5:
        NegotiateSocks5(*this, host, Port(), proxyOptions_, IPVersion());
        break;
    }
  } catch (...) {
    CloseSocket();
    throw;
  }
}

void TKxVioTcp::BeforeClose() {
  StopConnectAttempt();
  TKxVioSocket::BeforeClose();
}

bool TKxVioTcp::ClosedMeanwhile() {
  // Close on another thread is not a caller error: the call answers 0 with
  // the reason, like any other failure, instead of raising.
  if (!Closing() || GetConnected()) return false;
  SetLastError(SSocketWasAborted, ECONNABORTED);
  return true;
}

std::size_t TKxVioTcp::ReadNoWait(std::span<std::uint8_t> buffer) {
  ClearLastError();
  if (ClosedMeanwhile()) return 0;
  HandleUse use(*this);
  ssize_t got;
  do {
    got = ::recv(use.Fd(), buffer.data(), buffer.size(), 0);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    int code = errno;
    // A blocking socket answers EAGAIN when SO_RCVTIMEO runs out.
    if (code == EAGAIN || code == EWOULDBLOCK) code = ETIMEDOUT;
    SetLastError(SocketErrorMessage("Error on data reading from the connection:", code), code);
    return 0;
  }
  return static_cast<std::size_t>(got);
}

std::size_t TKxVioTcp::WriteNoWait(std::span<const std::uint8_t> buffer) {
  ClearLastError();
  if (ClosedMeanwhile()) return 0;
  HandleUse use(*this);
  ssize_t sent;
  do {
    // MSG_NOSIGNAL: a peer that has gone must not raise SIGPIPE.
    sent = ::send(use.Fd(), buffer.data(), buffer.size(), MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  if (sent < 0) {
    int code = errno;
    if (code == EAGAIN || code == EWOULDBLOCK) code = ETIMEDOUT;
    SetLastError(SocketErrorMessage("Error on data writing to the connection:", code), code);
    return 0;
  }
  return static_cast<std::size_t>(sent);
}

std::size_t TKxVioTcp::Write(std::span<const std::uint8_t> buffer) {
  if (!GetConnected()) {
    SetLastError("Error on data writing to the connection: Invalid socket", 0);
    return 0;
  }
  return TKxVio::Write(buffer);
}

std::size_t TKxVioTcp::GetAvailable() {
  HandleUse use(*this);
  int pending = 0;
  if (::ioctl(use.Fd(), FIONREAD, &pending) != 0) {
    int code = errno;
    throw SocketException(SocketErrorMessage("Error on retrieving socket options:", code), code);
  }
  return static_cast<std::size_t>(pending) + ReadAheadCount();
}

std::string TKxVioTcp::RemoteAddress() const {
  std::lock_guard guard(socketLock_);
  return remoteAddress_;
}

}  // namespace vorn
