#include "access/recordset/record_buffer_sink.h"
#include "foundation/base/civil_date.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "foundation/base/exception.h"
#include "foundation/encoding/code_page.h"
#include "foundation/encoding/encoding.h"
#include "memdata/blob.h"
#include "memdata/variant_object.h"
#include "tds/wire/protocol_error.h"

namespace vorn {

enum class TRecordBufferSink::Kind : std::uint8_t {
  Int,          // INT1/2/4/8, INTN, BIT, BITN into an integer or boolean slot
  Copy,         // the wire bytes are the slot's bytes (int, bigint, float, real)
  FloatN,       // FLTN of 4 or 8 bytes into dtFloat or dtSingle
  Money,        // MONEY, SMALLMONEY, MONEYN into dtCurrency
  DecimalFmt,   // DECIMALN into dtFMTBCD
  DecimalBcd,   // DECIMALN into dtBCD (a currency-sized scaled integer)
  DateTime,     // DATETIME, SMALLDATETIME, DATETIMN into dtDateTime
  Date,         // DATEN into dtDate
  Time,         // TIMEN into dtTime
  Stamp,        // DATETIME2N into dtSQLTimeStamp
  StampOffset,  // DATETIMEOFFSETN into dtSQLTimeStampOffset
  Guid,         // GUID into dtGuid text
  Wide,         // UTF-16 text into dtWideString
  WideExt,      // UTF-16 text into dtExtWideString
  Narrow,       // 8-bit text into dtString
  NarrowExt,    // 8-bit text into dtExtString
  VarBytes,
  VarBytesExt,
  Bytes,
  Blob,         // bytes or UTF-16 text into a blob
  MemoNarrow,   // 8-bit text into a dtMemo blob
  Variant,      // sql_variant into a variant holder
  Fallback,     // anything else: decoded to a Variant and written by the store
};

namespace {
using tds::TdsProtocolError;

constexpr std::int64_t kDaysFrom0001To1970 = 719162;
constexpr std::int64_t kDaysFrom0001To1899_12_30 = 693593;
constexpr std::int64_t kPow10[] = {1,         10,         100,         1000,       10000,
                                   100000,    1000000,    10000000,    100000000,  1000000000,
                                   10000000000LL};

template <typename T>
T LoadLE(const std::uint8_t* p, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  return static_cast<T>(v);
}

// memcpy that accepts an empty (possibly null) source.
void CopyBytes(void* dest, const void* source, std::size_t n) {
  if (n > 0) std::memcpy(dest, source, n);
}

template <typename T>
void Put(std::byte* slot, T value) {
  std::memcpy(slot, &value, sizeof value);
}

[[noreturn]] void BadLength(const TFieldDesc& field, std::size_t n) {
  throw TdsProtocolError("a value of " + std::to_string(n) + " bytes for column \"" + field.Name +
                         "\"");
}

// Signed value of a 1, 2, 4 or 8 byte integer (INT1 is unsigned).
std::int64_t IntOf(const TFieldDesc& field, std::span<const std::uint8_t> raw) {
  switch (raw.size()) {
    case 1: return raw[0];
    case 2: return LoadLE<std::int16_t>(raw.data(), 2);
    case 4: return LoadLE<std::int32_t>(raw.data(), 4);
    case 8: return LoadLE<std::int64_t>(raw.data(), 8);
    default: BadLength(field, raw.size());
  }
}

void StoreInt(const TFieldDesc& field, std::byte* slot, std::int64_t v) {
  switch (field.DataType()) {
    case dtBoolean: Put<std::int16_t>(slot, v != 0 ? -1 : 0); break;
    case dtInt8:
    case dtInt16: Put<std::int16_t>(slot, static_cast<std::int16_t>(v)); break;
    case dtUInt8:
    case dtUInt16: Put<std::uint16_t>(slot, static_cast<std::uint16_t>(v)); break;
    case dtInt32: Put<std::int32_t>(slot, static_cast<std::int32_t>(v)); break;
    case dtUInt32: Put<std::uint32_t>(slot, static_cast<std::uint32_t>(v)); break;
    default: Put<std::int64_t>(slot, v); break;
  }
}

// A date-time from whole days since 1899-12-30 and milliseconds into the day:
// before 1899-12-30 the time of day still counts forwards.
double ToDateTime(std::int64_t days, std::int64_t ms) {
  double t = static_cast<double>(ms) / 86400000.0;
  return days >= 0 ? static_cast<double>(days) + t : static_cast<double>(days) - t;
}

// TIMEN/DATETIME2N/DATETIMEOFFSETN time part: 3, 4 or 5 bytes by scale.
int TimeBytes(int scale) { return scale <= 2 ? 3 : scale <= 4 ? 4 : 5; }

// MONEY (8 bytes, high half first) or SMALLMONEY (4 bytes) as 1/10000 units.
std::int64_t MoneyOf(const std::string& column, std::span<const std::uint8_t> raw) {
  if (raw.size() == 8) {
    auto hi = LoadLE<std::uint32_t>(raw.data(), 4);
    auto lo = LoadLE<std::uint32_t>(raw.data() + 4, 4);
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(hi) << 32) | lo);
  }
  if (raw.size() == 4) return LoadLE<std::int32_t>(raw.data(), 4);
  throw TdsProtocolError("a money value of " + std::to_string(raw.size()) + " bytes in column \"" +
                         column + "\"");
}

struct DecimalParts {
  unsigned __int128 magnitude = 0;
  bool negative = false;
};

DecimalParts DecimalOf(const std::string& column, std::span<const std::uint8_t> raw) {
  if (raw.size() < 2 || raw.size() > 17)
    throw TdsProtocolError("a decimal value of " + std::to_string(raw.size()) +
                           " bytes in column \"" + column + "\"");
  DecimalParts d;
  for (std::size_t i = raw.size() - 1; i >= 1; --i) d.magnitude = (d.magnitude << 8) | raw[i];
  d.negative = raw[0] == 0 && d.magnitude != 0;
  return d;
}

TBcd BcdOf(const std::string& column, DecimalParts d, int precision, int scale) {
  TBcd bcd;
  precision = std::clamp(precision, 1, 38);
  bcd.Precision = static_cast<std::uint8_t>(precision);
  bcd.SignSpecialPlaces = static_cast<std::uint8_t>((d.negative ? 0x80 : 0) | (scale & 0x3F));
  // Digits from the least significant one, right-aligned to the precision.
  // Whole 19-digit groups are split off first so that the digits themselves
  // come from 64-bit arithmetic.
  int digit = precision - 1;
  auto put = [&](std::uint64_t part, bool whole) {
    for (int k = 0; whole ? k < 19 : part != 0; ++k) {
      const auto v = static_cast<std::uint8_t>(part % 10);
      part /= 10;
      if (v != 0) {
        if (digit < 0)
          throw TdsProtocolError("a decimal value wider than column \"" + column + "\"");
        auto& byte = bcd.Fraction[static_cast<std::size_t>(digit / 2)];
        byte = static_cast<std::uint8_t>(digit % 2 == 0 ? (byte | (v << 4)) : (byte | v));
      }
      --digit;
    }
  };
  constexpr std::uint64_t kGroup = 10000000000000000000ull;  // 10^19
  while (d.magnitude > UINT64_MAX) {
    put(static_cast<std::uint64_t>(d.magnitude % kGroup), true);
    d.magnitude /= kGroup;
  }
  put(static_cast<std::uint64_t>(d.magnitude), false);
  return bcd;
}

// DATETIME (8 bytes) or SMALLDATETIME (4 bytes) as a date-time.
double DateTimeOf(const std::string& column, std::span<const std::uint8_t> raw) {
  if (raw.size() == 8) {
    auto days = LoadLE<std::int32_t>(raw.data(), 4);
    auto ticks = LoadLE<std::uint32_t>(raw.data() + 4, 4);
    if (ticks < 300u * 86400u) {
      std::int64_t ms = (static_cast<std::int64_t>(ticks) * 10 + 1) / 3;
      return ToDateTime(static_cast<std::int64_t>(days) + 2, ms);
    }
  } else if (raw.size() == 4) {
    auto days = LoadLE<std::uint16_t>(raw.data(), 2);
    auto minutes = LoadLE<std::uint16_t>(raw.data() + 2, 2);
    if (minutes < 1440) return ToDateTime(days + 2, minutes * 60000LL);
  }
  throw TdsProtocolError("a malformed datetime value in column \"" + column + "\"");
}

double DateOf(const std::string& column, std::span<const std::uint8_t> raw) {
  if (raw.size() != 3) throw TdsProtocolError("a malformed date value in column \"" + column + "\"");
  return static_cast<double>(LoadLE<std::int64_t>(raw.data(), 3) - kDaysFrom0001To1899_12_30);
}

// The time part in units of 10^-scale seconds, checked against a day.
std::uint64_t TimeUnits(const std::string& column, const std::uint8_t* p, int scale) {
  std::uint64_t v = LoadLE<std::uint64_t>(p, static_cast<std::size_t>(TimeBytes(scale)));
  if (v >= 86400ull * static_cast<std::uint64_t>(kPow10[scale]))
    throw TdsProtocolError("a time of day beyond 24 hours in column \"" + column + "\"");
  return v;
}

double TimeOf(const std::string& column, std::span<const std::uint8_t> raw, int scale) {
  if (raw.size() != static_cast<std::size_t>(TimeBytes(scale)))
    throw TdsProtocolError("a malformed time value in column \"" + column + "\"");
  return static_cast<double>(TimeUnits(column, raw.data(), scale)) /
         (86400.0 * static_cast<double>(kPow10[scale]));
}

// DATETIME2N (withOffset false; Fractions in milliseconds, finer digits cut)
// or DATETIMEOFFSETN (Fractions in 100 ns units, the offset kept).
TSQLTimeStampOffset StampOf(const std::string& column, std::span<const std::uint8_t> raw,
                            int scale, bool withOffset) {
  const std::size_t tb = static_cast<std::size_t>(TimeBytes(scale));
  if (raw.size() != tb + 3 + (withOffset ? 2 : 0))
    throw TdsProtocolError("a malformed date and time value in column \"" + column + "\"");
  const std::uint8_t* p = raw.data();
  const std::uint64_t units = TimeUnits(column, p, scale);
  const std::int64_t days = LoadLE<std::int64_t>(p + tb, 3);
  const CivilDate c = CivilFromDays(days - kDaysFrom0001To1970);
  const auto y = static_cast<int>(c.year);
  const unsigned m = c.month, d = c.day;
  const auto perSecond = static_cast<std::uint64_t>(kPow10[scale]);
  const std::uint64_t secs = units / perSecond;
  const std::uint64_t frac = units % perSecond;
  TSQLTimeStampOffset ts;
  ts.Year = static_cast<std::int16_t>(y);
  ts.Month = static_cast<std::uint16_t>(m);
  ts.Day = static_cast<std::uint16_t>(d);
  ts.Hour = static_cast<std::uint16_t>(secs / 3600);
  ts.Minute = static_cast<std::uint16_t>(secs / 60 % 60);
  ts.Second = static_cast<std::uint16_t>(secs % 60);
  if (!withOffset) {
    ts.Fractions = static_cast<std::uint32_t>(frac * 1000 / perSecond);
    return ts;
  }
  ts.Fractions = static_cast<std::uint32_t>(frac * static_cast<std::uint64_t>(kPow10[7 - scale]));
  auto offset = LoadLE<std::int16_t>(p + tb + 3, 2);
  if (offset < -14 * 60 || offset > 14 * 60)
    throw TdsProtocolError("a time zone offset beyond 14 hours in column \"" + column + "\"");
  ts.TimeZoneHour = static_cast<std::int16_t>(offset / 60);
  ts.TimeZoneMinute = static_cast<std::int16_t>(offset % 60);
  return ts;
}

// "{00112233-4455-6677-8899-AABBCCDDEEFF}" with its zero, from the wire's byte order.
void GuidText(const std::string& column, std::span<const std::uint8_t> raw,
              char (&text)[kGuidTextLength + 1]) {
  if (raw.size() != 16) throw TdsProtocolError("a malformed GUID in column \"" + column + "\"");
  static constexpr char kHex[] = "0123456789ABCDEF";
  static constexpr int kOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  int w = 0;
  text[w++] = '{';
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text[w++] = '-';
    const std::uint8_t b = raw[static_cast<std::size_t>(kOrder[i])];
    text[w++] = kHex[b >> 4];
    text[w++] = kHex[b & 15];
  }
  text[w++] = '}';
  text[w] = 0;
}

int ServerCodePage(const tds::TypeInfo& type) {
  return type.collation ? tds::CollationCodePage(*type.collation) : 1252;
}

std::size_t TrimmedLength(const std::uint8_t* p, std::size_t n) {
  while (n > 0 && p[n - 1] == ' ') --n;
  return n;
}

std::size_t TrimmedWideLength(const std::uint8_t* p, std::size_t units) {
  while (units > 0 && p[2 * units - 2] == ' ' && p[2 * units - 1] == 0) --units;
  return units;
}

bool Trims(const TData& data, const TFieldDesc& field) {
  return field.Fixed ? data.TrimFixedChar : data.TrimVarChar;
}

// Writes 8-bit server text as store text into `out` (capacity `byteCap`,
// at most `chars` characters); returns the bytes written.
std::size_t ConvertNarrow(std::span<const std::uint8_t> raw, int serverCodePage,
                          const TRecordBufferSink::TNarrowTable* table, std::size_t chars,
                          std::size_t byteCap, char* out) {
  const int storeCodePage = GetAnsiCodePage();
  if (storeCodePage == serverCodePage) {
    std::size_t n = std::min({raw.size(), byteCap});
    if (storeCodePage == kCodePageUtf8) {
      // Never cut a character in half.
      while (n > 0 && n < raw.size() && (raw[n] & 0xC0) == 0x80) --n;
    } else {
      n = std::min(n, chars * static_cast<std::size_t>(StoreAnsiMaxCharBytes()));
    }
    CopyBytes(out, raw.data(), n);
    return n;
  }
  if (table) {
    std::size_t count = std::min(raw.size(), chars);
    // ASCII is the same in every single-byte code page and in UTF-8.
    std::size_t ascii = 0;
    const std::size_t asciiCap = std::min(count, byteCap);
    while (ascii < asciiCap && raw[ascii] < 0x80) ++ascii;
    CopyBytes(out, raw.data(), ascii);
    std::size_t w = ascii;
    for (std::size_t i = ascii; i < count; ++i) {
      const auto& e = table->bytes[raw[i]];
      if (w + e[0] > byteCap) break;
      for (std::uint8_t k = 1; k <= e[0]; ++k) out[w++] = static_cast<char>(e[k]);
    }
    return w;
  }
  std::u16string wide = CodePageConverter::For(serverCodePage)
                            .ToUtf16({reinterpret_cast<const char*>(raw.data()), raw.size()});
  if (wide.size() > chars) wide.resize(chars);
  std::string ansi = WideToAnsi(wide);
  std::size_t n = std::min(ansi.size(), byteCap);
  if (storeCodePage == kCodePageUtf8)
    while (n > 0 && n < ansi.size() && (static_cast<unsigned char>(ansi[n]) & 0xC0) == 0x80) --n;
  std::memcpy(out, ansi.data(), n);
  return n;
}

std::unique_ptr<TRecordBufferSink::TNarrowTable> MakeTable(int serverCodePage) {
  if (GetAnsiCodePage() != kCodePageUtf8 || serverCodePage == kCodePageUtf8) return nullptr;
  const CodePageConverter* converter = nullptr;
  try {
    converter = &CodePageConverter::For(serverCodePage);
  } catch (const Exception&) {
    return nullptr;
  }
  if (!converter->IsSingleByte()) return nullptr;
  auto table = std::make_unique<TRecordBufferSink::TNarrowTable>();
  for (int b = 0; b < 256; ++b) {
    char c = static_cast<char>(b);
    std::string utf8 = Utf16ToUtf8(converter->ToUtf16({&c, 1}));
    auto& e = table->bytes[static_cast<std::size_t>(b)];
    e[0] = static_cast<std::uint8_t>(std::min<std::size_t>(utf8.size(), 3));
    for (std::size_t k = 0; k < e[0]; ++k) e[k + 1] = static_cast<std::uint8_t>(utf8[k]);
  }
  return table;
}

// 8-bit server text as UTF-8.
std::string NarrowToUtf8(std::span<const std::uint8_t> raw, int codePage) {
  std::string_view bytes(reinterpret_cast<const char*>(raw.data()), raw.size());
  if (codePage == kCodePageUtf8) return std::string(bytes);
  return Utf16ToUtf8(CodePageConverter::For(codePage).ToUtf16(bytes));
}

// One value of a known type as a Variant (sql_variant contents, and columns
// the record buffer plan has no direct path for).
Variant DecodeScalar(const std::string& column, const tds::TypeInfo& t,
                     std::span<const std::uint8_t> raw) {
  auto size = [&](std::initializer_list<std::size_t> allowed) {
    for (std::size_t n : allowed)
      if (raw.size() == n) return;
    throw TdsProtocolError("a value of " + std::to_string(raw.size()) + " bytes in column \"" +
                           column + "\"");
  };
  switch (t.type) {
    case tds::kTypeInt1:
      size({1});
      return Variant(raw[0]);
    case tds::kTypeBit:
    case tds::kTypeBitN:
      size({1});
      return Variant(raw[0] != 0);
    case tds::kTypeInt2:
      size({2});
      return Variant(LoadLE<std::int16_t>(raw.data(), 2));
    case tds::kTypeInt4:
      size({4});
      return Variant(LoadLE<std::int32_t>(raw.data(), 4));
    case tds::kTypeInt8:
      size({8});
      return Variant(LoadLE<std::int64_t>(raw.data(), 8));
    case tds::kTypeIntN:
      size({1, 2, 4, 8});
      if (raw.size() == 1) return Variant(raw[0]);
      if (raw.size() == 2) return Variant(LoadLE<std::int16_t>(raw.data(), 2));
      if (raw.size() == 4) return Variant(LoadLE<std::int32_t>(raw.data(), 4));
      return Variant(LoadLE<std::int64_t>(raw.data(), 8));
    case tds::kTypeFlt4:
    case tds::kTypeFlt8:
    case tds::kTypeFltN:
      size({4, 8});
      if (raw.size() == 4) {
        float f;
        std::memcpy(&f, raw.data(), 4);
        return Variant(f);
      } else {
        double d;
        std::memcpy(&d, raw.data(), 8);
        return Variant(d);
      }
    case tds::kTypeMoney:
    case tds::kTypeMoney4:
    case tds::kTypeMoneyN:
      return Variant(Currency::FromScaled(MoneyOf(column, raw)));
    case tds::kTypeDecimal:
    case tds::kTypeNumeric:
    case tds::kTypeDecimalN:
    case tds::kTypeNumericN:
      return Variant(BcdOf(column, DecimalOf(column, raw), t.precision, t.scale));
    case tds::kTypeDateTim4:
    case tds::kTypeDateTime:
    case tds::kTypeDateTimN:
      return Variant::FromDateTime(DateTimeOf(column, raw));
    case tds::kTypeDateN:
      return Variant::FromDateTime(DateOf(column, raw));
    case tds::kTypeTimeN:
      return Variant::FromDateTime(TimeOf(column, raw, t.scale));
    case tds::kTypeDateTime2N: {
      TSQLTimeStampOffset ts = StampOf(column, raw, t.scale, false);
      return Variant(TSQLTimeStamp{ts.Year, ts.Month, ts.Day, ts.Hour, ts.Minute, ts.Second,
                                   ts.Fractions});
    }
    case tds::kTypeDateTimeOffsetN:
      return Variant(StampOf(column, raw, t.scale, true));
    case tds::kTypeGuid: {
      char text[kGuidTextLength + 1];
      GuidText(column, raw, text);
      return Variant(std::string(text));
    }
    case tds::kTypeNVarChar:
    case tds::kTypeNChar:
    case tds::kTypeNText:
    case tds::kTypeXml: {
      if (raw.size() % 2 != 0)
        throw TdsProtocolError("UTF-16 text of an odd byte count in column \"" + column + "\"");
      std::u16string text(raw.size() / 2, u'\0');
      CopyBytes(text.data(), raw.data(), raw.size());
      return Variant(std::move(text));
    }
    case tds::kTypeBigVarChar:
    case tds::kTypeBigChar:
    case tds::kTypeVarChar:
    case tds::kTypeChar:
    case tds::kTypeText:
      return Variant(NarrowToUtf8(raw, ServerCodePage(t)));
    default:
      return Variant(TBytes(raw.begin(), raw.end()));
  }
}

// sql_variant: base type, property bytes, properties, value (MS-TDS 2.2.5.5.4).
Variant DecodeSqlVariant(std::span<const std::uint8_t> raw) {
  const tds::SqlVariantParts parts = tds::SplitSqlVariant(raw);
  return DecodeScalar("sql_variant", parts.base, parts.body);
}

}  // namespace

namespace {
std::vector<const TFieldDesc*> StoredFields(const TData& data) {
  std::vector<const TFieldDesc*> out;
  for (const auto& f : data.Fields())
    if (f->FieldDescKind != fdkCalculated && !f->HasParent()) out.push_back(f.get());
  return out;
}
}  // namespace

TRecordBufferSink::TRecordBufferSink(TData& data) : TRecordBufferSink(data, StoredFields(data)) {}

TRecordBufferSink::TRecordBufferSink(TData& data, const std::vector<const TFieldDesc*>& columns)
    : data_(data) {
  for (const TFieldDesc* column : columns) {
    const TFieldDesc& f = *column;
    if (f.FieldDescKind == fdkCalculated || f.HasParent())
      throw ArgumentException("Field " + f.Name + " is not a stored field");
    const auto* ms = dynamic_cast<const TMSFieldDesc*>(&f);
    if (!ms) throw ArgumentException("Field " + f.Name + " was not described from a TDS result");
    const tds::TypeInfo& w = ms->WireType;
    Step s{};
    s.field = &f;
    s.dataOffset = f.DataOffset;
    s.lenOffset = f.Offset;
    s.nullOffset = data.NullMarkOffset(f);
    s.scale = w.scale;
    s.precision = w.precision;
    s.cap = f.Length;
    const TDataType dt = f.DataType();
    const std::uint8_t t = w.type;
    const bool wideWire = t == tds::kTypeNVarChar || t == tds::kTypeNChar || t == tds::kTypeNText || t == tds::kTypeXml;
    const bool narrowWire = t == tds::kTypeBigVarChar || t == tds::kTypeBigChar || t == tds::kTypeVarChar || t == tds::kTypeChar || t == tds::kTypeText;
    s.kind = Kind::Fallback;
    switch (dt) {
      case dtBoolean:
      case dtInt8:
      case dtInt16:
      case dtUInt8:
      case dtUInt16:
      case dtInt32:
      case dtUInt32:
      case dtInt64:
      case dtUInt64:
        if (t == tds::kTypeInt4 && dt == dtInt32) s.kind = Kind::Copy, s.cap = 4;
        else if (t == tds::kTypeInt8 && dt == dtInt64) s.kind = Kind::Copy, s.cap = 8;
        else if (t == tds::kTypeInt1 || t == tds::kTypeInt2 || t == tds::kTypeInt4 || t == tds::kTypeInt8 || t == tds::kTypeIntN || t == tds::kTypeBit ||
                 t == tds::kTypeBitN)
          s.kind = Kind::Int;
        break;
      case dtFloat:
      case dtSingle:
        if ((t == tds::kTypeFlt8 && dt == dtFloat) || (t == tds::kTypeFlt4 && dt == dtSingle))
          s.kind = Kind::Copy, s.cap = dt == dtFloat ? 8 : 4;
        else if (t == tds::kTypeFltN || t == tds::kTypeFlt8 || t == tds::kTypeFlt4)
          s.kind = Kind::FloatN;
        break;
      case dtCurrency:
        if (t == tds::kTypeMoney || t == tds::kTypeMoney4 || t == tds::kTypeMoneyN) s.kind = Kind::Money;
        break;
      case dtFMTBCD:
        if (t == tds::kTypeDecimalN || t == tds::kTypeNumericN || t == tds::kTypeDecimal || t == tds::kTypeNumeric) s.kind = Kind::DecimalFmt;
        break;
      case dtBCD:
        if (t == tds::kTypeDecimalN || t == tds::kTypeNumericN || t == tds::kTypeDecimal || t == tds::kTypeNumeric) s.kind = Kind::DecimalBcd;
        break;
      case dtDateTime:
        if (t == tds::kTypeDateTime || t == tds::kTypeDateTim4 || t == tds::kTypeDateTimN) s.kind = Kind::DateTime;
        break;
      case dtDate:
        if (t == tds::kTypeDateN) s.kind = Kind::Date;
        break;
      case dtTime:
        if (t == tds::kTypeTimeN) s.kind = Kind::Time;
        break;
      case dtSQLTimeStamp:
        if (t == tds::kTypeDateTime2N) s.kind = Kind::Stamp;
        break;
      case dtSQLTimeStampOffset:
        if (t == tds::kTypeDateTimeOffsetN) s.kind = Kind::StampOffset;
        break;
      case dtGuid:
        if (t == tds::kTypeGuid) s.kind = Kind::Guid;
        break;
      case dtWideString:
        if (wideWire) s.kind = Kind::Wide;
        break;
      case dtExtWideString:
        if (wideWire) s.kind = Kind::WideExt;
        break;
      case dtString:
      case dtExtString:
        if (narrowWire) {
          s.kind = dt == dtString ? Kind::Narrow : Kind::NarrowExt;
          s.byteCap = data.StringCapacity(f);
          s.serverCodePage = ServerCodePage(w);
          auto table = MakeTable(s.serverCodePage);
          s.table = table.get();
          if (table) tables_.push_back(std::move(table));
        }
        break;
      case dtVarBytes:
        s.kind = Kind::VarBytes;
        break;
      case dtExtVarBytes:
        s.kind = Kind::VarBytesExt;
        break;
      case dtBytes:
        s.kind = Kind::Bytes;
        break;
      case dtBlob:
      case dtWideMemo:
      case dtXML:
        if (dt == dtBlob || wideWire) s.kind = Kind::Blob;
        break;
      case dtMemo:
        if (narrowWire) {
          s.kind = Kind::MemoNarrow;
          s.serverCodePage = ServerCodePage(w);
          auto table = MakeTable(s.serverCodePage);
          s.table = table.get();
          if (table) tables_.push_back(std::move(table));
        }
        break;
      case dtVariant:
        if (t == tds::kTypeSsVariant) s.kind = Kind::Variant;
        break;
      default:
        break;
    }
    steps_.push_back(s);
  }
}

TRecordBufferSink::~TRecordBufferSink() = default;

void TRecordBufferSink::OnNull(std::size_t column) {
  if (column >= steps_.size()) throw TdsProtocolError("a row with more columns than described");
  record_[steps_[column].nullOffset] = std::byte{1};
}

void TRecordBufferSink::StoreNarrow(const Step& s, std::span<const std::uint8_t> raw) {
  std::size_t n = raw.size();
  if (Trims(data_, *s.field)) n = TrimmedLength(raw.data(), n);
  raw = raw.first(n);
  std::byte* slot = record_ + s.dataOffset;
  if (s.kind == Kind::Narrow) {
    std::size_t w = ConvertNarrow(raw, s.serverCodePage, s.table, static_cast<std::size_t>(s.cap),
                                  static_cast<std::size_t>(s.byteCap), reinterpret_cast<char*>(slot));
    slot[w] = std::byte{0};
    Put<std::uint16_t>(record_ + s.lenOffset, static_cast<std::uint16_t>(w));
    return;
  }
  // Heap string: convert into a reused buffer first (3 bytes per character at most).
  thread_local std::string buffer;
  const std::size_t byteCap = static_cast<std::size_t>(s.cap) * 3;
  if (buffer.size() < byteCap) buffer.resize(byteCap);
  std::size_t w = ConvertNarrow(raw, s.serverCodePage, s.table, static_cast<std::size_t>(s.cap),
                                static_cast<std::size_t>(data_.StringCapacity(*s.field)),
                                buffer.data());
  char* copy = w == 0 ? nullptr : data_.StringHeap().AllocStr(buffer.data(), static_cast<int>(w));
  Put<void*>(slot, copy);
  Put<std::uint16_t>(record_ + s.lenOffset, static_cast<std::uint16_t>(w));
}

void TRecordBufferSink::Fallback(const Step& s, std::span<const std::uint8_t> raw) {
  const auto* ms = static_cast<const TMSFieldDesc*>(s.field);
  Variant v = ms->WireType.type == tds::kTypeSsVariant ? DecodeSqlVariant(raw)
                                        : DecodeScalar(s.field->Name, ms->WireType, raw);
  data_.SetFieldAsVariant(*s.field, record_, v, true);
}

void TRecordBufferSink::OnValue(std::size_t column, std::span<const std::uint8_t> raw) {
  if (column >= steps_.size()) throw TdsProtocolError("a row with more columns than described");
  const Step& s = steps_[column];
  const TFieldDesc& f = *s.field;
  std::byte* slot = record_ + s.dataOffset;
  const std::uint8_t* p = raw.data();
  const std::size_t n = raw.size();
  switch (s.kind) {
    case Kind::Copy:
      if (n != static_cast<std::size_t>(s.cap)) BadLength(f, n);
      std::memcpy(slot, p, n);
      break;
    case Kind::Int:
      StoreInt(f, slot, IntOf(f, raw));
      break;
    case Kind::FloatN: {
      double v;
      if (n == 8) {
        std::memcpy(&v, p, 8);
      } else if (n == 4) {
        float x;
        std::memcpy(&x, p, 4);
        v = x;
      } else {
        BadLength(f, n);
      }
      if (f.DataType() == dtSingle)
        Put<float>(slot, static_cast<float>(v));
      else
        Put<double>(slot, v);
      break;
    }
    case Kind::Money:
      Put<std::int64_t>(slot, MoneyOf(f.Name, raw));
      break;
    case Kind::DecimalFmt: {
      TBcd bcd = BcdOf(f.Name, DecimalOf(f.Name, raw), f.Length, s.scale);
      std::memcpy(slot, &bcd, sizeof bcd);
      break;
    }
    case Kind::DecimalBcd: {
      // Only columns whose every value fits take this path (scale <= 4).
      DecimalParts d = DecimalOf(f.Name, raw);
      const int shift = 4 - std::min<int>(s.scale, 4);
      const unsigned __int128 scaled = d.magnitude * static_cast<unsigned __int128>(kPow10[shift]);
      if (s.scale > 4 || scaled > static_cast<unsigned __int128>(INT64_MAX))
        throw TdsProtocolError("a decimal value wider than column \"" + f.Name + "\"");
      auto v = static_cast<std::int64_t>(scaled);
      Put<std::int64_t>(slot, d.negative ? -v : v);
      break;
    }
    case Kind::DateTime:
      Put<double>(slot, DateTimeOf(f.Name, raw));
      break;
    case Kind::Date:
      Put<double>(slot, DateOf(f.Name, raw));
      break;
    case Kind::Time:
      Put<double>(slot, TimeOf(f.Name, raw, s.scale));
      break;
    case Kind::Stamp: {
      TSQLTimeStampOffset ts = StampOf(f.Name, raw, s.scale, false);
      std::memcpy(slot, &ts, sizeof(TSQLTimeStamp));
      break;
    }
    case Kind::StampOffset: {
      TSQLTimeStampOffset ts = StampOf(f.Name, raw, s.scale, true);
      std::memcpy(slot, &ts, sizeof ts);
      break;
    }
    case Kind::Guid: {
      char text[kGuidTextLength + 1];
      GuidText(f.Name, raw, text);
      std::memcpy(slot, text, sizeof text);
      Put<std::uint16_t>(record_ + s.lenOffset, static_cast<std::uint16_t>(kGuidTextLength));
      break;
    }
    case Kind::Wide:
    case Kind::WideExt: {
      if (n % 2 != 0) throw TdsProtocolError("UTF-16 text of an odd byte count in column \"" + f.Name + "\"");
      std::size_t units = n / 2;
      if (Trims(data_, f)) units = TrimmedWideLength(p, units);
      if (s.kind == Kind::Wide && units > static_cast<std::size_t>(s.cap)) {
        units = static_cast<std::size_t>(s.cap);
        // Never keep half of a surrogate pair.
        if (units > 0 && (p[2 * units - 1] & 0xFC) == 0xD8) --units;
      }
      if (s.kind == Kind::Wide) {
        CopyBytes(slot, p, units * 2);
        slot[units * 2] = std::byte{0};
        slot[units * 2 + 1] = std::byte{0};
      } else {
        char* copy = nullptr;
        if (units > 0) {
          copy = data_.StringHeap().NewBuf(static_cast<int>(units * 2 + 2));
          std::memcpy(copy, p, units * 2);
          copy[units * 2] = 0;
          copy[units * 2 + 1] = 0;
        }
        Put<void*>(slot, copy);
      }
      Put<std::uint16_t>(record_ + s.lenOffset, static_cast<std::uint16_t>(units));
      break;
    }
    case Kind::Narrow:
    case Kind::NarrowExt:
      StoreNarrow(s, raw);
      break;
    case Kind::VarBytes:
    case Kind::Bytes: {
      std::size_t len = std::min<std::size_t>(n, static_cast<std::size_t>(f.Length));
      CopyBytes(slot, p, len);
      if (s.kind == Kind::Bytes) std::memset(slot + len, 0, static_cast<std::size_t>(f.Length) - len);
      Put<std::uint16_t>(record_ + s.lenOffset, static_cast<std::uint16_t>(len));
      break;
    }
    case Kind::VarBytesExt: {
      std::size_t len = std::min<std::size_t>(n, static_cast<std::size_t>(f.Length));
      char* copy = data_.StringHeap().NewBuf(static_cast<int>(len));
      if (copy) CopyBytes(copy, p, len);
      Put<void*>(slot, copy);
      Put<std::uint16_t>(record_ + s.lenOffset, static_cast<std::uint16_t>(len));
      break;
    }
    case Kind::Blob: {
      const bool unicode = f.DataType() != dtBlob;
      if (unicode && n % 2 != 0) throw TdsProtocolError("UTF-16 text of an odd byte count in column \"" + f.Name + "\"");
      auto* blob = new TBlob(unicode);
      if (n > 0) blob->Write(0, static_cast<std::int64_t>(n), p);
      Put<void*>(slot, blob->Handle());
      break;
    }
    case Kind::MemoNarrow: {
      std::string text;
      if (GetAnsiCodePage() == s.serverCodePage) {
        text.assign(reinterpret_cast<const char*>(p), n);
      } else if (s.table) {
        text.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
          const auto& e = s.table->bytes[p[i]];
          text.append(reinterpret_cast<const char*>(&e[1]), e[0]);
        }
      } else {
        text = WideToAnsi(CodePageConverter::For(s.serverCodePage)
                              .ToUtf16({reinterpret_cast<const char*>(p), n}));
      }
      auto* blob = new TBlob(false);
      blob->Write(0, static_cast<std::int64_t>(text.size()), text.data());
      Put<void*>(slot, blob->Handle());
      break;
    }
    case Kind::Variant: {
      auto* holder = new TVariantObject();
      try {
        holder->Value = DecodeSqlVariant(raw);
      } catch (...) {
        holder->Release();
        throw;
      }
      Put<void*>(slot, holder->Handle());
      break;
    }
    case Kind::Fallback:
      Fallback(s, raw);
      return;  // the store wrote the null mark
  }
  record_[s.nullOffset] = std::byte{0};
}

}  // namespace vorn
