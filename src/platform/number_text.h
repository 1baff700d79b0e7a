#pragma once
// Numbers, booleans and currency as text, independent of the locale: the
// decimal separator is always ".", there is no thousands separator, and the
// process locale (setlocale) is never consulted. SQL text and settings files
// are built with these, so a server or file never sees a comma for a point.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/numeric/currency.h"

namespace vorn {

// Integer text: optional blanks around, optional sign, decimal digits.
// Std::nullopt on anything else, including values outside the target range.
std::optional<std::int64_t> TryStrToInt64(std::string_view text);
std::optional<std::uint64_t> TryStrToUInt64(std::string_view text);
// Throws EConvertError "'<text>' is not a valid integer value".
std::int64_t StrToInt64(std::string_view text);

// Floating-point text: optional blanks, sign, digits with an optional "." and
// an optional exponent ("1.5E-3"). Infinity, NaN and out-of-range magnitudes
// are rejected.
std::optional<double> TryStrToFloat(std::string_view text);
// Throws EConvertError "'<text>' is not a valid floating point value".
double StrToFloat(std::string_view text);

// General format with `significantDigits` (15 for doubles, 7 for singles):
// plain notation for decimal exponents from -5 to significantDigits - 1,
// otherwise "1.5E-7" / "1E20"; trailing fraction zeros are dropped and "-0"
// is written as "0". NaN and infinities are written "NAN", "INF", "-INF".
std::string FloatToStr(double value, int significantDigits = 15);

// "True"/"False" in any case, or a number: zero is False, any other number True.
std::optional<bool> TryStrToBool(std::string_view text);
// Throws EConvertError "'<text>' is not a valid boolean value".
bool StrToBool(std::string_view text);
inline std::string BoolToStr(bool value) { return value ? "True" : "False"; }

// Currency text: up to four decimals, trailing zeros dropped ("12.5", "-0.0001").
std::string CurrToStr(Currency value);
// A decimal number (an exponent is accepted); decimals beyond the fourth round
// half away from zero. Std::nullopt when it is not a number or outside the range
// of Currency (about +-922337203685477.5807).
std::optional<Currency> TryStrToCurr(std::string_view text);
// Throws EConvertError "'<text>' is not a valid currency value".
Currency StrToCurr(std::string_view text);

// Rounds half away from zero; std::nullopt for NaN, infinities and values
// outside the Currency range.
std::optional<Currency> TryDoubleToCurr(double value);
inline double CurrToDouble(Currency value) { return static_cast<double>(value.scaled) / 10000.0; }

}  // namespace vorn
