#pragma once
// A timer whose handler runs on the owner thread: a small clock thread posts
// each tick through a MainThreadExecutor.

#include <cstdint>
#include <functional>
#include <memory>

#include "foundation/threads/kx_interval_thread.h"
#include "foundation/threads/main_thread_executor.h"

namespace vorn {

// Owner: whoever holds it. Thread: properties on the owner thread; the handler
// runs where the executor runs tasks (the owner thread for the event pump and
// the GUI loop). The handler may change the properties or destroy the timer.
//
// Enabled defaults to true and Interval to 1000 ms. Any change of Enabled,
// Interval or the handler starts the period afresh and cancels a tick that is
// queued but not yet run; Interval 0 never fires. Ticks do not pile up: while
// one waits in the executor's queue no other is posted. An exception from the
// handler goes to the executor's RaiseUnhandled and the timer goes on.
class TKxTimer {
 public:
  using TTimerEvent = std::function<void()>;

  // A null executor means the process-wide one (GetMainThreadExecutor()).
  explicit TKxTimer(std::shared_ptr<MainThreadExecutor> executor = nullptr);
  ~TKxTimer();
  TKxTimer(const TKxTimer&) = delete;
  TKxTimer& operator=(const TKxTimer&) = delete;

  bool Enabled() const;
  void SetEnabled(bool enabled);
  std::uint32_t Interval() const;  // milliseconds
  void SetInterval(std::uint32_t milliseconds);
  void SetOnTimer(TTimerEvent handler);

 private:
  struct Core;
  void Update();
  std::shared_ptr<Core> core_;
  TKxIntervalThread clock_;
};

}  // namespace vorn
