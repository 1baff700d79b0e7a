#include "net/fake_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

namespace vorn::testing {

namespace {

int ListenLoopback(int backlog, int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, backlog) != 0) {
    ::close(fd);
    throw std::runtime_error("bind/listen failed");
  }
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return fd;
}

}  // namespace

std::string PeerConnection::Read(std::size_t count) {
  std::string out(count, '\0');
  std::size_t done = 0;
  while (done < count) {
    ssize_t got = ::recv(fd_, out.data() + done, count - done, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) throw std::runtime_error("peer: stream ended after " + std::to_string(done) + " bytes");
    done += static_cast<std::size_t>(got);
  }
  return out;
}

std::string PeerConnection::ReadUntil(std::string_view terminator) {
  std::string out;
  while (out.size() < terminator.size() || out.compare(out.size() - terminator.size(), terminator.size(),
                                                       terminator) != 0)
    out += Read(1);
  return out;
}

std::string PeerConnection::ReadToEnd() {
  std::string out;
  char buffer[4096];
  for (;;) {
    ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return out;
    out.append(buffer, static_cast<std::size_t>(got));
  }
}

void PeerConnection::Send(std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t sent = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) throw std::runtime_error("peer: send failed");
    done += static_cast<std::size_t>(sent);
  }
}

void PeerConnection::SendSlowly(std::string_view bytes) {
  for (char c : bytes) {
    Send(std::string_view(&c, 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

FakePeer::FakePeer(Script script) {
  listenFd_ = ListenLoopback(4, port_);
  thread_ = std::thread([this, script = std::move(script)] {
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;  // the listener was shut down unused
    accepted_.store(true);
    PeerConnection connection(fd, release_);
    try {
      script(connection);
    } catch (const std::exception& error) {
      std::lock_guard guard(lock_);
      error_ = error.what();
    }
    ::close(fd);
  });
}

FakePeer::~FakePeer() {
  release_.Open();
  ::shutdown(listenFd_, SHUT_RDWR);
  if (thread_.joinable()) thread_.join();
  ::close(listenFd_);
}

std::string FakePeer::Join() {
  if (thread_.joinable()) thread_.join();
  std::lock_guard guard(lock_);
  return error_;
}

EchoServer::EchoServer() {
  listenFd_ = ListenLoopback(16, port_);
  stopFd_ = ::eventfd(0, EFD_CLOEXEC);
  thread_ = std::thread([this] {
    std::vector<pollfd> entries{{listenFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
    for (;;) {
      if (::poll(entries.data(), entries.size(), -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (entries[1].revents) break;
      if (entries[0].revents) {
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) entries.push_back({fd, POLLIN, 0});
      }
      for (std::size_t i = 2; i < entries.size();) {
        if (entries[i].revents == 0) {
          ++i;
          continue;
        }
        char buffer[4096];
        ssize_t got = ::recv(entries[i].fd, buffer, sizeof buffer, 0);
        if (got > 0 && ::send(entries[i].fd, buffer, got, MSG_NOSIGNAL) == got) {
          entries[i].revents = 0;
          ++i;
          continue;
        }
        ::close(entries[i].fd);
        entries.erase(entries.begin() + static_cast<long>(i));
      }
    }
    for (std::size_t i = 2; i < entries.size(); ++i) ::close(entries[i].fd);
  });
}

EchoServer::~EchoServer() {
  std::uint64_t one = 1;
  [[maybe_unused]] auto written = ::write(stopFd_, &one, sizeof one);
  thread_.join();
  ::close(stopFd_);
  ::close(listenFd_);
}

FullListener::FullListener() {
  listenFd_ = ListenLoopback(0, port_);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port_));
  // Connect clients until one stays pending: the queue is then full.
  for (int i = 0; i < 8; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    fillers_.push_back(fd);
    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    pollfd entry{fd, POLLOUT, 0};
    if (::poll(&entry, 1, 200) == 0) break;
  }
}

FullListener::~FullListener() {
  for (int fd : fillers_) ::close(fd);
  ::close(listenFd_);
}

int FreeLoopbackPort() {
  int port = 0;
  int fd = ListenLoopback(1, port);
  ::close(fd);
  return port;
}

}  // namespace vorn::testing
