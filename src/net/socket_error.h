#pragma once
// Formatting of operating-system socket errors into the transport's messages.
// Thread: any.

#include <string>
#include <string_view>

namespace vorn {

// The system's text for errno `code` (strerror_r).
std::string SysErrorText(int code);

// "Socket Error Code: <code>($<hex>)", the hexadecimal form being the code as
// an unsigned 32-bit value, so -2 prints as $FFFFFFFE.
std::string SocketErrorCodeText(int code);

// "<lead>\r\n<os text>.\r\nSocket Error Code: <code>($<hex>)"; `lead` ends
// with the colon of the message it starts, e.g. "Cannot connect to server on
// host 'h':".
std::string SocketErrorMessage(std::string_view lead, int code, const std::string& osText);
std::string SocketErrorMessage(std::string_view lead, int code);

}  // namespace vorn
