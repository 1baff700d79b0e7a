#pragma once
// A worker thread whose events, error and completion are delivered on the
// owner thread through a MainThreadExecutor.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "foundation/threads/kx_thread.h"
#include "foundation/threads/main_thread_executor.h"

namespace vorn {

// Owner and lifetime: always created with TKxThreadWrapper::Create<T>(...),
// which returns a shared_ptr (Start refuses a wrapper made otherwise). When
// the last reference goes the wrapper stops its thread, waits for it and
// delivers what is still pending before any destructor runs, so a derived
// class's DoExecute never outlives its members. A handler may drop the last
// reference to its own wrapper: the wrapper is then released after the
// delivery round that runs the handler, never during it. Dropping the last
// reference on the worker thread itself (for example from a handler in direct
// delivery) stops the thread, which releases the wrapper when its body ends.
// Dropped on any other thread, the wrapper joins its worker there and posts the
// final delivery and the free to the owner thread.
//
// Thread: Start, Stop, WaitFor and StopAndWait from the owner thread (WaitFor
// and StopAndWait called on the worker itself return without waiting).
// DoExecute runs on the worker; PostEvent and SendEvent are meant for it (any
// thread may post). Handlers run where the executor runs tasks: on the owner
// thread for an event pump or the GUI loop, at once on the raising thread for
// the DirectExecutor. Handlers never run under a lock of the wrapper, so they
// may post, stop, wait for or release the wrapper. Set the handlers before
// Start.
//
// Delivery: posted and sent values arrive in the order they were raised, then
// the worker's error, then the finished handler, exactly once each. A stop
// never discards anything already raised (the one exception is a sent value
// the stop withdrew before the owner took it, for which SendEvent returns
// false to the worker): WaitFor (and so StopAndWait and the
// release) joins the worker and, on the owner thread, delivers everything still
// pending before it returns. An error that no handler clears goes to the
// executor's RaiseUnhandled (the event pump raises it again from Pump; the
// direct executor and the GUI hand it to the application's exception
// handler), so no worker error is dropped silently in any mode.
class TKxThreadWrapper : public std::enable_shared_from_this<TKxThreadWrapper> {
 public:
  enum class TState : std::uint8_t { tsCreated = 0, tsRunning = 1, tsStopping = 2, tsFinished = 3 };

  using TPostEvent = std::function<void(TKxThreadWrapper& sender, std::intptr_t value)>;
  using TSendEvent = std::function<void(TKxThreadWrapper& sender, std::intptr_t value)>;
  // `fail` starts true; a handler that leaves it true passes the error on
  // (see Delivery above), one that clears it has dealt with it.
  using TExceptionEvent =
      std::function<void(TKxThreadWrapper& sender, const std::exception_ptr& error, bool& fail)>;
  using TFinishedEvent = std::function<void(TKxThreadWrapper& sender)>;

  template <class T = TKxThreadWrapper, class... Args>
  static std::shared_ptr<T> Create(Args&&... args) {
    static_assert(std::is_base_of_v<TKxThreadWrapper, T>);
    T* wrapper = new T(std::forward<Args>(args)...);
    wrapper->createdByFactory_ = true;
    return std::shared_ptr<T>(wrapper, [](T* p) { TKxThreadWrapper::Release(p); });
  }

  // A null executor means the process-wide one (GetMainThreadExecutor()).
  explicit TKxThreadWrapper(std::shared_ptr<MainThreadExecutor> executor = nullptr);
  virtual ~TKxThreadWrapper();
  TKxThreadWrapper(const TKxThreadWrapper&) = delete;
  TKxThreadWrapper& operator=(const TKxThreadWrapper&) = delete;

  // Only in state tsCreated: runs DoExecute on a new thread.
  void Start();
  // Only in state tsRunning: requests the stop (StopToken) and releases a
  // worker waiting in SendEvent.
  void Stop();
  // Waits for the thread to end, then delivers what is pending when called on
  // the owner thread. On the owner thread of a queued executor it delivers
  // sent values while it waits, so a worker in SendEvent cannot hold it up.
  void WaitFor();
  void StopAndWait();

  TState State() const noexcept;
  bool IsStopping() const noexcept;  // tsStopping or tsFinished
  bool InWorkerThread() const noexcept { return thread_.IsCurrent(); }
  std::stop_token StopToken() const noexcept { return thread_.StopToken(); }
  MainThreadExecutor& Executor() const noexcept { return *executor_; }

  // Queues `value` for OnPostEvent.
  void PostEvent(std::intptr_t value);

  // Queues `value` for OnSendEvent and waits until its handler has returned
  // (a stop ends the wait early). Returns true when the owner took the value,
  // false, with nothing delivered, once the wrapper is stopping:
  // a value raised after the stop, or still queued when the stop came, is
  // withdrawn and the worker is told so. Called on the thread that delivers
  // (a handler under direct delivery, or the owner thread itself) it queues the
  // value and returns true without waiting, which would never end.
  bool SendEvent(std::intptr_t value);

  TPostEvent OnPostEvent;
  TSendEvent OnSendEvent;
  TExceptionEvent OnException;
  TFinishedEvent OnFinished;

 protected:
  // The work, on the worker thread. Long work watches StopToken() or
  // IsStopping(). Throwing EAbort ends it silently; any other exception is
  // copied with CloneException and delivered to OnException.
  virtual void DoExecute() {}

  // The copy of an error handed to the owner thread. The default passes the
  // error object itself, so its type and fields arrive intact; a subclass may
  // narrow it. Runs on the worker.
  virtual std::exception_ptr CloneException(std::exception_ptr error) { return error; }

 private:
  struct TEvent {
    bool sent = false;
    std::intptr_t value = 0;
    std::uint64_t sendId = 0;
  };

  static void Release(TKxThreadWrapper* wrapper) noexcept;
  void Body();
  void ScheduleTick();
  void Deliver();
  bool DeliveringHere() const;  // caller holds lock_
  void CallHandler(const std::function<void()>& call, std::vector<std::exception_ptr>& unhandled);

  const std::shared_ptr<MainThreadExecutor> executor_;
  bool createdByFactory_ = false;
  TKxThread thread_;
  std::mutex joinLock_;  // serialises joins of thread_

  mutable std::mutex lock_;
  std::condition_variable sendSignal_;  // a sent value was taken, or a stop came
  TState state_ = TState::tsCreated;    // guarded by lock_
  std::deque<TEvent> events_;           // guarded by lock_
  std::exception_ptr pendingError_;     // guarded by lock_
  std::uint64_t lastSendId_ = 0;        // guarded by lock_
  std::uint64_t takenSendId_ = 0;       // guarded by lock_: taken by a delivery round
  std::uint64_t handledSendId_ = 0;     // guarded by lock_: its handler has returned
  bool finishedDelivered_ = false;      // guarded by lock_
  bool tickQueued_ = false;             // guarded by lock_: a delivery task is posted
  bool ticking_ = false;                // guarded by lock_: a delivery round runs
  bool tickAgain_ = false;              // guarded by lock_: more arrived during the round
  std::thread::id tickThread_{};        // guarded by lock_
  bool releaseOnExit_ = false;          // guarded by lock_: last reference went on the worker
};

}  // namespace vorn
