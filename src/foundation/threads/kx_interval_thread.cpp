#include "foundation/threads/kx_interval_thread.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "foundation/threads/application_exception.h"

namespace vorn {

// Shared by the object and its thread, so the thread can finish safely when
// the object is destroyed from the handler.
struct TKxIntervalThread::Core {
  mutable std::mutex lock;
  std::condition_variable changedSignal;
  bool enabled = true;            // guarded by lock
  std::uint32_t interval = 1000;  // guarded by lock
  TTimerEvent handler;            // guarded by lock
  bool changed = false;           // guarded by lock: the event of the loop
  bool terminated = false;        // guarded by lock
  std::thread thread;             // started and joined/detached by the owner
  std::thread::id threadId;       // written before the object is handed out
};

TKxIntervalThread::TKxIntervalThread() : core_(std::make_shared<Core>()) {
  core_->thread = std::thread(&TKxIntervalThread::Run, core_);
  core_->threadId = core_->thread.get_id();
}

TKxIntervalThread::~TKxIntervalThread() {
  {
    std::lock_guard lock(core_->lock);
    core_->terminated = true;
    core_->enabled = false;
    core_->changed = true;
  }
  core_->changedSignal.notify_all();
  if (InIntervalThread())
    core_->thread.detach();
  else
    core_->thread.join();
}

void TKxIntervalThread::Run(std::shared_ptr<Core> core) {
  using Clock = std::chrono::steady_clock;
  std::unique_lock lock(core->lock);
  auto changedOrTerminated = [&] { return core->changed || core->terminated; };
  while (!core->terminated) {
    core->changed = false;
    if (core->interval == 0 || !core->enabled || !core->handler) {
      core->changedSignal.wait(lock, changedOrTerminated);
      continue;
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(core->interval);
    if (core->changedSignal.wait_until(lock, deadline, changedOrTerminated)) continue;
    // Timed out with nothing changed: still enabled with a handler.
    TTimerEvent handler = core->handler;
    lock.unlock();
    try {
      handler();
    } catch (...) {
      HandleApplicationException(std::current_exception());
      return;
    }
    handler = nullptr;  // released outside the lock
    lock.lock();
  }
}

// The setters keep to a local reference of the core: once the lock is
// released the handler may already have destroyed this object.
bool TKxIntervalThread::Enabled() const {
  std::lock_guard lock(core_->lock);
  return core_->enabled;
}

void TKxIntervalThread::SetEnabled(bool enabled) {
  Core& core = *core_;
  {
    std::lock_guard lock(core.lock);
    core.enabled = enabled;
    core.changed = true;
  }
  core.changedSignal.notify_all();
}

std::uint32_t TKxIntervalThread::Interval() const {
  std::lock_guard lock(core_->lock);
  return core_->interval;
}

void TKxIntervalThread::SetInterval(std::uint32_t milliseconds) {
  Core& core = *core_;
  {
    std::lock_guard lock(core.lock);
    core.interval = milliseconds;
    core.changed = true;
  }
  core.changedSignal.notify_all();
}

void TKxIntervalThread::SetOnTimer(TTimerEvent handler) {
  Core& core = *core_;
  {
    std::lock_guard lock(core.lock);
    std::swap(core.handler, handler);
    core.changed = true;
  }
  core.changedSignal.notify_all();
}

void TKxIntervalThread::Configure(bool enabled, std::uint32_t milliseconds, TTimerEvent handler) {
  Core& core = *core_;
  {
    std::lock_guard lock(core.lock);
    core.enabled = enabled;
    core.interval = milliseconds;
    std::swap(core.handler, handler);
    core.changed = true;
  }
  core.changedSignal.notify_all();
  // The previous handler is destroyed here, outside the lock.
}

bool TKxIntervalThread::InIntervalThread() const noexcept {
  return std::this_thread::get_id() == core_->threadId;
}

}  // namespace vorn
