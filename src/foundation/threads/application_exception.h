#pragma once
// The application's exception handler: where an error goes that was raised
// outside any caller that could catch it (a worker's error nobody handled, a
// timer handler that threw). A graphical program installs one that shows a
// message; the default writes the message to stderr.

#include <exception>
#include <functional>
#include <string>

namespace vorn {

using TApplicationExceptionHandler = std::function<void(std::exception_ptr error)>;

// Thread: both functions are safe from any thread. The handler runs on the
// thread that calls HandleApplicationException, so an installed handler must
// be thread-safe (a GUI handler posts to its event loop).
//
// Installs `handler` (an empty one restores the default) and returns the
// previous one.
TApplicationExceptionHandler SetApplicationExceptionHandler(TApplicationExceptionHandler handler);

// True when a handler other than the default is installed.
bool HasApplicationExceptionHandler();

// Hands `error` to the installed handler. Never throws: a handler that throws
// is reported with the default output instead. A null error is ignored.
void HandleApplicationException(std::exception_ptr error) noexcept;

// The message of an error: what() for a std::exception, a fixed text otherwise.
std::string ExceptionMessage(const std::exception_ptr& error);

}  // namespace vorn
