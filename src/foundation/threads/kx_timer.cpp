#include "foundation/threads/kx_timer.h"

#include <mutex>

namespace vorn {

// Shared with the ticks waiting in the executor's queue, which may run after
// the timer is gone.
struct TKxTimer::Core {
  std::shared_ptr<MainThreadExecutor> executor;
  mutable std::mutex lock;
  bool enabled = true;            // guarded by lock
  std::uint32_t interval = 1000;  // guarded by lock
  TTimerEvent handler;            // guarded by lock
  std::uint64_t generation = 0;   // guarded by lock: bumped by every change
  bool tickQueued = false;        // guarded by lock
  bool destroyed = false;         // guarded by lock

  bool Active() const { return enabled && interval != 0 && handler && !destroyed; }
};

TKxTimer::TKxTimer(std::shared_ptr<MainThreadExecutor> executor) : core_(std::make_shared<Core>()) {
  core_->executor = executor ? std::move(executor) : GetMainThreadExecutor();
  Update();
}

TKxTimer::~TKxTimer() {
  {
    std::lock_guard lock(core_->lock);
    core_->destroyed = true;
    ++core_->generation;
  }
  clock_.SetEnabled(false);
  // clock_ is destroyed after this body: its thread only posts, so the join
  // is short even when the timer dies in its own handler.
}

void TKxTimer::Update() {
  bool active;
  std::uint32_t interval;
  {
    std::lock_guard lock(core_->lock);
    ++core_->generation;
    core_->tickQueued = false;
    active = core_->Active();
    interval = core_->interval;
  }
  std::weak_ptr<Core> weak = core_;
  clock_.Configure(active, interval, [weak] {
    auto core = weak.lock();
    if (!core) return;
    std::uint64_t generation;
    {
      std::lock_guard lock(core->lock);
      if (core->tickQueued || !core->Active()) return;
      core->tickQueued = true;
      generation = core->generation;
    }
    core->executor->Post([weak, generation] {
      auto core = weak.lock();
      if (!core) return;
      TTimerEvent handler;
      {
        std::lock_guard lock(core->lock);
        if (generation != core->generation) return;  // cancelled by a change
        core->tickQueued = false;
        if (!core->Active()) return;
        handler = core->handler;
      }
      try {
        handler();
      } catch (...) {
        core->executor->RaiseUnhandled(std::current_exception());
      }
    });
  });
}

bool TKxTimer::Enabled() const {
  std::lock_guard lock(core_->lock);
  return core_->enabled;
}

void TKxTimer::SetEnabled(bool enabled) {
  {
    std::lock_guard lock(core_->lock);
    core_->enabled = enabled;
  }
  Update();
}

std::uint32_t TKxTimer::Interval() const {
  std::lock_guard lock(core_->lock);
  return core_->interval;
}

void TKxTimer::SetInterval(std::uint32_t milliseconds) {
  {
    std::lock_guard lock(core_->lock);
    core_->interval = milliseconds;
  }
  Update();
}

void TKxTimer::SetOnTimer(TTimerEvent handler) {
  {
    std::lock_guard lock(core_->lock);
    std::swap(core_->handler, handler);
  }
  Update();
}

}  // namespace vorn
