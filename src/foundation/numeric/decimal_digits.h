#pragma once
// Internal to the numeric folder: an unbounded sign-and-digits decimal that the
// BCD, numeric-structure and big-integer code convert through. Not for other
// layers; they use TBcd.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/numeric/bcd.h"

namespace vorn {

// value = (negative ? -1 : 1) * digits / 10^scale; digits most significant first.
// When scale exceeds the digit count the missing leading digits are zeros.
struct DecimalDigits {
  bool negative = false;
  int scale = 0;
  std::vector<std::uint8_t> digits;

  // Throws EConvertError "Invalid BCD value" for a malformed TBcd.
  static DecimalDigits FromBcd(const TBcd& value);
  // The smallest TBcd holding the value (decimals round when over 64 digits);
  // throws EConvertError "BCD overflow" for more than 64 integer digits.
  TBcd ToBcd() const;
  // Packs into exactly `precision` digits at `places`; the caller has checked it fits.
  TBcd Pack(int precision, int places) const;

  void StripLeadingZeros();  // integer part only
  void RoundToScale(int newScale);  // half away from zero; pads with zeros when larger
  bool IsZero() const;
  int IntegerDigits() const;  // without leading zeros
  int UsedPlaces() const;     // without trailing zeros
  // Plain text with "."; at least minPlaces decimals; trimTrailing drops trailing decimal zeros.
  std::string ToText(int minPlaces, bool trimTrailing) const;
};

// Reads [blanks][sign]digits[.digits][e[sign]digits][blanks]; false for anything else.
bool TryStrToDecimal(std::string_view text, DecimalDigits& out);

}  // namespace vorn
