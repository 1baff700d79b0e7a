#include "platform/number_text.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "foundation/base/exception.h"
#include "foundation/base/trim.h"

namespace vorn {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

template <class T>
std::optional<T> ParseInteger(std::string_view text) {
  text = Trim(text, " \t\r\n");
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || !IsDigit(text.front())) return std::nullopt;
  // Parse the magnitude unsigned so that the minimum of a signed type fits.
  std::uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if constexpr (std::is_signed_v<T>) {
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<T>::max());
    if (negative) {
      if (magnitude > kMax + 1) return std::nullopt;
      return static_cast<T>(-static_cast<std::int64_t>(magnitude - 1) - 1);
    }
    if (magnitude > kMax) return std::nullopt;
    return static_cast<T>(magnitude);
  } else {
    if (negative && magnitude != 0) return std::nullopt;
    return static_cast<T>(magnitude);
  }
}

std::string Quoted(std::string_view text) {
  std::string s = "'";
  s.append(text.substr(0, 200));
  if (text.size() > 200) s += "...";
  s += "'";
  return s;
}

// An exact decimal read from text: digits (no leading zeros kept) and the
// power of ten they are scaled by.
struct Decimal {
  bool negative = false;
  std::string digits;  // most significant first
  std::int64_t exponent = 0;  // value = digits * 10^exponent
};

std::optional<Decimal> ParseDecimal(std::string_view text) {
  text = Trim(text, " \t\r\n");
  Decimal d;
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) d.negative = text[i++] == '-';
  bool anyDigit = false;
  for (; i < text.size() && IsDigit(text[i]); ++i) {
    anyDigit = true;
    if (!(d.digits.empty() && text[i] == '0')) d.digits += text[i];
  }
  if (i < text.size() && text[i] == '.') {
    ++i;
    for (; i < text.size() && IsDigit(text[i]); ++i) {
      anyDigit = true;
      if (!(d.digits.empty() && text[i] == '0')) d.digits += text[i];
      --d.exponent;
    }
  }
  if (!anyDigit) return std::nullopt;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    auto e = ParseInteger<std::int32_t>(text.substr(i));
    if (!e || text.substr(i).empty() || IsBlank(text[i])) return std::nullopt;
    d.exponent += *e;
    i = text.size();
  }
  if (i != text.size()) return std::nullopt;
  return d;
}

}  // namespace

std::optional<std::int64_t> TryStrToInt64(std::string_view text) {
  return ParseInteger<std::int64_t>(text);
}

std::optional<std::uint64_t> TryStrToUInt64(std::string_view text) {
  return ParseInteger<std::uint64_t>(text);
}

std::int64_t StrToInt64(std::string_view text) {
  if (auto v = TryStrToInt64(text)) return *v;
  throw EConvertError(Quoted(text) + " is not a valid integer value");
}

std::optional<double> TryStrToFloat(std::string_view text) {
  text = Trim(text, " \t\r\n");
  // from_chars takes no "+" and accepts "inf"/"nan"; both are handled here.
  std::string_view body = text;
  if (!body.empty() && body.front() == '+') body.remove_prefix(1);
  if (body.empty() || body.front() == '+') return std::nullopt;
  for (char c : body) {
    if (!(IsDigit(c) || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E')) {
      return std::nullopt;
    }
  }
  double value = 0;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
  if (ec != std::errc() || end != body.data() + body.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

double StrToFloat(std::string_view text) {
  if (auto v = TryStrToFloat(text)) return *v;
  throw EConvertError(Quoted(text) + " is not a valid floating point value");
}

std::string FloatToStr(double value, int significantDigits) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  if (value == 0) return "0";
  if (significantDigits < 1) significantDigits = 1;
  if (significantDigits > 17) significantDigits = 17;
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific,
                           significantDigits - 1);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  // sci is "[-]d[.ddd]e[+-]xx"
  bool negative = sci.front() == '-';
  if (negative) sci.remove_prefix(1);
  auto ePos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, ePos)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  std::from_chars(sci.data() + ePos + 1 + (sci[ePos + 1] == '+' ? 1 : 0),
                  sci.data() + sci.size(), exponent);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

  std::string out = negative ? "-" : "";
  if (exponent >= -5 && exponent < significantDigits) {
    if (exponent < 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out += digits;
    } else if (static_cast<std::size_t>(exponent) + 1 >= digits.size()) {
      out += digits;
      out.append(static_cast<std::size_t>(exponent) + 1 - digits.size(), '0');
    } else {
      out += digits.substr(0, static_cast<std::size_t>(exponent) + 1);
      out += '.';
      out += digits.substr(static_cast<std::size_t>(exponent) + 1);
    }
  } else {
    out += digits.substr(0, 1);
    if (digits.size() > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'E';
    out += std::to_string(exponent);
  }
  return out;
}

std::optional<bool> TryStrToBool(std::string_view text) {
  std::string_view t = Trim(text, " \t\r\n");
  auto equalsNoCase = [t](std::string_view word) {
    if (t.size() != word.size()) return false;
    for (std::size_t i = 0; i < t.size(); ++i) {
      char c = t[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != word[i]) return false;
    }
    return true;
  };
  if (equalsNoCase("true")) return true;
  if (equalsNoCase("false")) return false;
  if (auto d = TryStrToFloat(t)) return *d != 0;
  return std::nullopt;
}

bool StrToBool(std::string_view text) {
  if (auto v = TryStrToBool(text)) return *v;
  throw EConvertError(Quoted(text) + " is not a valid boolean value");
}

std::string CurrToStr(Currency value) {
  // Work on the unsigned magnitude so that the minimum value has no overflow.
  const bool negative = value.scaled < 0;
  std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(value.scaled)
                                     : static_cast<std::uint64_t>(value.scaled);
  std::string out = negative ? "-" : "";
  out += std::to_string(magnitude / 10000);
  std::uint64_t fraction = magnitude % 10000;
  if (fraction != 0) {
    std::string f = std::to_string(fraction);
    f.insert(0, 4 - f.size(), '0');
    while (f.back() == '0') f.pop_back();
    out += '.';
    out += f;
  }
  return out;
}

std::optional<Currency> TryStrToCurr(std::string_view text) {
  auto d = ParseDecimal(text);
  if (!d) return std::nullopt;
  if (d->digits.empty()) return Currency{0};
  // Scale to units of 1/10000: value * 10^4 = digits * 10^(exponent + 4).
  const std::int64_t shift = d->exponent + 4;
  const std::int64_t integerDigits = static_cast<std::int64_t>(d->digits.size()) + shift;
  if (integerDigits > 20) return std::nullopt;
  unsigned __int128 magnitude = 0;
  bool roundUp = false;
  for (std::int64_t i = 0; i < static_cast<std::int64_t>(d->digits.size()); ++i) {
    if (i < integerDigits) {
      magnitude = magnitude * 10 + static_cast<unsigned>(d->digits[i] - '0');
    } else {
      roundUp = i == integerDigits && d->digits[static_cast<std::size_t>(i)] >= '5';
      break;
    }
  }
  for (std::int64_t i = static_cast<std::int64_t>(d->digits.size()); i < integerDigits; ++i) {
    magnitude *= 10;
  }
  if (roundUp) ++magnitude;
  constexpr auto kMax = static_cast<unsigned __int128>(std::numeric_limits<std::int64_t>::max());
  if (magnitude > kMax + (d->negative ? 1 : 0)) return std::nullopt;
  if (d->negative) {
    return Currency{static_cast<std::int64_t>(0 - static_cast<std::uint64_t>(magnitude))};
  }
  return Currency{static_cast<std::int64_t>(magnitude)};
}

Currency StrToCurr(std::string_view text) {
  if (auto v = TryStrToCurr(text)) return *v;
  throw EConvertError(Quoted(text) + " is not a valid currency value");
}

std::optional<Currency> TryDoubleToCurr(double value) {
  if (!std::isfinite(value)) return std::nullopt;
  const double scaled = std::round(value * 10000.0);
  // 2^63 is exactly representable; anything at or above it does not fit.
  if (scaled >= 9223372036854775808.0 || scaled < -9223372036854775808.0) return std::nullopt;
  return Currency{static_cast<std::int64_t>(scaled)};
}

}  // namespace vorn
