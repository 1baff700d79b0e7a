#pragma once
// LOGIN7 (MS-TDS 2.2.6.4): a fixed part, an offset/length table and the
// variable data it points to (UTF-16LE strings counted in characters).

#include <cstdint>
#include <span>
#include <string>

namespace vornsrv {

struct Login7 {
  std::uint32_t tdsVersion = 0;  // as the client asked, e.g. 0x74000004
  std::uint32_t packetSize = 0;
  std::uint32_t clientPid = 0;
  std::uint8_t optionFlags1 = 0, optionFlags2 = 0, typeFlags = 0, optionFlags3 = 0;
  std::uint32_t clientLcid = 0;
  std::string hostName, userName, password, appName, serverName, clientInterface, language, database;
  bool integratedSecurity = false;  // fIntSecurity
  bool readOnlyIntent = false;      // fReadOnlyIntent
  std::size_t sspiLength = 0;
};

// Throws ProtocolError when the record is shorter than its fixed part or an
// offset/length pair points outside it. The password comes back in clear; the
// caller never logs it.
Login7 ParseLogin7(std::span<const std::uint8_t> payload);

// The LOGIN7 password obfuscation reversed: XOR 0xA5, then swap the nibbles.
std::string DeobfuscatePassword(std::span<const std::uint8_t> obfuscated);

}  // namespace vornsrv
