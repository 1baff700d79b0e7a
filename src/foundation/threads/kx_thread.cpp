#include "foundation/threads/kx_thread.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <system_error>

#include "foundation/base/exception.h"

namespace vorn {

TKxThread::~TKxThread() {
  if (!thread_.joinable()) return;
  RequestStop();
  if (IsCurrent())
    thread_.detach();
  else
    thread_.join();
}

void TKxThread::Start(std::function<void()> body) {
  std::mutex startedLock;
  std::condition_variable startedSignal;
  bool started = false;
  try {
    thread_ = std::thread([&, body = std::move(body)]() mutable {
      id_.store(std::this_thread::get_id());
      {
        // Notified under the lock: Start's locals die as soon as it returns.
        std::lock_guard lock(startedLock);
        started = true;
        startedSignal.notify_all();
      }
      body();
    });
  } catch (const std::system_error& e) {
    throw EOSError("Cannot create thread:\r\n" + e.code().message() +
                       ".\r\nError Code: " + std::to_string(e.code().value()),
                   e.code().value());
  }
  std::unique_lock lock(startedLock);
  startedSignal.wait(lock, [&] { return started; });
}

void TKxThread::Join() {
  if (!thread_.joinable() || IsCurrent()) return;
  thread_.join();
  id_.store(std::thread::id{});
}

void TKxThread::Detach() {
  if (thread_.joinable()) thread_.detach();
}

}  // namespace vorn
