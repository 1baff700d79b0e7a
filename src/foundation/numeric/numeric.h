#pragma once
// The server's fixed-size decimal: precision, scale, sign and a 16-byte
// unsigned little-endian magnitude; value = ±magnitude / 10^scale. It is what
// decimal and numeric columns and parameters carry; conversions to and from the
// platform's TBcd and double live here.

#include <array>
#include <cstdint>

#include "foundation/numeric/bcd.h"

namespace vorn {

struct TSQLNumeric {
  std::uint8_t Precision = 0;
  std::uint8_t Scale = 0;
  std::uint8_t Sign = 1;  // 1 positive or zero, 0 negative
  std::array<std::uint8_t, 16> Val{};  // magnitude, least significant byte first
};
static_assert(sizeof(TSQLNumeric) == 19);

inline constexpr int kMaxNumericPrecision = 38;

// Precision and scale are copied from the BCD (a precision above 38 narrows to
// 38 when the value's digits fit in it); the magnitude is every digit of
// the BCD as one integer. Throws EConvertError "Numeric overflow" when that
// integer needs more than 16 bytes (2^128 and above; any 40-digit value).
TSQLNumeric BcdToNumeric(const TBcd& value);

// The magnitude's decimal digits, aligned to the numeric's precision (leading
// zeros kept); a zero magnitude gives the platform's BCD zero (precision 8,
// scale 2). Sign byte 0 means negative. Throws EConvertError "Invalid numeric
// value" for a scale above 63, which no BCD can hold.
TBcd NumericToBcd(const TSQLNumeric& value);

// The double nearest to the exact decimal value (all digits take part).
double NumericToDouble(const TSQLNumeric& value);

// The double's shortest round-trip text rounded half away from zero to `scale`
// decimals (so 1.005 at scale 2 is 1.01, as written, not as stored in binary).
// Throws ArgumentException unless 1 <= precision <= 38 and 0 <= scale <= precision,
// EConvertError "Numeric overflow" when the integer part needs more than
// precision - scale digits, and EConvertError for NaN and infinities.
TSQLNumeric DoubleToNumeric(double value, int precision, int scale);
// Precision and scale from the shortest round-trip text; decimals beyond 38
// round away, as the server keeps no more.
TSQLNumeric DoubleToNumeric(double value);

}  // namespace vorn
