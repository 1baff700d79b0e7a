#pragma once
// Bad bytes from the peer. The session that read them is broken and is never
// reused. It is one of the library's errors (ERAError), always fatal, so it
// takes the same way as a server error that broke the session: the
// connection's error callback, reconnect and failover.

#include <exception>
#include <string>

#include "platform/database_error.h"

namespace vorn::tds {

class TdsProtocolError : public ERAError {
 public:
  explicit TdsProtocolError(const std::string& message)
      : ERAError("TDS protocol error: " + message) {}
  bool IsFatalError() const override { return true; }
  std::exception_ptr Clone() const override { return std::make_exception_ptr(*this); }
};

// "0x1F" for messages about unexpected type and token bytes.
inline std::string HexByte(unsigned value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  return std::string("0x") + kDigits[(value >> 4) & 0xF] + kDigits[value & 0xF];
}

}  // namespace vorn::tds
