#include "server/app/server.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "server/app/connection.h"
#include "server/app/log.h"

namespace vornsrv {

namespace {

std::string PeerText(const sockaddr_storage& peer) {
  char buf[INET6_ADDRSTRLEN] = "?";
  if (peer.ss_family == AF_INET)
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&peer)->sin_addr, buf, sizeof buf);
  else if (peer.ss_family == AF_INET6)
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&peer)->sin6_addr, buf, sizeof buf);
  return buf;
}

}  // namespace

Server::Server(ServerOptions options, Engine& engine, UserStore users)
    : options_(std::move(options)), engine_(engine), users_(std::move(users)), throttle_(options_.loginThrottle) {}

Server::~Server() { Stop(); }

void Server::Start() {
  if (options_.encryption != EncryptionSetting::NotSup && !options_.tls) options_.tls = TlsContext::SelfSigned();

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_PASSIVE;
  addrinfo* res = nullptr;
  std::string port = std::to_string(options_.port);
  if (int rc = ::getaddrinfo(options_.bindAddress.c_str(), port.c_str(), &hints, &res); rc != 0)
    throw std::runtime_error("cannot use address " + options_.bindAddress + ": " + gai_strerror(rc));
  int fd = ::socket(res->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    ::freeaddrinfo(res);
    throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  }
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd, res->ai_addr, res->ai_addrlen) != 0 || ::listen(fd, 128) != 0) {
    int e = errno;
    ::freeaddrinfo(res);
    ::close(fd);
    throw std::runtime_error("cannot listen on " + options_.bindAddress + ":" + port + ": " + std::strerror(e));
  }
  ::freeaddrinfo(res);
  sockaddr_storage bound{};
  socklen_t len = sizeof bound;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
  port_ = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                            : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  listenFd_ = fd;
  stopping_ = false;
  acceptThread_ = std::thread([this] { AcceptLoop(); });
}

std::string Server::ListenAddress() const {
  bool v6 = options_.bindAddress.find(':') != std::string::npos;
  return (v6 ? "[" + options_.bindAddress + "]" : options_.bindAddress) + ":" + std::to_string(port_);
}

void Server::AcceptLoop() {
  while (!stopping_) {
    sockaddr_storage peer{};
    socklen_t peerLen = sizeof peer;
    int fd = ::accept4(listenFd_, reinterpret_cast<sockaddr*>(&peer), &peerLen, SOCK_CLOEXEC);
    if (fd < 0) {
      if (stopping_) break;
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EMFILE || errno == ENFILE) {
        Log(LogLevel::Warn, "out of file descriptors; pausing accepts");
        ::usleep(100000);
        continue;
      }
      if (errno == EINVAL || errno == EBADF) break;  // the listener was shut down
      Log(LogLevel::Warn, std::string("accept: ") + std::strerror(errno));
      continue;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ReapFinished();
    std::lock_guard<std::mutex> g(slotsLock_);
    if (stopping_ || !MakeRoom()) {
      Log(LogLevel::Warn, "connection refused: too many connections");
      ::close(fd);
      continue;
    }
    auto conn = std::make_shared<Connection>(*this, fd, PeerText(peer));
    slots_.push_back(Slot{conn, std::thread([conn] { conn->Run(); })});
  }
}

bool Server::MakeRoom() {
  std::size_t open = 0, unauthenticated = 0;
  for (const auto& s : slots_) {
    if (s.connection->Aborted()) continue;  // shed or stopping: gone in a moment
    ++open;
    unauthenticated += !s.connection->Authenticated();
  }
  if (unauthenticated < options_.maxUnauthenticated && open < options_.maxConnections) return true;
  Connection* shed = nullptr;
  // A candidate whose bytes wait to be read is moving (its thread has not come
  // to them yet): it counts as progress now and another is chosen.
  for (int tries = 0; tries < 4; ++tries) {
    const auto now = std::chrono::steady_clock::now();
    shed = nullptr;
    for (const auto& s : slots_) {
      Connection& c = *s.connection;
      if (c.Aborted() || c.Authenticated()) continue;
      if (!shed || c.ShedBefore(*shed, now)) shed = &c;
    }
    if (!shed || !shed->NoteWaitingInput()) break;
  }
  if (!shed) return false;
  Log(LogLevel::Info, "too many connections not logged in: closing the one from " + shed->Peer() +
                          " that has waited longest");
  shed->Abort();
  return true;
}

std::size_t Server::ConnectionCount() {
  std::lock_guard<std::mutex> g(slotsLock_);
  std::size_t n = 0;
  for (const auto& s : slots_) n += !s.connection->Aborted() && !s.connection->Finished();
  return n;
}

std::size_t Server::UnauthenticatedCount() {
  std::lock_guard<std::mutex> g(slotsLock_);
  std::size_t n = 0;
  for (const auto& s : slots_)
    n += !s.connection->Aborted() && !s.connection->Finished() && !s.connection->Authenticated();
  return n;
}

void Server::ReapFinished() {
  std::list<Slot> finished;
  {
    std::lock_guard<std::mutex> g(slotsLock_);
    for (auto it = slots_.begin(); it != slots_.end();) {
      if (it->connection->Finished()) {
        finished.splice(finished.end(), slots_, it++);
      } else {
        ++it;
      }
    }
  }
  for (auto& s : finished) s.thread.join();
}

void Server::Stop() {
  if (listenFd_ < 0) return;
  stopping_ = true;
  ::shutdown(listenFd_, SHUT_RDWR);
  if (acceptThread_.joinable()) acceptThread_.join();
  ::close(listenFd_);
  listenFd_ = -1;
  std::list<Slot> all;
  {
    std::lock_guard<std::mutex> g(slotsLock_);
    all.swap(slots_);
  }
  for (auto& s : all) s.connection->Abort();
  for (auto& s : all) s.thread.join();
}

}  // namespace vornsrv
