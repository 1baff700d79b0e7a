#include "tds/wire/login7.h"

#include <string>

#include "foundation/base/exception.h"
#include "tds/wire/byte_source.h"
#include "tds/wire/tds_version.h"

namespace vorn::tds {

namespace {
constexpr std::size_t kFixedPart = 36;
constexpr std::size_t kShortTable = 86 - kFixedPart;  // through ibSSPI/cbSSPI and the attach file
constexpr std::size_t kLongTable = 94 - kFixedPart;   // plus ChangePassword and cbSSPILong
constexpr std::size_t kMaxName = 128;

void Check(const std::string& value, std::size_t limit, const char* what) {
  if (Utf16Length(value) > limit)
    throw ArgumentException(std::string(what) + " is longer than " + std::to_string(limit) +
                            " characters");
}
}  // namespace

void ObfuscatePassword(std::vector<std::uint8_t>& bytes) {
  for (auto& b : bytes) b = static_cast<std::uint8_t>(((b << 4) | (b >> 4)) ^ 0xA5);
}

std::vector<std::uint8_t> BuildLogin7(const Login7Request& r) {
  Check(r.hostName, kMaxName, "host name");
  Check(r.userName, kMaxName, "user name");
  Check(r.password, kMaxName, "password");
  Check(r.appName, kMaxName, "application name");
  Check(r.serverName, kMaxName, "server name");
  Check(r.cltIntName, kMaxName, "client library name");
  Check(r.language, kMaxName, "language");
  Check(r.database, kMaxName, "database");
  Check(r.atchDbFile, 260, "attach file name");
  Check(r.changePassword, kMaxName, "new password");

  WireContext ctx;
  ctx.version = static_cast<TdsVersion>(r.tdsVersion);
  const bool longTable = ctx.LongLoginOffsetTable();
  const std::size_t headerSize = kFixedPart + (longTable ? kLongTable : kShortTable);

  std::vector<std::uint8_t> table;
  std::vector<std::uint8_t> data;
  auto offsetNow = [&] { return headerSize + data.size(); };
  auto putText = [&](const std::string& text, bool obfuscate) {
    std::vector<std::uint8_t> utf16;
    AppendUtf16Le(utf16, text);
    if (obfuscate) ObfuscatePassword(utf16);
    PutU16(table, static_cast<std::uint16_t>(offsetNow()));
    PutU16(table, static_cast<std::uint16_t>(utf16.size() / 2));
    data.insert(data.end(), utf16.begin(), utf16.end());
    if (obfuscate) std::fill(utf16.begin(), utf16.end(), 0);
  };

  putText(r.hostName, false);
  putText(r.userName, false);
  putText(r.password, true);
  putText(r.appName, false);
  putText(r.serverName, false);
  PutU16(table,
         static_cast<std::uint16_t>(offsetNow()));  // ibUnused / ibExtension: no feature extension
  PutU16(table, 0);
  putText(r.cltIntName, false);
  putText(r.language, false);
  putText(r.database, false);
  table.insert(table.end(), r.clientId.begin(), r.clientId.end());
  // SSPI: a token of 65535 bytes or more is counted by cbSSPILong (7.2+).
  const bool sspiLong = r.sspi.size() >= 0xFFFF;
  if (sspiLong && !longTable) throw ArgumentException("SSPI token too long for this TDS version");
  PutU16(table, static_cast<std::uint16_t>(offsetNow()));
  PutU16(table, static_cast<std::uint16_t>(sspiLong ? 0xFFFF : r.sspi.size()));
  data.insert(data.end(), r.sspi.begin(), r.sspi.end());
  putText(r.atchDbFile, false);
  if (longTable) {
    putText(r.changePassword, true);
    PutU32(table, static_cast<std::uint32_t>(sspiLong ? r.sspi.size() : 0));
  }

  const std::size_t total = headerSize + data.size();
  if (total > 0xFFFF && !sspiLong) throw ArgumentException("LOGIN7 record too long");
  std::vector<std::uint8_t> out;
  out.reserve(total);
  PutU32(out, static_cast<std::uint32_t>(total));
  PutU32(out, r.tdsVersion);
  PutU32(out, r.packetSize);
  PutU32(out, r.clientProgVer);
  PutU32(out, r.clientPid);
  PutU32(out, r.connectionId);
  PutU8(out, r.optionFlags1);
  PutU8(out, r.optionFlags2);
  PutU8(out, r.typeFlags);
  PutU8(out, r.optionFlags3);
  PutU32(out, static_cast<std::uint32_t>(r.clientTimeZone));
  PutU32(out, r.clientLcid);
  out.insert(out.end(), table.begin(), table.end());
  out.insert(out.end(), data.begin(), data.end());
  std::fill(data.begin(), data.end(), 0);
  return out;
}

}  // namespace vorn::tds
