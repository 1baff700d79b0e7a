#pragma once
// LOGIN7 (MS-TDS 2.2.6.4): a fixed part, an offset/length table and the
// variable data (UTF-16LE strings counted in characters). From TDS 7.2 the
// table also holds ibChangePassword and cbSSPILong (94 bytes; 86 before).

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace vorn::tds {

// OptionFlags1
inline constexpr std::uint8_t kLoginUseDbOn = 0x20;
inline constexpr std::uint8_t kLoginInitDbFatal = 0x40;
inline constexpr std::uint8_t kLoginSetLangOn = 0x80;
// OptionFlags2
inline constexpr std::uint8_t kLoginInitLangFatal = 0x01;
inline constexpr std::uint8_t kLoginOdbcOn = 0x02;
inline constexpr std::uint8_t kLoginIntSecurity = 0x80;
// TypeFlags
inline constexpr std::uint8_t kLoginReadOnlyIntent = 0x20;

struct Login7Request {
  std::uint32_t tdsVersion = 0x74000004;
  std::uint32_t packetSize = 4096;
  std::uint32_t clientProgVer = 0;
  std::uint32_t clientPid = 0;
  std::uint32_t connectionId = 0;
  std::uint8_t optionFlags1 = 0;
  std::uint8_t optionFlags2 = 0;
  std::uint8_t typeFlags = 0;
  std::uint8_t optionFlags3 = 0;
  std::int32_t clientTimeZone = 0;
  std::uint32_t clientLcid = 0;
  std::string hostName;
  std::string userName;
  std::string password;  // obfuscated on the wire, never logged
  std::string appName;
  std::string serverName;
  std::string cltIntName;
  std::string language;
  std::string database;
  std::array<std::uint8_t, 6> clientId{};
  std::vector<std::uint8_t> sspi;
  std::string atchDbFile;
  std::string changePassword;
};

// The LOGIN7 payload (without packet headers). The layout follows
// `tdsVersion`. Throws ArgumentException when a field exceeds its limit
// (128 characters; 260 for the attach file) or the record would not fit the
// 16-bit offsets. The caller should wipe the returned buffer after sending.
std::vector<std::uint8_t> BuildLogin7(const Login7Request& request);

// The LOGIN7 password obfuscation: per byte of UTF-16LE, swap the nibbles,
// then XOR 0xA5.
void ObfuscatePassword(std::vector<std::uint8_t>& utf16Bytes);

}  // namespace vorn::tds
