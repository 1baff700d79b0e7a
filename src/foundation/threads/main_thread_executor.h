#pragma once
// How work done on other threads reaches the main (owner) thread: one small
// interface, three implementations. EventPump (event_pump.h) queues tasks for
// a thread that pumps them; DirectExecutor runs them at once on the calling
// thread (console programs without a loop); the Qt event loop implements it in
// the UI library by posting each task to a QObject living in the GUI thread.

#include <exception>
#include <functional>
#include <memory>

namespace vorn {

// Thread: Post and RaiseUnhandled are safe from any thread; InOwnerThread is a
// plain query. Implementations run tasks one at a time, in the order posted.
class MainThreadExecutor {
 public:
  using Task = std::function<void()>;

  virtual ~MainThreadExecutor() = default;

  // Queues `task` to run on the owner thread after every task posted before
  // it. Only an executor whose RunsInline() is true runs it inside Post.
  virtual void Post(Task task) = 0;

  // Whether the calling thread is the one that runs the tasks.
  virtual bool InOwnerThread() const noexcept = 0;

  // True when Post runs the task at once on the calling thread.
  virtual bool RunsInline() const noexcept { return false; }

  // An error that no handler took, found while running a task. Must not
  // throw. The default hands it to the application's exception handler; the
  // event pump raises it again from its Pump() on the owner thread.
  virtual void RaiseUnhandled(std::exception_ptr error) noexcept;
};

// Runs every task at once on the thread that posts it; an exception that
// escapes a task goes to RaiseUnhandled. Every thread counts as its owner.
class DirectExecutor final : public MainThreadExecutor {
 public:
  void Post(Task task) override;
  bool InOwnerThread() const noexcept override { return true; }
  bool RunsInline() const noexcept override { return true; }
};

// The process-wide executor used by the thread wrappers and timers that are
// not given one. Until one is installed it is a DirectExecutor (deliveries then
// happen on the worker thread, as in a console program).
// Thread: safe from any thread; install it at start-up, before workers start.
void SetMainThreadExecutor(std::shared_ptr<MainThreadExecutor> executor);
std::shared_ptr<MainThreadExecutor> GetMainThreadExecutor();

}  // namespace vorn
