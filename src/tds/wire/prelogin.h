#pragma once
// PRELOGIN (MS-TDS 2.2.6.5): an option table (token, big-endian offset and
// length) followed by the option data. The client's request and the server's
// reply share the layout.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vorn::tds {

enum class Encryption : std::uint8_t { Off = 0, On = 1, NotSup = 2, Req = 3 };

struct PreloginRequest {
  std::uint32_t version = 0;  // client library version, UL_VERSION big-endian
  std::uint16_t subBuild = 0;
  Encryption encryption = Encryption::Off;
  std::string instance;  // sent NUL-terminated; empty = the default instance
  std::uint32_t threadId = 0;
  bool mars = false;
};

struct PreloginResponse {
  std::uint32_t version = 0;  // the server's product version, e.g. 0x10000000 for 16.0
  std::uint16_t subBuild = 0;
  Encryption encryption = Encryption::NotSup;
  bool hasEncryption = false;
  std::uint8_t instanceResult = 0;  // 0: the instance name matched (or was not checked)
  bool mars = false;
};

std::vector<std::uint8_t> BuildPrelogin(const PreloginRequest& request);

// Throws TdsProtocolError when an option points outside the message, the
// terminator is missing, or a known option has the wrong length. Unknown
// options are skipped.
PreloginResponse ParsePreloginResponse(std::span<const std::uint8_t> payload);

}  // namespace vorn::tds
