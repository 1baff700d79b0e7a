#pragma once
// Loopback test peers: a scripted peer that accepts one connection on an
// ephemeral 127.0.0.1 port and runs a script against it on its own thread,
// an echo server, and a listener whose accept queue is full.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vorn::testing {

// A gate a peer script waits at until the test opens it.
class Gate {
 public:
  ~Gate() { Open(); }
  void Open() {
    std::lock_guard guard(lock_);
    open_ = true;
    changed_.notify_all();
  }
  void Wait() {
    std::unique_lock lock(lock_);
    changed_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool open_ = false;
};

// One accepted connection, used from the peer's script.
class PeerConnection {
 public:
  PeerConnection(int fd, Gate& release) : fd_(fd), release_(release) {}
  // Waits until the test calls FakePeer::Release (or the peer is destroyed,
  // so a failed assertion never leaves a script waiting forever).
  void WaitForRelease() { release_.Wait(); }
  // Reads exactly `count` bytes; throws std::runtime_error at the end of the stream.
  std::string Read(std::size_t count);
  // Reads up to and including `terminator`.
  std::string ReadUntil(std::string_view terminator);
  // Whatever arrives until the client closes.
  std::string ReadToEnd();
  void Send(std::string_view bytes);
  // Sends one byte per write, with a short pause, to show short reads.
  void SendSlowly(std::string_view bytes);
  int Fd() const { return fd_; }

 private:
  int fd_;
  Gate& release_;
};

class FakePeer {
 public:
  using Script = std::function<void(PeerConnection&)>;
  // Listens at once; the script runs for the first accepted connection, which
  // is closed when the script returns.
  explicit FakePeer(Script script);
  ~FakePeer();
  int Port() const { return port_; }
  // Waits for the script; returns its failure text, empty when it passed.
  std::string Join();
  bool Accepted() const { return accepted_.load(); }
  void Release() { release_.Open(); }

 private:
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> accepted_{false};
  Gate release_;
  std::thread thread_;
  std::mutex lock_;
  std::string error_;
};

// Accepts any number of connections and echoes what each sends.
class EchoServer {
 public:
  EchoServer();
  ~EchoServer();
  int Port() const { return port_; }

 private:
  int listenFd_ = -1;
  int stopFd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// A listener with backlog 0 whose queue is filled, so a further connect to it
// stays pending.
class FullListener {
 public:
  FullListener();
  ~FullListener();
  int Port() const { return port_; }

 private:
  int listenFd_ = -1;
  int port_ = 0;
  std::vector<int> fillers_;
};

// A free loopback TCP port (bound and released at once).
int FreeLoopbackPort();

inline std::vector<std::uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }
inline std::string Text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

}  // namespace vorn::testing
