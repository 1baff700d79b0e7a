#pragma once
// FaultProxy: a TCP relay on 127.0.0.1 between a TDS client and a server, for
// tests that need a connection to break at a chosen moment.
//
// It forwards whole TDS packets in both directions and counts the client's
// messages by the end-of-message bit of their packets. On command it refuses
// new connections, or breaks a live one: reset (RST), close (FIN) or
// black-hole (the sockets stay open, nothing is forwarded any more), garble
// (the client gets a response packet holding an unknown token, then the link
// is black-holed: a protocol error on a live socket), either
// now or at a chosen request:
//   BeforeRequest  the request never reaches the server;
//   AfterRequest   the server runs the request, its answer is thrown away;
//   AfterResponse  the answer reaches the client, then the link breaks.
// TLS records (full encryption, a login record sent in TLS) pass unframed and
// uncounted, so under TLS only the immediate faults are meaningful.
//
// Thread: one relay thread owns every socket; the public operations are
// thread-safe and hand their work to it. Apply and SetRefuse return once the
// relay thread has carried them out.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vorn::testing {

enum class FaultAction { Reset, Close, Blackhole, Garble };
enum class FaultPoint { BeforeRequest, AfterRequest, AfterResponse };

// What happens to a new connection.
enum class RefuseMode {
  Accept,          // relay it
  CloseListener,   // no listener: connects fail with "connection refused"
  ResetOnAccept,   // accepted, then reset at once
  BlackholeOnAccept,  // accepted, nothing ever answered
};

class FaultProxy {
 public:
  // Listens on 127.0.0.1 (a free port) and relays to targetPort on 127.0.0.1.
  explicit FaultProxy(int targetPort);
  ~FaultProxy();
  FaultProxy(const FaultProxy&) = delete;
  FaultProxy& operator=(const FaultProxy&) = delete;

  int Port() const { return port_; }

  // Breaks every live connection now.
  void Apply(FaultAction action);
  // Breaks the connection that carries the nth request from now on (counted
  // over all connections; 1 is the next one). Requests are SQL batches, RPCs
  // and transaction-manager requests; pre-login, login and attention messages
  // are not counted. Replaces a fault armed before.
  void Arm(FaultAction action, FaultPoint point, int nth = 1);
  void Disarm();
  // `count` > 0: only the next `count` connections are refused that way, then
  // connections are relayed again (not for CloseListener).
  void SetRefuse(RefuseMode mode, int count = -1);

  // Waits until an armed fault has been carried out; false on time-out.
  bool WaitFired(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  bool Fired() const { return fired_.load(); }

  int AcceptedCount() const { return accepted_.load(); }
  // Requests forwarded to the server (counted like Arm's nth).
  int RequestsForwarded() const { return forwarded_.load(); }
  // Connections currently relayed (black-holed ones included).
  int LiveCount() const { return live_.load(); }

 private:
  struct Link;
  void Run();
  void Post(std::function<void()> work);
  void OpenListener();
  void CloseListener();
  void AcceptOne();
  bool Pump(Link& link, bool fromClient);
  void Break(Link& link, FaultAction action);

  int targetPort_;
  int port_ = 0;
  int listenFd_ = -1;
  int wakeFd_ = -1;
  RefuseMode refuse_ = RefuseMode::Accept;
  int refuseCount_ = -1;

  std::mutex lock_;
  std::condition_variable done_;
  std::deque<std::function<void()>> work_;
  std::uint64_t posted_ = 0;
  std::uint64_t finished_ = 0;
  bool stop_ = false;

  // Relay thread only.
  std::vector<std::unique_ptr<Link>> links_;
  struct Armed {
    bool active = false;
    FaultAction action = FaultAction::Reset;
    FaultPoint point = FaultPoint::BeforeRequest;
    int remaining = 0;
  } armed_;

  std::atomic<bool> fired_{false};
  std::atomic<int> accepted_{0};
  std::atomic<int> forwarded_{0};
  std::atomic<int> live_{0};
  std::mutex firedLock_;
  std::condition_variable firedCv_;
  std::thread thread_;
};

}  // namespace vorn::testing
