#pragma once
// Calls a handler periodically, on the owner thread where there is one.

#include <cstdint>
#include <functional>
#include <memory>

#include "foundation/threads/kx_interval_thread.h"
#include "foundation/threads/kx_timer.h"
#include "foundation/threads/main_thread_executor.h"

namespace vorn {

// Holds a TKxTimer when the executor queues tasks for an owner thread (event
// pump, GUI loop: the handler runs there), or a TKxIntervalThread when it
// delivers directly (a console program: the handler runs on the interval
// thread). Enabled, Interval and the handler are forwarded to whichever it
// holds, with that one's thread contract and error rule.
class TKxIntervalProcessor {
 public:
  using TTimerEvent = std::function<void()>;

  // A null executor means the process-wide one (GetMainThreadExecutor()).
  explicit TKxIntervalProcessor(std::shared_ptr<MainThreadExecutor> executor = nullptr);

  bool Enabled() const;
  void SetEnabled(bool enabled);
  std::uint32_t Interval() const;  // milliseconds
  void SetInterval(std::uint32_t milliseconds);
  void SetOnTimer(TTimerEvent handler);

  bool UsesIntervalThread() const noexcept { return thread_ != nullptr; }

 private:
  std::unique_ptr<TKxTimer> timer_;
  std::unique_ptr<TKxIntervalThread> thread_;
};

}  // namespace vorn
