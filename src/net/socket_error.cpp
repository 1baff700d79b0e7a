#include "net/socket_error.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace vorn {

namespace {
// strerror_r has two signatures; the overloads pick whichever libc provides.
[[maybe_unused]] const char* PickText(int result, const char* buffer) {
  return result == 0 ? buffer : "Unknown error";
}
[[maybe_unused]] const char* PickText(const char* result, const char*) { return result; }
}  // namespace

std::string SysErrorText(int code) {
  char buffer[256] = {};
  return PickText(strerror_r(code, buffer, sizeof buffer), buffer);
}

std::string SocketErrorCodeText(int code) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "Socket Error Code: %d($%X)", code,
                static_cast<unsigned>(static_cast<std::uint32_t>(code)));
  return buffer;
}

std::string SocketErrorMessage(std::string_view lead, int code, const std::string& osText) {
  std::string text(lead);
  text += "\r\n";
  text += osText;
  text += ".\r\n";
  text += SocketErrorCodeText(code);
  return text;
}

std::string SocketErrorMessage(std::string_view lead, int code) {
  return SocketErrorMessage(lead, code, SysErrorText(code));
}

}  // namespace vorn
