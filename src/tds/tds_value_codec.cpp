#include "tds/tds_value_codec.h"
#include "foundation/base/civil_date.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "foundation/base/exception.h"
#include "foundation/encoding/code_page.h"
#include "platform/date_time.h"
#include "tds/request_context.h"
#include "tds/wire/byte_source.h"
#include "tds/wire/protocol_error.h"
#include "tds/wire/tokens.h"

namespace vorn {

namespace {

using Bytes = std::vector<std::uint8_t>;

const std::int64_t kDay0001 = DaysFromCivil(1, 1, 1);
const std::int64_t kDay1900 = DaysFromCivil(1900, 1, 1);

// A moment as calendar day and 100 ns units since midnight.
struct Moment {
  std::int64_t days = 0;  // since 1970-01-01
  std::int64_t ticks = 0;  // 100 ns
  int offsetMinutes = 0;
};

Moment MomentOf(const Variant& v) {
  Moment m;
  if (auto* ts = v.TryGet<TSQLTimeStamp>()) {
    m.days = DaysFromCivil(ts->Year, ts->Month, ts->Day);
    m.ticks = ((ts->Hour * 60LL + ts->Minute) * 60 + ts->Second) * 10'000'000LL +
              static_cast<std::int64_t>(ts->Fractions) * 10'000;
    return m;
  }
  if (auto* to = v.TryGet<TSQLTimeStampOffset>()) {
    m.days = DaysFromCivil(to->Year, to->Month, to->Day);
    m.ticks = ((to->Hour * 60LL + to->Minute) * 60 + to->Second) * 10'000'000LL + to->Fractions;
    m.offsetMinutes = to->TimeZoneHour * 60 +
                      (to->TimeZoneHour < 0 ? -std::abs(to->TimeZoneMinute) : to->TimeZoneMinute);
    return m;
  }
  TDateParts p = DecodeDateTime(v.AsDateTime());
  m.days = DaysFromCivil(p.Year, static_cast<unsigned>(p.Month), static_cast<unsigned>(p.Day));
  m.ticks = ((p.Hour * 60LL + p.Minute) * 60 + p.Second) * 10'000'000LL + p.MilliSecond * 10'000LL;
  return m;
}

void PutLE(Bytes& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::uint64_t GetLE(const Bytes& in, std::size_t at, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | in[at + static_cast<std::size_t>(i)];
  return v;
}

int TimeBytes(int scale) { return scale <= 2 ? 3 : scale <= 4 ? 4 : 5; }

std::int64_t Pow10(int n) {
  std::int64_t v = 1;
  while (n-- > 0) v *= 10;
  return v;
}

void PutTime(Bytes& out, std::int64_t ticks, int scale) {
  std::int64_t units = ticks / Pow10(7 - scale);
  PutLE(out, static_cast<std::uint64_t>(units), TimeBytes(scale));
}

void PutDate(Bytes& out, std::int64_t days1970) {
  std::int64_t d = days1970 - kDay0001;
  if (d < 0 || d > 3652058) throw EConvertError("date out of range");
  PutLE(out, static_cast<std::uint64_t>(d), 3);
}

Bytes EncodeDecimal(const TBcd& bcd, std::uint8_t& scale) {
  unsigned __int128 mag = 0;
  for (int i = 0; i < bcd.Precision; ++i) {
    std::uint8_t byte = bcd.Fraction[static_cast<std::size_t>(i / 2)];
    int digit = (i % 2 == 0) ? byte >> 4 : byte & 0x0F;
    mag = mag * 10 + static_cast<unsigned>(digit);
  }
  scale = static_cast<std::uint8_t>(bcd.Scale());
  if (bcd.Precision > 38 || scale > 38) throw EConvertError("decimal value needs more than 38 digits");
  Bytes out;
  out.push_back(bcd.IsNegative() && mag != 0 ? 0 : 1);
  for (int i = 0; i < 16; ++i) out.push_back(static_cast<std::uint8_t>(mag >> (8 * i)));
  return out;
}

Bytes GuidBytes(const std::string& text) {
  std::string hex;
  for (char c : text)
    if (std::isxdigit(static_cast<unsigned char>(c))) hex += c;
    else if (c != '{' && c != '}' && c != '-') throw EConvertError("invalid GUID: " + text);
  if (hex.size() != 32) throw EConvertError("invalid GUID: " + text);
  std::uint8_t b[16];
  for (int i = 0; i < 16; ++i)
    b[i] = static_cast<std::uint8_t>(std::stoi(hex.substr(static_cast<std::size_t>(i) * 2, 2), nullptr, 16));
  // The first three groups are little-endian on the wire.
  return {b[3], b[2], b[1], b[0], b[5], b[4], b[7], b[6],
          b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]};
}

std::string GuidText(const Bytes& v) {
  char text[40];
  std::snprintf(text, sizeof text,
                "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", v[3], v[2],
                v[1], v[0], v[5], v[4], v[7], v[6], v[8], v[9], v[10], v[11], v[12], v[13], v[14],
                v[15]);
  return text;
}

Bytes IntBytes(const Variant& v, int width) {
  std::int64_t x = v.AsInt64();
  bool ok = width == 1 ? (x >= 0 && x <= 255)
          : width == 2 ? (x >= INT16_MIN && x <= INT16_MAX)
          : width == 4 ? (x >= INT32_MIN && x <= INT32_MAX)
                       : true;
  if (!ok) throw EConvertError("integer parameter out of range");
  Bytes out;
  PutLE(out, static_cast<std::uint64_t>(x), width);
  return out;
}

// DATETIME: days since 1900-01-01, then 1/300 s since midnight.
Bytes DateTimeBytes(const Variant& v) {
  Moment m = MomentOf(v);
  std::int64_t days = m.days - kDay1900;
  // 1/300 s, rounded; a value that rounds up to midnight moves to the next day.
  std::int64_t ticks = (m.ticks * 3 + 50'000) / 100'000;
  if (ticks >= 25'920'000) {
    ticks -= 25'920'000;
    ++days;
  }
  if (days < -53690 || days > 2958463) throw EConvertError("datetime out of range");
  Bytes out;
  PutLE(out, static_cast<std::uint64_t>(days), 4);
  PutLE(out, static_cast<std::uint64_t>(ticks), 4);
  return out;
}

// TIMEN / DATETIME2N / DATETIMEOFFSETN value bytes at `scale`.
Bytes TimeStampBytes(std::uint8_t type, const Variant& v, int scale) {
  // MS-TDS 2.2.5.5.1.8: DATETIMEOFFSET is date and time in UTC, then the
  // offset. The offset form already holds universal time; values without an
  // offset are taken as UTC.
  const Moment m = MomentOf(v);
  Bytes out;
  PutTime(out, m.ticks, scale);
  if (type != tds::kTypeTimeN) PutDate(out, m.days);
  if (type == tds::kTypeDateTimeOffsetN)
    PutLE(out, static_cast<std::uint64_t>(static_cast<std::int16_t>(m.offsetMinutes)), 2);
  return out;
}

constexpr std::size_t kMaxVariantData = 8000;

// A sql_variant value (MS-TDS 2.2.5.5.4): base type, property bytes,
// properties, data. The base type follows the Variant's kind: every integer
// width and signedness to the smallest server integer that holds all its
// values, text to varchar when ASCII (no code page can change it) and to
// nvarchar otherwise, time stamps at scale 7.
Bytes VariantBytes(const Variant& v, const std::array<std::uint8_t, 5>& collation) {
  Bytes out;
  auto header = [&](std::uint8_t base, std::initializer_list<std::uint8_t> props) {
    out.push_back(base);
    out.push_back(static_cast<std::uint8_t>(props.size()));
    out.insert(out.end(), props.begin(), props.end());
  };
  auto integer = [&](std::int64_t x, std::uint8_t base, int width) {
    header(base, {});
    PutLE(out, static_cast<std::uint64_t>(x), width);
  };
  auto sized = [&](std::uint8_t base, const Bytes& data, bool withCollation, std::size_t unit) {
    if (data.size() > kMaxVariantData)
      throw EConvertError("a sql_variant value holds at most 8000 bytes");
    const auto maxLength = static_cast<std::uint16_t>(std::max(data.size(), unit));
    out.push_back(base);
    out.push_back(withCollation ? 7 : 2);
    if (withCollation) out.insert(out.end(), collation.begin(), collation.end());
    PutLE(out, maxLength, 2);
    out.insert(out.end(), data.begin(), data.end());
  };
  if (auto* b = v.TryGet<bool>()) {
    header(0x32, {});  // BIT
    out.push_back(*b ? 1 : 0);
  } else if (auto* u8 = v.TryGet<std::uint8_t>()) {
    integer(*u8, 0x30, 1);  // INT1 (tinyint is unsigned)
  } else if (v.TryGet<std::int8_t>() || v.TryGet<std::int16_t>()) {
    integer(v.AsInt64(), 0x34, 2);  // INT2
  } else if (v.TryGet<std::uint16_t>() || v.TryGet<std::int32_t>()) {
    integer(v.AsInt64(), 0x38, 4);  // INT4
  } else if (v.TryGet<std::uint32_t>() || v.TryGet<std::int64_t>()) {
    integer(v.AsInt64(), 0x7F, 8);  // INT8
  } else if (auto* u64 = v.TryGet<std::uint64_t>()) {
    if (*u64 <= static_cast<std::uint64_t>(INT64_MAX)) {
      integer(static_cast<std::int64_t>(*u64), 0x7F, 8);
    } else {
      // Beyond bigint: numeric(20, 0), never a wrapped value.
      header(tds::kTypeNumericN, {20, 0});
      out.push_back(1);
      PutLE(out, *u64, 8);
      PutLE(out, 0, 4);
    }
  } else if (auto* f = v.TryGet<float>()) {
    header(0x3B, {});  // FLT4
    std::uint32_t bits;
    std::memcpy(&bits, f, 4);
    PutLE(out, bits, 4);
  } else if (auto* d = v.TryGet<double>()) {
    header(0x3E, {});  // FLT8
    std::uint64_t bits;
    std::memcpy(&bits, d, 8);
    PutLE(out, bits, 8);
  } else if (auto* c = v.TryGet<Currency>()) {
    header(0x3C, {});  // MONEY: high half first
    auto scaled = static_cast<std::uint64_t>(c->scaled);
    PutLE(out, scaled >> 32, 4);
    PutLE(out, scaled & 0xFFFFFFFFu, 4);
  } else if (auto* bcd = v.TryGet<TBcd>()) {
    std::uint8_t scale = 0;
    Bytes value = EncodeDecimal(*bcd, scale);
    unsigned __int128 mag = 0;
    for (std::size_t i = 16; i >= 1; --i) mag = (mag << 8) | value[i];
    int digits = 0;
    for (unsigned __int128 m = mag; m != 0; m /= 10) ++digits;
    // The precision of the digits the value has; the magnitude's width follows it.
    const auto precision = static_cast<std::uint8_t>(std::max({digits, static_cast<int>(scale), 1}));
    const std::size_t width = precision <= 9 ? 4 : precision <= 19 ? 8 : precision <= 28 ? 12 : 16;
    header(tds::kTypeNumericN, {precision, scale});
    out.insert(out.end(), value.begin(), value.begin() + static_cast<std::ptrdiff_t>(1 + width));
  } else if (v.TryGet<TVarDate>()) {
    header(0x3D, {});  // DATETIME
    Bytes data = DateTimeBytes(v);
    out.insert(out.end(), data.begin(), data.end());
  } else if (v.TryGet<TSQLTimeStamp>() || v.TryGet<TSQLTimeStampOffset>()) {
    const std::uint8_t type =
        v.TryGet<TSQLTimeStamp>() ? tds::kTypeDateTime2N : tds::kTypeDateTimeOffsetN;
    header(type, {7});
    Bytes data = TimeStampBytes(type, v, 7);
    out.insert(out.end(), data.begin(), data.end());
  } else if (auto* bytes = v.TryGet<TBytes>()) {
    sized(tds::kTypeBigVarBinary, *bytes, false, 1);
  } else if (auto* text = v.TryGet<std::string>(); text && std::all_of(text->begin(), text->end(), [](char ch) {
               return static_cast<unsigned char>(ch) < 0x80;
             })) {
    sized(tds::kTypeBigVarChar, Bytes(text->begin(), text->end()), true, 1);
  } else if (v.IsStr()) {
    Bytes data;
    tds::AppendUtf16Le(data, v.AsString());
    sized(tds::kTypeNVarChar, data, true, 2);
  } else {
    throw EConvertError("Cannot convert type " + VarTypeName(v.VarType()) + " to sql_variant");
  }
  return out;
}

}  // namespace

tds::RpcParam EncodeParamValue(const TTDSParamRef& ref, const std::array<std::uint8_t, 5>& collation) {
  tds::RpcParam p;
  p.status = static_cast<std::uint8_t>((ref.output ? tds::kRpcByRefValue : 0) |
                                       (ref.useDefault ? tds::kRpcDefaultValue : 0));
  p.type = ref.tdsType;
  p.collation = collation;
  p.precision = ref.precision;
  p.scale = ref.scale;
  const bool null = !ref.inputSent || ref.useDefault || ref.value.IsClear();
  const Variant& v = ref.value;
  Bytes out;
  switch (ref.tdsType) {
    case tds::kTypeIntN: {
      int width = ref.size == 1 || ref.size == 2 || ref.size == 8 ? ref.size : 4;
      p.maxLength = static_cast<std::uint32_t>(width);
      if (!null) p.value = IntBytes(v, width);
      break;
    }
    case tds::kTypeBitN:
      p.maxLength = 1;
      if (!null) p.value = Bytes{static_cast<std::uint8_t>(v.AsBoolean() ? 1 : 0)};
      break;
    case tds::kTypeFltN:
      p.maxLength = ref.size == 4 ? 4 : 8;
      if (!null) {
        if (p.maxLength == 4) {
          float f = v.AsSingle();
          std::uint32_t bits;
          std::memcpy(&bits, &f, 4);
          PutLE(out, bits, 4);
        } else {
          double d = v.AsDouble();
          std::uint64_t bits;
          std::memcpy(&bits, &d, 8);
          PutLE(out, bits, 8);
        }
        p.value = out;
      }
      break;
    case tds::kTypeMoneyN:
      p.maxLength = 8;
      if (!null) {
        auto scaled = static_cast<std::uint64_t>(v.AsCurrency().scaled);
        PutLE(out, scaled >> 32, 4);  // MS-TDS 2.2.5.5.1.4: high half first
        PutLE(out, scaled & 0xFFFFFFFFu, 4);
        p.value = out;
      }
      break;
    case tds::kTypeDateTimN:
      p.maxLength = 8;
      if (!null) p.value = DateTimeBytes(v);
      break;
    case tds::kTypeDecimalN:
    case tds::kTypeNumericN:
      p.maxLength = 17;
      p.precision = 38;
      if (!null) {
        TBcd bcd = v.AsBcd();
        std::uint8_t scale = 0;
        p.value = EncodeDecimal(bcd, scale);
        p.scale = scale;
      }
      break;
    case tds::kTypeDateN:
      if (!null) {
        PutDate(out, MomentOf(v).days);
        p.value = out;
      }
      break;
    case tds::kTypeTimeN:
    case tds::kTypeDateTime2N:
    case tds::kTypeDateTimeOffsetN:
      if (p.scale > 7) p.scale = 7;
      if (!null) p.value = TimeStampBytes(ref.tdsType, v, p.scale);
      break;
    case tds::kTypeSsVariant:
      p.maxLength = 8009;  // MS-TDS 2.2.5.5.4: 8000 data bytes and the header
      if (!null) p.value = VariantBytes(v, collation);
      break;
    case tds::kTypeGuid:
      p.maxLength = 16;
      if (!null) p.value = v.TryGet<TBytes>() ? v.AsBytes() : GuidBytes(v.AsString());
      break;
    case tds::kTypeBigVarChar:
    case tds::kTypeText:
      p.maxLength = ref.tdsType == tds::kTypeText ? 0x7FFFFFFF : ref.isMax ? 0xFFFF : 8000;
      if (!null) {
        std::string s = v.TryGet<TBytes>() ? std::string(v.AsBytes().begin(), v.AsBytes().end())
                                           : v.AsString();
        p.value = Bytes(s.begin(), s.end());
      }
      break;
    case tds::kTypeBigVarBinary:
    case tds::kTypeImage:
      p.maxLength = ref.tdsType == tds::kTypeImage ? 0x7FFFFFFF : ref.isMax ? 0xFFFF : 8000;
      if (!null) p.value = v.IsStr() ? [&] {
        std::string s = v.AsString();
        return Bytes(s.begin(), s.end());
      }() : v.AsBytes();
      break;
    case tds::kTypeNVarChar:
    case tds::kTypeNText:
    case tds::kTypeNull:
    default:
      if (ref.tdsType != tds::kTypeNText) p.type = tds::kTypeNVarChar;
      p.maxLength = ref.tdsType == tds::kTypeNText ? 0x7FFFFFFF : ref.isMax ? 0xFFFF : 8000;
      if (!null) {
        tds::AppendUtf16Le(out, v.AsString());
        p.value = out;
      }
      break;
  }
  return p;
}

void NormalizeParamRef(TTDSParamRef& ref) {
  if (ref.value.IsClear() || ref.isMax) return;
  switch (ref.tdsType) {
    case tds::kTypeNull:
    case tds::kTypeNVarChar:
      if (ref.value.IsStr() && tds::Utf16Length(ref.value.AsString()) > 4000) ref.isMax = true;
      break;
    case tds::kTypeBigVarChar:
      if (ref.value.IsStr() && ref.value.AsString().size() > 8000) ref.isMax = true;
      break;
    case tds::kTypeBigVarBinary:
      if (auto* b = ref.value.TryGet<TBytes>(); b && b->size() > 8000) ref.isMax = true;
      break;
    default:
      break;
  }
  if (ref.output && ref.size > 4000 &&
      (ref.tdsType == tds::kTypeNVarChar || ref.tdsType == tds::kTypeNull))
    ref.isMax = true;
  if (ref.output && ref.size > 8000 &&
      (ref.tdsType == tds::kTypeBigVarChar || ref.tdsType == tds::kTypeBigVarBinary))
    ref.isMax = true;
}

namespace {

// 8-bit text in the code page of its collation (the value's TYPE_INFO),
// as UTF-8; 1252 without a collation (the legacy types).
std::string NarrowText(const tds::TypeInfo& type, const Bytes& v) {
  const std::string_view bytes(reinterpret_cast<const char*>(v.data()), v.size());
  if (std::all_of(v.begin(), v.end(), [](std::uint8_t c) { return c < 0x80; }))
    return std::string(bytes);  // ASCII is the same in every code page
  const int codePage = type.collation ? tds::CollationCodePage(*type.collation) : 1252;
  // Malformed UTF-8 becomes U+FFFD, as in every other page's conversion.
  if (codePage == kCodePageUtf8) return Utf16ToUtf8(Utf8ToUtf16(bytes));
  return Utf16ToUtf8(CodePageConverter::For(codePage).ToUtf16(bytes));
}

}  // namespace

Variant DecodeVariantValue(const std::vector<std::uint8_t>& v) {
  const tds::SqlVariantParts parts = tds::SplitSqlVariant(v);
  return DecodeReturnedValue(parts.base, Bytes(parts.body.begin(), parts.body.end()));
}

Variant DecodeReturnedValue(const tds::TypeInfo& type,
                            const std::optional<std::vector<std::uint8_t>>& raw) {
  if (!raw) return Variant::Null();
  const Bytes& v = *raw;
  auto need = [&](std::size_t n) {
    if (v.size() != n) throw tds::TdsProtocolError("returned value of the wrong length");
  };
  const std::int64_t lastDay = DaysFromCivil(9999, 12, 31);
  auto checkDay = [&](std::int64_t days1970) {
    if (days1970 < kDay0001 || days1970 > lastDay) throw tds::TdsProtocolError("date out of range");
  };
  auto dateTimeOf = [&](std::int64_t days1970, std::int64_t ticks) {
    checkDay(days1970);
    TDateParts parts;
    const CivilDate c = CivilFromDays(days1970);
    parts.Year = static_cast<int>(c.year);
    parts.Month = static_cast<int>(c.month);
    parts.Day = static_cast<int>(c.day);
    std::int64_t ms = (ticks + 5'000) / 10'000;
    if (ms >= 86'400'000) ms = 86'399'999;
    parts.Hour = static_cast<int>(ms / 3'600'000);
    parts.Minute = static_cast<int>(ms / 60'000 % 60);
    parts.Second = static_cast<int>(ms / 1'000 % 60);
    parts.MilliSecond = static_cast<int>(ms % 1'000);
    return Variant::FromDateTime(EncodeDateTime(parts));
  };
  switch (type.type) {
    case tds::kTypeInt1:
    case tds::kTypeInt2:
    case tds::kTypeInt4:
    case tds::kTypeInt8:
    case tds::kTypeIntN:
      switch (v.size()) {
        case 1: return Variant(static_cast<std::uint8_t>(v[0]));
        case 2: return Variant(static_cast<std::int16_t>(GetLE(v, 0, 2)));
        case 4: return Variant(static_cast<std::int32_t>(GetLE(v, 0, 4)));
        case 8: return Variant(static_cast<std::int64_t>(GetLE(v, 0, 8)));
        default: throw tds::TdsProtocolError("integer of the wrong length");
      }
    case tds::kTypeBit:
    case tds::kTypeBitN:
      need(1);
      return Variant(v[0] != 0);
    case tds::kTypeFlt4:
    case tds::kTypeFlt8:
    case tds::kTypeFltN:
      if (v.size() == 4) {
        auto bits = static_cast<std::uint32_t>(GetLE(v, 0, 4));
        float f;
        std::memcpy(&f, &bits, 4);
        return Variant(f);
      } else {
        need(8);
        std::uint64_t bits = GetLE(v, 0, 8);
        double d;
        std::memcpy(&d, &bits, 8);
        return Variant(d);
      }
    case tds::kTypeMoney:
    case tds::kTypeMoney4:
    case tds::kTypeMoneyN: {
      Currency c;
      if (v.size() == 4) {
        c.scaled = static_cast<std::int32_t>(GetLE(v, 0, 4));
      } else {
        need(8);
        c.scaled = static_cast<std::int64_t>((GetLE(v, 0, 4) << 32) | GetLE(v, 4, 4));
      }
      return Variant(c);
    }
    case tds::kTypeDateTim4:
    case tds::kTypeDateTime:
    case tds::kTypeDateTimN:
      if (v.size() == 4) {
        std::int64_t days = static_cast<std::int64_t>(GetLE(v, 0, 2)) + kDay1900;
        std::int64_t minutes = static_cast<std::int64_t>(GetLE(v, 2, 2));
        return dateTimeOf(days, minutes * 600'000'000LL);
      } else {
        need(8);
        std::int64_t days = static_cast<std::int32_t>(GetLE(v, 0, 4)) + kDay1900;
        std::int64_t ticks300 = static_cast<std::int64_t>(GetLE(v, 4, 4));
        return dateTimeOf(days, ticks300 * 100'000 / 3);
      }
    case tds::kTypeDecimalN:
    case tds::kTypeNumericN: {
      if (v.empty() || v.size() > 17) throw tds::TdsProtocolError("decimal of the wrong length");
      unsigned __int128 mag = 0;
      for (std::size_t i = v.size() - 1; i >= 1; --i) mag = (mag << 8) | v[i];
      std::string digits;
      do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(mag % 10)));
        mag /= 10;
      } while (mag != 0);
      int scale = type.scale;
      if (scale > 0) {
        while (static_cast<int>(digits.size()) <= scale) digits.insert(digits.begin(), '0');
        digits.insert(digits.end() - scale, '.');
      }
      if (v[0] == 0) digits.insert(digits.begin(), '-');
      return Variant(StrToBcd(digits));
    }
    case tds::kTypeDateN:
      need(3);
      return dateTimeOf(static_cast<std::int64_t>(GetLE(v, 0, 3)) + kDay0001, 0);
    case tds::kTypeTimeN:
    case tds::kTypeDateTime2N:
    case tds::kTypeDateTimeOffsetN: {
      int scale = type.scale > 7 ? 7 : type.scale;
      std::size_t tb = static_cast<std::size_t>(TimeBytes(scale));
      std::size_t expect = tb + (type.type == tds::kTypeTimeN ? 0 : 3) +
                           (type.type == tds::kTypeDateTimeOffsetN ? 2 : 0);
      need(expect);
      std::int64_t ticks = static_cast<std::int64_t>(GetLE(v, 0, static_cast<int>(tb))) * Pow10(7 - scale);
      if (ticks >= 864'000'000'000LL) throw tds::TdsProtocolError("time beyond one day");
      // time keeps every digit in the date-time's fraction of a day (as a
      // fetched time column does); a double resolves 100 ns within one day.
      if (type.type == tds::kTypeTimeN)
        return Variant::FromDateTime(static_cast<double>(ticks) / 864'000'000'000.0);
      std::int64_t days = static_cast<std::int64_t>(GetLE(v, tb, 3)) + kDay0001;
      checkDay(days);
      const CivilDate c = CivilFromDays(days);
      const auto y = static_cast<int>(c.year);
      const auto m = static_cast<int>(c.month);
      const auto d = static_cast<int>(c.day);
      std::int64_t secs = ticks / 10'000'000;
      // datetime2 comes back as the time stamp with offset at +00:00: its
      // Fractions hold 100 ns units, where TSQLTimeStamp's hold milliseconds.
      // AsSQLTimeStamp and AsDateTime still answer the same clock time.
      auto offset = type.type == tds::kTypeDateTime2N
                        ? std::int16_t{0}
                        : static_cast<std::int16_t>(GetLE(v, tb + 3, 2));
      if (offset < -14 * 60 || offset > 14 * 60)
        throw tds::TdsProtocolError("time zone offset beyond 14 hours");
      TSQLTimeStampOffset to;
      to.Year = static_cast<std::int16_t>(y);
      to.Month = static_cast<std::uint16_t>(m);
      to.Day = static_cast<std::uint16_t>(d);
      to.Hour = static_cast<std::uint16_t>(secs / 3600);
      to.Minute = static_cast<std::uint16_t>(secs / 60 % 60);
      to.Second = static_cast<std::uint16_t>(secs % 60);
      to.Fractions = static_cast<std::uint32_t>(ticks % 10'000'000);
      to.TimeZoneHour = static_cast<std::int16_t>(offset / 60);
      to.TimeZoneMinute = static_cast<std::int16_t>(offset % 60);
      return Variant(to);
    }
    case tds::kTypeGuid:
      need(16);
      return Variant(GuidText(v));
    case tds::kTypeNVarChar:
    case tds::kTypeNChar:
    case tds::kTypeNText:
    case tds::kTypeXml:
      return Variant(tds::Utf16LeToUtf8(v));
    case tds::kTypeBigVarChar:
    case tds::kTypeBigChar:
    case tds::kTypeVarChar:
    case tds::kTypeChar:
    case tds::kTypeText:
      return Variant(NarrowText(type, v));
    case tds::kTypeSsVariant:
      return DecodeVariantValue(v);
    default:
      return Variant(TBytes(v.begin(), v.end()));
  }
}

}  // namespace vorn
