#include "server/wire/login7.h"

#include "server/wire/byte_io.h"
#include "server/wire/text.h"

namespace vornsrv {
namespace {
constexpr std::size_t kFixedPart = 36;
constexpr std::size_t kTableThroughAtchDb = 86;  // the offset table as TDS 7.1 sends it

std::span<const std::uint8_t> Field(std::span<const std::uint8_t> rec, std::uint16_t offset, std::size_t bytes,
                                    const char* what) {
  if (bytes == 0) return {};
  if (offset + bytes > rec.size()) throw ProtocolError(std::string("login field ") + what + " outside the record");
  return rec.subspan(offset, bytes);
}
}  // namespace

std::string DeobfuscatePassword(std::span<const std::uint8_t> obfuscated) {
  std::string clear;
  clear.reserve(obfuscated.size());
  for (std::uint8_t b : obfuscated) {
    std::uint8_t x = static_cast<std::uint8_t>(b ^ 0xA5);
    clear += static_cast<char>(static_cast<std::uint8_t>((x << 4) | (x >> 4)));
  }
  return clear;
}

Login7 ParseLogin7(std::span<const std::uint8_t> payload) {
  ByteReader r(payload);
  Login7 l;
  std::uint32_t length = r.U32("login length");
  if (length < kTableThroughAtchDb || length > payload.size()) throw ProtocolError("login record length out of range");
  auto rec = payload.first(length);
  l.tdsVersion = r.U32();
  l.packetSize = r.U32();
  r.U32();  // ClientProgVer
  l.clientPid = r.U32();
  r.U32();  // ConnectionID
  l.optionFlags1 = r.U8();
  l.optionFlags2 = r.U8();
  l.typeFlags = r.U8();
  l.optionFlags3 = r.U8();
  r.U32();  // ClientTimeZone
  l.clientLcid = r.U32();
  static_assert(kFixedPart == 36);

  struct Ref {
    std::uint16_t offset, count;
  };
  auto next = [&] { return Ref{r.U16(), r.U16()}; };
  Ref host = next(), user = next(), password = next(), app = next(), server = next();
  next();  // ibExtension / cbExtension: feature extensions are skipped
  Ref cltInt = next(), language = next(), database = next();
  r.Skip(6, "client id");
  Ref sspi = next();
  next();  // AtchDBFile
  std::size_t sspiLength = sspi.count;
  if (length >= kTableThroughAtchDb + 8 && r.Remaining() >= 8) {
    next();  // ChangePassword
    std::uint32_t sspiLong = r.U32();
    if (sspi.count == 0xFFFF) sspiLength = sspiLong;
  }

  auto wide = [&](Ref ref, const char* what) { return Utf16LeToUtf8(Field(rec, ref.offset, ref.count * 2u, what)); };
  l.hostName = wide(host, "HostName");
  l.userName = wide(user, "UserName");
  {
    auto raw = Field(rec, password.offset, password.count * 2u, "Password");
    std::string clear = DeobfuscatePassword(raw);
    l.password = Utf16LeToUtf8(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(clear.data()),
                                                              clear.size()));
  }
  l.appName = wide(app, "AppName");
  l.serverName = wide(server, "ServerName");
  l.clientInterface = wide(cltInt, "CltIntName");
  l.language = wide(language, "Language");
  l.database = wide(database, "Database");
  Field(rec, sspi.offset, sspiLength, "SSPI");
  l.sspiLength = sspiLength;
  l.integratedSecurity = (l.optionFlags2 & 0x80) != 0;
  l.readOnlyIntent = (l.typeFlags & 0x20) != 0;
  return l;
}

}  // namespace vornsrv
