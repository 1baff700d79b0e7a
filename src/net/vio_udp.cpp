#include "net/vio_udp.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>

#include "foundation/base/exception.h"
#include "net/socket_error.h"
#include "net/socket_exception.h"

namespace vorn {

namespace {

bool SameAddress(const sockaddr_storage& a, const sockaddr_storage& b) {
  if (a.ss_family != b.ss_family) return false;
  if (a.ss_family == AF_INET) {
    const auto& x = reinterpret_cast<const sockaddr_in&>(a);
    const auto& y = reinterpret_cast<const sockaddr_in&>(b);
    return x.sin_addr.s_addr == y.sin_addr.s_addr;
  }
  if (a.ss_family == AF_INET6) {
    const auto& x = reinterpret_cast<const sockaddr_in6&>(a);
    const auto& y = reinterpret_cast<const sockaddr_in6&>(b);
    return std::memcmp(&x.sin6_addr, &y.sin6_addr, sizeof x.sin6_addr) == 0;
  }
  return false;
}

}  // namespace

TKxVioUdp::TKxVioUdp(std::string host, int port, TIPVersion ipVersion)
    : host_(std::move(host)), port_(port), ipVersion_(ipVersion) {}

TKxVioUdp::~TKxVioUdp() { CloseAndJoin(); }

void TKxVioUdp::Open() {
  CloseHandle();
  ResetForConnect();
  addrinfo hints{};
  hints.ai_family = ipVersion_ == TIPVersion::ivIPv4 ? AF_INET : AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_protocol = IPPROTO_UDP;
  addrinfo* list = nullptr;
  std::string service = std::to_string(port_);
  int rc = ::getaddrinfo(host_.c_str(), service.c_str(), &hints, &list);
  if (rc != 0) {
    std::string text = "Unknown host '" + host_ + "'.\r\n" + SocketErrorCodeText(rc);
    SetLastError(text, rc);
    throw SocketException(text, rc);
  }
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> guard(list, &::freeaddrinfo);
  int socketErrno = 0;
  // IPv6 preferred: its addresses only, when the host has any.
  bool onlyIPv6 = false;
  if (ipVersion_ == TIPVersion::ivIPv6)
    for (addrinfo* entry = list; entry != nullptr; entry = entry->ai_next)
      if (entry->ai_family == AF_INET6) onlyIPv6 = true;
  for (addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family != AF_INET && entry->ai_family != AF_INET6) continue;
    if (onlyIPv6 && entry->ai_family != AF_INET6) continue;
    Target target;
    std::memcpy(&target.address, entry->ai_addr, entry->ai_addrlen);
    target.length = entry->ai_addrlen;
    target.family = entry->ai_family;
    targets_.push_back(target);
    if (SocketFor(target.family) >= 0) continue;
    int fd = ::socket(target.family, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0) {
      // A family this machine lacks (IPv6 switched off): its addresses go.
      socketErrno = errno;
      targets_.pop_back();
      continue;
    }
    fds_.emplace_back(target.family, fd);
  }
  if (fds_.empty()) {
    CloseHandle();
    std::string text = socketErrno != 0 ? SocketErrorMessage("Cannot create UDP socket:", socketErrno)
                                        : "Unknown host '" + host_ + "'.";
    SetLastError(text, socketErrno);
    throw SocketException(text, socketErrno);
  }
}

int TKxVioUdp::SocketFor(int family) const {
  for (const auto& [f, fd] : fds_)
    if (f == family) return fd;
  return -1;
}

bool TKxVioUdp::GetConnected() const { return !fds_.empty(); }

void TKxVioUdp::Connect() { throw SocketException(SDatagramNoConnect); }

bool TKxVioUdp::TryConnect() {
  SetLastError(SDatagramNoConnect, 0);
  return false;
}

int TKxVioUdp::WriteTo(std::span<const std::uint8_t> buffer) {
  ClearLastError();
  if (targets_.empty()) {
    SetLastError("Socket not connected", 0);
    return -1;
  }
  int sent = -1;
  for (const Target& target : targets_) {
    ssize_t n = ::sendto(SocketFor(target.family), buffer.data(), buffer.size(), MSG_NOSIGNAL,
                         reinterpret_cast<const sockaddr*>(&target.address), target.length);
    if (n >= 0) {
      sent = static_cast<int>(n);
    } else {
      int code = errno;
      SetLastError(SocketErrorMessage("Error on data writing to the connection:", code), code);
    }
  }
  if (sent >= 0) ClearLastError();
  return sent;
}

int TKxVioUdp::ReadFrom(std::span<std::uint8_t> buffer) {
  bool ignored = false;
  return ReadFrom(buffer, ignored);
}

int TKxVioUdp::ReadFrom(std::span<std::uint8_t> buffer, bool& fromTarget) {
  ClearLastError();
  fromTarget = false;
  if (fds_.empty()) {
    SetLastError("Socket not connected", 0);
    return -1;
  }
  std::vector<pollfd> entries;
  for (const auto& [family, fd] : fds_) entries.push_back(pollfd{fd, POLLIN, 0});
  using Clock = std::chrono::steady_clock;
  auto deadline = Clock::now() + std::chrono::milliseconds(receiveTimeoutMs_);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() < 0) return 0;
    int result = ::poll(entries.data(), entries.size(), static_cast<int>(left.count()));
    if (result < 0 && errno == EINTR) continue;
    if (result < 0) {
      int code = errno;
      SetLastError(SocketErrorMessage("Error on data reading from the connection:", code), code);
      return -1;
    }
    if (result == 0) return 0;
    for (pollfd& entry : entries) {
      if (entry.revents == 0) continue;
      sockaddr_storage sender{};
      socklen_t length = sizeof sender;
      ssize_t n = ::recvfrom(entry.fd, buffer.data(), buffer.size(), MSG_DONTWAIT,
                             reinterpret_cast<sockaddr*>(&sender), &length);
      if (n < 0) {
        int code = errno;
        // An ICMP "port unreachable" from an earlier send surfaces here; it is
        // no datagram, so the wait goes on.
        if (code == EAGAIN || code == EWOULDBLOCK || code == ECONNREFUSED || code == EINTR) {
          entry.revents = 0;
          continue;
        }
        SetLastError(SocketErrorMessage("Error on data reading from the connection:", code), code);
        return -1;
      }
      lastSender_ = sender;
      lastSenderLength_ = length;
      for (const Target& target : targets_)
        if (SameAddress(target.address, sender)) fromTarget = true;
      return static_cast<int>(n);
    }
  }
}

std::string TKxVioUdp::LastSender() const {
  char text[INET6_ADDRSTRLEN] = {};
  if (lastSenderLength_ == 0) return {};
  if (lastSender_.ss_family == AF_INET)
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(lastSender_).sin_addr, text, sizeof text);
  else if (lastSender_.ss_family == AF_INET6)
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(lastSender_).sin6_addr, text,
                sizeof text);
  return text;
}

std::size_t TKxVioUdp::ReadNoWait(std::span<std::uint8_t>) { throw InvalidOperationException(SUseReadFrom); }
std::size_t TKxVioUdp::WriteNoWait(std::span<const std::uint8_t>) {
  throw InvalidOperationException(SUseWriteTo);
}
std::size_t TKxVioUdp::Read(std::span<std::uint8_t>) { throw InvalidOperationException(SUseReadFrom); }
std::size_t TKxVioUdp::Write(std::span<const std::uint8_t>) { throw InvalidOperationException(SUseWriteTo); }

bool TKxVioUdp::WaitForData(int milliseconds) {
  std::vector<pollfd> entries;
  for (const auto& [family, fd] : fds_) entries.push_back(pollfd{fd, POLLIN, 0});
  if (entries.empty()) return false;
  int result;
  do {
    result = ::poll(entries.data(), entries.size(), milliseconds < 0 ? -1 : milliseconds);
  } while (result < 0 && errno == EINTR);
  return result > 0;
}

void TKxVioUdp::CloseHandle() {
  for (const auto& [family, fd] : fds_) ::close(fd);
  fds_.clear();
  targets_.clear();
  lastSenderLength_ = 0;
}

}  // namespace vorn
