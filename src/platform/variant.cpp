#include "platform/variant.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <tuple>

#include "foundation/base/exception.h"
#include "foundation/encoding/code_page.h"
#include "foundation/numeric/timestamp_offset.h"
#include "platform/date_time.h"
#include "platform/number_text.h"

namespace vorn {

namespace {

template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

template <class T>
constexpr TVarType IntKind() {
  if constexpr (std::is_same_v<T, std::int8_t>) return varShortInt;
  if constexpr (std::is_same_v<T, std::uint8_t>) return varByte;
  if constexpr (std::is_same_v<T, std::int16_t>) return varSmallint;
  if constexpr (std::is_same_v<T, std::uint16_t>) return varWord;
  if constexpr (std::is_same_v<T, std::int32_t>) return varInteger;
  if constexpr (std::is_same_v<T, std::uint32_t>) return varLongWord;
  if constexpr (std::is_same_v<T, std::int64_t>) return varInt64;
  if constexpr (std::is_same_v<T, std::uint64_t>) return varUInt64;
}

template <class T>
constexpr bool kIsInt = std::is_integral_v<T> && !std::is_same_v<T, bool>;

[[noreturn]] void ThrowCannotConvert(TVarType from, TVarType to) {
  throw EConvertError("Cannot convert type " + VarTypeName(from) + " to " + VarTypeName(to));
}

[[noreturn]] void ThrowOutOfRange(TVarType from, TVarType to, const std::string& value) {
  throw EConvertError("Cannot convert type " + VarTypeName(from) + " to " + VarTypeName(to) +
                      ": " + value + " is out of range");
}

std::string Int128ToStr(__int128 v) {
  if (v == 0) return "0";
  const bool negative = v < 0;
  unsigned __int128 m = negative ? -static_cast<unsigned __int128>(v) : v;
  std::string s;
  while (m) {
    s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(m % 10)));
    m /= 10;
  }
  return negative ? "-" + s : s;
}

// Currency rounded to a whole number, half away from zero.
std::int64_t RoundCurrency(Currency c) {
  std::int64_t q = c.scaled / 10000;
  const std::int64_t r = c.scaled % 10000;
  if (r >= 5000) ++q;
  if (r <= -5000) --q;
  return q;
}

void CheckStamp(const TSQLTimeStamp& s) {
  if (!IsValidSQLTimeStamp(s)) throw EConvertError("Invalid SQL date/time values");
}

std::string FormatStamp(const TSQLTimeStamp& s) {
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02u:%02u:%02u", s.Year, s.Month, s.Day,
                        s.Hour, s.Minute, s.Second);
  if (s.Fractions != 0) {
    n += std::snprintf(buf + n, sizeof buf - static_cast<std::size_t>(n), ".%03u", s.Fractions);
  }
  return std::string(buf, static_cast<std::size_t>(n));
}

// A platform time stamp (milliseconds) read as local time at +00:00.
TSQLTimeStampOffset StampAtZeroOffset(const TSQLTimeStamp& s) {
  if (IsNullSQLTimeStamp(s)) return TSQLTimeStampOffset{};
  CheckStamp(s);
  return TSQLTimeStampOffset{s.Year,   s.Month,  s.Day,
                             s.Hour,   s.Minute, s.Second,
                             s.Fractions * (kTimeStampOffsetFractionsPerSecond / 1000), 0, 0};
}

std::tuple<int, int, int, int, int, int, std::uint32_t> StampKey(const TSQLTimeStamp& s) {
  return {s.Year, s.Month, s.Day, s.Hour, s.Minute, s.Second, s.Fractions};
}

TVariantRelationship Relation(int c) {
  return c < 0 ? TVariantRelationship::vrLessThan
               : c > 0 ? TVariantRelationship::vrGreaterThan : TVariantRelationship::vrEqual;
}

template <class T>
TVariantRelationship Order(const T& a, const T& b) {
  return a < b ? TVariantRelationship::vrLessThan
               : b < a ? TVariantRelationship::vrGreaterThan : TVariantRelationship::vrEqual;
}

}  // namespace

std::string VarTypeName(TVarType type) {
  if (type == (varArray | varByte)) return "Bytes";
  if (type & varArray) return "Array";
  if (type & varByRef) return "Object";
  switch (type) {
    case varEmpty: return "Empty";
    case varNull: return "Null";
    case varSmallint: return "Smallint";
    case varInteger: return "Integer";
    case varSingle: return "Single";
    case varDouble: return "Double";
    case varCurrency: return "Currency";
    case varDate: return "Date";
    case varOleStr: return "WideString";
    case varBoolean: return "Boolean";
    case varVariant: return "Variant";
    case varShortInt: return "ShortInt";
    case varByte: return "Byte";
    case varWord: return "Word";
    case varLongWord: return "LongWord";
    case varInt64: return "Int64";
    case varUInt64: return "UInt64";
    case varString: return "String";
    case varSQLTimeStamp: return "SQLTimeStamp";
    case varFMTBcd: return "FMTBcd";
    case varSQLTimeStampOffset: return "SQLTimeStampOffset";
    default: return "Unknown(" + std::to_string(type) + ")";
  }
}

// --- Kind queries ------------------------------------------------------------

TVarType Variant::VarType() const {
  static constexpr TVarType kKinds[] = {
      varEmpty,   varNull,         varBoolean, varShortInt,     varByte,
      varSmallint, varWord,        varInteger, varLongWord,     varInt64,
      varUInt64,  varSingle,       varDouble,  varCurrency,     varDate,
      varFMTBcd,  varSQLTimeStamp, varSQLTimeStampOffset,       varString,
      varOleStr,  varArray | varByte, varArray | varVariant,    varByRef};
  static_assert(std::size(kKinds) == std::variant_size_v<Storage>);
  return kKinds[v_.index()];
}

bool Variant::IsOrdinal() const {
  return std::visit([](const auto& x) { return std::is_integral_v<std::decay_t<decltype(x)>>; },
                    v_);
}

bool Variant::IsFloat() const {
  const TVarType t = VarType();
  return t == varSingle || t == varDouble || t == varCurrency || t == varFMTBcd;
}

bool Variant::IsStr() const {
  const TVarType t = VarType();
  return t == varString || t == varOleStr;
}

// --- Numbers -----------------------------------------------------------------

template <class T>
T Variant::ToExactInt() const {
  constexpr TVarType to = IntKind<T>();
  using Limits = std::numeric_limits<T>;
  const TVarType from = VarType();
  auto fromWide = [&](__int128 x) -> T {
    if (x < static_cast<__int128>(Limits::min()) || x > static_cast<__int128>(Limits::max())) {
      ThrowOutOfRange(from, to, Int128ToStr(x));
    }
    return static_cast<T>(x);
  };
  auto fromDouble = [&](double d) -> T {
    if (!std::isfinite(d)) ThrowOutOfRange(from, to, FloatToStr(d));
    const double r = std::round(d);
    // min is 0 or -2^digits and the exclusive top 2^digits; both exact in a double.
    const double top = std::ldexp(1.0, Limits::digits);
    if (r < static_cast<double>(Limits::min()) || r >= top) ThrowOutOfRange(from, to, FloatToStr(d));
    return static_cast<T>(r);
  };
  auto fromText = [&](const std::string& s) -> T {
    if (auto i = TryStrToInt64(s)) return fromWide(*i);
    if (auto u = TryStrToUInt64(s)) return fromWide(*u);
    if (auto d = TryStrToFloat(s)) return fromDouble(*d);
    throw EConvertError("'" + s.substr(0, 200) + "' is not a valid integer value");
  };
  return std::visit(
      Overloaded{
          [&](const TVarEmpty&) -> T { return 0; },
          [&](bool b) -> T { return b ? 1 : 0; },
          [&](float f) -> T { return fromDouble(f); },
          [&](double d) -> T { return fromDouble(d); },
          [&](const TVarDate& d) -> T { return fromDouble(d.Value); },
          [&](const Currency& c) -> T { return fromWide(RoundCurrency(c)); },
          [&](const TBcd& b) -> T {
            const std::string s = BcdToStrFixed(b, 0);
            if (auto i = TryStrToInt64(s)) return fromWide(*i);
            if (auto u = TryStrToUInt64(s)) return fromWide(*u);
            ThrowOutOfRange(from, to, s);
          },
          [&](const std::string& s) -> T { return fromText(s); },
          [&](const std::u16string& s) -> T { return fromText(Utf16ToUtf8(s)); },
          [&](const auto& x) -> T {
            using X = std::decay_t<decltype(x)>;
            if constexpr (kIsInt<X>) {
              return fromWide(static_cast<__int128>(x));
            } else {
              ThrowCannotConvert(from, to);
            }
          },
      },
      v_);
}

template std::int8_t Variant::ToExactInt<std::int8_t>() const;
template std::uint8_t Variant::ToExactInt<std::uint8_t>() const;
template std::int16_t Variant::ToExactInt<std::int16_t>() const;
template std::uint16_t Variant::ToExactInt<std::uint16_t>() const;
template std::int32_t Variant::ToExactInt<std::int32_t>() const;
template std::uint32_t Variant::ToExactInt<std::uint32_t>() const;
template std::int64_t Variant::ToExactInt<std::int64_t>() const;
template std::uint64_t Variant::ToExactInt<std::uint64_t>() const;

double Variant::AsDouble() const {
  const TVarType from = VarType();
  auto fromText = [](const std::string& s) { return StrToFloat(s); };
  return std::visit(
      Overloaded{
          [](const TVarEmpty&) { return 0.0; },
          [](bool b) { return b ? 1.0 : 0.0; },
          [](const TVarDate& d) { return d.Value; },
          [](const Currency& c) { return CurrToDouble(c); },
          [](const TBcd& b) { return BcdToDouble(b); },
          [&](const std::string& s) { return fromText(s); },
          [&](const std::u16string& s) { return fromText(Utf16ToUtf8(s)); },
          [&](const auto& x) -> double {
            using X = std::decay_t<decltype(x)>;
            if constexpr (kIsInt<X> || std::is_floating_point_v<X>) {
              return static_cast<double>(x);
            } else {
              ThrowCannotConvert(from, varDouble);
            }
          },
      },
      v_);
}

float Variant::AsSingle() const {
  if (const float* f = TryGet<float>()) return *f;
  const double d = AsDouble();
  if (std::fabs(d) > static_cast<double>(std::numeric_limits<float>::max())) {
    ThrowOutOfRange(VarType(), varSingle, FloatToStr(d));
  }
  return static_cast<float>(d);
}

bool Variant::AsBoolean() const {
  const TVarType from = VarType();
  return std::visit(
      Overloaded{
          [](const TVarEmpty&) { return false; },
          [](bool b) { return b; },
          [](const Currency& c) { return c.scaled != 0; },
          [](const TBcd& b) { return !BcdIsZero(b); },
          [](const std::string& s) { return StrToBool(s); },
          [](const std::u16string& s) { return StrToBool(Utf16ToUtf8(s)); },
          [&](const auto& x) -> bool {
            using X = std::decay_t<decltype(x)>;
            if constexpr (kIsInt<X> || std::is_floating_point_v<X>) {
              return x != 0;
            } else {
              ThrowCannotConvert(from, varBoolean);
            }
          },
      },
      v_);
}

Currency Variant::AsCurrency() const {
  const TVarType from = VarType();
  constexpr std::int64_t kMaxUnits = std::numeric_limits<std::int64_t>::max() / 10000;
  auto fromWide = [&](__int128 x) {
    if (x > kMaxUnits || x < -kMaxUnits) ThrowOutOfRange(from, varCurrency, Int128ToStr(x));
    return Currency{static_cast<std::int64_t>(x) * 10000};
  };
  auto fromDouble = [&](double d) {
    if (auto c = TryDoubleToCurr(d)) return *c;
    ThrowOutOfRange(from, varCurrency, FloatToStr(d));
  };
  return std::visit(
      Overloaded{
          [](const TVarEmpty&) { return Currency{0}; },
          [](bool b) { return Currency{b ? 10000 : 0}; },
          [](const Currency& c) { return c; },
          [&](const TVarDate& d) { return fromDouble(d.Value); },
          [&](const TBcd& b) {
            const std::string s = BcdToStr(b);
            if (auto c = TryStrToCurr(s)) return *c;
            ThrowOutOfRange(from, varCurrency, s);
          },
          [](const std::string& s) { return StrToCurr(s); },
          [](const std::u16string& s) { return StrToCurr(Utf16ToUtf8(s)); },
          [&](const auto& x) -> Currency {
            using X = std::decay_t<decltype(x)>;
            if constexpr (kIsInt<X>) {
              return fromWide(static_cast<__int128>(x));
            } else if constexpr (std::is_floating_point_v<X>) {
              return fromDouble(x);
            } else {
              ThrowCannotConvert(from, varCurrency);
            }
          },
      },
      v_);
}

TBcd Variant::AsBcd() const {
  const TVarType from = VarType();
  return std::visit(
      Overloaded{
          [](const TVarEmpty&) { return Int64ToBcd(0); },
          [](bool b) { return Int64ToBcd(b ? 1 : 0); },
          [](const TBcd& b) { return b; },
          [](const Currency& c) { return StrToBcd(CurrToStr(c)); },
          [](const TVarDate& d) { return DoubleToBcd(d.Value); },
          [](std::uint64_t u) { return StrToBcd(std::to_string(u)); },
          [](const std::string& s) { return StrToBcd(s); },
          [](const std::u16string& s) { return StrToBcd(Utf16ToUtf8(s)); },
          [&](const auto& x) -> TBcd {
            using X = std::decay_t<decltype(x)>;
            if constexpr (kIsInt<X>) {
              return Int64ToBcd(static_cast<std::int64_t>(x));
            } else if constexpr (std::is_floating_point_v<X>) {
              return DoubleToBcd(x);
            } else {
              ThrowCannotConvert(from, varFMTBcd);
            }
          },
      },
      v_);
}

// --- Dates -------------------------------------------------------------------

TDateTime Variant::AsDateTime() const {
  const TVarType from = VarType();
  auto checked = [&](double d) {
    if (!std::isfinite(d) || d < kMinDateTime || d >= kMaxDateTime + 1) {
      ThrowOutOfRange(from, varDate, FloatToStr(d));
    }
    return d;
  };
  return std::visit(
      Overloaded{
          [](const TVarEmpty&) { return 0.0; },
          [](const TVarDate& d) { return d.Value; },
          [&](const Currency& c) { return checked(CurrToDouble(c)); },
          [&](const TBcd& b) { return checked(BcdToDouble(b)); },
          [](const TSQLTimeStamp& s) { return SQLTimeStampToDateTime(s); },
          // The local clock time, as its text shows it.
          [](const TSQLTimeStampOffset& s) { return TimeStampOffsetToDateTime(s); },
          [](const std::string& s) { return ISOStrToDateTime(s); },
          [](const std::u16string& s) { return ISOStrToDateTime(Utf16ToUtf8(s)); },
          [&](const auto& x) -> double {
            using X = std::decay_t<decltype(x)>;
            if constexpr (kIsInt<X> || std::is_floating_point_v<X>) {
              return checked(static_cast<double>(x));
            } else {
              ThrowCannotConvert(from, varDate);
            }
          },
      },
      v_);
}

TSQLTimeStamp Variant::AsSQLTimeStamp() const {
  if (IsEmpty()) return TSQLTimeStamp{};
  if (const auto* s = TryGet<TSQLTimeStamp>()) return *s;
  if (const auto* s = TryGet<TSQLTimeStampOffset>()) return ToLocalTimeStamp(*s);
  if (IsNull() || IsArray() || VarType() == varByRef || VarType() == varBoolean) {
    ThrowCannotConvert(VarType(), varSQLTimeStamp);
  }
  return DateTimeToSQLTimeStamp(AsDateTime());
}

TSQLTimeStampOffset Variant::AsSQLTimeStampOffset() const {
  if (IsEmpty()) return TSQLTimeStampOffset{};
  if (const auto* s = TryGet<TSQLTimeStampOffset>()) return *s;
  if (const auto* s = TryGet<TSQLTimeStamp>()) return StampAtZeroOffset(*s);
  if (IsStr()) return StrToTimeStampOffset(AsString());
  return StampAtZeroOffset(AsSQLTimeStamp());
}

// --- Text ----------------------------------------------------------------------

std::string Variant::AsString() const {
  const TVarType from = VarType();
  return std::visit(
      Overloaded{
          [](const TVarEmpty&) { return std::string(); },
          [](bool b) { return BoolToStr(b); },
          [](float f) { return FloatToStr(f, 7); },
          [](double d) { return FloatToStr(d, 15); },
          [](const Currency& c) { return CurrToStr(c); },
          [](const TVarDate& d) { return DateTimeToISOStr(d.Value); },
          [](const TBcd& b) { return BcdToStr(b); },
          [](const TSQLTimeStamp& s) {
            if (IsNullSQLTimeStamp(s)) return std::string();
            CheckStamp(s);
            return FormatStamp(s);
          },
          [](const TSQLTimeStampOffset& s) { return TimeStampOffsetToStr(s); },
          [](const std::string& s) { return s; },
          [](const std::u16string& s) { return Utf16ToUtf8(s); },
          [&](const auto& x) -> std::string {
            using X = std::decay_t<decltype(x)>;
            if constexpr (kIsInt<X>) {
              return std::to_string(x);
            } else {
              ThrowCannotConvert(from, varString);
            }
          },
      },
      v_);
}

std::u16string Variant::AsWideString() const {
  if (const auto* s = TryGet<std::u16string>()) return *s;
  if (IsNull()) ThrowCannotConvert(varNull, varOleStr);
  return Utf8ToUtf16(AsString());
}

TBytes Variant::AsBytes() const {
  if (IsEmpty()) return {};
  if (const auto* b = TryGet<TBytes>()) return *b;
  if (const auto* a = TryGet<TVariantArray>()) {
    TBytes out;
    out.reserve(a->size());
    for (const Variant& item : *a) {
      if (!item.IsOrdinal()) ThrowCannotConvert(item.VarType(), varByte);
      out.push_back(item.AsByte());
    }
    return out;
  }
  ThrowCannotConvert(VarType(), varArray | varByte);
}

const TVariantArray& Variant::AsArray() const {
  if (const auto* a = TryGet<TVariantArray>()) return *a;
  ThrowCannotConvert(VarType(), varArray | varVariant);
}

TObjectRef Variant::AsObject() const {
  if (IsEmpty()) return nullptr;
  if (const auto* o = TryGet<TObjectRef>()) return *o;
  ThrowCannotConvert(VarType(), varByRef);
}

Variant Variant::AsType(TVarType type) const {
  if (IsNull() || type == VarType() || type == varVariant) return *this;
  switch (type) {
    case varEmpty: return Variant();
    case varNull: return Variant::Null();
    case varBoolean: return AsBoolean();
    case varShortInt: return AsShortInt();
    case varByte: return AsByte();
    case varSmallint: return AsSmallint();
    case varWord: return AsWord();
    case varInteger: return AsInteger();
    case varLongWord: return AsLongWord();
    case varInt64: return AsInt64();
    case varUInt64: return AsUInt64();
    case varSingle: return AsSingle();
    case varDouble: return AsDouble();
    case varCurrency: return AsCurrency();
    case varDate: return FromDateTime(AsDateTime());
    case varFMTBcd: return AsBcd();
    case varSQLTimeStamp: return AsSQLTimeStamp();
    case varSQLTimeStampOffset: return AsSQLTimeStampOffset();
    case varString: return AsString();
    case varOleStr: return AsWideString();
    case varArray | varByte: return AsBytes();
    case varArray | varVariant: return AsArray();
    case varByRef: return AsObject();
    default: ThrowCannotConvert(VarType(), type);
  }
}

std::string VarToStr(const Variant& v) { return v.IsClear() ? std::string() : v.AsString(); }

std::u16string VarToWideStr(const Variant& v) {
  return v.IsClear() ? std::u16string() : v.AsWideString();
}

// --- Comparison ----------------------------------------------------------------

namespace {

enum class Cat { Empty, Null, Integral, Float, Curr, Bcd, Date, Stamp, StampOffset, Text, Bytes, Array, Object };

Cat CategoryOf(const Variant& v) {
  switch (v.VarType()) {
    case varEmpty: return Cat::Empty;
    case varNull: return Cat::Null;
    case varSingle:
    case varDouble: return Cat::Float;
    case varCurrency: return Cat::Curr;
    case varFMTBcd: return Cat::Bcd;
    case varDate: return Cat::Date;
    case varSQLTimeStamp: return Cat::Stamp;
    case varSQLTimeStampOffset: return Cat::StampOffset;
    case varString:
    case varOleStr: return Cat::Text;
    case varArray | varByte: return Cat::Bytes;
    case varArray | varVariant: return Cat::Array;
    case varByRef: return Cat::Object;
    default: return Cat::Integral;  // Boolean and every integer width
  }
}

bool IsNumberCat(Cat c) {
  return c == Cat::Integral || c == Cat::Float || c == Cat::Curr || c == Cat::Bcd ||
         c == Cat::Date;
}

__int128 WideOf(const Variant& v) {
  return std::visit(
      [](const auto& x) -> __int128 {
        using X = std::decay_t<decltype(x)>;
        if constexpr (std::is_integral_v<X>) {
          return static_cast<__int128>(x);
        } else {
          return 0;
        }
      },
      v.Value());
}

std::optional<TVariantRelationship> Compare(const Variant& a, const Variant& b);

// Text against a value of another kind: the text is read as that kind.
std::optional<TVariantRelationship> CompareTextWith(const Variant& text, const Variant& other,
                                                    bool textFirst) {
  std::optional<Variant> converted;
  try {
    switch (CategoryOf(other)) {
      case Cat::Integral:
        if (other.VarType() == varBoolean) {
          converted = Variant(text.AsBoolean());
        } else if (auto i = TryStrToInt64(text.AsString())) {
          converted = Variant(*i);
        } else if (auto u = TryStrToUInt64(text.AsString())) {
          converted = Variant(*u);
        } else {
          converted = Variant(text.AsDouble());
        }
        break;
      case Cat::Float: converted = Variant(text.AsDouble()); break;
      default: converted = text.AsType(other.VarType()); break;
    }
  } catch (const EConvertError&) {
    return std::nullopt;
  }
  return textFirst ? Compare(*converted, other) : Compare(other, *converted);
}

std::optional<TVariantRelationship> CompareNumbers(const Variant& a, const Variant& b, Cat ca,
                                                   Cat cb) {
  if (ca == Cat::Bcd || cb == Cat::Bcd) {
    const double fa = ca == Cat::Float ? a.AsDouble() : 0;
    const double fb = cb == Cat::Float ? b.AsDouble() : 0;
    if (std::isnan(fa) || std::isnan(fb)) return TVariantRelationship::vrNotEqual;
    if (std::isinf(fa)) return fa < 0 ? TVariantRelationship::vrLessThan : TVariantRelationship::vrGreaterThan;
    if (std::isinf(fb)) return fb < 0 ? TVariantRelationship::vrGreaterThan : TVariantRelationship::vrLessThan;
    return Relation(BcdCompare(a.AsBcd(), b.AsBcd()));
  }
  if (ca == Cat::Integral && cb == Cat::Integral) return Order(WideOf(a), WideOf(b));
  if ((ca == Cat::Curr || ca == Cat::Integral) && (cb == Cat::Curr || cb == Cat::Integral)) {
    auto scaled = [](const Variant& v, Cat c) {
      return c == Cat::Curr ? static_cast<__int128>(v.TryGet<Currency>()->scaled)
                            : WideOf(v) * 10000;
    };
    return Order(scaled(a, ca), scaled(b, cb));
  }
  const double x = a.AsDouble(), y = b.AsDouble();
  if (std::isnan(x) || std::isnan(y)) return TVariantRelationship::vrNotEqual;
  return Order(x, y);
}

std::optional<TVariantRelationship> Compare(const Variant& a, const Variant& b) {
  const Cat ca = CategoryOf(a), cb = CategoryOf(b);
  if (ca == Cat::Null || cb == Cat::Null) {
    return ca == cb ? TVariantRelationship::vrEqual : TVariantRelationship::vrNotEqual;
  }
  if (ca == Cat::Empty || cb == Cat::Empty) {
    if (ca == cb) return TVariantRelationship::vrEqual;
    // Empty reads as the other side's zero.
    const Variant& other = ca == Cat::Empty ? b : a;
    Variant zero;
    switch (CategoryOf(other)) {
      case Cat::Text: zero = std::string(); break;
      case Cat::Bytes: zero = TBytes(); break;
      case Cat::Array: zero = TVariantArray(); break;
      case Cat::Object: return TVariantRelationship::vrNotEqual;
      case Cat::Stamp: zero = TSQLTimeStamp{}; break;
      case Cat::StampOffset: zero = TSQLTimeStampOffset{}; break;
      default: zero = std::int32_t{0}; break;
    }
    return ca == Cat::Empty ? Compare(zero, b) : Compare(a, zero);
  }
  if (ca == Cat::Text && cb == Cat::Text) {
    // UTF-8 byte order is code point order.
    const std::string x = a.AsString(), y = b.AsString();
    return Relation(x.compare(y));
  }
  if (ca == Cat::Text) return CompareTextWith(a, b, true);
  if (cb == Cat::Text) return CompareTextWith(b, a, false);

  const bool stampA = ca == Cat::Stamp || ca == Cat::StampOffset;
  const bool stampB = cb == Cat::Stamp || cb == Cat::StampOffset;
  if (stampA || stampB) {
    try {
      if (ca == Cat::StampOffset && cb == Cat::StampOffset) {
        // As instants: the same moment at different offsets is equal.
        return Relation(CompareTimeStampOffset(*a.TryGet<TSQLTimeStampOffset>(),
                                               *b.TryGet<TSQLTimeStampOffset>()));
      }
      if ((stampA || ca == Cat::Date) && (stampB || cb == Cat::Date)) {
        return Order(StampKey(a.AsSQLTimeStamp()), StampKey(b.AsSQLTimeStamp()));
      }
      if (IsNumberCat(ca) || IsNumberCat(cb)) return Order(a.AsDateTime(), b.AsDateTime());
    } catch (const EConvertError&) {
      return std::nullopt;
    }
    return std::nullopt;
  }
  if (IsNumberCat(ca) && IsNumberCat(cb)) {
    try {
      return CompareNumbers(a, b, ca, cb);
    } catch (const EConvertError&) {
      return std::nullopt;
    }
  }
  if (ca == Cat::Bytes && cb == Cat::Bytes) {
    const TBytes& x = *a.TryGet<TBytes>();
    const TBytes& y = *b.TryGet<TBytes>();
    return Order(x, y);
  }
  if ((ca == Cat::Array || ca == Cat::Bytes) && (cb == Cat::Array || cb == Cat::Bytes)) {
    const TVariantArray x = ca == Cat::Array ? a.AsArray() : TVariantArray(a.AsBytes().begin(), a.AsBytes().end());
    const TVariantArray y = cb == Cat::Array ? b.AsArray() : TVariantArray(b.AsBytes().begin(), b.AsBytes().end());
    for (std::size_t i = 0; i < x.size() && i < y.size(); ++i) {
      auto r = Compare(x[i], y[i]);
      if (!r) return std::nullopt;
      if (*r != TVariantRelationship::vrEqual) return r;
    }
    return Order(x.size(), y.size());
  }
  if (ca == Cat::Object && cb == Cat::Object) {
    return a.TryGet<TObjectRef>()->get() == b.TryGet<TObjectRef>()->get()
               ? TVariantRelationship::vrEqual
               : TVariantRelationship::vrNotEqual;
  }
  return std::nullopt;
}

}  // namespace

TVariantRelationship VarCompareValue(const Variant& a, const Variant& b) {
  if (auto r = Compare(a, b)) return *r;
  throw EConvertError("Cannot compare " + VarTypeName(a.VarType()) + " with " +
                      VarTypeName(b.VarType()));
}

bool operator==(const Variant& a, const Variant& b) {
  auto r = Compare(a, b);
  return r && *r == TVariantRelationship::vrEqual;
}

}  // namespace vorn
