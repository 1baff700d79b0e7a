#pragma once
// A thread that calls a handler every Interval milliseconds.

#include <cstdint>
#include <functional>
#include <memory>

namespace vorn {

// Owner: whoever holds it. Thread: the properties may be read and changed from
// any thread, including from the handler, which runs on the interval thread
// with no lock held. The object may be destroyed from its own handler (the
// thread then ends on its own once the handler returns).
//
// Any change of Enabled, Interval or the handler starts the period afresh. With
// Interval 0, disabled or without a handler the thread waits. An exception
// from the handler goes to the application's exception handler and ends the
// calls for good.
class TKxIntervalThread {
 public:
  using TTimerEvent = std::function<void()>;

  TKxIntervalThread();
  // Stops and waits for the thread (unless called on it).
  ~TKxIntervalThread();
  TKxIntervalThread(const TKxIntervalThread&) = delete;
  TKxIntervalThread& operator=(const TKxIntervalThread&) = delete;

  bool Enabled() const;
  void SetEnabled(bool enabled);
  std::uint32_t Interval() const;  // milliseconds
  void SetInterval(std::uint32_t milliseconds);
  void SetOnTimer(TTimerEvent handler);
  // Sets all three as one change.
  void Configure(bool enabled, std::uint32_t milliseconds, TTimerEvent handler);

  bool InIntervalThread() const noexcept;

 private:
  struct Core;
  static void Run(std::shared_ptr<Core> core);
  std::shared_ptr<Core> core_;
};

}  // namespace vorn
