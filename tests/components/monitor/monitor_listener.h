#pragma once
// A stand-in for the external monitor application on 127.0.0.1: it accepts
// connections on a free port and decodes what arrives with vornmonitor's
// decoder (written apart from the library's encoder). Each accepted connection
// keeps its own message list. Stop closes the listener and every connection;
// Start listens again on the same port (a restarted application). With
// `reading` false it accepts but never reads (a peer that hangs).

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tools/vornmonitor/monitor_decoder.h"

namespace vorn::testing {

class MonitorListener {
 public:
  using Message = vornmonitor::DecodedMessage;

  explicit MonitorListener(bool reading = true) : reading_(reading) { Start(); }
  ~MonitorListener() { Stop(); }

  int Port() const { return port_; }

  void Start() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (!reading_) {
      int small = 4096;
      ::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port_));
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 8) != 0)
      throw std::runtime_error("listener");
    socklen_t length = sizeof a;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &length);
    port_ = ntohs(a.sin_port);
    if (::pipe(wake_) != 0) throw std::runtime_error("pipe");
    stop_ = false;
    thread_ = std::thread([this] { Run(); });
  }

  void Stop() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard guard(lock_);
      stop_ = true;
    }
    char x = 0;
    (void)!::write(wake_[1], &x, 1);
    thread_.join();
    ::close(listener_);
    ::close(wake_[0]);
    ::close(wake_[1]);
  }

  // Messages of connection `index` (in accept order), probes included.
  std::vector<Message> Messages(std::size_t index) const {
    std::lock_guard guard(lock_);
    return index < connections_.size() ? connections_[index] : std::vector<Message>{};
  }
  std::size_t Connections() const {
    std::lock_guard guard(lock_);
    return connections_.size();
  }
  // Waits until `done` holds over the connections' messages.
  bool WaitFor(const std::function<bool(const std::vector<std::vector<Message>>&)>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, timeout, [&] { return done(connections_); });
  }
  // Waits for at least `count` messages that are not probes on connection `index`.
  bool WaitForMessages(std::size_t index, std::size_t count) {
    return WaitFor([&](const auto& c) { return index < c.size() && WithoutProbes(c[index]).size() >= count; });
  }

  static std::vector<Message> WithoutProbes(const std::vector<Message>& messages) {
    std::vector<Message> out;
    for (const Message& m : messages)
      if (m.type != 6) out.push_back(m);
    return out;
  }

 private:
  void Run() {
    struct Peer {
      int fd;
      std::size_t index;
      vornmonitor::MonitorDecoder decoder;
    };
    std::vector<Peer> peers;
    std::vector<std::uint8_t> buffer(65536);
    for (;;) {
      std::vector<pollfd> fds{{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (reading_)
        for (Peer& p : peers) fds.push_back({p.fd, POLLIN, 0});
      ::poll(fds.data(), fds.size(), -1);
      {
        std::lock_guard guard(lock_);
        if (stop_) break;
      }
      for (std::size_t i = 2; i < fds.size(); ++i) {
        if (fds[i].revents == 0) continue;
        Peer& p = peers[i - 2];
        ssize_t n = ::recv(p.fd, buffer.data(), buffer.size(), 0);
        if (n <= 0) continue;
        p.decoder.Feed(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n)));
        std::lock_guard guard(lock_);
        while (auto m = p.decoder.Next()) connections_[p.index].push_back(std::move(*m));
        changed_.notify_all();
      }
      if (fds[0].revents & POLLIN) {
        int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
          std::lock_guard guard(lock_);
          connections_.emplace_back();
          peers.push_back({fd, connections_.size() - 1, vornmonitor::MonitorDecoder()});
          changed_.notify_all();
        }
      }
    }
    for (Peer& p : peers) ::close(p.fd);
  }

  const bool reading_;
  int port_ = 0;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  bool stop_ = false;
  std::thread thread_;
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::vector<Message>> connections_;
};

}  // namespace vorn::testing
