#include "foundation/numeric/numeric.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "foundation/base/exception.h"
#include "foundation/numeric/decimal_digits.h"

namespace vorn {

namespace {

using Uint128 = unsigned __int128;

[[noreturn]] void ThrowOverflow() { throw EConvertError("Numeric overflow"); }

TSQLNumeric FromDigits(const DecimalDigits& v, int precision) {
  Uint128 magnitude = 0;
  constexpr Uint128 kMax = ~Uint128{0};
  for (std::uint8_t d : v.digits) {
    if (magnitude > (kMax - d) / 10) ThrowOverflow();
    magnitude = magnitude * 10 + d;
  }
  TSQLNumeric r;
  r.Precision = static_cast<std::uint8_t>(std::max(precision, 1));
  r.Scale = static_cast<std::uint8_t>(v.scale);
  r.Sign = (v.negative && magnitude != 0) ? 0 : 1;
  // All 16 bytes, whatever the precision: the shortest form was checked above.
  for (auto& byte : r.Val) {
    byte = static_cast<std::uint8_t>(magnitude & 0xFF);
    magnitude >>= 8;
  }
  return r;
}

DecimalDigits ToDigits(const TSQLNumeric& value) {
  Uint128 magnitude = 0;
  for (std::size_t i = value.Val.size(); i-- > 0;) magnitude = (magnitude << 8) | value.Val[i];
  DecimalDigits v;
  v.negative = value.Sign == 0 && magnitude != 0;
  v.scale = value.Scale;
  while (magnitude != 0) {
    v.digits.insert(v.digits.begin(), static_cast<std::uint8_t>(magnitude % 10));
    magnitude /= 10;
  }
  return v;
}

DecimalDigits ShortestDigits(double value) {
  if (!std::isfinite(value)) throw EConvertError("Invalid floating point value for a numeric");
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  DecimalDigits v;
  if (result.ec != std::errc() || !TryStrToDecimal(std::string_view(buffer, result.ptr - buffer), v)) {
    throw EConvertError("Invalid floating point value for a numeric");
  }
  return v;
}

}  // namespace

TSQLNumeric BcdToNumeric(const TBcd& value) {
  const DecimalDigits v = DecimalDigits::FromBcd(value);
  // A BCD may carry more places than digits; the numeric's precision covers them.
  int precision = std::max<int>(value.Precision, v.scale);
  // A BCD's precision may reach 64 with leading zeros; the server takes at
  // most 38, so narrow to that when the value itself fits.
  if (precision > kMaxNumericPrecision) {
    precision = std::max(kMaxNumericPrecision, v.IntegerDigits() + v.scale);
  }
  return FromDigits(v, precision);
}

TBcd NumericToBcd(const TSQLNumeric& value) {
  if (value.Scale > 63) throw EConvertError("Invalid numeric value");
  DecimalDigits v = ToDigits(value);
  if (v.digits.empty()) {
    DecimalDigits zero;
    zero.scale = 2;
    return zero.Pack(8, 2);
  }
  // Keep the column's precision unless the value itself needs more digits.
  const int needed = std::max(static_cast<int>(v.digits.size()), static_cast<int>(value.Scale));
  const int precision = value.Precision <= 64 ? std::max<int>(value.Precision, needed) : needed;
  return v.Pack(precision, value.Scale);
}

double NumericToDouble(const TSQLNumeric& value) {
  const std::string text = ToDigits(value).ToText(0, true);
  double result = 0;
  std::from_chars(text.data(), text.data() + text.size(), result);
  return result;
}

TSQLNumeric DoubleToNumeric(double value, int precision, int scale) {
  if (precision < 1 || precision > kMaxNumericPrecision || scale < 0 || scale > precision) {
    throw ArgumentException("Invalid numeric precision or scale");
  }
  DecimalDigits v = ShortestDigits(value);
  v.RoundToScale(scale);
  v.StripLeadingZeros();
  if (v.IntegerDigits() > precision - scale) ThrowOverflow();
  return FromDigits(v, precision);
}

TSQLNumeric DoubleToNumeric(double value) {
  DecimalDigits v = ShortestDigits(value);
  if (v.scale > kMaxNumericPrecision) v.RoundToScale(kMaxNumericPrecision);
  v.StripLeadingZeros();
  if (v.digits.empty()) v.digits.push_back(0);
  const int precision = std::max(static_cast<int>(v.digits.size()), v.scale);
  if (precision > kMaxNumericPrecision) ThrowOverflow();
  return FromDigits(v, precision);
}

}  // namespace vorn
