#pragma once
// HostileServer: a TDS server of one connection on 127.0.0.1 that logs the
// client in with hand-built bytes (tds_test_bytes.h) and then answers the
// first request by running a test's script on the socket: a value that never
// ends, a response that stops in the middle of a row, and the like.
//
// Thread: one server thread; Port() and the counters from any thread.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

#include "tds/tds_test_bytes.h"

namespace vorn::testing {

class HostileServer {
 public:
  // Sends bytes to the client; false once the client is gone.
  class Link {
   public:
    explicit Link(int fd, std::atomic<std::uint64_t>& sent) : fd_(fd), sent_(sent) {}
    bool Send(const Bytes& bytes) {
      std::size_t done = 0;
      while (done < bytes.size()) {
        ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
        sent_ += static_cast<std::uint64_t>(n);
      }
      return true;
    }

   private:
    int fd_;
    std::atomic<std::uint64_t>& sent_;
  };
  using Script = std::function<void(Link&)>;

  explicit HostileServer(Script script) : script_(std::move(script)) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof addr;
    if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_, 1) != 0 ||
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &size) != 0)
      return;
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  ~HostileServer() {
    ::shutdown(listen_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(listen_);
  }
  HostileServer(const HostileServer&) = delete;
  HostileServer& operator=(const HostileServer&) = delete;

  int Port() const { return port_; }
  // Bytes sent after the login response, by the script.
  std::uint64_t ScriptBytes() const { return sent_.load(); }
  // True once the script has returned.
  bool Finished() const { return finished_.load(); }

 private:
  // Reads one client message (all packets to EOM); false when the client left.
  static bool ReadMessage(int fd) {
    for (;;) {
      std::uint8_t head[8];
      if (!ReadExact(fd, head, 8)) return false;
      const std::size_t length = static_cast<std::size_t>(head[2] << 8 | head[3]);
      if (length < 8) return false;
      Bytes body(length - 8);
      if (!ReadExact(fd, body.data(), body.size())) return false;
      if (head[1] & 0x01) return true;
    }
  }
  static bool ReadExact(int fd, std::uint8_t* out, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
      ssize_t n = ::recv(fd, out + done, size - done, 0);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  void Run() {
    int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    std::atomic<std::uint64_t> loginBytes{0};
    Link login(fd, loginBytes);
    if (ReadMessage(fd) && login.Send(PreloginReply()) && ReadMessage(fd) &&
        login.Send(Packet(LoginResponse())) && ReadMessage(fd)) {
      Link link(fd, sent_);
      script_(link);
    }
    finished_ = true;
    ::close(fd);
  }

  Script script_;
  int listen_ = -1;
  int port_ = 0;
  std::atomic<std::uint64_t> sent_{0};
  std::atomic<bool> finished_{false};
  std::thread thread_;
};

}  // namespace vorn::testing
