#include "foundation/threads/application_exception.h"

#include "foundation/base/suppressed_error.h"
#include <cstdio>
#include <mutex>

namespace vorn {
namespace {

std::mutex gHandlerLock;
TApplicationExceptionHandler gHandler;  // guarded by gHandlerLock

void WriteToStderr(const std::exception_ptr& error) noexcept {
  try {
    std::string text = "Unhandled exception: " + ExceptionMessage(error) + "\n";
    std::fputs(text.c_str(), stderr);
  } catch (...) {
    std::fputs("Unhandled exception\n", stderr);
  }
}

}  // namespace

TApplicationExceptionHandler SetApplicationExceptionHandler(TApplicationExceptionHandler handler) {
  std::lock_guard lock(gHandlerLock);
  std::swap(gHandler, handler);
  return handler;
}

bool HasApplicationExceptionHandler() {
  std::lock_guard lock(gHandlerLock);
  return static_cast<bool>(gHandler);
}

void HandleApplicationException(std::exception_ptr error) noexcept {
  if (!error) return;
  TApplicationExceptionHandler handler;
  try {
    std::lock_guard lock(gHandlerLock);
    handler = gHandler;
  } catch (...) {
    ReportSuppressedError("HandleApplicationException");
  }
  if (!handler) {
    WriteToStderr(error);
    return;
  }
  try {
    handler(error);
  } catch (...) {
    WriteToStderr(error);
    WriteToStderr(std::current_exception());
  }
}

std::string ExceptionMessage(const std::exception_ptr& error) {
  if (!error) return {};
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unknown exception";
  }
}

}  // namespace vorn
