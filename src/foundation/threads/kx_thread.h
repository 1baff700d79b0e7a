#pragma once
// The thread of a TKxThreadWrapper.

#include <atomic>
#include <functional>
#include <stop_token>
#include <thread>

namespace vorn {

class TKxThreadWrapper;

// Owner: its TKxThreadWrapper. Thread: Start, Join and Detach are called by
// the wrapper (never concurrently with each other); IsCurrent, StopToken and
// RequestStop from any thread. The body runs on the new thread.
class TKxThread {
 public:
  explicit TKxThread(TKxThreadWrapper& wrapper) noexcept : wrapper_(wrapper) {}
  // Requests a stop and joins, unless called on the thread itself (then it
  // detaches: a thread cannot wait for itself).
  ~TKxThread();
  TKxThread(const TKxThread&) = delete;
  TKxThread& operator=(const TKxThread&) = delete;

  // Starts the thread running `body` and returns once it runs (the started
  // signal), so IsCurrent() answers correctly from then on. Throws EOSError
  // "Cannot create thread:\r\n%s.\r\nError Code: %d" when the system refuses.
  void Start(std::function<void()> body);

  void RequestStop() noexcept { stopSource_.request_stop(); }
  std::stop_token StopToken() const noexcept { return stopSource_.get_token(); }
  bool IsCurrent() const noexcept { return id_.load() == std::this_thread::get_id(); }
  bool Joinable() const noexcept { return thread_.joinable(); }
  void Join();
  void Detach();

  TKxThreadWrapper& Wrapper() const noexcept { return wrapper_; }

 private:
  TKxThreadWrapper& wrapper_;
  std::stop_source stopSource_;
  std::thread thread_;
  // The running thread's id: written by the thread itself before the started
  // signal and cleared after a join, so it is never read while thread_ moves.
  std::atomic<std::thread::id> id_{};
};

}  // namespace vorn
