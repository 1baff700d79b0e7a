#pragma once
// The platform's packed decimal: up to 64 digits, two per byte, most
// significant first. The contract other layers rely on is the struct layout and
// the functions below; the numeric folder implements them.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vorn {

struct TBcd {
  std::uint8_t Precision = 0;          // 1..64 digits
  std::uint8_t SignSpecialPlaces = 0;  // bit 7: negative; bit 6: special; bits 0..5: decimal places
  std::array<std::uint8_t, 32> Fraction{};  // nibbles, most significant digit first

  int Scale() const { return SignSpecialPlaces & 0x3F; }
  bool IsNegative() const { return (SignSpecialPlaces & 0x80) != 0; }
};

// Text uses "." as the decimal separator whatever the locale.
// Throws EConvertError (foundation/base/exception.h) on text that is not a number or needs more than 64 digits.
// Every function that reads a TBcd throws EConvertError "Invalid BCD value" for a
// precision above 64, more places than 63 or a nibble above 9.
TBcd StrToBcd(std::string_view text);
std::string BcdToStr(const TBcd& value);
bool TryStrToBcd(std::string_view text, TBcd& out);

TBcd Int64ToBcd(std::int64_t value);
// The shortest text that reads back as the same double, as a BCD; decimals
// beyond 64 digits round (the double is approximate anyway). Throws EConvertError
// for NaN, infinities and magnitudes of 1e64 and above.
TBcd DoubleToBcd(double value);
// The nearest double to the exact decimal value, whatever its digit count.
double BcdToDouble(const TBcd& value);
// Truncates toward zero; throws vorn::EConvertError (foundation/base/exception.h) when out of the int64 range.
std::int64_t BcdToInt64(const TBcd& value);
int BcdCompare(const TBcd& a, const TBcd& b);  // -1, 0, 1

// Text forms. StrToBcd accepts optional blanks around the number, a sign,
// digits with an optional "." and an optional exponent ("1.5E-3"); the result
// keeps the written scale ("1.50" has two places) and drops leading zeros.
// BcdToStr writes the shortest text of the value: no leading zeros, no trailing
// fraction zeros, no "." for whole numbers, never "-0" ("1.50" gives "1.5").
// BcdToStrFixed writes exactly `places` decimals (0..63), rounding half away
// from zero ("1.005" at 2 gives "1.01").
std::string BcdToStrFixed(const TBcd& value, int places);

// Arithmetic is exact; a result that needs more than 64 digits keeps its
// integer digits and rounds its fraction half away from zero. An integer part
// of more than 64 digits throws EConvertError "BCD overflow".
TBcd BcdAdd(const TBcd& a, const TBcd& b);
TBcd BcdSubtract(const TBcd& a, const TBcd& b);
TBcd BcdMultiply(const TBcd& a, const TBcd& b);
TBcd BcdNegate(const TBcd& value);
bool BcdIsZero(const TBcd& value);

// The value with exactly `precision` digits (1..64) of which `places` (0..63,
// not above precision) are decimals; excess decimals round half away from zero.
// Throws EConvertError "BCD overflow" when the integer part needs more than
// precision - places digits.
TBcd NormalizeBcd(const TBcd& value, int precision, int places);

// Digit counts of the value itself, independent of the stored precision:
// integer digits without leading zeros, decimals without trailing zeros, and
// their sum (the smallest precision that holds the value exactly). Zero has 0.
int BcdIntegerDigits(const TBcd& value);
int BcdUsedDecimalPlaces(const TBcd& value);
int BcdSignificantDigits(const TBcd& value);

}  // namespace vorn
