#include "server/wire/column_codec.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

#include "server/wire/text.h"

namespace vornsrv {
namespace {

constexpr std::int32_t kDays0001To1900 = 693595;  // 0001-01-01 .. 1900-01-01
constexpr std::int64_t kTicksPerDay = 864000000000LL;
constexpr std::int64_t kPow10[8] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};

int DecimalMagnitudeBytes(std::uint8_t precision) {
  if (precision <= 9) return 4;
  if (precision <= 19) return 8;
  if (precision <= 28) return 12;
  return 16;
}

int TimeBytes(std::uint8_t scale) { return scale <= 2 ? 3 : scale <= 4 ? 4 : 5; }

bool IsDateType(SqlType t) {
  return t == SqlType::Date || t == SqlType::Time || t == SqlType::DateTime2 || t == SqlType::DateTimeOffset;
}

std::int32_t DowngradedDateLength(SqlType t, std::uint8_t scale) {
  std::int32_t frac = scale ? scale + 1 : 0;
  switch (t) {
    case SqlType::Date: return 10;
    case SqlType::Time: return 8 + frac;
    case SqlType::DateTime2: return 19 + frac;
    default: return 26 + frac;  // DateTimeOffset
  }
}

std::string DateValueText(SqlType t, const Value& v, std::uint8_t scale) {
  switch (t) {
    case SqlType::Date: return FormatDate(v.days);
    case SqlType::Time: return FormatTime(v.ticks, scale);
    case SqlType::DateTime2: return FormatDate(v.days) + " " + FormatTime(v.ticks, scale);
    default: return FormatDateTimeOffset(v.days, v.ticks, v.offsetMinutes, scale);
  }
}

void WriteCollation(ByteWriter& w, bool caseSensitive) {
  w.Append(std::span<const std::uint8_t>(caseSensitive ? kCaseSensitiveCollation : kDefaultCollation, 5));
}

std::uint16_t UsLength(std::int32_t len) {
  if (len == kMaxLength) return 0xFFFF;
  return static_cast<std::uint16_t>(std::clamp<std::int32_t>(len, 1, 8000));
}

void WriteDecimalBody(ByteWriter& w, __int128 dec, std::uint8_t precision) {
  w.U8(dec < 0 ? 0 : 1);
  unsigned __int128 mag = dec < 0 ? static_cast<unsigned __int128>(-(dec + 1)) + 1 : static_cast<unsigned __int128>(dec);
  int n = DecimalMagnitudeBytes(precision);
  for (int i = 0; i < n; ++i) w.U8(static_cast<std::uint8_t>(mag >> (8 * i)));
}

void WriteDateTime(ByteWriter& w, const Value& v) {
  std::int64_t t300 = (v.ticks * 3 + 50000) / 100000;
  std::int32_t days = v.days - kDays0001To1900;
  if (t300 >= 300LL * 86400) {
    t300 -= 300LL * 86400;
    ++days;
  }
  w.U32(static_cast<std::uint32_t>(days));
  w.U32(static_cast<std::uint32_t>(t300));
}

void WriteSmallDateTime(ByteWriter& w, const Value& v) {
  std::int64_t minutes = (v.ticks + 300000000) / 600000000;
  std::int32_t days = v.days - kDays0001To1900;
  if (minutes >= 1440) {
    minutes -= 1440;
    ++days;
  }
  w.U16(static_cast<std::uint16_t>(days));
  w.U16(static_cast<std::uint16_t>(minutes));
}

void WriteMoney(ByteWriter& w, std::int64_t units) {
  auto u = static_cast<std::uint64_t>(units);
  w.U32(static_cast<std::uint32_t>(u >> 32));
  w.U32(static_cast<std::uint32_t>(u));
}

void WriteTimeBody(ByteWriter& w, std::int64_t ticks, std::uint8_t scale) {
  w.UInt(static_cast<std::uint64_t>(ticks / kPow10[7 - std::min<std::uint8_t>(scale, 7)]), TimeBytes(scale));
}

void WriteDays3(ByteWriter& w, std::int32_t days) { w.UInt(static_cast<std::uint32_t>(days), 3); }

void WritePlp(ByteWriter& w, std::string_view data) {
  w.U64(data.size());
  std::size_t chunk = std::min(kPlpChunk, std::max<std::size_t>(1, (data.size() + 1) / 2));
  for (std::size_t pos = 0; pos < data.size(); pos += chunk) {
    std::size_t n = std::min(chunk, data.size() - pos);
    w.U32(static_cast<std::uint32_t>(n));
    w.Append(data.substr(pos, n));
  }
  w.U32(0);
}

std::string Padded(std::string s, std::size_t n, char pad) {
  if (s.size() < n) s.append(n - s.size(), pad);
  return s;
}

std::string Utf16Padded(const std::string& utf8, std::int32_t chars) {
  std::string u = Utf8ToUtf16Le(utf8);
  while (u.size() < static_cast<std::size_t>(chars) * 2) u.append(std::string_view(" \0", 2));
  return u;
}

void WriteUsBytes(ByteWriter& w, std::string_view b) {
  w.U16(static_cast<std::uint16_t>(std::min<std::size_t>(b.size(), 0xFFFE)));
  w.Append(b.substr(0, std::min<std::size_t>(b.size(), 0xFFFE)));
}

// text, ntext and image in a ROW (MS-TDS 2.2.5.2.3): TextPointer as B_VARBYTE (the row's own
// pointer, the bytes TEXTPTR() gives), an 8-byte Timestamp, then the data after a 4-byte length.
void WriteTextPointerValue(ByteWriter& w, const WireColumn& c, const Value& v, std::string_view data) {
  static constexpr std::uint8_t kTimestamp[8] = {0, 0, 0, 0, 0, 0, 0, 1};
  std::uint8_t ptr[kTextPointerSize];
  TextPointerBytes(c.desc.textObject, c.desc.textColumn, v.i, ptr);
  w.U8(static_cast<std::uint8_t>(kTextPointerSize));
  w.Append(std::span<const std::uint8_t>(ptr, kTextPointerSize));
  w.Append(std::span<const std::uint8_t>(kTimestamp, 8));
  w.U32(static_cast<std::uint32_t>(data.size()));
  w.Append(data);
}

// sql_variant body: base type, property bytes, properties, data.
void WriteVariantBody(ByteWriter& w, const TypeDesc& t, const Value& v) {
  using namespace tds_type;
  auto fixed = [&](std::uint8_t type, std::int64_t i, int n) {
    w.U8(type);
    w.U8(0);
    w.UInt(static_cast<std::uint64_t>(i), n);
  };
  switch (t.type) {
    case SqlType::Bit: fixed(kBit, v.i != 0, 1); return;
    case SqlType::TinyInt: fixed(kInt1, v.i, 1); return;
    case SqlType::SmallInt: fixed(kInt2, v.i, 2); return;
    case SqlType::Int: fixed(kInt4, v.i, 4); return;
    case SqlType::BigInt: fixed(kInt8, v.i, 8); return;
    case SqlType::Real: {
      float f = static_cast<float>(v.f);
      std::uint32_t b;
      std::memcpy(&b, &f, 4);
      fixed(kFlt4, b, 4);
      return;
    }
    case SqlType::Float: {
      std::uint64_t b;
      std::memcpy(&b, &v.f, 8);
      fixed(kFlt8, static_cast<std::int64_t>(b), 8);
      return;
    }
    case SqlType::Money: w.U8(kMoney); w.U8(0); WriteMoney(w, v.i); return;
    case SqlType::SmallMoney: fixed(kMoney4, v.i, 4); return;
    case SqlType::DateTime: w.U8(kDateTime); w.U8(0); WriteDateTime(w, v); return;
    case SqlType::SmallDateTime: w.U8(kDateTim4); w.U8(0); WriteSmallDateTime(w, v); return;
    case SqlType::UniqueIdentifier: w.U8(kGuid); w.U8(0); w.Append(Padded(v.s.substr(0, 16), 16, '\0')); return;
    case SqlType::Decimal:
    case SqlType::Numeric: {
      std::uint8_t p = t.precision ? t.precision : 18;
      w.U8(t.type == SqlType::Decimal ? kDecimalN : kNumericN);
      w.U8(2);
      w.U8(p);
      w.U8(t.scale);
      WriteDecimalBody(w, v.dec, p);
      return;
    }
    case SqlType::Char:
    case SqlType::VarChar: {
      std::string b = Utf8ToCp1252(v.s);
      w.U8(t.type == SqlType::Char ? kBigChar : kBigVarChar);
      w.U8(7);
      WriteCollation(w, false);
      w.U16(static_cast<std::uint16_t>(std::min<std::size_t>(std::max<std::size_t>(b.size(), 1), 8000)));
      w.Append(b);
      return;
    }
    case SqlType::Binary:
    case SqlType::VarBinary:
    case SqlType::Timestamp:
      w.U8(t.type == SqlType::VarBinary ? kBigVarBinary : kBigBinary);
      w.U8(2);
      w.U16(static_cast<std::uint16_t>(std::min<std::size_t>(std::max<std::size_t>(v.s.size(), 1), 8000)));
      w.Append(v.s);
      return;
    case SqlType::Date:
      w.U8(kDateN);
      w.U8(0);
      WriteDays3(w, v.days);
      return;
    case SqlType::Time:
      w.U8(kTimeN);
      w.U8(1);
      w.U8(t.scale);
      WriteTimeBody(w, v.ticks, t.scale);
      return;
    case SqlType::DateTime2:
      w.U8(kDateTime2N);
      w.U8(1);
      w.U8(t.scale);
      WriteTimeBody(w, v.ticks, t.scale);
      WriteDays3(w, v.days);
      return;
    case SqlType::DateTimeOffset:
      w.U8(kDateTimeOffsetN);
      w.U8(1);
      w.U8(t.scale);
      WriteTimeBody(w, v.ticks, t.scale);
      WriteDays3(w, v.days);
      w.U16(static_cast<std::uint16_t>(v.offsetMinutes));
      return;
    default: {  // nchar, nvarchar and anything else as nvarchar text
      std::string b = Utf8ToUtf16Le(v.s);
      w.U8(t.type == SqlType::NChar ? kNChar : kNVarChar);
      w.U8(7);
      WriteCollation(w, false);
      w.U16(static_cast<std::uint16_t>(std::min<std::size_t>(std::max<std::size_t>(b.size(), 2), 8000)));
      w.Append(b);
      return;
    }
  }
}

}  // namespace

std::int32_t DaysFromCivil(int y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int>(doe) - 719468 + 719162;  // days since 1970, shifted to 0001-01-01
}

void CivilFromDays(std::int32_t days, int& y, unsigned& m, unsigned& d) {
  std::int64_t z = static_cast<std::int64_t>(days) - 719162 + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<int>(yoe + era * 400) + (m <= 2);
}

std::string FormatDate(std::int32_t daysSince0001) {
  int y;
  unsigned m, d;
  CivilFromDays(daysSince0001, y, m, d);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", y, m, d);
  return buf;
}

std::string FormatTime(std::int64_t ticks, std::uint8_t scale) {
  scale = std::min<std::uint8_t>(scale, 7);
  ticks = std::clamp<std::int64_t>(ticks, 0, kTicksPerDay - 1);
  std::int64_t secs = ticks / 10000000, frac = ticks % 10000000;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", static_cast<long long>(secs / 3600),
                static_cast<long long>(secs / 60 % 60), static_cast<long long>(secs % 60));
  std::string s = buf;
  if (scale) {
    std::snprintf(buf, sizeof buf, "%07lld", static_cast<long long>(frac));
    s += '.';
    s.append(buf, scale);
  }
  return s;
}

std::string FormatDateTimeOffset(std::int32_t days, std::int64_t ticks, std::int16_t offsetMinutes,
                                 std::uint8_t scale) {
  std::int64_t local = ticks + static_cast<std::int64_t>(offsetMinutes) * 600000000LL;
  while (local < 0) {
    local += kTicksPerDay;
    --days;
  }
  while (local >= kTicksPerDay) {
    local -= kTicksPerDay;
    ++days;
  }
  int off = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
  char buf[16];
  std::snprintf(buf, sizeof buf, " %c%02d:%02d", offsetMinutes < 0 ? '-' : '+', off / 60, off % 60);
  return FormatDate(days) + " " + FormatTime(local, scale) + buf;
}

WireColumn ResolveColumn(const ColumnDesc& desc, const WireContext& ctx) {
  WireColumn c{desc, desc.type.type, desc.type.length, desc.type.precision, desc.type.scale};
  if (c.type == SqlType::Decimal || c.type == SqlType::Numeric) {
    if (c.precision == 0 || c.precision > 38) c.precision = 18;
    c.scale = std::min(c.scale, c.precision);
  }
  if (IsDateType(c.type)) c.scale = std::min<std::uint8_t>(c.scale, 7);
  if (!ctx.HasNewDateTypes() && IsDateType(c.type)) {
    c.length = DowngradedDateLength(c.type, c.scale);
    c.type = SqlType::NVarChar;
    c.downgradedDate = true;
  }
  if (c.type == SqlType::SqlVariant) c.variantDatesAsText = !ctx.HasNewDateTypes();
  if (!ctx.HasMaxTypes()) {
    if (c.type == SqlType::Xml) c.type = SqlType::NText;
    if (c.length == kMaxLength) {
      if (c.type == SqlType::VarChar) c.type = SqlType::Text;
      if (c.type == SqlType::NVarChar) c.type = SqlType::NText;
      if (c.type == SqlType::VarBinary) c.type = SqlType::Image;
    }
  }
  return c;
}

std::uint16_t ColumnFlags(const WireColumn& c, bool browse) {
  std::uint16_t f = 0;
  if (c.desc.nullable) f |= 0x0001;
  if (c.desc.caseSensitive) f |= 0x0002;
  if (c.desc.updatable && !c.desc.identity && !c.desc.computed) f |= 0x0008;  // usUpdateable = unknown
  if (c.desc.identity) f |= 0x0010;
  if (c.desc.computed) f |= 0x0020;
  if (c.desc.hidden) f |= 0x2000;  // browse-mode keys, and the ROWSTAT column of cursor fetches
  if (browse && c.desc.key) f |= 0x4000;
  return f;
}

std::uint32_t ColumnUserType(const WireColumn& c) { return c.type == SqlType::Timestamp ? 80 : 0; }

bool HasTableName(const WireColumn& c) {
  return c.type == SqlType::Text || c.type == SqlType::NText || c.type == SqlType::Image;
}

void WriteTypeInfo(ByteWriter& w, const WireColumn& c) {
  using namespace tds_type;
  const bool n = c.desc.nullable;
  auto fixedOrN = [&](std::uint8_t fixedType, std::uint8_t nType, std::uint8_t len) {
    if (n) {
      w.U8(nType);
      w.U8(len);
    } else {
      w.U8(fixedType);
    }
  };
  switch (c.type) {
    case SqlType::Bit: fixedOrN(kBit, kBitN, 1); break;
    case SqlType::TinyInt: fixedOrN(kInt1, kIntN, 1); break;
    case SqlType::SmallInt: fixedOrN(kInt2, kIntN, 2); break;
    case SqlType::Int: fixedOrN(kInt4, kIntN, 4); break;
    case SqlType::BigInt: fixedOrN(kInt8, kIntN, 8); break;
    case SqlType::Real: fixedOrN(kFlt4, kFltN, 4); break;
    case SqlType::Float: fixedOrN(kFlt8, kFltN, 8); break;
    case SqlType::Money: fixedOrN(kMoney, kMoneyN, 8); break;
    case SqlType::SmallMoney: fixedOrN(kMoney4, kMoneyN, 4); break;
    case SqlType::DateTime: fixedOrN(kDateTime, kDateTimN, 8); break;
    case SqlType::SmallDateTime: fixedOrN(kDateTim4, kDateTimN, 4); break;
    case SqlType::Decimal:
    case SqlType::Numeric:
      w.U8(c.type == SqlType::Decimal ? kDecimalN : kNumericN);
      w.U8(static_cast<std::uint8_t>(DecimalMagnitudeBytes(c.precision) + 1));
      w.U8(c.precision);
      w.U8(c.scale);
      break;
    case SqlType::Char:
    case SqlType::VarChar:
      w.U8(c.type == SqlType::Char ? kBigChar : kBigVarChar);
      w.U16(UsLength(c.length));
      WriteCollation(w, c.desc.caseSensitive);
      break;
    case SqlType::NChar:
    case SqlType::NVarChar:
      w.U8(c.type == SqlType::NChar ? kNChar : kNVarChar);
      w.U16(c.length == kMaxLength ? 0xFFFF : static_cast<std::uint16_t>(std::clamp<std::int32_t>(c.length, 1, 4000) * 2));
      WriteCollation(w, c.desc.caseSensitive);
      break;
    case SqlType::Binary:
    case SqlType::VarBinary:
      w.U8(c.type == SqlType::Binary ? kBigBinary : kBigVarBinary);
      w.U16(UsLength(c.length));
      break;
    case SqlType::Timestamp:
      w.U8(kBigBinary);
      w.U16(8);
      break;
    case SqlType::Text:
      w.U8(kText);
      w.U32(0x7FFFFFFF);
      WriteCollation(w, c.desc.caseSensitive);
      break;
    case SqlType::NText:
      w.U8(kNText);
      w.U32(0x7FFFFFFE);
      WriteCollation(w, c.desc.caseSensitive);
      break;
    case SqlType::Image:
      w.U8(kImage);
      w.U32(0x7FFFFFFF);
      break;
    case SqlType::Date: w.U8(kDateN); break;
    case SqlType::Time: w.U8(kTimeN); w.U8(c.scale); break;
    case SqlType::DateTime2: w.U8(kDateTime2N); w.U8(c.scale); break;
    case SqlType::DateTimeOffset: w.U8(kDateTimeOffsetN); w.U8(c.scale); break;
    case SqlType::UniqueIdentifier: w.U8(kGuid); w.U8(16); break;
    case SqlType::Xml: w.U8(kXml); w.U8(0); break;  // no schema collection
    case SqlType::SqlVariant: w.U8(kVariant); w.U32(8016); break;
  }
}

namespace {
bool IsAscii(std::string_view s) {
  for (char ch : s)
    if (static_cast<unsigned char>(ch) >= 0x80) return false;
  return true;
}
}  // namespace

namespace {

// Little-endian store of the low `n` bytes of `v`.
inline std::uint8_t* PutLe(std::uint8_t* p, std::uint64_t v, int n) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &v, 8 <= n ? 8 : static_cast<std::size_t>(n));
  } else {
    for (int i = 0; i < n; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
  return p + n;
}

constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

bool IsAsciiFast(const char* s, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t x;
    std::memcpy(&x, s + i, 8);
    if (x & kHighBits) return false;
  }
  for (; i < n; ++i)
    if (static_cast<unsigned char>(s[i]) >= 0x80) return false;
  return true;
}

// Widens ASCII to UTF-16LE at `p`; false at the first byte that is not ASCII.
bool WidenAscii(std::uint8_t* p, const char* s, std::size_t n) {
  if (!IsAsciiFast(s, n)) return false;
  // No early exit left, so the compiler widens many characters at a time.
  for (std::size_t i = 0; i < n; ++i) {
    p[2 * i] = static_cast<unsigned char>(s[i]);
    p[2 * i + 1] = 0;
  }
  return true;
}

// A fixed-size body, behind its length byte when the column is nullable.
inline std::uint8_t* FixedHead(std::uint8_t* p, const WireColumn& c, int len) {
  if (c.desc.nullable) *p++ = static_cast<std::uint8_t>(len);
  return p;
}

}  // namespace

std::uint8_t* WriteValueFast(std::uint8_t* p, const WireColumn& c, const Value& v) {
  if (v.null) return nullptr;
  switch (c.type) {
    case SqlType::Bit: return PutLe(FixedHead(p, c, 1), v.i != 0, 1);
    case SqlType::TinyInt: return PutLe(FixedHead(p, c, 1), static_cast<std::uint64_t>(v.i), 1);
    case SqlType::SmallInt: return PutLe(FixedHead(p, c, 2), static_cast<std::uint64_t>(v.i), 2);
    case SqlType::Int:
    case SqlType::SmallMoney: return PutLe(FixedHead(p, c, 4), static_cast<std::uint64_t>(v.i), 4);
    case SqlType::BigInt: return PutLe(FixedHead(p, c, 8), static_cast<std::uint64_t>(v.i), 8);
    case SqlType::Real: {
      float f = static_cast<float>(v.f);
      std::uint32_t b;
      std::memcpy(&b, &f, 4);
      return PutLe(FixedHead(p, c, 4), b, 4);
    }
    case SqlType::Float: {
      std::uint64_t b;
      std::memcpy(&b, &v.f, 8);
      return PutLe(FixedHead(p, c, 8), b, 8);
    }
    case SqlType::Money: {
      auto u = static_cast<std::uint64_t>(v.i);
      p = PutLe(FixedHead(p, c, 8), u >> 32, 4);
      return PutLe(p, u & 0xFFFFFFFFu, 4);
    }
    case SqlType::Decimal:
    case SqlType::Numeric: {
      int n = DecimalMagnitudeBytes(c.precision);
      *p++ = static_cast<std::uint8_t>(n + 1);
      *p++ = v.dec < 0 ? 0 : 1;
      unsigned __int128 mag =
          v.dec < 0 ? static_cast<unsigned __int128>(-(v.dec + 1)) + 1 : static_cast<unsigned __int128>(v.dec);
      auto lo = static_cast<std::uint64_t>(mag);
      if (n <= 8) return PutLe(p, lo, n);
      p = PutLe(p, lo, 8);
      return PutLe(p, static_cast<std::uint64_t>(mag >> 64), n - 8);
    }
    case SqlType::Char:
    case SqlType::VarChar: {
      std::size_t n = v.s.size();
      if (c.length == kMaxLength || n > 8000 || (c.type == SqlType::Char && n != static_cast<std::size_t>(c.length)) ||
          !IsAsciiFast(v.s.data(), n))
        return nullptr;
      p = PutLe(p, n, 2);
      std::memcpy(p, v.s.data(), n);
      return p + n;
    }
    case SqlType::NChar:
    case SqlType::NVarChar: {
      std::size_t n = v.s.size();
      if (c.length == kMaxLength || c.downgradedDate || n > 4000 ||
          (c.type == SqlType::NChar && n != static_cast<std::size_t>(c.length)))
        return nullptr;
      p = PutLe(p, n * 2, 2);
      return WidenAscii(p, v.s.data(), n) ? p + 2 * n : nullptr;
    }
    case SqlType::Binary:
    case SqlType::VarBinary: {
      std::size_t n = v.s.size();
      if (c.length == kMaxLength || n > 8000 || (c.type == SqlType::Binary && n != static_cast<std::size_t>(c.length)))
        return nullptr;
      p = PutLe(p, n, 2);
      std::memcpy(p, v.s.data(), n);
      return p + n;
    }
    case SqlType::DateTime: {
      std::int64_t t300 = (v.ticks * 3 + 50000) / 100000;
      std::int32_t days = v.days - kDays0001To1900;
      if (t300 >= 300LL * 86400) {
        t300 -= 300LL * 86400;
        ++days;
      }
      p = PutLe(FixedHead(p, c, 8), static_cast<std::uint32_t>(days), 4);
      return PutLe(p, static_cast<std::uint64_t>(t300), 4);
    }
    case SqlType::Date:
      *p++ = 3;
      return PutLe(p, static_cast<std::uint32_t>(v.days), 3);
    case SqlType::Time:
    case SqlType::DateTime2:
    case SqlType::DateTimeOffset: {
      int tb = TimeBytes(c.scale);
      int extra = c.type == SqlType::Time ? 0 : c.type == SqlType::DateTime2 ? 3 : 5;
      *p++ = static_cast<std::uint8_t>(tb + extra);
      p = PutLe(p, static_cast<std::uint64_t>(v.ticks / kPow10[7 - std::min<std::uint8_t>(c.scale, 7)]), tb);
      if (extra) p = PutLe(p, static_cast<std::uint32_t>(v.days), 3);
      if (extra == 5) p = PutLe(p, static_cast<std::uint16_t>(v.offsetMinutes), 2);
      return p;
    }
    case SqlType::UniqueIdentifier:
      if (v.s.size() != 16) return nullptr;
      *p++ = 16;
      std::memcpy(p, v.s.data(), 16);
      return p + 16;
    default: return nullptr;
  }
}

void WriteValue(ByteWriter& w, const WireColumn& c, const Value& v) {
  const bool n = c.desc.nullable;
  // A fixed-length type has no NULL; a NOT NULL column never should carry one,
  // and zeros keep the stream readable if the engine ever sends one.
  auto fixedInt = [&](std::int64_t i, int len) {
    if (n) {
      if (v.null) return w.U8(0);
      w.U8(static_cast<std::uint8_t>(len));
    }
    w.UInt(v.null ? 0 : static_cast<std::uint64_t>(i), len);
  };
  switch (c.type) {
    case SqlType::Bit: fixedInt(v.i != 0, 1); return;
    case SqlType::TinyInt: fixedInt(v.i, 1); return;
    case SqlType::SmallInt: fixedInt(v.i, 2); return;
    case SqlType::Int: fixedInt(v.i, 4); return;
    case SqlType::BigInt: fixedInt(v.i, 8); return;
    case SqlType::Real: {
      float f = static_cast<float>(v.f);
      std::uint32_t b;
      std::memcpy(&b, &f, 4);
      fixedInt(b, 4);
      return;
    }
    case SqlType::Float: {
      std::uint64_t b;
      std::memcpy(&b, &v.f, 8);
      fixedInt(static_cast<std::int64_t>(b), 8);
      return;
    }
    case SqlType::SmallMoney: fixedInt(v.i, 4); return;
    case SqlType::Money:
      if (n) {
        if (v.null) return w.U8(0);
        w.U8(8);
      }
      WriteMoney(w, v.null ? 0 : v.i);
      return;
    case SqlType::DateTime:
    case SqlType::SmallDateTime: {
      bool small = c.type == SqlType::SmallDateTime;
      if (n) {
        if (v.null) return w.U8(0);
        w.U8(small ? 4 : 8);
      }
      Value z = v;
      if (v.null) {
        z.days = kDays0001To1900;
        z.ticks = 0;
      }
      small ? WriteSmallDateTime(w, z) : WriteDateTime(w, z);
      return;
    }
    case SqlType::Decimal:
    case SqlType::Numeric:
      if (v.null) return w.U8(0);
      w.U8(static_cast<std::uint8_t>(DecimalMagnitudeBytes(c.precision) + 1));
      WriteDecimalBody(w, v.dec, c.precision);
      return;
    case SqlType::Char:
    case SqlType::VarChar: {
      // ASCII text is the same in code page 1252: no converted copy.
      if (c.type == SqlType::VarChar && c.length != kMaxLength && !v.null && IsAscii(v.s)) return WriteUsBytes(w, v.s);
      std::string b = Utf8ToCp1252(v.s);
      if (c.type == SqlType::Char) b = Padded(b, static_cast<std::size_t>(std::max(c.length, 0)), ' ');
      if (c.length == kMaxLength) return v.null ? w.U64(~0ULL) : WritePlp(w, b);
      if (v.null) return w.U16(0xFFFF);
      return WriteUsBytes(w, b);
    }
    case SqlType::NChar:
    case SqlType::NVarChar: {
      if (c.length == kMaxLength) return v.null ? w.U64(~0ULL) : WritePlp(w, Utf8ToUtf16Le(v.s));
      if (v.null) return w.U16(0xFFFF);
      if (c.downgradedDate) return WriteUsBytes(w, Utf8ToUtf16Le(DateValueText(c.desc.type.type, v, c.scale)));
      if (c.type == SqlType::NVarChar && v.s.size() <= 0xFFFE / 2 && IsAscii(v.s)) {
        // ASCII widens byte by byte: write it in place.
        w.U16(static_cast<std::uint16_t>(v.s.size() * 2));
        Bytes& out = w.Buffer();
        std::size_t at = out.size();
        out.resize(at + v.s.size() * 2);
        for (std::size_t i = 0; i < v.s.size(); ++i) {
          out[at + 2 * i] = static_cast<std::uint8_t>(v.s[i]);
          out[at + 2 * i + 1] = 0;
        }
        return;
      }
      return WriteUsBytes(w, c.type == SqlType::NChar ? Utf16Padded(v.s, c.length) : Utf8ToUtf16Le(v.s));
    }
    case SqlType::Binary:
    case SqlType::VarBinary:
    case SqlType::Timestamp: {
      if (c.length == kMaxLength && c.type == SqlType::VarBinary) return v.null ? w.U64(~0ULL) : WritePlp(w, v.s);
      if (v.null) return w.U16(0xFFFF);
      if (c.type == SqlType::Timestamp) return WriteUsBytes(w, Padded(v.s.substr(0, 8), 8, '\0'));
      if (c.type == SqlType::Binary)
        return WriteUsBytes(w, Padded(v.s, static_cast<std::size_t>(std::max(c.length, 0)), '\0'));
      return WriteUsBytes(w, v.s);
    }
    case SqlType::Text:
      if (v.null) return w.U8(0);
      return WriteTextPointerValue(w, c, v, Utf8ToCp1252(v.s));
    case SqlType::NText:
      if (v.null) return w.U8(0);
      return WriteTextPointerValue(w, c, v, Utf8ToUtf16Le(v.s));
    case SqlType::Image:
      if (v.null) return w.U8(0);
      return WriteTextPointerValue(w, c, v, v.s);
    case SqlType::Date:
      if (v.null) return w.U8(0);
      w.U8(3);
      WriteDays3(w, v.days);
      return;
    case SqlType::Time:
      if (v.null) return w.U8(0);
      w.U8(static_cast<std::uint8_t>(TimeBytes(c.scale)));
      WriteTimeBody(w, v.ticks, c.scale);
      return;
    case SqlType::DateTime2:
      if (v.null) return w.U8(0);
      w.U8(static_cast<std::uint8_t>(TimeBytes(c.scale) + 3));
      WriteTimeBody(w, v.ticks, c.scale);
      WriteDays3(w, v.days);
      return;
    case SqlType::DateTimeOffset:
      if (v.null) return w.U8(0);
      w.U8(static_cast<std::uint8_t>(TimeBytes(c.scale) + 5));
      WriteTimeBody(w, v.ticks, c.scale);
      WriteDays3(w, v.days);
      w.U16(static_cast<std::uint16_t>(v.offsetMinutes));
      return;
    case SqlType::UniqueIdentifier:
      if (v.null) return w.U8(0);
      w.U8(16);
      w.Append(Padded(v.s.substr(0, 16), 16, '\0'));
      return;
    case SqlType::Xml:
      if (v.null) return w.U64(~0ULL);
      return WritePlp(w, Utf8ToUtf16Le(v.s));
    case SqlType::SqlVariant: {
      if (v.null) return w.U32(0);
      Bytes body;
      ByteWriter bw(body);
      TypeDesc t = v.variantType;
      Value inner = v;
      if (IsDateType(t.type) && c.variantDatesAsText) {
        inner.s = DateValueText(t.type, v, t.scale);
        t.type = SqlType::NVarChar;
      }
      WriteVariantBody(bw, t, inner);
      w.U32(static_cast<std::uint32_t>(body.size()));
      w.Append(body);
      return;
    }
  }
}

}  // namespace vornsrv
