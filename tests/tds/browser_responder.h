#pragma once
// A stand-in for the server browser: a UDP socket on 127.0.0.1 (or another
// loopback address) on a free port that records every datagram it receives
// and answers each with the bytes the test set (or not at all). It only ever
// answers the sender of a request, which is always a loopback address here.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vorn::testing {

class BrowserResponder {
 public:
  using Bytes = std::vector<std::uint8_t>;

  explicit BrowserResponder(const char* address = "127.0.0.1") {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error("socket");
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, address, &local.sin_addr);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
      throw std::runtime_error("bind");
    socklen_t length = sizeof local;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length);
    port_ = ntohs(local.sin_port);
    strangerFd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in other{};
    other.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.2", &other.sin_addr);
    if (strangerFd_ < 0 || ::bind(strangerFd_, reinterpret_cast<sockaddr*>(&other), sizeof other) != 0)
      throw std::runtime_error("bind 127.0.0.2");
    thread_ = std::thread([this] { Run(); });
  }
  ~BrowserResponder() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
    ::close(strangerFd_);
  }
  int Port() const { return port_; }

  // The reply to every request; empty: stay silent.
  void Reply(Bytes reply) {
    std::lock_guard guard(lock_);
    replies_ = {std::move(reply)};
  }
  // Replies sent in turn for a single request.
  void ReplyAll(std::vector<Bytes> replies) {
    std::lock_guard guard(lock_);
    replies_ = std::move(replies);
  }
  // Before each reply, `reply` also arrives from another loopback address
  // (127.0.0.2), which the client must not take for the browser's answer.
  void StrangerReply(Bytes reply) {
    std::lock_guard guard(lock_);
    stranger_ = std::move(reply);
  }
  std::vector<Bytes> Requests() const {
    std::lock_guard guard(lock_);
    return requests_;
  }

  // SVR_RESP around `text`.
  static Bytes Response(const std::string& text) {
    Bytes out{0x05, static_cast<std::uint8_t>(text.size() & 0xFF),
              static_cast<std::uint8_t>(text.size() >> 8)};
    out.insert(out.end(), text.begin(), text.end());
    return out;
  }

 private:
  void Run() {
    while (!stop_) {
      pollfd entry{fd_, POLLIN, 0};
      if (::poll(&entry, 1, 20) <= 0) continue;
      std::uint8_t buffer[2048];
      sockaddr_in from{};
      socklen_t length = sizeof from;
      ssize_t n = ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
      if (n < 0) continue;
      std::vector<Bytes> replies;
      Bytes stranger;
      {
        std::lock_guard guard(lock_);
        requests_.emplace_back(buffer, buffer + n);
        replies = replies_;
        stranger = stranger_;
      }
      // Never answer anything but a loopback sender.
      if ((ntohl(from.sin_addr.s_addr) >> 24) != 127) continue;
      if (!stranger.empty())
        ::sendto(strangerFd_, stranger.data(), stranger.size(), 0, reinterpret_cast<sockaddr*>(&from),
                 length);
      for (const Bytes& reply : replies)
        if (!reply.empty())
          ::sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), length);
    }
  }

  int fd_ = -1;
  int strangerFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex lock_;
  std::vector<Bytes> replies_;
  std::vector<Bytes> requests_;
  Bytes stranger_;
  std::thread thread_;
};

}  // namespace vorn::testing
