#include "access/typemap/data_converters.h"

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <cmath>
#include <limits>

#include "access/typemap/type_infos.h"
#include "foundation/base/trim.h"
#include "foundation/encoding/code_page.h"
#include "foundation/encoding/guid.h"
#include "foundation/numeric/bcd.h"
#include "foundation/numeric/timestamp_offset.h"
#include "platform/date_time.h"
#include "platform/number_text.h"

namespace vorn {

namespace {

using Int128 = __int128;
using S = TConvertStatus;

S Worse(S a, S b) { return static_cast<int>(a) >= static_cast<int>(b) ? a : b; }

bool IsNarrowText(TDataType t) {
  return t == dtString || t == dtExtString || t == dtFixedChar || t == dtMemo;
}
bool IsWideText(TDataType t) {
  return t == dtWideString || t == dtExtWideString || t == dtFixedWideChar || t == dtWideMemo ||
         t == dtXML;
}
bool IsText(TDataType t) { return IsNarrowText(t) || IsWideText(t); }
// Large text: no length limit.
bool IsLargeText(TDataType t) { return t == dtMemo || t == dtWideMemo || t == dtXML; }
bool IsBytes(TDataType t) { return t >= dtBytes && t <= dtBlob; }
bool IsInteger(TDataType t) { return t >= dtInt8 && t <= dtUInt64; }
bool IsReal(TDataType t) { return t == dtSingle || t == dtFloat || t == dtExtended; }
bool IsDecimal(TDataType t) { return t == dtCurrency || t == dtBCD || t == dtFMTBCD; }
bool IsNumber(TDataType t) { return IsInteger(t) || IsReal(t) || IsDecimal(t) || t == dtBoolean; }
bool IsDateTime(TDataType t) { return t >= dtDate && t <= dtSQLTimeStampOffset; }

std::string Int128ToStr(Int128 v) {
  if (v == 0) return "0";
  bool negative = v < 0;
  std::string digits;
  while (v != 0) {
    int d = static_cast<int>(v % 10);
    digits.push_back(static_cast<char>('0' + (d < 0 ? -d : d)));
    v /= 10;
  }
  if (negative) digits.push_back('-');
  std::reverse(digits.begin(), digits.end());
  return digits;
}

// Code points of UTF-8 text, and the prefix of the first n of them.
int Utf8Length(std::string_view s) {
  int n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}
std::string Utf8Prefix(std::string_view s, int count) {
  std::size_t i = 0;
  int seen = 0;
  for (; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (seen == count) break;
      ++seen;
    }
  }
  return std::string(s.substr(0, i));
}

void IntegerRange(TDataType t, Int128& lo, Int128& hi) {
  switch (t) {
    case dtInt8: lo = INT8_MIN; hi = INT8_MAX; break;
    case dtInt16: lo = INT16_MIN; hi = INT16_MAX; break;
    case dtInt32: lo = INT32_MIN; hi = INT32_MAX; break;
    case dtUInt8: lo = 0; hi = UINT8_MAX; break;
    case dtUInt16: lo = 0; hi = UINT16_MAX; break;
    case dtUInt32: lo = 0; hi = UINT32_MAX; break;
    case dtUInt64: lo = 0; hi = UINT64_MAX; break;
    default: lo = INT64_MIN; hi = INT64_MAX; break;
  }
}

Variant MakeInteger(TDataType t, Int128 v) {
  switch (t) {
    case dtInt8: return Variant(static_cast<std::int8_t>(v));
    case dtInt16: return Variant(static_cast<std::int16_t>(v));
    case dtInt32: return Variant(static_cast<std::int32_t>(v));
    case dtUInt8: return Variant(static_cast<std::uint8_t>(v));
    case dtUInt16: return Variant(static_cast<std::uint16_t>(v));
    case dtUInt32: return Variant(static_cast<std::uint32_t>(v));
    case dtUInt64: return Variant(static_cast<std::uint64_t>(v));
    default: return Variant(static_cast<std::int64_t>(v));
  }
}

// A number read from its stored form: exact integer, real, or exact decimal.
struct Number {
  enum Kind { kInt, kReal, kDec } kind = kInt;
  Int128 i = 0;
  double r = 0;
  TBcd d{};
};

Int128 VariantInt(const Variant& v) {
  return std::visit(
      [](const auto& x) -> Int128 {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_integral_v<T>) return static_cast<Int128>(x);
        else return 0;
      },
      v.Value());
}

TBcd CurrencyToBcd(Currency c) { return StrToBcd(CurrToStr(c)); }

Number ReadNumber(const Variant& v, TDataType t) {
  Number n;
  if (t == dtBoolean) {
    n.i = v.AsBoolean() ? 1 : 0;
  } else if (IsInteger(t)) {
    n.i = VariantInt(v);
  } else if (IsReal(t)) {
    n.kind = Number::kReal;
    n.r = v.AsDouble();
  } else if (t == dtFMTBCD) {
    n.kind = Number::kDec;
    n.d = v.AsBcd();
  } else {
    n.kind = Number::kDec;
    n.d = CurrencyToBcd(v.AsCurrency());
  }
  return n;
}

std::string NumberText(const Number& n, TDataType t) {
  switch (n.kind) {
    case Number::kInt: return Int128ToStr(n.i);
    case Number::kReal: return FloatToStr(n.r, t == dtSingle ? 7 : 15);
    default: return BcdToStr(n.d);
  }
}

// 8-bit text of any text, bytes or GUID source.
std::string SourceText(const TConvertInfo& info) {
  const Variant& v = info.Source;
  if (auto* s = v.TryGet<std::string>()) return *s;
  if (auto* w = v.TryGet<std::u16string>()) return Utf16ToUtf8(*w);
  if (auto* b = v.TryGet<TBytes>()) return std::string(b->begin(), b->end());
  return v.AsString();
}

// Reads integer text; a real within the 64-bit range truncates with status 4.
S TextToInteger(std::string_view text, Int128& out) {
  text = Trim(text);
  if (auto i = TryStrToInt64(text)) { out = *i; return S::csSuccess; }
  if (auto u = TryStrToUInt64(text)) { out = *u; return S::csSuccess; }
  if (auto r = TryStrToFloat(text)) {
    if (!(*r >= -9223372036854775808.0 && *r < 9223372036854775808.0)) {
      out = 0;
      return S::csValueOutOfRange;
    }
    double t = std::trunc(*r);
    out = static_cast<Int128>(static_cast<std::int64_t>(t));
    return t != *r ? S::csFractionTruncated : S::csSuccess;
  }
  out = 0;
  return S::csInvalidInteger;
}

TBcd Int128ToBcd(Int128 v) { return StrToBcd(Int128ToStr(v)); }

// The decimal with at most `places` decimals, cut (not rounded).
TBcd TruncateBcd(const TBcd& value, int places) {
  std::string text = BcdToStr(value);
  auto dot = text.find('.');
  if (dot == std::string::npos) return value;
  std::size_t keep = places <= 0 ? dot : dot + 1 + static_cast<std::size_t>(places);
  if (keep < text.size()) text.resize(keep);
  return StrToBcd(text);
}

// --- destinations ---------------------------------------------------------

S ToInteger(TConvertInfo& info) {
  Int128 v = 0;
  S status = S::csSuccess;
  TDataType src = info.SourceType;
  if (IsNumber(src)) {
    Number n = ReadNumber(info.Source, src);
    if (n.kind == Number::kInt) {
      v = n.i;
    } else if (n.kind == Number::kReal) {
      if (!(n.r >= -9223372036854775808.0 && n.r < 9223372036854775808.0)) {
        info.Dest = MakeInteger(info.DestType, 0);
        return S::csValueOutOfRange;
      }
      double t = std::trunc(n.r);
      v = static_cast<std::int64_t>(t);
      if (t != n.r) status = S::csFractionTruncated;
    } else {
      // Exact decimals never pass through a double.
      TBcd whole = TruncateBcd(n.d, 0);
      if (BcdIntegerDigits(whole) > 20) {
        info.Dest = MakeInteger(info.DestType, 0);
        return S::csValueOutOfRange;
      }
      std::string text = BcdToStr(whole);
      bool negative = !text.empty() && text[0] == '-';
      for (char c : text) {
        if (c >= '0' && c <= '9') v = v * 10 + (c - '0');
      }
      if (negative) v = -v;
      if (BcdUsedDecimalPlaces(n.d) > 0) status = S::csFractionTruncated;
    }
  } else if (IsText(src) || IsBytes(src) || src == dtGuid) {
    status = TextToInteger(SourceText(info), v);
    if (status == S::csInvalidInteger || status == S::csValueOutOfRange) {
      info.Dest = MakeInteger(info.DestType, 0);
      return status;
    }
  } else {
    return S::csCannotConvert;
  }
  Int128 lo, hi;
  IntegerRange(info.DestType, lo, hi);
  if (v < lo || v > hi) {
    v = v < lo ? lo : hi;
    status = Worse(status, S::csValueOutOfRange);
  }
  info.Dest = MakeInteger(info.DestType, v);
  return status;
}

S ToReal(TConvertInfo& info) {
  double d = 0;
  S status = S::csSuccess;
  TDataType src = info.SourceType;
  if (IsNumber(src)) {
    Number n = ReadNumber(info.Source, src);
    d = n.kind == Number::kInt ? static_cast<double>(n.i)
        : n.kind == Number::kReal ? n.r
                                  : BcdToDouble(n.d);
  } else if (IsText(src) || IsBytes(src) || src == dtGuid) {
    auto r = TryStrToFloat(Trim(SourceText(info)));
    if (!r) status = S::csInvalidNumeric;
    d = r.value_or(0);
  } else {
    return S::csCannotConvert;
  }
  if (info.DestType == dtSingle) {
    // A double beyond the single range has no single value: report and clamp.
    if (std::isfinite(d) && std::fabs(d) > FLT_MAX) {
      d = d < 0 ? -FLT_MAX : FLT_MAX;
      status = Worse(status, S::csValueOutOfRange);
    }
    info.Dest = Variant(static_cast<float>(d));
  } else {
    info.Dest = Variant(d);
  }
  return status;
}

S ToDecimal(TConvertInfo& info) {
  TBcd b{};
  S status = S::csSuccess;
  TDataType src = info.SourceType;
  TDataType dst = info.DestType;
  auto fail = [&](S s) {
    if (dst == dtFMTBCD) info.Dest = Variant(Int64ToBcd(0));
    else info.Dest = Variant(Currency{});
    return s;
  };
  if (IsNumber(src)) {
    Number n = ReadNumber(info.Source, src);
    if (n.kind == Number::kInt) {
      b = Int128ToBcd(n.i);
    } else if (n.kind == Number::kReal) {
      if (!TryStrToBcd(FloatToStr(n.r, src == dtSingle ? 7 : 15), b)) {
        return fail(S::csValueOutOfRange);
      }
    } else {
      b = n.d;
    }
  } else if (IsText(src) || IsBytes(src) || src == dtGuid) {
    if (!TryStrToBcd(Trim(SourceText(info)), b)) {
      return fail(dst == dtCurrency ? S::csInvalidNumeric : S::csValueOutOfRange);
    }
  } else {
    return S::csCannotConvert;
  }

  int places;
  if (dst == dtCurrency) places = 4;
  else if (dst == dtBCD) places = info.DestScale < 0 ? 4 : std::min(info.DestScale, 4);
  else places = info.DestScale < 0 ? b.Scale() : std::min(info.DestScale, 63);
  if (BcdUsedDecimalPlaces(b) > places) {
    status = S::csInvalidScale;
    b = TruncateBcd(b, places);
  }

  if (dst == dtFMTBCD) {
    int precision = info.DestLength > 0 ? std::min(info.DestLength, 64) : 64;
    places = std::min(places, precision);
    if (BcdIntegerDigits(b) > precision - places) return fail(S::csValueOutOfRange);
    if (info.DestLength > 0 && info.DestScale >= 0) b = NormalizeBcd(b, precision, places);
    info.Dest = Variant(b);
    return status;
  }
  int integerDigits = 15;  // the currency range
  if (dst == dtBCD && info.DestLength > 0) integerDigits = std::min(15, info.DestLength - places);
  auto c = TryStrToCurr(BcdToStr(b));
  if (BcdIntegerDigits(b) > integerDigits || !c) return fail(S::csValueOutOfRange);
  info.Dest = Variant(*c);
  return status;
}

S ToBoolean(TConvertInfo& info) {
  TDataType src = info.SourceType;
  if (IsNumber(src)) {
    Number n = ReadNumber(info.Source, src);
    bool v = n.kind == Number::kInt ? n.i != 0 : n.kind == Number::kReal ? n.r != 0 : !BcdIsZero(n.d);
    info.Dest = Variant(v);
    return S::csSuccess;
  }
  if (IsText(src) || IsBytes(src) || src == dtGuid) {
    auto v = TryStrToBool(Trim(SourceText(info)));
    info.Dest = Variant(v.value_or(false));
    return v ? S::csSuccess : S::csInvalidBoolean;
  }
  return S::csCannotConvert;
}

// --- dates and times --------------------------------------------------------

bool EndsWithNoCase(std::string_view s, std::string_view tail) {
  if (s.size() < tail.size()) return false;
  for (std::size_t i = 0; i < tail.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(s[s.size() - tail.size() + i])) !=
        std::toupper(static_cast<unsigned char>(tail[i])))
      return false;
  }
  return true;
}

std::string OffsetText(const TSQLTimeStampOffset& v) {
  int minutes = TimeStampOffsetMinutes(v);
  char sign = minutes < 0 ? '-' : '+';
  minutes = std::abs(minutes);
  std::string hour = std::to_string(minutes / 60);
  if (hour.size() < 2) hour = "0" + hour;
  std::string minute = std::to_string(minutes % 60);
  if (minute.size() < 2) minute = "0" + minute;
  return std::string(1, sign) + hour + ":" + minute;
}

TSQLTimeStampOffset LocalStamp(TDateTime value) {
  TDateParts p = DecodeDateTime(value);
  TSQLTimeStampOffset s;
  s.Year = static_cast<std::int16_t>(p.Year);
  s.Month = static_cast<std::uint16_t>(p.Month);
  s.Day = static_cast<std::uint16_t>(p.Day);
  s.Hour = static_cast<std::uint16_t>(p.Hour);
  s.Minute = static_cast<std::uint16_t>(p.Minute);
  s.Second = static_cast<std::uint16_t>(p.Second);
  s.Fractions = static_cast<std::uint32_t>(p.MilliSecond) * 10000u;
  return s;
}

// A validated date-time value of any of 21..25: the local clock time and, for
// 25, the offset.
struct Moment {
  TDateTime value = 0;
  bool hasOffset = false;
  TSQLTimeStampOffset stamp{};  // for 25: the original value
};

S ReadMoment(const Variant& v, TDataType t, Moment& m) {
  switch (t) {
    case dtDate:
    case dtDateTime: {
      m.value = v.AsDateTime();
      // Day numbers before 0001-01-01 have no calendar date.
      if (!(m.value >= kMinDateTime && m.value <= kMaxDateTime + 1)) {
        m.value = 0;
        return S::csInvalidDateTime;
      }
      if (t == dtDate) m.value = std::floor(m.value);
      return S::csSuccess;
    }
    case dtTime: {
      m.value = v.AsDateTime();
      if (!(m.value >= 0 && m.value < 1)) {
        m.value = 0;
        return S::csInvalidDateTime;
      }
      return S::csSuccess;
    }
    case dtSQLTimeStamp: {
      const TSQLTimeStamp* ts = v.TryGet<TSQLTimeStamp>();
      TSQLTimeStamp s = ts ? *ts : v.AsSQLTimeStamp();
      if (IsNullSQLTimeStamp(s)) { m.value = 0; return S::csSuccess; }
      if (!IsValidSQLTimeStamp(s)) { m.value = 0; return S::csInvalidSQLTimeStamp; }
      m.value = SQLTimeStampToDateTime(s);
      return S::csSuccess;
    }
    case dtSQLTimeStampOffset: {
      const TSQLTimeStampOffset* ts = v.TryGet<TSQLTimeStampOffset>();
      TSQLTimeStampOffset s = ts ? *ts : v.AsSQLTimeStampOffset();
      if (IsNullTimeStampOffset(s)) { m.value = 0; return S::csSuccess; }
      if (!IsValidTimeStampOffset(s)) { m.value = 0; return S::csInvalidSQLTimeStamp; }
      m.value = TimeStampOffsetToDateTime(s);
      m.hasOffset = true;
      m.stamp = s;
      return S::csSuccess;
    }
    default:
      return S::csCannotConvert;
  }
}

std::string MomentText(const Moment& m, TDataType t, std::string_view format) {
  std::string text;
  if (!format.empty()) {
    TSQLTimeStampOffset local = m.hasOffset ? ToLocalFields(m.stamp) : LocalStamp(m.value);
    if (m.hasOffset) local.TimeZoneHour = local.TimeZoneMinute = 0;
    text = FormatTimeStampOffset(format, FromLocalFields(local));
  } else if (t == dtDate) {
    text = DateTimeToISOStr(std::floor(m.value));
  } else if (t == dtTime) {
    text = DateTimeToISOStr(m.value - std::floor(m.value));
    if (m.value - std::floor(m.value) == 0) text = "00:00:00";
  } else {
    text = DateTimeToISOStr(m.value);
  }
  if (m.hasOffset) text += " " + OffsetText(m.stamp);
  return text;
}

// Builds the destination date value; `hasTime` tells whether the source had a
// time of day.
S StoreMoment(TConvertInfo& info, const Moment& m) {
  TDataType dst = info.DestType;
  S status = S::csSuccess;
  switch (dst) {
    case dtDate: {
      double day = std::floor(m.value);
      if (m.value != day) status = S::csDataTruncated;
      info.Dest = Variant::FromDateTime(day);
      break;
    }
    case dtTime:
      info.Dest = Variant::FromDateTime(m.value - std::floor(m.value));
      break;
    case dtDateTime:
      info.Dest = Variant::FromDateTime(m.value);
      break;
    case dtSQLTimeStamp:
      info.Dest = Variant(DateTimeToSQLTimeStamp(m.value));
      break;
    default:
      if (m.hasOffset) info.Dest = Variant(m.stamp);
      else info.Dest = Variant(DateTimeToTimeStampOffset(m.value, 0, 0));
      break;
  }
  return status;
}

S ToDateTime(TConvertInfo& info) {
  TDataType src = info.SourceType;
  Moment m;
  S status;
  if (IsDateTime(src)) {
    if ((src == dtDate && info.DestType == dtTime) || (src == dtTime && info.DestType == dtDate))
      return S::csCannotConvert;
    status = ReadMoment(info.Source, src, m);
  } else if (IsText(src) || IsBytes(src)) {
    std::string text(Trim(SourceText(info)));
    status = S::csSuccess;
    std::optional<TDateTime> parsed;
    if (!info.Format.empty()) {
      parsed = TDataConverters::ParseDateTime(text, info.Format);
    } else {
      TSQLTimeStampOffset off;
      if (info.DestType == dtSQLTimeStampOffset && TryStrToTimeStampOffset(text, off)) {
        m.hasOffset = true;
        m.stamp = off;
        parsed = TimeStampOffsetToDateTime(off);
      } else {
        parsed = TryISOStrToDateTime(text);
      }
    }
    if (!parsed) {
      m.value = 0;
      status = S::csInvalidDateTime;
    } else {
      m.value = *parsed;
    }
  } else {
    return S::csCannotConvert;
  }
  if (status == S::csInvalidSQLTimeStamp || status == S::csInvalidDateTime) {
    StoreMoment(info, Moment{});
    return status;
  }
  return Worse(status, StoreMoment(info, m));
}

// --- text, bytes, GUID ------------------------------------------------------

S PutText(TConvertInfo& info, std::string text, S tooLongStatus) {
  S status = S::csSuccess;
  int capacity = IsLargeText(info.DestType) ? 0 : info.DestLength;
  bool wide = IsWideText(info.DestType);
  std::u16string wideText;
  int length;
  if (wide) {
    wideText = Utf8ToUtf16(text);
    length = static_cast<int>(wideText.size());
  } else {
    length = Utf8Length(text);
  }
  if (capacity > 0 && length > capacity) {
    status = tooLongStatus;
    if (wide) wideText.resize(static_cast<std::size_t>(capacity));
    else text = Utf8Prefix(text, capacity);
    length = capacity;
  }
  info.DestLength = length;
  if (wide) info.Dest = Variant(std::move(wideText));
  else info.Dest = Variant(std::move(text));
  return status;
}

S ToText(TConvertInfo& info) {
  TDataType src = info.SourceType;
  if (IsText(src) || src == dtGuid) return PutText(info, SourceText(info), S::csStringTooLong);
  if (IsBytes(src)) {
    const TBytes* b = info.Source.TryGet<TBytes>();
    TBytes bytes = b ? *b : info.Source.AsBytes();
    if (IsWideText(info.DestType)) {
      std::u16string w(bytes.size() / 2, u'\0');
      for (std::size_t i = 0; i < w.size(); ++i)
        w[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
      return PutText(info, Utf16ToUtf8(w), S::csStringTooLong);
    }
    return PutText(info, std::string(bytes.begin(), bytes.end()), S::csStringTooLong);
  }
  if (src == dtBoolean) return PutText(info, BoolToStr(info.Source.AsBoolean()), S::csValueTooLong);
  if (IsNumber(src)) {
    std::string text = NumberText(ReadNumber(info.Source, src), src);
    int capacity = IsLargeText(info.DestType) ? 0 : info.DestLength;
    auto dot = text.find('.');
    // Only fraction digits are lost when the separator still fits.
    S tooLong = dot != std::string::npos && capacity > 0 && static_cast<int>(dot) < capacity
                    ? S::csFractionTruncated
                    : S::csValueTooLong;
    std::string cut = text;
    if (capacity > 0 && static_cast<int>(cut.size()) > capacity && tooLong == S::csFractionTruncated) {
      cut.resize(static_cast<std::size_t>(capacity));
      if (cut.back() == '.') cut.pop_back();
      S s = PutText(info, cut, tooLong);
      (void)s;
      return tooLong;
    }
    return PutText(info, text, tooLong);
  }
  if (IsDateTime(src)) {
    Moment m;
    S status = ReadMoment(info.Source, src, m);
    if (status != S::csSuccess) {
      PutText(info, "", S::csValueTooLong);
      return status;
    }
    int capacity = IsLargeText(info.DestType) ? 0 : info.DestLength;
    std::string format = TDataConverters::ShortenDateFormat(info.Format, capacity);
    std::string text = MomentText(m, src, format);
    if (format.empty() && capacity > 0 && Utf8Length(text) > capacity && src != dtDate) {
      // The default text shows milliseconds only when there are some; when they
      // do not fit they go the way a written format's "zzz" goes.
      format = TDataConverters::ShortenDateFormat(
          src == dtTime ? "hh:nn:ss.zzz" : "yyyy-mm-dd hh:nn:ss.zzz", capacity);
      if (src == dtTime || m.value - std::floor(m.value) != 0 || m.hasOffset)
        text = MomentText(m, src, format);
    }
    return PutText(info, std::move(text), S::csValueTooLong);
  }
  return S::csCannotConvert;
}

TBytes SourceBytes(const TConvertInfo& info) {
  TDataType src = info.SourceType;
  if (IsBytes(src)) {
    const TBytes* b = info.Source.TryGet<TBytes>();
    return b ? *b : info.Source.AsBytes();
  }
  if (IsWideText(src)) {
    std::u16string w = info.Source.AsWideString();
    TBytes out;
    out.reserve(w.size() * 2);
    for (char16_t c : w) {
      out.push_back(static_cast<std::uint8_t>(c & 0xFF));
      out.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    return out;
  }
  std::string text;
  if (IsNarrowText(src) || src == dtGuid) text = SourceText(info);
  else if (src == dtBoolean) text = BoolToStr(info.Source.AsBoolean());
  else if (IsNumber(src)) text = NumberText(ReadNumber(info.Source, src), src);
  else {
    Moment m;
    ReadMoment(info.Source, src, m);
    text = MomentText(m, src, info.Format);
  }
  return TBytes(text.begin(), text.end());
}

S ToBytes(TConvertInfo& info) {
  TDataType src = info.SourceType;
  S status = S::csSuccess;
  if (IsDateTime(src)) {
    Moment m;
    status = ReadMoment(info.Source, src, m);
    if (status != S::csSuccess) {
      info.Dest = Variant(TBytes{});
      return status;
    }
  } else if (!(IsText(src) || IsBytes(src) || IsNumber(src) || src == dtGuid)) {
    return S::csCannotConvert;
  }
  TBytes bytes = SourceBytes(info);
  int capacity = info.DestLength;
  std::size_t size = bytes.size();
  TDataType dst = info.DestType;
  if (dst == dtBytes || dst == dtExtBytes) {
    if (capacity > 0 && size != static_cast<std::size_t>(capacity)) {
      status = src == dtBlob ? S::csInvalidBlobValue : S::csInvalidBinaryValue;
      bytes.resize(static_cast<std::size_t>(capacity), 0);  // the shorter length, zero-filled
    }
  } else if (capacity > 0 && size > static_cast<std::size_t>(capacity)) {
    // Variable bytes and blobs report the loss instead of cutting silently.
    status = S::csBinaryTooLong;
    bytes.resize(static_cast<std::size_t>(capacity));
  }
  info.DestLength = static_cast<int>(bytes.size());
  info.Dest = Variant(std::move(bytes));
  return status;
}

S ToGuid(TConvertInfo& info) {
  TDataType src = info.SourceType;
  Guid guid;
  bool ok = false;
  if (IsBytes(src)) {
    const TBytes* b = info.Source.TryGet<TBytes>();
    if (b && b->size() == 16) {
      guid = Guid::FromBytes(*b);
      ok = true;
    }
  } else if (!IsText(src)) {
    return S::csCannotConvert;
  }
  if (!ok) {
    std::string text(Trim(SourceText(info)));
    if (text.size() >= 2) {
      if (text.front() != '{') text.insert(text.begin(), '{');
      if (text.back() != '}') text.push_back('}');
    }
    ok = TryStringToGuid(text, guid);
    if (!ok) guid = Guid{};
  }
  info.Dest = Variant(GuidToString(guid, true));
  info.DestLength = kGuidTextLength;
  return ok ? S::csSuccess : S::csInvalidGuid;
}

// The store type of a Variant's own kind; dtUnknown when it has none.
TDataType KindType(const Variant& v) {
  return std::visit(
      [](const auto& x) -> TDataType {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::string>) return dtString;
        else if constexpr (std::is_same_v<T, std::u16string>) return dtWideString;
        else if constexpr (std::is_same_v<T, bool>) return dtBoolean;
        else if constexpr (std::is_same_v<T, std::int8_t>) return dtInt8;
        else if constexpr (std::is_same_v<T, std::int16_t>) return dtInt16;
        else if constexpr (std::is_same_v<T, std::int32_t>) return dtInt32;
        else if constexpr (std::is_same_v<T, std::int64_t>) return dtInt64;
        else if constexpr (std::is_same_v<T, std::uint8_t>) return dtUInt8;
        else if constexpr (std::is_same_v<T, std::uint16_t>) return dtUInt16;
        else if constexpr (std::is_same_v<T, std::uint32_t>) return dtUInt32;
        else if constexpr (std::is_same_v<T, std::uint64_t>) return dtUInt64;
        else if constexpr (std::is_same_v<T, float>) return dtSingle;
        else if constexpr (std::is_same_v<T, double>) return dtFloat;
        else if constexpr (std::is_same_v<T, Currency>) return dtCurrency;
        else if constexpr (std::is_same_v<T, TBcd>) return dtFMTBCD;
        else if constexpr (std::is_same_v<T, TVarDate>) return dtDateTime;
        else if constexpr (std::is_same_v<T, TSQLTimeStamp>) return dtSQLTimeStamp;
        else if constexpr (std::is_same_v<T, TSQLTimeStampOffset>) return dtSQLTimeStampOffset;
        else if constexpr (std::is_same_v<T, TBytes>) return dtVarBytes;
        else return dtUnknown;
      },
      v.Value());
}

S Dispatch(TConvertInfo& info) {
  TDataType dst = info.DestType;
  if (IsInteger(dst)) return ToInteger(info);
  if (IsReal(dst)) return ToReal(info);
  if (IsDecimal(dst)) return ToDecimal(info);
  if (dst == dtBoolean) return ToBoolean(info);
  if (IsText(dst)) return ToText(info);
  if (IsDateTime(dst)) return ToDateTime(info);
  if (IsBytes(dst)) return ToBytes(info);
  if (dst == dtGuid) return ToGuid(info);
  return S::csCannotConvert;
}

// Reads `count` digits at most (at least one) into `out`.
bool ReadDigits(std::string_view text, std::size_t& pos, int count, int& out, int* digitsRead = nullptr) {
  int n = 0, value = 0;
  while (n < count && pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
    value = value * 10 + (text[pos] - '0');
    ++pos;
    ++n;
  }
  if (digitsRead) *digitsRead = n;
  out = value;
  return n > 0;
}

}  // namespace

TConvertStatus TDataConverters::Convert(TConvertInfo& info) {
  if (info.Source.IsClear()) {
    info.Dest = Variant::Null();
    info.DestLength = 0;
    return S::csSuccess;
  }
  try {
    if (info.SourceType == dtVariant) {
      TDataType kind = KindType(info.Source);
      if (kind == dtUnknown) return S::csCannotConvert;
      if (info.DestType == dtVariant) {
        info.Dest = info.Source;
        return S::csSuccess;
      }
      TConvertInfo inner = info;
      inner.SourceType = kind;
      S status = Dispatch(inner);
      if (status == S::csCannotConvert) return status;
      info.Dest = std::move(inner.Dest);
      info.DestLength = inner.DestLength;
      return status;
    }
    if (info.DestType == dtVariant) {
      info.Dest = info.Source;
      return S::csSuccess;
    }
    return Dispatch(info);
  } catch (const Exception&) {
    // A stored value of the wrong kind, or a value the numeric layer refuses.
    return S::csCannotConvert;
  }
}

std::string TDataConverters::ShortenDateFormat(std::string_view format, int length) {
  std::string f(format);
  if (length <= 0 || static_cast<int>(f.size()) <= length) return f;
  bool marker = false;
  for (std::string_view tail : {"AM/PM", "AMPM", "A/P"}) {
    if (EndsWithNoCase(f, tail)) {
      f.resize(f.size() - tail.size());
      marker = true;
      break;
    }
  }
  if (!marker) {
    while (static_cast<int>(f.size()) > length && !f.empty() && (f.back() == 'z' || f.back() == 'Z'))
      f.pop_back();
    if (!f.empty() && f.back() == '.') f.pop_back();
  }
  return std::string(Trim(f));
}

std::string TDataConverters::DateTimeToText(const Variant& value, TDataType type,
                                            std::string_view format) {
  Moment m;
  if (ReadMoment(value, type, m) != S::csSuccess) return "";
  return MomentText(m, type, format);
}

std::optional<TDateTime> TDataConverters::ParseDateTime(std::string_view text,
                                                        std::string_view format, bool* hasTime) {
  const char dateSeparator = format.find('-') != std::string_view::npos ? '-' : '.';
  TDateParts p;
  p.Year = 1899;
  p.Month = 12;
  p.Day = 30;
  bool pm = false, marker = false, lastWasHour = false, timeSeen = false;
  std::size_t pos = 0, i = 0;
  auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
  auto run = [&](char letter) {
    std::size_t n = 0;
    while (i + n < format.size() && lower(format[i + n]) == letter) ++n;
    return n;
  };
  while (i < format.size()) {
    char c = lower(format[i]);
    std::string_view rest = format.substr(i);
    if (c == 'a' && (EndsWithNoCase(rest.substr(0, std::min<std::size_t>(5, rest.size())), "am/pm") ||
                     EndsWithNoCase(rest.substr(0, std::min<std::size_t>(4, rest.size())), "ampm") ||
                     EndsWithNoCase(rest.substr(0, std::min<std::size_t>(3, rest.size())), "a/p"))) {
      std::size_t len = EndsWithNoCase(rest.substr(0, std::min<std::size_t>(5, rest.size())), "am/pm") ? 5
                        : EndsWithNoCase(rest.substr(0, std::min<std::size_t>(4, rest.size())), "ampm") ? 4
                                                                                                     : 3;
      i += len;
      if (pos >= text.size()) return std::nullopt;
      char t = lower(text[pos]);
      if (t != 'a' && t != 'p') return std::nullopt;
      pm = t == 'p';
      marker = true;
      ++pos;
      if (pos < text.size() && lower(text[pos]) == 'm') ++pos;
      continue;
    }
    if (c == '"' || c == '\'') {
      std::size_t end = format.find(format[i], i + 1);
      if (end == std::string_view::npos) end = format.size();
      std::string_view literal = format.substr(i + 1, end - i - 1);
      if (text.substr(pos, literal.size()) != literal) return std::nullopt;
      pos += literal.size();
      i = end + 1;
      continue;
    }
    int value = 0;
    std::size_t n = run(c);
    switch (c) {
      case 'y': {
        int digits = 0;
        if (!ReadDigits(text, pos, n <= 2 ? 2 : 4, value, &digits)) return std::nullopt;
        p.Year = digits <= 2 ? (value < 50 ? 2000 + value : 1900 + value) : value;
        lastWasHour = false;
        break;
      }
      case 'm':
        if (!ReadDigits(text, pos, 2, value)) return std::nullopt;
        if (lastWasHour) { p.Minute = value; timeSeen = true; }
        else p.Month = value;
        lastWasHour = false;
        break;
      case 'd':
        if (!ReadDigits(text, pos, 2, value)) return std::nullopt;
        p.Day = value;
        lastWasHour = false;
        break;
      case 'h':
        if (!ReadDigits(text, pos, 2, value)) return std::nullopt;
        p.Hour = value;
        lastWasHour = true;
        timeSeen = true;
        break;
      case 'n':
        if (!ReadDigits(text, pos, 2, value)) return std::nullopt;
        p.Minute = value;
        timeSeen = true;
        break;
      case 's':
        if (!ReadDigits(text, pos, 2, value)) return std::nullopt;
        p.Second = value;
        timeSeen = true;
        break;
      case 'z': {
        int digits = 0;
        if (!ReadDigits(text, pos, 3, value, &digits)) return std::nullopt;
        while (digits++ < 3) value *= 10;
        p.MilliSecond = value;
        // Digits beyond milliseconds are read and dropped.
        while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) ++pos;
        timeSeen = true;
        break;
      }
      default: {
        n = 1;
        char expected = format[i] == '/' ? dateSeparator : format[i];
        if (pos >= text.size() || text[pos] != expected) return std::nullopt;
        ++pos;
        if (expected == ' ') {
          while (pos < text.size() && text[pos] == ' ') ++pos;
        }
        break;
      }
    }
    i += n;
  }
  if (!Trim(text.substr(std::min(pos, text.size()))).empty()) return std::nullopt;
  if (marker) {
    if (p.Hour < 1 || p.Hour > 12) return std::nullopt;
    p.Hour = p.Hour % 12 + (pm ? 12 : 0);
  }
  if (!IsValidDate(p.Year, p.Month, p.Day) || p.Hour > 23 || p.Minute > 59 || p.Second > 59)
    return std::nullopt;
  if (hasTime) *hasTime = timeSeen;
  try {
    return EncodeDateTime(p);
  } catch (const Exception&) {
    return std::nullopt;
  }
}

}  // namespace vorn
