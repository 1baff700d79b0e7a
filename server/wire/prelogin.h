#pragma once
// PRELOGIN (MS-TDS 2.2.6.5): an option table of (token, big-endian offset,
// big-endian length) entries ended by 0xFF, then the option data.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "server/wire/byte_io.h"

namespace vornsrv {

enum class Encryption : std::uint8_t { Off = 0, On = 1, NotSup = 2, Req = 3 };

struct PreloginRequest {
  std::optional<std::uint32_t> version;  // the client's library version
  std::optional<Encryption> encryption;
  std::string instance;                  // without its NUL
  std::optional<std::uint32_t> threadId;
  bool mars = false;
};

// Throws ProtocolError when an entry points outside the message or the table has
// no terminator. Unknown options are skipped.
PreloginRequest ParsePrelogin(std::span<const std::uint8_t> payload);

struct PreloginResponse {
  std::uint8_t major = 16, minor = 0;
  std::uint16_t build = 1000;
  Encryption encryption = Encryption::Off;
  bool instanceValid = true;  // INSTOPT 0x00 (valid) or 0x01
  bool mars = false;
};

Bytes BuildPreloginResponse(const PreloginResponse& r);

// The ENCRYPTION byte the server answers for the client's request under the
// server's setting, and what that means for the connection.
enum class TlsMode { None, LoginOnly, Full, Refuse };
struct EncryptionDecision {
  Encryption answer;
  TlsMode mode;
};
enum class EncryptionSetting { Off, On, Required, NotSup };
EncryptionDecision DecideEncryption(EncryptionSetting server, Encryption client);

}  // namespace vornsrv
