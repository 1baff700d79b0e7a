#include "foundation/threads/event_pump.h"

#include <string>

#include "foundation/base/exception.h"
#include "foundation/threads/application_exception.h"

namespace vorn {

EventPump::EventPump() : owner_(std::this_thread::get_id()) {}

EventPump::~EventPump() {
  std::deque<std::exception_ptr> errors;
  std::deque<Task> tasks;
  {
    std::lock_guard lock(lock_);
    errors.swap(errors_);
    tasks.swap(tasks_);
  }
  // Dropping the tasks may release objects that post again; they are already
  // outside the queue.
  tasks.clear();
  for (auto& error : errors) HandleApplicationException(error);
}

void EventPump::Post(Task task) {
  if (!task) return;
  {
    std::lock_guard lock(lock_);
    tasks_.push_back(std::move(task));
  }
  wake_.notify_all();
}

bool EventPump::InOwnerThread() const noexcept {
  return std::this_thread::get_id() == owner_;
}

void EventPump::RaiseUnhandled(std::exception_ptr error) noexcept {
  if (!error) return;
  try {
    {
      std::lock_guard lock(lock_);
      errors_.push_back(std::move(error));
    }
    wake_.notify_all();
  } catch (...) {
    HandleApplicationException(error);
  }
}

void EventPump::CheckOwner(const char* operation) const {
  if (!InOwnerThread())
    throw InvalidOperationException(std::string("EventPump::") + operation +
                                    " must be called on the thread that created the pump");
}

void EventPump::RaisePendingError() {
  std::exception_ptr error;
  {
    std::lock_guard lock(lock_);
    if (errors_.empty()) return;
    error = std::move(errors_.front());
    errors_.pop_front();
  }
  std::rethrow_exception(error);
}

std::size_t EventPump::Pump() {
  CheckOwner("Pump");
  RaisePendingError();
  std::size_t budget;
  {
    std::lock_guard lock(lock_);
    budget = tasks_.size();
  }
  std::size_t ran = 0;
  while (ran < budget) {
    Task task;
    {
      std::lock_guard lock(lock_);
      if (tasks_.empty()) break;  // a nested Pump ran them
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    ++ran;
    task();
    RaisePendingError();
  }
  return ran;
}

bool EventPump::PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  CheckOwner("PumpUntil");
  // A condition that other threads make true without posting anything is
  // re-checked at this pace; posted tasks wake the loop at once.
  constexpr auto kRecheck = std::chrono::milliseconds(20);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    Pump();
    if (done()) return true;
    std::unique_lock lock(lock_);
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    wake_.wait_until(lock, std::min(deadline, now + kRecheck),
                     [this] { return !tasks_.empty() || !errors_.empty(); });
  }
  Pump();
  return done();
}

std::size_t EventPump::Pending() const {
  std::lock_guard lock(lock_);
  return tasks_.size();
}

}  // namespace vorn
