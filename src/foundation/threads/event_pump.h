#pragma once
// An explicit event loop for tests and console programs: other threads post
// tasks, the owner thread runs them when it calls Pump().

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>

#include "foundation/threads/main_thread_executor.h"

namespace vorn {

// Thread: Post, RaiseUnhandled and Pending from any thread. Pump and PumpUntil
// only on the owner thread, the thread that constructed the pump (elsewhere
// they throw InvalidOperationException); they may be nested inside a task.
//
// Errors: an exception that escapes a task, and an error reported through
// RaiseUnhandled (from a task or from any thread), is raised again from Pump
// on the owner thread, with its own type, right after the task that raised
// it; the tasks still queued stay queued for the next call. Errors reported but
// never raised by the time the pump is destroyed go to the application's
// exception handler, so none disappears.
class EventPump final : public MainThreadExecutor {
 public:
  EventPump();
  ~EventPump() override;
  EventPump(const EventPump&) = delete;
  EventPump& operator=(const EventPump&) = delete;

  void Post(Task task) override;
  bool InOwnerThread() const noexcept override;
  void RaiseUnhandled(std::exception_ptr error) noexcept override;

  // Runs the tasks queued at the moment of the call, in order (tasks they post
  // wait for the next call). Returns how many ran.
  std::size_t Pump();

  // Pumps until `done()` is true, waiting for tasks between rounds, or until
  // `limit` has passed. Returns done(). `done` is evaluated on the owner thread.
  bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);

  std::size_t Pending() const;

 private:
  void CheckOwner(const char* operation) const;
  void RaisePendingError();

  const std::thread::id owner_;
  mutable std::mutex lock_;
  std::condition_variable wake_;           // a task or an error arrived
  std::deque<Task> tasks_;                 // guarded by lock_
  std::deque<std::exception_ptr> errors_;  // guarded by lock_
};

}  // namespace vorn
