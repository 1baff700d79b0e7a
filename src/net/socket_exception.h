#pragma once
// SocketException: a network failure of a transport, with the operating
// system's error code (errno or a getaddrinfo EAI_* value; 0 when none).

#include <string>

#include "foundation/base/exception.h"

namespace vorn {

class SocketException : public Exception {
 public:
  explicit SocketException(const std::string& message, int errorCode = 0)
      : Exception(message), errorCode_(errorCode) {}
  int ErrorCode() const { return errorCode_; }
  // The transport failed: whatever session ran on it is gone.
  bool SessionUsable() const override { return false; }

 private:
  int errorCode_;
};

}  // namespace vorn
