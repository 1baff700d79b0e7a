#pragma once
// The base exception family every layer raises. It sits at the bottom of the
// stack because the lowest helpers (encodings, numbers) already raise
// conversion and argument errors; the database errors build on it in platform/.

#include <stdexcept>
#include <string>

namespace vorn {

// Base of every error the library raises. `what()` is the message text.
class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message) : std::runtime_error(message) {}
  std::string Message() const { return what(); }
  // Whether the session (the link to a server) on which the error arose can
  // still be used. Errors that concern no session (conversions, arguments)
  // leave it usable; database and transport errors answer for themselves.
  virtual bool SessionUsable() const { return true; }
};

// A value could not be converted (text to number, variant coercions, dates).
class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

// Silent abort: unwinds an operation without an error being shown.
class EAbort : public Exception {
 public:
  EAbort() : Exception("Operation aborted") {}
  using Exception::Exception;
};

// An operating-system call failed; `ErrorCode` is errno.
class EOSError : public Exception {
 public:
  EOSError(const std::string& message, int errorCode) : Exception(message), ErrorCode(errorCode) {}
  int ErrorCode;
};

class ArgumentException : public Exception {
 public:
  using Exception::Exception;
};
class InvalidDataException : public Exception {
 public:
  using Exception::Exception;
};
class InvalidOperationException : public Exception {
 public:
  using Exception::Exception;
};
class JSONException : public Exception {
 public:
  using Exception::Exception;
};
class OperationCanceledException : public Exception {
 public:
  using Exception::Exception;
};

}  // namespace vorn
