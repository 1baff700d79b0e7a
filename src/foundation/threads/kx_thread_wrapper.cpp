#include "foundation/threads/kx_thread_wrapper.h"

#include <algorithm>

#include "foundation/base/exception.h"
#include "foundation/threads/application_exception.h"
#include "foundation/threads/scope_guard.h"

namespace vorn {

TKxThreadWrapper::TKxThreadWrapper(std::shared_ptr<MainThreadExecutor> executor)
    : executor_(executor ? std::move(executor) : GetMainThreadExecutor()), thread_(*this) {}

TKxThreadWrapper::~TKxThreadWrapper() = default;  // Release has stopped and joined

void TKxThreadWrapper::Release(TKxThreadWrapper* wrapper) noexcept {
  if (wrapper->thread_.IsCurrent()) {
    // The worker cannot wait for itself: stop it, and let its body release
    // the wrapper once it has ended (Body's last step).
    {
      std::lock_guard lock(wrapper->lock_);
      wrapper->releaseOnExit_ = true;
    }
    wrapper->Stop();
    return;
  }
  try {
    if (wrapper->executor_->InOwnerThread()) {
      wrapper->StopAndWait();
      delete wrapper;
      return;
    }
    // Released on a thread that must not run the handlers: join here, deliver
    // the rest and free the wrapper on the owner thread.
    wrapper->Stop();
    {
      std::lock_guard join(wrapper->joinLock_);
      wrapper->thread_.Join();
    }
    auto executor = wrapper->executor_;
    executor->Post([wrapper] {
      wrapper->Deliver();
      delete wrapper;
    });
  } catch (...) {
    // Only a failing join or allocation gets here; the wrapper is leaked
    // rather than freed under a running thread.
    HandleApplicationException(std::current_exception());
  }
}

void TKxThreadWrapper::Start() {
  if (!createdByFactory_)
    throw InvalidOperationException(
        "A thread wrapper must be created with TKxThreadWrapper::Create");
  std::lock_guard lock(lock_);
  if (state_ != TState::tsCreated) return;
  state_ = TState::tsRunning;
  try {
    // The body does not take lock_ before its started signal.
    thread_.Start([this] { Body(); });
  } catch (...) {
    state_ = TState::tsCreated;
    throw;
  }
}

void TKxThreadWrapper::Stop() {
  {
    std::lock_guard lock(lock_);
    if (state_ != TState::tsRunning) return;
    state_ = TState::tsStopping;
  }
  // Outside the lock: stop callbacks registered by DoExecute run here.
  thread_.RequestStop();
  sendSignal_.notify_all();
}

void TKxThreadWrapper::WaitFor() {
  if (thread_.IsCurrent()) return;
  // Keeps the wrapper alive should a handler drop the caller's reference.
  auto keep = weak_from_this().lock();
  if (executor_->InOwnerThread() && !executor_->RunsInline()) {
    // The owner thread is the one that would deliver a sent value, so a worker
    // waiting in SendEvent would never end while the owner only waits for it.
    // Deliver while waiting instead. (Inside one of this wrapper's own
    // handlers delivery cannot nest; there only a stop ends such a wait.)
    std::unique_lock lock(lock_);
    // Once stopping, the worker withdraws its value itself (SendEvent then
    // returns false), so only a running worker's value is delivered here.
    auto sentQueued = [this] {
      return state_ == TState::tsRunning && !ticking_ &&
             std::any_of(events_.begin(), events_.end(), [](const TEvent& e) { return e.sent; });
    };
    while (state_ == TState::tsRunning || state_ == TState::tsStopping) {
      if (sentQueued()) {
        lock.unlock();
        Deliver();
        lock.lock();
        continue;
      }
      sendSignal_.wait(lock, [&] { return state_ == TState::tsFinished || sentQueued(); });
    }
  }
  {
    std::lock_guard join(joinLock_);
    thread_.Join();
  }
  if (executor_->InOwnerThread()) Deliver();
}

void TKxThreadWrapper::StopAndWait() {
  Stop();
  if (State() != TState::tsCreated) WaitFor();
}

TKxThreadWrapper::TState TKxThreadWrapper::State() const noexcept {
  std::lock_guard lock(lock_);
  return state_;
}

bool TKxThreadWrapper::IsStopping() const noexcept {
  auto state = State();
  return state == TState::tsStopping || state == TState::tsFinished;
}

void TKxThreadWrapper::PostEvent(std::intptr_t value) {
  {
    std::lock_guard lock(lock_);
    events_.push_back(TEvent{false, value, 0});
  }
  ScheduleTick();
}

bool TKxThreadWrapper::DeliveringHere() const {
  if (ticking_ && tickThread_ == std::this_thread::get_id()) return true;
  return !executor_->RunsInline() && executor_->InOwnerThread();
}

bool TKxThreadWrapper::SendEvent(std::intptr_t value) {
  std::unique_lock lock(lock_);
  if (state_ == TState::tsStopping || state_ == TState::tsFinished) return false;
  const std::uint64_t id = ++lastSendId_;
  events_.push_back(TEvent{true, value, id});
  const bool wait = !DeliveringHere();
  lock.unlock();
  sendSignal_.notify_all();  // an owner blocked in WaitFor delivers it
  ScheduleTick();
  if (!wait) return true;
  lock.lock();
  sendSignal_.wait(lock, [&] {
    return handledSendId_ >= id || state_ == TState::tsStopping || state_ == TState::tsFinished;
  });
  // Taken but not yet handled when the stop came: the handler may be the one
  // waiting for this thread, so do not wait for it to finish.
  if (takenSendId_ >= id) return true;
  // Stopped before the owner took it: withdraw it, and say so.
  auto it = std::find_if(events_.begin(), events_.end(),
                         [id](const TEvent& e) { return e.sent && e.sendId == id; });
  if (it != events_.end()) events_.erase(it);
  return false;
}

void TKxThreadWrapper::Body() {
  try {
    if (!thread_.StopToken().stop_requested()) DoExecute();
  } catch (const EAbort&) {
    // The silent abort: nothing to report.
  } catch (...) {
    std::exception_ptr copy;
    try {
      copy = CloneException(std::current_exception());
    } catch (...) {
      copy = std::current_exception();
    }
    if (!copy) copy = std::current_exception();
    std::lock_guard lock(lock_);
    if (!pendingError_) pendingError_ = copy;
  }
  bool release;
  {
    std::lock_guard lock(lock_);
    state_ = TState::tsFinished;
    release = releaseOnExit_;
  }
  sendSignal_.notify_all();
  if (!release) {
    try {
      ScheduleTick();
    } catch (...) {
      HandleApplicationException(std::current_exception());
    }
    // A direct delivery above may have run the handler that dropped the last
    // reference (Release then ran on this thread).
    std::lock_guard lock(lock_);
    release = releaseOnExit_;
  }
  if (!release) return;
  // Released on this thread. Deliver the rest where the handlers belong, then
  // free the wrapper; the thread must be detached before it is freed.
  thread_.Detach();
  if (executor_->RunsInline()) {
    Deliver();
    delete this;
    return;
  }
  try {
    executor_->Post([this] {
      Deliver();
      delete this;
    });
  } catch (...) {
    HandleApplicationException(std::current_exception());  // leaked, never freed twice
  }
}

void TKxThreadWrapper::ScheduleTick() {
  {
    std::lock_guard lock(lock_);
    if (tickQueued_) return;
    tickQueued_ = true;
  }
  std::weak_ptr<TKxThreadWrapper> weak = weak_from_this();
  try {
    executor_->Post([weak] {
      if (auto self = weak.lock()) self->Deliver();
    });
  } catch (...) {
    std::lock_guard lock(lock_);
    tickQueued_ = false;
    throw;
  }
}

void TKxThreadWrapper::CallHandler(const std::function<void()>& call,
                                   std::vector<std::exception_ptr>& unhandled) {
  try {
    call();
  } catch (...) {
    unhandled.push_back(std::current_exception());
  }
}

// One delivery round. Every handler runs with no lock held; what arrives while
// they run is picked up by another pass of the loop, so a round never ends with
// something raised before it left undelivered. Re-entry (a nested pump, a
// WaitFor inside a handler, a second thread under direct delivery) does not
// deliver out of order: it asks the running round for another pass instead.
void TKxThreadWrapper::Deliver() {
  {
    std::lock_guard lock(lock_);
    tickQueued_ = false;
    if (ticking_) {
      tickAgain_ = true;
      return;
    }
    ticking_ = true;
    tickThread_ = std::this_thread::get_id();
  }
  std::vector<std::exception_ptr> unhandled;
  {
    ScopeGuard endRound([this] {
      std::lock_guard lock(lock_);
      ticking_ = false;
      tickThread_ = std::thread::id{};
    });
    for (;;) {
      std::deque<TEvent> events;
      std::exception_ptr error;
      bool finishedDue;
      {
        std::lock_guard lock(lock_);
        tickAgain_ = false;
        // The state is read before the queue is taken: everything raised
        // before the worker finished is in this batch, so the finished
        // handler comes after all of it.
        finishedDue = state_ == TState::tsFinished && !finishedDelivered_;
        if (finishedDue) finishedDelivered_ = true;
        events.swap(events_);
        error = std::exchange(pendingError_, nullptr);
        for (const auto& e : events)
          if (e.sent) takenSendId_ = std::max(takenSendId_, e.sendId);
      }
      for (const auto& e : events) {
        if (e.sent) {
          auto handler = OnSendEvent;
          if (handler) CallHandler([&] { handler(*this, e.value); }, unhandled);
          {
            std::lock_guard lock(lock_);
            handledSendId_ = std::max(handledSendId_, e.sendId);
          }
          sendSignal_.notify_all();
        } else {
          auto handler = OnPostEvent;
          if (handler) CallHandler([&] { handler(*this, e.value); }, unhandled);
        }
      }
      if (error) {
        bool fail = true;
        auto handler = OnException;
        if (handler) CallHandler([&] { handler(*this, error, fail); }, unhandled);
        if (fail) unhandled.push_back(error);
      }
      if (finishedDue) {
        auto handler = OnFinished;
        if (handler) CallHandler([&] { handler(*this); }, unhandled);
      }
      std::lock_guard lock(lock_);
      if (!tickAgain_) break;
    }
  }
  // Reported after the round, in the order found.
  for (auto& e : unhandled) executor_->RaiseUnhandled(e);
}

}  // namespace vorn
