#pragma once
// Bad bytes from the peer. The session that read them is broken and is never
// reused.

#include <string>

#include "foundation/base/exception.h"

namespace vorn::tds {

class TdsProtocolError : public Exception {
 public:
  explicit TdsProtocolError(const std::string& message)
      : Exception("TDS protocol error: " + message) {}
};

// "0x1F" for messages about unexpected type and token bytes.
inline std::string HexByte(unsigned value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  return std::string("0x") + kDigits[(value >> 4) & 0xF] + kDigits[value & 0xF];
}

}  // namespace vorn::tds
