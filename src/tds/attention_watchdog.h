#pragma once
// TTDSAttentionWatchdog: the clock of one request's response. With a command
// time-out it calls `onTimeout` when the time-out elapses before the response
// ends (the owner then sends an attention); once an attention has gone out
// (by time-out or asked for), it waits `ackSeconds` for the response to end
// and otherwise calls `onUnanswered` (the owner closes the transport, which
// wakes its reader).
//
// Ownership: one per request context; the callbacks belong to the owner and
// run on the watchdog's own thread.
// Thread: Start, Stop and AttentionSent from any thread; the callbacks are
// called without the watchdog's lock held.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace vorn {

class TTDSAttentionWatchdog {
 public:
  TTDSAttentionWatchdog(std::function<void()> onTimeout, std::function<void()> onUnanswered)
      : onTimeout_(std::move(onTimeout)), onUnanswered_(std::move(onUnanswered)) {}
  ~TTDSAttentionWatchdog() { Stop(); }
  TTDSAttentionWatchdog(const TTDSAttentionWatchdog&) = delete;
  TTDSAttentionWatchdog& operator=(const TTDSAttentionWatchdog&) = delete;

  // A request went out: watches its command time-out (seconds; 0 none) and
  // then waits `ackSeconds` for the attention's acknowledgement.
  void Start(int commandTimeout, int ackSeconds);
  // The response ended, or is given up: stops watching and joins the thread.
  void Stop();
  // An attention went out: from now on the response has `ackSeconds` to end
  // (a watchdog thread starts when none runs). False when the response had
  // already ended.
  bool AttentionSent();

  // The command time-out elapsed (onTimeout was called) in this response.
  bool TimedOut() const { return timedOut_.load(); }
  // The acknowledgement never came (onUnanswered was called).
  bool Unanswered() const { return unanswered_.load(); }

 private:
  void Loop(std::optional<std::chrono::steady_clock::time_point> deadline);

  std::function<void()> onTimeout_;
  std::function<void()> onUnanswered_;
  // thread_, stop_, attentionSent_ and ackSeconds_ are guarded by lock_.
  std::mutex lock_;
  std::condition_variable wake_;
  bool stop_ = true;
  bool attentionSent_ = false;
  int ackSeconds_ = 0;
  std::atomic<bool> timedOut_{false};
  std::atomic<bool> unanswered_{false};
  std::thread thread_;
};

}  // namespace vorn
