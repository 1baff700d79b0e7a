#pragma once
// Variant: the platform's dynamically typed value, used for property values,
// parameter values, variant fields and field access "as variant".
//
// Kinds that callers tell apart are kept apart: Empty (never assigned) and
// Null (SQL NULL); every integer width and signedness (a parameter writes as
// many bytes as its Variant's width); 8-bit (UTF-8) and UTF-16 strings; a
// date-time that is not a double; bytes apart from arrays of Variant.
//
// Coercions (the As... members) follow the platform's usual rules:
//  - Empty reads as the zero of the target (0, "", False, 1899-12-30, no bytes).
//  - Null converts to nothing: every As... throws EConvertError. VarToStr and
//    VarToWideStr read Null as "" for display.
//  - Numbers convert among themselves with a range check (EConvertError on
//    overflow, never a wrapped value); fractions round half away from zero when
//    an integer is asked for. Booleans read as 1 and 0.
//  - Text <-> number uses "." and never the locale; text <-> Boolean uses
//    "True"/"False" (reading also accepts any case and numbers, 0 is False);
//    text <-> date uses ISO 8601 ("yyyy-mm-dd hh:nn:ss.zzz").
//  - A date-time converts to and from numbers as its day count.
//  - Anything else (bytes to a number, an array to text, a shared object to
//    anything) throws EConvertError "Cannot convert type <from> to <to>".
//
// Thread: a value type; distinct objects may be used on distinct threads. A
// shared object payload is shared, not copied, and is the payload's business.

#include <compare>
#include <concepts>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "foundation/numeric/bcd.h"
#include "foundation/numeric/currency.h"
#include "foundation/numeric/timestamp.h"
#include "platform/object.h"

namespace vorn {

// Kind codes. The numeric values of the standard kinds are the platform's
// (files store some of them); the decimal and time stamp kinds are ours.
using TVarType = std::uint16_t;
inline constexpr TVarType varEmpty = 0x0000;
inline constexpr TVarType varNull = 0x0001;
inline constexpr TVarType varSmallint = 0x0002;  // int16
inline constexpr TVarType varInteger = 0x0003;   // int32
inline constexpr TVarType varSingle = 0x0004;
inline constexpr TVarType varDouble = 0x0005;
inline constexpr TVarType varCurrency = 0x0006;
inline constexpr TVarType varDate = 0x0007;
inline constexpr TVarType varOleStr = 0x0008;  // UTF-16 string
inline constexpr TVarType varBoolean = 0x000B;
inline constexpr TVarType varVariant = 0x000C;   // element kind of a general array
inline constexpr TVarType varShortInt = 0x0010;  // int8
inline constexpr TVarType varByte = 0x0011;      // uint8
inline constexpr TVarType varWord = 0x0012;      // uint16
inline constexpr TVarType varLongWord = 0x0013;  // uint32
inline constexpr TVarType varInt64 = 0x0014;
inline constexpr TVarType varUInt64 = 0x0015;
inline constexpr TVarType varString = 0x0100;  // 8-bit (UTF-8) string
inline constexpr TVarType varSQLTimeStamp = 0x0110;
inline constexpr TVarType varFMTBcd = 0x0111;
inline constexpr TVarType varSQLTimeStampOffset = 0x0112;
inline constexpr TVarType varTypeMask = 0x0FFF;
inline constexpr TVarType varArray = 0x2000;  // bytes: varArray | varByte
inline constexpr TVarType varByRef = 0x4000;  // a shared object

// A date-time held in a Variant; a distinct type so it never passes for a double.
struct TVarDate {
  TDateTime Value = 0;
  friend bool operator==(const TVarDate&, const TVarDate&) = default;
};

struct TVarEmpty {
  friend bool operator==(const TVarEmpty&, const TVarEmpty&) = default;
};
struct TVarNull {
  friend bool operator==(const TVarNull&, const TVarNull&) = default;
};

using TBytes = std::vector<std::uint8_t>;
class Variant;
using TVariantArray = std::vector<Variant>;
using TObjectRef = std::shared_ptr<TObject>;

// The readable name of a kind: "Integer", "String", "Bytes", "Array", ...
std::string VarTypeName(TVarType type);

enum class TVariantRelationship { vrEqual, vrLessThan, vrGreaterThan, vrNotEqual };

class Variant {
 public:
  using Storage =
      std::variant<TVarEmpty, TVarNull, bool, std::int8_t, std::uint8_t, std::int16_t,
                   std::uint16_t, std::int32_t, std::uint32_t, std::int64_t, std::uint64_t, float,
                   double, Currency, TVarDate, TBcd, TSQLTimeStamp, TSQLTimeStampOffset,
                   std::string, std::u16string, TBytes, TVariantArray, TObjectRef>;

  Variant() = default;  // Empty
  Variant(TVarEmpty) {}
  Variant(TVarNull v) : v_(v) {}
  Variant(bool v) : v_(v) {}
  // Every integer type lands on the alternative of its exact width and signedness.
  template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char> && !std::same_as<T, wchar_t> &&
             !std::same_as<T, char8_t> && !std::same_as<T, char16_t> &&
             !std::same_as<T, char32_t>)
  Variant(T v) : v_(static_cast<ExactInt<T>>(v)) {}
  Variant(float v) : v_(v) {}
  Variant(double v) : v_(v) {}
  Variant(Currency v) : v_(v) {}
  Variant(TVarDate v) : v_(v) {}
  Variant(const TBcd& v) : v_(v) {}
  Variant(const TSQLTimeStamp& v) : v_(v) {}
  Variant(const TSQLTimeStampOffset& v) : v_(v) {}
  Variant(std::string v) : v_(std::move(v)) {}
  Variant(std::string_view v) : v_(std::string(v)) {}
  Variant(const char* v) : v_(std::string(v)) {}
  Variant(std::u16string v) : v_(std::move(v)) {}
  Variant(std::u16string_view v) : v_(std::u16string(v)) {}
  Variant(const char16_t* v) : v_(std::u16string(v)) {}
  Variant(TBytes v) : v_(std::move(v)) {}
  Variant(TVariantArray v) : v_(std::move(v)) {}
  template <class T>
    requires std::derived_from<T, TObject>
  Variant(std::shared_ptr<T> v) : v_(TObjectRef(std::move(v))) {}

  static Variant Null() { return Variant(TVarNull{}); }
  static Variant FromDateTime(TDateTime v) { return Variant(TVarDate{v}); }

  // The kind, as the platform's kind code (an array carries varArray).
  TVarType VarType() const;
  bool IsEmpty() const { return std::holds_alternative<TVarEmpty>(v_); }
  bool IsNull() const { return std::holds_alternative<TVarNull>(v_); }
  bool IsClear() const { return IsEmpty() || IsNull(); }  // Empty or Null
  bool IsArray() const { return (VarType() & varArray) != 0; }
  bool IsOrdinal() const;  // Boolean or an integer kind
  bool IsFloat() const;    // single, double, currency, decimal
  bool IsNumeric() const { return IsOrdinal() || IsFloat(); }
  bool IsStr() const;      // either string kind

  // The payload when it is exactly of type T, else nullptr.
  template <class T>
  const T* TryGet() const {
    return std::get_if<T>(&v_);
  }
  const Storage& Value() const { return v_; }

  // Coercions; see the rules at the top of this file.
  bool AsBoolean() const;
  bool AsBool() const { return AsBoolean(); }
  std::int8_t AsShortInt() const { return AsIntegral<std::int8_t>(); }
  std::uint8_t AsByte() const { return AsIntegral<std::uint8_t>(); }
  std::int16_t AsSmallint() const { return AsIntegral<std::int16_t>(); }
  std::uint16_t AsWord() const { return AsIntegral<std::uint16_t>(); }
  std::int32_t AsInteger() const { return AsIntegral<std::int32_t>(); }
  std::uint32_t AsLongWord() const { return AsIntegral<std::uint32_t>(); }
  std::int64_t AsInt64() const { return AsIntegral<std::int64_t>(); }
  std::uint64_t AsUInt64() const { return AsIntegral<std::uint64_t>(); }
  template <std::integral T>
    requires(!std::same_as<T, bool>)
  T AsIntegral() const {
    return static_cast<T>(ToExactInt<ExactInt<T>>());
  }
  float AsSingle() const;
  double AsDouble() const;
  Currency AsCurrency() const;
  TDateTime AsDateTime() const;
  TBcd AsBcd() const;
  TSQLTimeStamp AsSQLTimeStamp() const;
  // A date-time or SQL time stamp is taken as local time at +00:00 (as the
  // server casts one); a time stamp with offset reads as its local clock time
  // when a date-time or SQL time stamp is asked for.
  TSQLTimeStampOffset AsSQLTimeStampOffset() const;
  std::string AsString() const;          // UTF-8
  std::u16string AsWideString() const;   // UTF-16
  // Bytes, or an array of integers 0..255.
  TBytes AsBytes() const;
  const TVariantArray& AsArray() const;  // throws unless an array of Variant
  TObjectRef AsObject() const;           // throws unless a shared object

  // The same value converted to another kind (varInteger, varString, ...);
  // varArray | varByte gives bytes. Null stays Null.
  Variant AsType(TVarType type) const;

  // Value equality across kinds: Int16(1) == Int64(1) == 1.0 == "1"; Null
  // equals only Null, Empty only Empty or a zero value; values that cannot be
  // compared are unequal. Never throws.
  friend bool operator==(const Variant& a, const Variant& b);

 private:
  template <class T>
  using ExactInt = std::conditional_t<
      std::is_signed_v<T>,
      std::conditional_t<sizeof(T) == 1, std::int8_t,
                         std::conditional_t<sizeof(T) == 2, std::int16_t,
                                            std::conditional_t<sizeof(T) == 4, std::int32_t,
                                                               std::int64_t>>>,
      std::conditional_t<sizeof(T) == 1, std::uint8_t,
                         std::conditional_t<sizeof(T) == 2, std::uint16_t,
                                            std::conditional_t<sizeof(T) == 4, std::uint32_t,
                                                               std::uint64_t>>>>;

  template <class T>
  T ToExactInt() const;  // instantiated for the eight exact integer types

  Storage v_;
};

// Relation of two values: numbers by value, strings by code point (no locale),
// dates and time stamps in time (time stamps with offset as instants), bytes
// and arrays element by element. Null equals Null and is vrNotEqual to anything
// else; Empty compares as the other side's zero. Throws EConvertError
// "Cannot compare <a> with <b>" for kinds that have no order between them
// (bytes with a number, text that is not a number with a number, ...).
TVariantRelationship VarCompareValue(const Variant& a, const Variant& b);

// Text for display: Empty and Null give "".
std::string VarToStr(const Variant& v);
std::u16string VarToWideStr(const Variant& v);

extern template std::int8_t Variant::ToExactInt<std::int8_t>() const;
extern template std::uint8_t Variant::ToExactInt<std::uint8_t>() const;
extern template std::int16_t Variant::ToExactInt<std::int16_t>() const;
extern template std::uint16_t Variant::ToExactInt<std::uint16_t>() const;
extern template std::int32_t Variant::ToExactInt<std::int32_t>() const;
extern template std::uint32_t Variant::ToExactInt<std::uint32_t>() const;
extern template std::int64_t Variant::ToExactInt<std::int64_t>() const;
extern template std::uint64_t Variant::ToExactInt<std::uint64_t>() const;

}  // namespace vorn
