#include "server/app/browser_responder.h"

#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "server/app/log.h"

namespace vornsrv {
namespace {

bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::vector<std::uint8_t> BrowserAnswer(const BrowserOptions& options,
                                        std::span<const std::uint8_t> request) {
  if (request.empty()) return {};
  switch (request[0]) {
    case 0x02:  // CLNT_BCAST_EX
    case 0x03:  // CLNT_UCAST_EX
      break;
    case 0x04: {  // CLNT_UCAST_INST: the instance name up to a NUL (MC-SQLR 2.2.4)
      std::size_t end = 1;
      while (end < request.size() && request[end] != 0) ++end;
      std::string name(request.begin() + 1, request.begin() + static_cast<std::ptrdiff_t>(end));
      if (!SameNameIgnoringCase(name, options.instanceName)) return {};
      break;
    }
    default:
      return {};
  }
  // MC-SQLR 2.2.5: ServerName;..;InstanceName;..;IsClustered;..;Version;..;tcp;port;;
  std::string text = "ServerName;" + options.serverName + ";InstanceName;" + options.instanceName +
                     ";IsClustered;No;Version;" + options.version + ";tcp;" +
                     std::to_string(options.tcpPort) + ";;";
  std::vector<std::uint8_t> out;
  out.reserve(3 + text.size());
  out.push_back(0x05);
  out.push_back(static_cast<std::uint8_t>(text.size() & 0xFF));
  out.push_back(static_cast<std::uint8_t>(text.size() >> 8));
  out.insert(out.end(), text.begin(), text.end());
  return out;
}

BrowserResponder::BrowserResponder(BrowserOptions options) : options_(std::move(options)) {}

BrowserResponder::~BrowserResponder() { Stop(); }

void BrowserResponder::Start() {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* res = nullptr;
  std::string port = std::to_string(options_.udpPort);
  if (int rc = ::getaddrinfo(options_.bindAddress.c_str(), port.c_str(), &hints, &res); rc != 0)
    throw std::runtime_error("cannot use browser address " + options_.bindAddress + ": " + gai_strerror(rc));
  fd_ = ::socket(res->ai_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0 || ::bind(fd_, res->ai_addr, res->ai_addrlen) != 0) {
    int e = errno;
    ::freeaddrinfo(res);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    throw std::runtime_error("cannot bind the browser port " + options_.bindAddress + ":" + port + ": " +
                             std::strerror(e));
  }
  ::freeaddrinfo(res);
  sockaddr_storage bound{};
  socklen_t len = sizeof bound;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&bound), &len);
  port_ = bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                                      : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC);
  thread_ = std::thread([this] { Loop(); });
}

void BrowserResponder::Stop() {
  if (thread_.joinable()) {
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wakeFd_, &one, sizeof one);
    thread_.join();
  }
  if (fd_ >= 0) ::close(fd_);
  if (wakeFd_ >= 0) ::close(wakeFd_);
  fd_ = wakeFd_ = -1;
}

void BrowserResponder::Loop() {
  std::uint8_t buffer[1024];
  for (;;) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    sockaddr_storage from{};
    socklen_t fromLen = sizeof from;
    ssize_t n = ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
    if (n < 0) continue;
    ++requests_;
    auto answer = BrowserAnswer(options_, std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(n)));
    if (answer.empty()) continue;
    if (::sendto(fd_, answer.data(), answer.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&from), fromLen) < 0)
      Log(LogLevel::Debug, std::string("browser answer not sent: ") + std::strerror(errno));
  }
}

}  // namespace vornsrv
