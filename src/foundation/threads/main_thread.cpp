#include "foundation/threads/main_thread.h"

#include <atomic>

namespace vorn {
namespace {

std::atomic<std::thread::id>& MainThreadSlot() noexcept {
  static std::atomic<std::thread::id> slot{std::this_thread::get_id()};
  return slot;
}

// Binds the slot during static initialisation, so that a program that never
// registers still answers for the thread that ran its start-up.
[[maybe_unused]] const bool kBoundAtStartup = (MainThreadSlot(), true);

}  // namespace

void RegisterMainThread() noexcept {
  MainThreadSlot().store(std::this_thread::get_id());
}

std::thread::id MainThreadId() noexcept {
  return MainThreadSlot().load();
}

bool IsMainThread() noexcept {
  return MainThreadSlot().load() == std::this_thread::get_id();
}

}  // namespace vorn
