#include "foundation/numeric/bcd.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

#include "foundation/base/exception.h"
#include "foundation/numeric/decimal_digits.h"

namespace vorn {

namespace {

constexpr int kMaxDigits = 64;
constexpr int kMaxPlaces = 63;

[[noreturn]] void ThrowInvalid() { throw EConvertError("Invalid BCD value"); }
[[noreturn]] void ThrowOverflow() { throw EConvertError("BCD overflow"); }

// Adds one unit in the last place to a magnitude (most significant first).
void IncrementMagnitude(std::vector<std::uint8_t>& digits) {
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    if (*it < 9) {
      ++*it;
      return;
    }
    *it = 0;
  }
  digits.insert(digits.begin(), 1);
}

int CompareMagnitude(const DecimalDigits& a, const DecimalDigits& b) {
  // Align both on the larger scale, then compare integer lengths and digits.
  const int scale = std::max(a.scale, b.scale);
  auto aligned = [scale](const DecimalDigits& v) {
    std::vector<std::uint8_t> d = v.digits;
    d.insert(d.end(), static_cast<std::size_t>(scale - v.scale), 0);
    auto first = std::find_if(d.begin(), d.end(), [](std::uint8_t x) { return x != 0; });
    d.erase(d.begin(), first);
    return d;
  };
  const auto x = aligned(a);
  const auto y = aligned(b);
  if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  }
  return 0;
}

// |a| + |b| or |a| - |b| (requires |a| >= |b|) at the larger scale.
std::vector<std::uint8_t> AddOrSubtractMagnitudes(const DecimalDigits& a, const DecimalDigits& b,
                                                  bool subtract, int& scale) {
  scale = std::max(a.scale, b.scale);
  std::vector<std::uint8_t> x = a.digits;
  std::vector<std::uint8_t> y = b.digits;
  x.insert(x.end(), static_cast<std::size_t>(scale - a.scale), 0);
  y.insert(y.end(), static_cast<std::size_t>(scale - b.scale), 0);
  const std::size_t n = std::max(x.size(), y.size()) + 1;
  x.insert(x.begin(), n - x.size(), 0);
  y.insert(y.begin(), n - y.size(), 0);
  int carry = 0;
  for (std::size_t i = n; i-- > 0;) {
    int d = subtract ? x[i] - y[i] - carry : x[i] + y[i] + carry;
    if (subtract) {
      carry = d < 0 ? 1 : 0;
      if (d < 0) d += 10;
    } else {
      carry = d >= 10 ? 1 : 0;
      if (d >= 10) d -= 10;
    }
    x[i] = static_cast<std::uint8_t>(d);
  }
  return x;
}

DecimalDigits AddSigned(const DecimalDigits& a, const DecimalDigits& b) {
  DecimalDigits r;
  if (a.negative == b.negative) {
    r.digits = AddOrSubtractMagnitudes(a, b, false, r.scale);
    r.negative = a.negative;
  } else if (CompareMagnitude(a, b) >= 0) {
    r.digits = AddOrSubtractMagnitudes(a, b, true, r.scale);
    r.negative = a.negative;
  } else {
    r.digits = AddOrSubtractMagnitudes(b, a, true, r.scale);
    r.negative = b.negative;
  }
  return r;
}

bool ParseUnsigned(std::string_view text, std::size_t& pos, int& value) {
  const std::size_t start = pos;
  value = 0;
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
    if (value < 100000) value = value * 10 + (text[pos] - '0');  // saturates; far beyond any limit
    ++pos;
  }
  return pos > start;
}

bool ParseDecimal(std::string_view text, DecimalDigits& out) {
  std::size_t pos = 0;
  auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
  while (pos < text.size() && isBlank(text[pos])) ++pos;
  std::size_t end = text.size();
  while (end > pos && isBlank(text[end - 1])) --end;
  text = text.substr(0, end);

  out = DecimalDigits{};
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    out.negative = text[pos] == '-';
    ++pos;
  }
  bool anyDigit = false;
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
    out.digits.push_back(static_cast<std::uint8_t>(text[pos++] - '0'));
    anyDigit = true;
  }
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      out.digits.push_back(static_cast<std::uint8_t>(text[pos++] - '0'));
      ++out.scale;
      anyDigit = true;
    }
  }
  if (!anyDigit) return false;
  if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
    ++pos;
    bool negativeExponent = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
      negativeExponent = text[pos] == '-';
      ++pos;
    }
    int exponent = 0;
    if (!ParseUnsigned(text, pos, exponent)) return false;
    if (exponent > 1000) return false;  // far outside what 64 digits can hold
    if (negativeExponent) {
      out.scale += exponent;
    } else if (exponent <= out.scale) {
      out.scale -= exponent;
    } else {
      out.digits.insert(out.digits.end(), static_cast<std::size_t>(exponent - out.scale), 0);
      out.scale = 0;
    }
  }
  return pos == text.size();
}

// Digits still needed once leading integer zeros and trailing decimal zeros
// that the scale does not need go: drops trailing zeros only when the value
// would otherwise not fit.
void TrimToFit(DecimalDigits& v) {
  v.StripLeadingZeros();
  while (v.scale > 0 && (static_cast<int>(v.digits.size()) > kMaxDigits || v.scale > kMaxPlaces) &&
         (v.digits.empty() || v.digits.back() == 0)) {
    if (!v.digits.empty()) v.digits.pop_back();
    --v.scale;
  }
}

}  // namespace

void DecimalDigits::StripLeadingZeros() {
  std::size_t intDigits = digits.size() > static_cast<std::size_t>(scale)
                              ? digits.size() - static_cast<std::size_t>(scale)
                              : 0;
  std::size_t n = 0;
  while (n < intDigits && digits[n] == 0) ++n;
  digits.erase(digits.begin(), digits.begin() + static_cast<std::ptrdiff_t>(n));
}

bool DecimalDigits::IsZero() const {
  return std::all_of(digits.begin(), digits.end(), [](std::uint8_t d) { return d == 0; });
}

int DecimalDigits::IntegerDigits() const {
  const int intDigits = static_cast<int>(digits.size()) - scale;
  int n = 0;
  while (n < intDigits && digits[static_cast<std::size_t>(n)] == 0) ++n;
  return std::max(intDigits - n, 0);
}

int DecimalDigits::UsedPlaces() const {
  int places = scale;
  std::size_t i = digits.size();
  while (places > 0 && i > 0 && digits[i - 1] == 0) {
    --places;
    --i;
  }
  return places;
}

void DecimalDigits::RoundToScale(int newScale) {
  if (newScale >= scale) {
    digits.insert(digits.end(), static_cast<std::size_t>(newScale - scale), 0);
    scale = newScale;
    return;
  }
  const std::size_t drop = static_cast<std::size_t>(scale - newScale);
  // Digits beyond the stored ones are implied zeros (a scale larger than the digit count).
  bool roundUp = false;
  if (drop <= digits.size()) {
    roundUp = digits[digits.size() - drop] >= 5;
    digits.erase(digits.end() - static_cast<std::ptrdiff_t>(drop), digits.end());
  } else {
    digits.clear();
  }
  scale = newScale;
  if (roundUp) IncrementMagnitude(digits);
}

DecimalDigits DecimalDigits::FromBcd(const TBcd& value) {
  const int precision = value.Precision;
  const int places = value.SignSpecialPlaces & 0x3F;
  if (precision > kMaxDigits) ThrowInvalid();
  DecimalDigits r;
  r.negative = value.IsNegative();
  r.scale = places;
  r.digits.reserve(static_cast<std::size_t>(std::max(precision, places)));
  // More places than digits means the missing leading digits are zeros.
  for (int i = precision; i < places; ++i) r.digits.push_back(0);
  for (int i = 0; i < precision; ++i) {
    const std::uint8_t byte = value.Fraction[static_cast<std::size_t>(i / 2)];
    const std::uint8_t nibble = (i % 2 == 0) ? byte >> 4 : byte & 0x0F;
    if (nibble > 9) ThrowInvalid();
    r.digits.push_back(nibble);
  }
  if (r.IsZero()) r.negative = false;
  return r;
}

TBcd DecimalDigits::ToBcd() const {
  DecimalDigits v = *this;
  TrimToFit(v);
  if (v.IntegerDigits() > kMaxDigits) ThrowOverflow();
  const int excess = std::max(static_cast<int>(v.digits.size()) - kMaxDigits, v.scale - kMaxPlaces);
  if (excess > 0) {
    v.RoundToScale(v.scale - excess);
    v.StripLeadingZeros();
    if (v.IntegerDigits() > kMaxDigits) ThrowOverflow();
  }
  if (v.digits.empty()) v.digits.push_back(0);
  // Leading fraction zeros are stored, so precision never falls below the places.
  if (static_cast<int>(v.digits.size()) < v.scale) {
    v.digits.insert(v.digits.begin(), static_cast<std::size_t>(v.scale) - v.digits.size(), 0);
  }
  return v.Pack(static_cast<int>(v.digits.size()), v.scale);
}

TBcd DecimalDigits::Pack(int precision, int places) const {
  // Caller guarantees digits hold at most `precision` digits at scale `places`.
  TBcd r;
  r.Precision = static_cast<std::uint8_t>(precision);
  const bool zero = IsZero();
  r.SignSpecialPlaces = static_cast<std::uint8_t>(places | ((negative && !zero) ? 0x80 : 0));
  const int pad = precision - static_cast<int>(digits.size());
  for (int i = 0; i < precision; ++i) {
    const std::uint8_t d = i < pad ? 0 : digits[static_cast<std::size_t>(i - pad)];
    r.Fraction[static_cast<std::size_t>(i / 2)] |=
        static_cast<std::uint8_t>(i % 2 == 0 ? d << 4 : d);
  }
  return r;
}

std::string DecimalDigits::ToText(int minPlaces, bool trimTrailing) const {
  DecimalDigits v = *this;
  v.StripLeadingZeros();
  int places = v.scale;
  std::size_t count = v.digits.size();
  if (trimTrailing) {
    while (places > 0 && count > 0 && v.digits[count - 1] == 0) {
      --places;
      --count;
    }
  }
  std::string out;
  if (v.negative && !v.IsZero()) out.push_back('-');
  const int intDigits = static_cast<int>(count) - places;
  if (intDigits <= 0) {
    out.push_back('0');
  } else {
    for (int i = 0; i < intDigits; ++i) out.push_back(static_cast<char>('0' + v.digits[static_cast<std::size_t>(i)]));
  }
  const int shown = std::max(places, minPlaces);
  if (shown > 0) {
    out.push_back('.');
    for (int i = 0; i < shown; ++i) {
      // Position within the fraction; digits before the stored ones are zeros.
      const int index = intDigits + i;
      char c = '0';
      if (i < places && index >= 0) c = static_cast<char>('0' + v.digits[static_cast<std::size_t>(index)]);
      out.push_back(c);
    }
  }
  return out;
}

bool TryStrToDecimal(std::string_view text, DecimalDigits& out) { return ParseDecimal(text, out); }

bool TryStrToBcd(std::string_view text, TBcd& out) {
  DecimalDigits v;
  if (!ParseDecimal(text, v)) return false;
  TrimToFit(v);
  if (static_cast<int>(v.digits.size()) > kMaxDigits || v.scale > kMaxPlaces) return false;
  out = v.ToBcd();
  return true;
}

TBcd StrToBcd(std::string_view text) {
  TBcd r;
  if (!TryStrToBcd(text, r)) {
    throw EConvertError("'" + std::string(text) + "' is not a valid BCD value");
  }
  return r;
}

std::string BcdToStr(const TBcd& value) { return DecimalDigits::FromBcd(value).ToText(0, true); }

std::string BcdToStrFixed(const TBcd& value, int places) {
  if (places < 0 || places > kMaxPlaces) throw ArgumentException("Invalid BCD decimal places");
  DecimalDigits v = DecimalDigits::FromBcd(value);
  v.RoundToScale(places);
  return v.ToText(places, false);
}

TBcd Int64ToBcd(std::int64_t value) {
  DecimalDigits v;
  v.negative = value < 0;
  // Unsigned negation keeps the minimum value exact.
  std::uint64_t magnitude = v.negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  do {
    v.digits.insert(v.digits.begin(), static_cast<std::uint8_t>(magnitude % 10));
    magnitude /= 10;
  } while (magnitude != 0);
  return v.ToBcd();
}

TBcd DoubleToBcd(double value) {
  if (!std::isfinite(value)) throw EConvertError("Invalid floating point value for BCD");
  if (std::fabs(value) >= 1e64) ThrowOverflow();
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  DecimalDigits v;
  if (result.ec != std::errc() || !ParseDecimal(std::string_view(buffer, result.ptr - buffer), v)) {
    throw EConvertError("Invalid floating point value for BCD");
  }
  return v.ToBcd();
}

double BcdToDouble(const TBcd& value) {
  const DecimalDigits v = DecimalDigits::FromBcd(value);
  // The plain text of the exact value, read back with correct rounding.
  const std::string text = v.ToText(0, true);
  double result = 0;
  std::from_chars(text.data(), text.data() + text.size(), result);
  return result;
}

std::int64_t BcdToInt64(const TBcd& value) {
  const DecimalDigits v = DecimalDigits::FromBcd(value);
  const int intDigits = static_cast<int>(v.digits.size()) - v.scale;
  std::uint64_t magnitude = 0;
  const std::uint64_t limit = v.negative ? static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1
                                         : static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  for (int i = 0; i < intDigits; ++i) {
    const std::uint8_t d = v.digits[static_cast<std::size_t>(i)];
    if (magnitude > (limit - d) / 10) {
      throw EConvertError("'" + BcdToStr(value) + "' is out of the Int64 range");
    }
    magnitude = magnitude * 10 + d;
  }
  if (v.negative) return static_cast<std::int64_t>(0 - magnitude);
  return static_cast<std::int64_t>(magnitude);
}

int BcdCompare(const TBcd& a, const TBcd& b) {
  const DecimalDigits x = DecimalDigits::FromBcd(a);
  const DecimalDigits y = DecimalDigits::FromBcd(b);
  if (x.negative != y.negative) return x.negative ? -1 : 1;  // zero is never negative here
  const int c = CompareMagnitude(x, y);
  return x.negative ? -c : c;
}

TBcd BcdAdd(const TBcd& a, const TBcd& b) {
  return AddSigned(DecimalDigits::FromBcd(a), DecimalDigits::FromBcd(b)).ToBcd();
}

TBcd BcdSubtract(const TBcd& a, const TBcd& b) {
  DecimalDigits y = DecimalDigits::FromBcd(b);
  y.negative = !y.negative;
  return AddSigned(DecimalDigits::FromBcd(a), y).ToBcd();
}

TBcd BcdMultiply(const TBcd& a, const TBcd& b) {
  const DecimalDigits x = DecimalDigits::FromBcd(a);
  const DecimalDigits y = DecimalDigits::FromBcd(b);
  std::vector<int> acc(x.digits.size() + y.digits.size(), 0);
  for (std::size_t i = 0; i < x.digits.size(); ++i) {
    for (std::size_t j = 0; j < y.digits.size(); ++j) acc[i + j + 1] += x.digits[i] * y.digits[j];
  }
  for (std::size_t k = acc.size(); k-- > 1;) {
    acc[k - 1] += acc[k] / 10;
    acc[k] %= 10;
  }
  DecimalDigits r;
  r.negative = x.negative != y.negative;
  r.scale = x.scale + y.scale;
  r.digits.assign(acc.begin(), acc.end());
  return r.ToBcd();
}

TBcd BcdNegate(const TBcd& value) {
  DecimalDigits v = DecimalDigits::FromBcd(value);
  TBcd r = value;
  if (!v.IsZero()) r.SignSpecialPlaces ^= 0x80;
  return r;
}

bool BcdIsZero(const TBcd& value) { return DecimalDigits::FromBcd(value).IsZero(); }

TBcd NormalizeBcd(const TBcd& value, int precision, int places) {
  if (precision < 1 || precision > kMaxDigits || places < 0 || places > kMaxPlaces || places > precision) {
    throw ArgumentException("Invalid BCD precision or scale");
  }
  DecimalDigits v = DecimalDigits::FromBcd(value);
  v.RoundToScale(places);
  v.StripLeadingZeros();
  if (v.IntegerDigits() > precision - places) ThrowOverflow();
  return v.Pack(precision, places);
}

int BcdIntegerDigits(const TBcd& value) { return DecimalDigits::FromBcd(value).IntegerDigits(); }
int BcdUsedDecimalPlaces(const TBcd& value) { return DecimalDigits::FromBcd(value).UsedPlaces(); }
int BcdSignificantDigits(const TBcd& value) {
  const DecimalDigits v = DecimalDigits::FromBcd(value);
  return v.IntegerDigits() + v.UsedPlaces();
}

}  // namespace vorn
