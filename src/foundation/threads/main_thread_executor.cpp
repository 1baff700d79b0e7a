#include "foundation/threads/main_thread_executor.h"

#include <mutex>

#include "foundation/threads/application_exception.h"

namespace vorn {
namespace {

std::mutex gExecutorLock;
std::shared_ptr<MainThreadExecutor> gExecutor;  // guarded by gExecutorLock; null = direct

std::shared_ptr<MainThreadExecutor> DirectInstance() {
  static const auto instance = std::make_shared<DirectExecutor>();
  return instance;
}

}  // namespace

void MainThreadExecutor::RaiseUnhandled(std::exception_ptr error) noexcept {
  HandleApplicationException(std::move(error));
}

void DirectExecutor::Post(Task task) {
  if (!task) return;
  try {
    task();
  } catch (...) {
    RaiseUnhandled(std::current_exception());
  }
}

void SetMainThreadExecutor(std::shared_ptr<MainThreadExecutor> executor) {
  std::lock_guard lock(gExecutorLock);
  gExecutor = std::move(executor);
}

std::shared_ptr<MainThreadExecutor> GetMainThreadExecutor() {
  {
    std::lock_guard lock(gExecutorLock);
    if (gExecutor) return gExecutor;
  }
  return DirectInstance();
}

}  // namespace vorn
