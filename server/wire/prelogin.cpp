#include "server/wire/prelogin.h"

#include <vector>

namespace vornsrv {
namespace {
constexpr std::uint8_t kVersion = 0x00, kEncryption = 0x01, kInstOpt = 0x02, kThreadId = 0x03, kMars = 0x04,
                       kTerminator = 0xFF;
}

PreloginRequest ParsePrelogin(std::span<const std::uint8_t> payload) {
  PreloginRequest req;
  ByteReader table(payload);
  for (;;) {
    std::uint8_t token = table.U8("prelogin option table");
    if (token == kTerminator) break;
    std::uint16_t offset = table.U16BE("prelogin option offset");
    std::uint16_t length = table.U16BE("prelogin option length");
    if (static_cast<std::size_t>(offset) + length > payload.size())
      throw ProtocolError("prelogin option points outside the message");
    ByteReader data(payload.subspan(offset, length));
    switch (token) {
      case kVersion:
        if (length >= 4) req.version = data.U32BE();
        break;
      case kEncryption: {
        if (length < 1) throw ProtocolError("empty prelogin encryption option");
        std::uint8_t e = data.U8();
        // Higher bits (client certificate, strict) are not supported; treat the
        // low value as the request.
        e &= 0x0F;
        if (e > 3) throw ProtocolError("unknown prelogin encryption value");
        req.encryption = static_cast<Encryption>(e);
        break;
      }
      case kInstOpt: {
        auto bytes = data.Rest();
        std::string s(bytes.begin(), bytes.end());
        if (auto nul = s.find('\0'); nul != std::string::npos) s.resize(nul);
        req.instance = s;
        break;
      }
      case kThreadId:
        if (length >= 4) req.threadId = data.U32BE();
        break;
      case kMars:
        if (length >= 1) req.mars = data.U8() != 0;
        break;
      default:
        break;  // TRACEID, FEDAUTHREQUIRED, NONCEOPT and anything newer
    }
  }
  return req;
}

Bytes BuildPreloginResponse(const PreloginResponse& r) {
  struct Opt {
    std::uint8_t token;
    Bytes data;
  };
  std::vector<Opt> opts;
  opts.push_back({kVersion, {r.major, r.minor, static_cast<std::uint8_t>(r.build >> 8),
                             static_cast<std::uint8_t>(r.build), 0, 0}});
  opts.push_back({kEncryption, {static_cast<std::uint8_t>(r.encryption)}});
  opts.push_back({kInstOpt, {static_cast<std::uint8_t>(r.instanceValid ? 0 : 1)}});
  opts.push_back({kThreadId, {}});
  opts.push_back({kMars, {static_cast<std::uint8_t>(r.mars ? 1 : 0)}});
  Bytes out;
  ByteWriter w(out);
  std::uint16_t offset = static_cast<std::uint16_t>(opts.size() * 5 + 1);
  for (const auto& o : opts) {
    w.U8(o.token);
    w.U16BE(offset);
    w.U16BE(static_cast<std::uint16_t>(o.data.size()));
    offset = static_cast<std::uint16_t>(offset + o.data.size());
  }
  w.U8(kTerminator);
  for (const auto& o : opts) w.Append(o.data);
  return out;
}

EncryptionDecision DecideEncryption(EncryptionSetting server, Encryption client) {
  switch (server) {
    case EncryptionSetting::NotSup:
      // A client that insists on TLS will give up on this answer.
      return {Encryption::NotSup, TlsMode::None};
    case EncryptionSetting::Off:
      if (client == Encryption::NotSup) return {Encryption::NotSup, TlsMode::None};
      if (client == Encryption::Off) return {Encryption::Off, TlsMode::LoginOnly};
      return {Encryption::On, TlsMode::Full};
    case EncryptionSetting::On:
      if (client == Encryption::NotSup) return {Encryption::NotSup, TlsMode::None};
      if (client == Encryption::Off) return {Encryption::Req, TlsMode::Full};
      return {Encryption::On, TlsMode::Full};
    case EncryptionSetting::Required:
      if (client == Encryption::NotSup) return {Encryption::Req, TlsMode::Refuse};
      if (client == Encryption::Off) return {Encryption::Req, TlsMode::Full};
      return {Encryption::On, TlsMode::Full};
  }
  return {Encryption::NotSup, TlsMode::None};
}

}  // namespace vornsrv
