#include "tds/wire/prelogin.h"

#include <string>

#include "foundation/base/exception.h"
#include "tds/wire/byte_source.h"
#include "tds/wire/protocol_error.h"

namespace vorn::tds {

namespace {
constexpr std::uint8_t kVersion = 0x00, kEncryption = 0x01, kInstOpt = 0x02, kThreadId = 0x03,
                       kMars = 0x04, kTerminator = 0xFF;
}

std::vector<std::uint8_t> BuildPrelogin(const PreloginRequest& r) {
  if (r.instance.find('\0') != std::string::npos)
    throw ArgumentException("instance name contains a NUL");
  std::vector<std::uint8_t> data;
  struct Option {
    std::uint8_t token;
    std::size_t offset, length;
  };
  std::vector<Option> options;
  auto begin = [&](std::uint8_t token) { options.push_back({token, data.size(), 0}); };
  auto end = [&] { options.back().length = data.size() - options.back().offset; };

  begin(kVersion);
  PutU32BE(data, r.version);
  PutU16(data, r.subBuild);
  end();
  begin(kEncryption);
  PutU8(data, static_cast<std::uint8_t>(r.encryption));
  end();
  begin(kInstOpt);
  data.insert(data.end(), r.instance.begin(), r.instance.end());
  PutU8(data, 0);
  end();
  begin(kThreadId);
  PutU32(data, r.threadId);  // little-endian, as in the MS-TDS 4.1 example
  end();
  begin(kMars);
  PutU8(data, r.mars ? 1 : 0);
  end();

  const std::size_t tableSize = options.size() * 5 + 1;
  std::vector<std::uint8_t> out;
  for (const Option& o : options) {
    PutU8(out, o.token);
    PutU16BE(out, static_cast<std::uint16_t>(tableSize + o.offset));
    PutU16BE(out, static_cast<std::uint16_t>(o.length));
  }
  PutU8(out, kTerminator);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

PreloginResponse ParsePreloginResponse(std::span<const std::uint8_t> payload) {
  PreloginResponse r;
  std::size_t pos = 0;
  for (;;) {
    if (pos >= payload.size()) throw TdsProtocolError("PRELOGIN option table has no terminator");
    std::uint8_t token = payload[pos];
    if (token == kTerminator) break;
    if (payload.size() - pos < 5) throw TdsProtocolError("PRELOGIN option table is truncated");
    std::size_t offset = (payload[pos + 1] << 8) | payload[pos + 2];
    std::size_t length = (payload[pos + 3] << 8) | payload[pos + 4];
    pos += 5;
    if (offset > payload.size() || length > payload.size() - offset)
      throw TdsProtocolError("PRELOGIN option " + std::to_string(token) +
                             " points outside the message");
    auto value = payload.subspan(offset, length);
    auto need = [&](std::size_t n) {
      if (value.size() < n)
        throw TdsProtocolError("PRELOGIN option " + std::to_string(token) + " is too short");
    };
    switch (token) {
      case kVersion: {
        need(6);
        SpanByteSource s(value);
        r.version = s.U32BE();
        r.subBuild = s.U16();
        break;
      }
      case kEncryption:
        need(1);
        if (value[0] > 3)
          throw TdsProtocolError("PRELOGIN encryption value " + std::to_string(value[0]));
        r.encryption = static_cast<Encryption>(value[0]);
        r.hasEncryption = true;
        break;
      case kInstOpt:
        if (!value.empty()) r.instanceResult = value[0];
        break;
      case kMars:
        if (!value.empty()) r.mars = value[0] != 0;
        break;
      default:
        break;  // THREADID, TRACEID, FEDAUTHREQUIRED, NONCEOPT and future options
    }
  }
  return r;
}

}  // namespace vorn::tds
