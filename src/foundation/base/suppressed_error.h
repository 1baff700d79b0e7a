#pragma once
// Errors a path deliberately does not raise: the clean-up after a failure
// that is already on its way to the caller, a destructor closing a session
// that is gone, an attempt that the caller repeats or reports otherwise.
// Instead of vanishing they go to one process-wide hook (a monitor, a log, a
// test) with a short text of what was being done; without a hook they are
// dropped.
//
// Thread: the hook is set and read under one lock; it is called outside it,
// on the thread that suppressed the error, and must be thread-safe.

#include <exception>
#include <functional>
#include <mutex>
#include <string>

namespace vorn {

using TSuppressedErrorHook = std::function<void(const char* where, const std::string& message)>;

namespace detail {
inline std::mutex& SuppressedErrorLock() {
  static std::mutex lock;
  return lock;
}
inline TSuppressedErrorHook& SuppressedErrorHook() {
  static TSuppressedErrorHook hook;
  return hook;
}
}  // namespace detail

// Replaces the hook (an empty one drops the errors); returns the previous one.
inline TSuppressedErrorHook SetSuppressedErrorHook(TSuppressedErrorHook hook) {
  std::lock_guard guard(detail::SuppressedErrorLock());
  std::swap(detail::SuppressedErrorHook(), hook);
  return hook;
}

// Called inside a catch block: hands the error being handled, and `where`,
// to the hook. Never throws: it runs on clean-up paths.
inline void ReportSuppressedError(const char* where) noexcept {
  try {
    TSuppressedErrorHook hook;
    {
      std::lock_guard guard(detail::SuppressedErrorLock());
      hook = detail::SuppressedErrorHook();
    }
    if (!hook) return;
    std::string message = "unknown error";
    if (std::exception_ptr current = std::current_exception()) {
      try {
        std::rethrow_exception(current);
      } catch (const std::exception& e) {
        message = e.what();
      } catch (...) {
        // not a std::exception: "unknown error" it is
      }
    }
    hook(where, message);
  } catch (...) {
    // The hook itself failed; a clean-up path cannot take its error either.
  }
}

}  // namespace vorn
