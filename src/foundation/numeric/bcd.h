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
TBcd StrToBcd(std::string_view text);
std::string BcdToStr(const TBcd& value);
bool TryStrToBcd(std::string_view text, TBcd& out);

TBcd Int64ToBcd(std::int64_t value);
TBcd DoubleToBcd(double value);
double BcdToDouble(const TBcd& value);
// Truncates toward zero; throws vorn::EConvertError (foundation/base/exception.h) when out of the int64 range.
std::int64_t BcdToInt64(const TBcd& value);
int BcdCompare(const TBcd& a, const TBcd& b);  // -1, 0, 1

}  // namespace vorn
