#include "server/engine/types.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>

#include "server/engine/lexer.h"
#include "server/engine/sql_error.h"

namespace vornsrv {

namespace {

constexpr std::int64_t kTicksPerSecond = 10'000'000;
constexpr std::int64_t kTicksPerDay = 86'400 * kTicksPerSecond;

const std::map<std::string, SqlType>& TypeNames() {
  static const std::map<std::string, SqlType> kNames = {
      {"BIT", SqlType::Bit}, {"TINYINT", SqlType::TinyInt}, {"SMALLINT", SqlType::SmallInt},
      {"INT", SqlType::Int}, {"INTEGER", SqlType::Int}, {"BIGINT", SqlType::BigInt},
      {"REAL", SqlType::Real}, {"FLOAT", SqlType::Float}, {"DECIMAL", SqlType::Decimal},
      {"DEC", SqlType::Decimal}, {"NUMERIC", SqlType::Numeric}, {"MONEY", SqlType::Money},
      {"SMALLMONEY", SqlType::SmallMoney}, {"CHAR", SqlType::Char}, {"CHARACTER", SqlType::Char},
      {"VARCHAR", SqlType::VarChar}, {"NCHAR", SqlType::NChar}, {"NVARCHAR", SqlType::NVarChar},
      {"TEXT", SqlType::Text}, {"NTEXT", SqlType::NText}, {"BINARY", SqlType::Binary},
      {"VARBINARY", SqlType::VarBinary}, {"IMAGE", SqlType::Image}, {"DATE", SqlType::Date},
      {"TIME", SqlType::Time}, {"DATETIME", SqlType::DateTime}, {"DATETIME2", SqlType::DateTime2},
      {"SMALLDATETIME", SqlType::SmallDateTime}, {"DATETIMEOFFSET", SqlType::DateTimeOffset},
      {"UNIQUEIDENTIFIER", SqlType::UniqueIdentifier}, {"XML", SqlType::Xml},
      {"SQL_VARIANT", SqlType::SqlVariant}, {"TIMESTAMP", SqlType::Timestamp}, {"ROWVERSION", SqlType::Timestamp},
      {"SYSNAME", SqlType::NVarChar}};
  return kNames;
}

std::string Trim(const std::string& s) {
  std::size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

// UTF-16 code units of a UTF-8 string (nvarchar lengths count them).
std::size_t Utf16Length(const std::string& s) {
  std::size_t n = 0;
  for (unsigned char c : s) {
    if ((c & 0xC0) != 0x80) ++n;
    if ((c & 0xF8) == 0xF0) ++n;  // surrogate pair
  }
  return n;
}

// Cuts a UTF-8 string to at most `units` (bytes for varchar, UTF-16 units for nvarchar).
std::string CutText(const std::string& s, std::size_t units, bool unicode) {
  if (!unicode) {
    if (s.size() <= units) return s;
    std::size_t k = units;
    while (k > 0 && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) --k;
    return s.substr(0, k);
  }
  std::size_t n = 0, i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
    std::size_t w = len == 4 ? 2 : 1;
    if (n + w > units) break;
    n += w;
    i += len;
  }
  return s.substr(0, i);
}

std::size_t TextUnits(const std::string& s, bool unicode) { return unicode ? Utf16Length(s) : s.size(); }

[[noreturn]] void Overflow(const TypeDesc& from, const TypeDesc& to) {
  if (to.type == SqlType::TinyInt || to.type == SqlType::SmallInt)
    throw SqlError(220, 16, "Arithmetic overflow error for data type " + TypeName(to.type) + ".", ErrorScope::Statement);
  if (IsExactNumeric(to.type) && to.type != SqlType::Money && to.type != SqlType::SmallMoney)
    throw SqlError(8115, 16, "Arithmetic overflow error converting " + TypeName(from.type) + " to data type numeric.");
  throw SqlError(8115, 16, "Arithmetic overflow error converting expression to data type " + TypeName(to.type) + ".");
}

[[noreturn]] void ConversionFailed(const Cell& v, const TypeDesc& from, const TypeDesc& to) {
  std::string shown = v.k == Cell::K::Text ? v.s : DisplayValue(v, from);
  if (IsIntegerType(to.type) || to.type == SqlType::Bit)
    throw SqlError(245, 16, "Conversion failed when converting the " + TypeName(from.type) + " value '" + shown +
                                "' to data type " + TypeName(to.type) + ".", ErrorScope::Batch);
  if (IsDateType(to.type))
    throw SqlError(241, 16, "Conversion failed when converting date and/or time from character string.",
                   ErrorScope::Batch);
  if (to.type == SqlType::UniqueIdentifier)
    throw SqlError(8169, 16, "Conversion failed when converting from a character string to uniqueidentifier.",
                   ErrorScope::Batch);
  if (to.type == SqlType::Money || to.type == SqlType::SmallMoney)
    throw SqlError(235, 16, "Cannot convert a char value to money. The char value has incorrect syntax.",
                   ErrorScope::Batch);
  std::string target = to.type == SqlType::Decimal ? "numeric" : TypeName(to.type);
  throw SqlError(8114, 16, "Error converting data type " + TypeName(from.type) + " to " + target + ".",
                 ErrorScope::Batch);
}

[[noreturn]] void NotAllowed(const TypeDesc& from, const TypeDesc& to, ConvertMode mode) {
  if (mode == ConvertMode::Explicit)
    throw SqlError(529, 16, "Explicit conversion from data type " + TypeName(from.type) + " to " +
                                TypeName(to.type) + " is not allowed.");
  throw SqlError(206, 16, "Operand type clash: " + TypeName(from.type) + " is incompatible with " +
                              TypeName(to.type));
}

bool ParseInt64(const std::string& text, std::int64_t& out) {
  std::string s = Trim(text);
  if (s.empty()) {  // '' converts to 0
    out = 0;
    return true;
  }
  std::size_t i = 0;
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    ++i;
  }
  if (i >= s.size()) return false;
  __int128 v = 0;
  for (; i < s.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    v = v * 10 + (s[i] - '0');
    if (v > (static_cast<__int128>(1) << 64)) return false;
  }
  if (neg) v = -v;
  if (v > INT64_MAX || v < INT64_MIN) return false;
  out = static_cast<std::int64_t>(v);
  return true;
}

bool IntRange(SqlType t, __int128 v) {
  switch (t) {
    case SqlType::TinyInt: return v >= 0 && v <= 255;
    case SqlType::SmallInt: return v >= -32768 && v <= 32767;
    case SqlType::Int: return v >= INT32_MIN && v <= INT32_MAX;
    case SqlType::BigInt: return v >= INT64_MIN && v <= INT64_MAX;
    default: return true;
  }
}

// Any numeric cell as an exact decimal (unscaled, scale). False for text that is no number.
bool CellToDecimal(const Cell& v, const TypeDesc& from, __int128& u, int& scale) {
  switch (v.k) {
    case Cell::K::Int: u = v.i; scale = 0; return true;
    case Cell::K::Real: {
      if (!std::isfinite(v.f)) return false;
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.17g", v.f);
      std::string s = buf;
      if (s.find_first_of("eE") != std::string::npos) {
        // expand exponent form
        long double ld = v.f;
        int sc = 0;
        while (sc < 38 && std::fabs(ld - std::round(ld)) > 1e-9L * std::max<long double>(1, std::fabs(ld))) {
          ld *= 10;
          ++sc;
        }
        if (std::fabs(ld) > 1e37L) return false;
        u = static_cast<__int128>(std::llround(static_cast<double>(ld)));
        if (std::fabs(ld) > 9e18L) u = static_cast<__int128>(ld);
        scale = sc;
        return true;
      }
      return ParseDecimalText(s, u, scale);
    }
    case Cell::K::Text: {
      (void)from;
      return ParseDecimalText(Trim(v.s), u, scale);
    }
    default: return false;
  }
}

double CellToDouble(const Cell& v, bool& ok) {
  ok = true;
  switch (v.k) {
    case Cell::K::Int: return static_cast<double>(v.i);
    case Cell::K::Real: return v.f;
    case Cell::K::Text: {
      std::string s = Trim(v.s);
      if (s.empty()) return 0;
      char* end = nullptr;
      double d = std::strtod(s.c_str(), &end);
      if (end == s.c_str() || *end != 0) ok = false;
      return d;
    }
    default: ok = false; return 0;
  }
}

std::string FormatFloat(double d, bool real) {
  // Style 0: at most 6 significant digits, exponent with three digits.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*g", real ? 6 : 6, d);
  std::string s = buf;
  auto e = s.find('e');
  if (e != std::string::npos) {
    std::string mant = s.substr(0, e);
    char sign = s[e + 1];
    std::string digits = s.substr(e + 2);
    while (digits.size() < 3) digits = "0" + digits;
    s = mant + "e" + sign + digits;
  }
  return s;
}

std::string Pad2(int v) {
  char b[16];
  std::snprintf(b, sizeof b, "%02d", v);
  return b;
}

const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string FormatDateStyle(const DateTimeParts& p, const TypeDesc& from, int style) {
  int y, m, d;
  CivilFromDays(p.days, y, m, d);
  std::int64_t secs = p.ticks / kTicksPerSecond;
  int hh = static_cast<int>(secs / 3600), mi = static_cast<int>(secs / 60 % 60), ss = static_cast<int>(secs % 60);
  std::int64_t frac = p.ticks % kTicksPerSecond;
  char ybuf[8];
  std::snprintf(ybuf, sizeof ybuf, "%04d", y);
  std::string Y = ybuf, M = Pad2(m), D = Pad2(d);
  auto ms3 = [&] {
    char b[8];
    std::snprintf(b, sizeof b, "%03d", static_cast<int>((frac + 5000) / 10000 >= 1000 ? 999 : (frac + 5000) / 10000));
    return std::string(b);
  };
  std::string hms = Pad2(hh) + ":" + Pad2(mi) + ":" + Pad2(ss);
  switch (style) {
    case 1: return M + "/" + D + "/" + Y.substr(2);
    case 101: return M + "/" + D + "/" + Y;
    case 3: return D + "/" + M + "/" + Y.substr(2);
    case 103: return D + "/" + M + "/" + Y;
    case 4: return D + "." + M + "." + Y.substr(2);
    case 104: return D + "." + M + "." + Y;
    case 23: return Y + "-" + M + "-" + D;
    case 112: return Y + M + D;
    case 12: return Y.substr(2) + M + D;
    case 8: case 108: return hms;
    case 20: case 120: return Y + "-" + M + "-" + D + " " + hms;
    case 21: case 121: case 25:
      if (from.type == SqlType::DateTime2 || from.type == SqlType::DateTimeOffset) break;
      return Y + "-" + M + "-" + D + " " + hms + "." + ms3();
    case 126: case 127:
      return Y + "-" + M + "-" + D + "T" + hms + (frac ? "." + ms3() : "");
    case 114: return hms + ":" + ms3();
    default: break;
  }
  if (style == 0 || style == 100) {
    if (from.type == SqlType::DateTime || from.type == SqlType::SmallDateTime) {
      int h12 = hh % 12 == 0 ? 12 : hh % 12;
      char b[64];
      std::snprintf(b, sizeof b, "%s %2d %04d %2d:%02d%s", kMonths[m - 1], d, y, h12, mi, hh < 12 ? "AM" : "PM");
      return b;
    }
  }
  return FormatDateTimeText(p, from.type);
}

bool IsDigits(const std::string& s, std::size_t a, std::size_t n) {
  if (a + n > s.size()) return false;
  for (std::size_t i = a; i < a + n; ++i)
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

int Num(const std::string& s, std::size_t a, std::size_t n) {
  // Plain digit runs (what the date forms hold) without a temporary string;
  // anything else keeps std::stoi's rules and errors.
  if (n > 0 && n <= 9 && a + n <= s.size()) {
    int v = 0;
    std::size_t k = a;
    for (; k < a + n && s[k] >= '0' && s[k] <= '9'; ++k) v = v * 10 + (s[k] - '0');
    if (k == a + n) return v;
  }
  return std::stoi(s.substr(a, n));
}

bool ValidDate(int y, int m, int d) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1) return false;
  int md = kDays[m - 1] + (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0) ? 1 : 0);
  return d <= md;
}

// Parses the date/time texts people write: ISO forms, yyyymmdd, mm/dd/yyyy, month names.
bool ParseUserDateTime(const std::string& text, DateTimeParts& out) {
  std::string s = Trim(text);
  out = DateTimeParts{};
  out.hasDate = false;
  out.hasTime = false;
  std::size_t i = 0;
  int y = 1900, m = 1, d = 1;
  auto skipSpaces = [&] {
    while (i < s.size() && s[i] == ' ') ++i;
  };
  // date part
  if (IsDigits(s, 0, 4) && s.size() >= 10 && (s[4] == '-' || s[4] == '/' || s[4] == '.') && IsDigits(s, 5, 2) &&
      s[7] == s[4] && IsDigits(s, 8, 2)) {
    y = Num(s, 0, 4); m = Num(s, 5, 2); d = Num(s, 8, 2);
    i = 10;
    out.hasDate = true;
  } else if (IsDigits(s, 0, 8) && (s.size() == 8 || s[8] == ' ' || s[8] == 'T')) {
    y = Num(s, 0, 4); m = Num(s, 4, 2); d = Num(s, 6, 2);
    i = 8;
    out.hasDate = true;
  } else if (std::size_t dl = s.find_first_not_of("0123456789");
             dl >= 1 && dl <= 2 && dl + 1 < s.size() && (s[dl] == '-' || s[dl] == ' ' || s[dl] == '/' || s[dl] == '.') &&
             std::isalpha(static_cast<unsigned char>(s[dl + 1]))) {
    // dd-MON-yy, dd MON yyyy (alphabetic month; two-digit years up to 49 are 20yy)
    d = Num(s, 0, dl);
    int mon = 0;
    for (int k = 0; k < 12; ++k)
      if (IEquals(s.substr(dl + 1, 3), kMonths[k])) mon = k + 1;
    if (!mon) return false;
    i = dl + 4;
    while (i < s.size() && std::isalpha(static_cast<unsigned char>(s[i]))) ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == ' ' || s[i] == '/' || s[i] == '.' || s[i] == ',')) ++i;
    skipSpaces();
    std::size_t a = i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
    if (i - a != 2 && i - a != 4) return false;
    y = Num(s, a, i - a);
    if (i - a == 2) y += y < 50 ? 2000 : 1900;
    m = mon;
    out.hasDate = true;
  } else if (!s.empty() && std::isdigit(static_cast<unsigned char>(s[0])) &&
             s.find_first_of("/-.") != std::string::npos && s.find_first_of("/-.") <= 2 &&
             s.find(':') != 1 && s.find(':') != 2) {
    // mm/dd/yyyy (us_english)
    std::size_t a = s.find_first_of("/-.");
    char sep = s[a];
    std::size_t b = s.find(sep, a + 1);
    if (b == std::string::npos) return false;
    std::size_t e = b + 1;
    while (e < s.size() && std::isdigit(static_cast<unsigned char>(s[e]))) ++e;
    if (!IsDigits(s, 0, a) || !IsDigits(s, a + 1, b - a - 1) || e == b + 1) return false;
    m = Num(s, 0, a); d = Num(s, a + 1, b - a - 1); y = Num(s, b + 1, e - b - 1);
    if (e - b - 1 == 2) y += y < 50 ? 2000 : 1900;
    i = e;
    out.hasDate = true;
  } else if (s.size() >= 3 && std::isalpha(static_cast<unsigned char>(s[0]))) {
    int mon = 0;
    for (int k = 0; k < 12; ++k)
      if (IEquals(s.substr(0, 3), kMonths[k])) mon = k + 1;
    if (!mon) return false;
    i = 3;
    while (i < s.size() && std::isalpha(static_cast<unsigned char>(s[i]))) ++i;
    skipSpaces();
    std::size_t a = i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
    if (i == a) return false;
    d = Num(s, a, i - a);
    if (i < s.size() && s[i] == ',') ++i;
    skipSpaces();
    a = i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
    if (i - a != 4) return false;
    y = Num(s, a, 4);
    m = mon;
    out.hasDate = true;
  }
  if (out.hasDate && !ValidDate(y, m, d)) return false;
  out.days = DaysFromCivil(y, m, d);
  if (i < s.size() && (s[i] == 'T' || s[i] == ' ')) ++i;
  skipSpaces();
  if (i < s.size() && IsDigits(s, i, 1)) {
    std::size_t a = i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
    if (i >= s.size() || s[i] != ':' || i - a > 2) return false;
    int hh = Num(s, a, i - a);
    ++i;
    if (!IsDigits(s, i, 2)) return false;
    int mi = Num(s, i, 2);
    i += 2;
    int ss = 0;
    std::int64_t frac = 0;
    if (i < s.size() && s[i] == ':') {
      ++i;
      if (!IsDigits(s, i, 2)) return false;
      ss = Num(s, i, 2);
      i += 2;
      if (i < s.size() && (s[i] == '.' || s[i] == ':')) {
        ++i;
        std::size_t fa = i;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
        // seven digits of 100 ns, padded with zeros, the rest dropped
        for (std::size_t k = 0; k < 7; ++k) frac = frac * 10 + (fa + k < i ? s[fa + k] - '0' : 0);
      }
    }
    skipSpaces();
    if (i + 1 < s.size() + 1 && i < s.size() && (IEquals(s.substr(i, 2), "AM") || IEquals(s.substr(i, 2), "PM"))) {
      bool pm = IEquals(s.substr(i, 2), "PM");
      if (hh > 12) return false;
      if (hh == 12) hh = 0;
      if (pm) hh += 12;
      i += 2;
    }
    if (hh > 23 || mi > 59 || ss > 59) return false;
    out.ticks = (static_cast<std::int64_t>(hh) * 3600 + mi * 60 + ss) * kTicksPerSecond + frac;
    out.hasTime = true;
  }
  skipSpaces();
  if (i < s.size() && (s[i] == '+' || s[i] == '-' || s[i] == 'Z')) {
    if (s[i] == 'Z') {
      ++i;
    } else {
      int sign = s[i] == '-' ? -1 : 1;
      ++i;
      if (!IsDigits(s, i, 2) || i + 5 > s.size() || s[i + 2] != ':' || !IsDigits(s, i + 3, 2)) return false;
      out.offsetMinutes = sign * (Num(s, i, 2) * 60 + Num(s, i + 3, 2));
      i += 5;
    }
    out.hasOffset = true;
  }
  skipSpaces();
  if (i != s.size()) return false;
  if (!out.hasDate && !out.hasTime) return false;
  if (!out.hasDate) out.days = DaysFromCivil(1900, 1, 1);
  return true;
}

Cell IntCell(__int128 v, const TypeDesc& from, const TypeDesc& to) {
  if (!IntRange(to.type, v)) Overflow(from, to);
  return Cell::Int(static_cast<std::int64_t>(v));
}

Cell DecimalCell(__int128 u, int scale, const TypeDesc& from, const TypeDesc& to) {
  int ts = to.type == SqlType::Money || to.type == SqlType::SmallMoney ? 4 : to.scale;
  int tp = to.type == SqlType::Money ? 19 : to.type == SqlType::SmallMoney ? 10 : to.precision;
  __int128 r = Rescale(u, scale, ts);
  if (to.type == SqlType::Money) {
    if (r > INT64_MAX || r < INT64_MIN) Overflow(from, to);
  } else if (to.type == SqlType::SmallMoney) {
    if (r > INT32_MAX || r < INT32_MIN) Overflow(from, to);
  } else if (DigitCount(r) > tp) {
    Overflow(from, to);
  }
  return Cell::Text(FormatDecimal(r, ts));
}

Cell TextCell(std::string s, const TypeDesc& to, ConvertMode mode) {
  bool uni = IsUnicodeType(to.type);
  if (to.length > 0 && !IsLobType(to.type)) {
    std::size_t units = TextUnits(s, uni);
    if (units > static_cast<std::size_t>(to.length)) {
      if (mode == ConvertMode::Assignment)
        throw SqlError(8152, 16, "String or binary data would be truncated.");
      s = CutText(s, static_cast<std::size_t>(to.length), uni);
    }
    if (IsFixedLength(to.type)) {
      std::size_t units2 = TextUnits(s, uni);
      if (units2 < static_cast<std::size_t>(to.length)) s.append(static_cast<std::size_t>(to.length) - units2, ' ');
    }
  }
  return Cell::Text(std::move(s));
}

Cell BlobCell(std::string s, const TypeDesc& to, ConvertMode mode) {
  if (to.length > 0 && !IsLobType(to.type) && to.type != SqlType::Timestamp) {
    if (s.size() > static_cast<std::size_t>(to.length)) {
      if (mode == ConvertMode::Assignment) throw SqlError(8152, 16, "String or binary data would be truncated.");
      s.resize(static_cast<std::size_t>(to.length));
    }
    if (to.type == SqlType::Binary && s.size() < static_cast<std::size_t>(to.length))
      s.append(static_cast<std::size_t>(to.length) - s.size(), '\0');
  }
  return Cell::Blob(std::move(s));
}

int IntByteSize(SqlType t) {
  switch (t) {
    case SqlType::Bit: case SqlType::TinyInt: return 1;
    case SqlType::SmallInt: return 2;
    case SqlType::Int: return 4;
    default: return 8;
  }
}

std::string ToDateString(const Cell& v, const TypeDesc& from, int style) {
  DateTimeParts p;
  if (!ParseDateTimeText(v.s, p)) return v.s;
  return FormatDateStyle(p, from, style);
}

}  // namespace

// ---------------------------------------------------------------------------

TypeDesc MakeType(SqlType t, std::int32_t length, int precision, int scale) {
  TypeDesc d;
  d.type = t;
  d.length = length;
  d.precision = static_cast<std::uint8_t>(precision);
  d.scale = static_cast<std::uint8_t>(scale);
  return d;
}

TypeDesc ResolveType(const TypeSpec& spec, bool forCast) {
  auto it = TypeNames().find(spec.name);
  if (it == TypeNames().end())
    throw SqlError(2715, 16, "Column, parameter, or variable #1: Cannot find data type " + spec.name + ".",
                   ErrorScope::Batch);
  TypeDesc t;
  t.type = it->second;
  if (spec.name == "SYSNAME") {
    t.length = 128;
    return t;
  }
  auto bad = [&](int n) {
    return SqlError(1001, 15, "Line 1: Length or precision specification " + std::to_string(n) + " is invalid.",
                    ErrorScope::Batch);
  };
  switch (t.type) {
    case SqlType::Char: case SqlType::VarChar: case SqlType::Binary: case SqlType::VarBinary:
    case SqlType::NChar: case SqlType::NVarChar: {
      bool uni = t.type == SqlType::NChar || t.type == SqlType::NVarChar;
      int maxLen = uni ? 4000 : 8000;
      if (spec.length == -1) {
        if (t.type == SqlType::Char || t.type == SqlType::NChar || t.type == SqlType::Binary)
          throw SyntaxError("max");
        t.length = kMaxLength;
      } else if (spec.length == -2) {
        t.length = forCast ? 30 : 1;
      } else {
        if (spec.length < 1 || spec.length > maxLen) {
          if (spec.length > maxLen)
            throw SqlError(uni ? 2717 : 131, 15,
                           uni ? "The size (" + std::to_string(spec.length) + ") given to the parameter '" +
                                     TypeName(t.type) + "' exceeds the maximum allowed (4000)."
                               : "The size (" + std::to_string(spec.length) + ") given to the type '" +
                                     TypeName(t.type) + "' exceeds the maximum allowed for any data type (8000).",
                           ErrorScope::Batch);
          throw bad(spec.length);
        }
        t.length = spec.length;
      }
      return t;
    }
    case SqlType::Decimal: case SqlType::Numeric: {
      int p = spec.precision >= 0 ? spec.precision : 18;
      int s = spec.scale >= 0 ? spec.scale : 0;
      if (p < 1 || p > 38)
        throw SqlError(1002, 15, "Line 1: Specified scale " + std::to_string(p) + " is invalid.", ErrorScope::Batch);
      if (s > p) throw SqlError(192, 16, "The scale must be less than or equal to the precision.", ErrorScope::Batch);
      t.precision = static_cast<std::uint8_t>(p);
      t.scale = static_cast<std::uint8_t>(s);
      return t;
    }
    case SqlType::Float: {
      int n = spec.length >= 0 ? spec.length : 53;
      if (n >= 1 && n <= 24) t.type = SqlType::Real;
      t.length = 0;
      return t;
    }
    case SqlType::Time: case SqlType::DateTime2: case SqlType::DateTimeOffset: {
      int s = spec.length >= 0 ? spec.length : 7;
      if (s > 7) throw SqlError(1002, 15, "Specified scale " + std::to_string(s) + " is invalid.", ErrorScope::Batch);
      t.scale = static_cast<std::uint8_t>(s);
      return t;
    }
    case SqlType::Text: case SqlType::NText: case SqlType::Image: case SqlType::Xml:
      t.length = kMaxLength;
      return t;
    case SqlType::Timestamp:
      t.length = 8;
      return t;
    default:
      return t;
  }
}

std::string TypeName(SqlType t) {
  switch (t) {
    case SqlType::Bit: return "bit";
    case SqlType::TinyInt: return "tinyint";
    case SqlType::SmallInt: return "smallint";
    case SqlType::Int: return "int";
    case SqlType::BigInt: return "bigint";
    case SqlType::Real: return "real";
    case SqlType::Float: return "float";
    case SqlType::Decimal: return "decimal";
    case SqlType::Numeric: return "numeric";
    case SqlType::Money: return "money";
    case SqlType::SmallMoney: return "smallmoney";
    case SqlType::Char: return "char";
    case SqlType::VarChar: return "varchar";
    case SqlType::NChar: return "nchar";
    case SqlType::NVarChar: return "nvarchar";
    case SqlType::Text: return "text";
    case SqlType::NText: return "ntext";
    case SqlType::Binary: return "binary";
    case SqlType::VarBinary: return "varbinary";
    case SqlType::Image: return "image";
    case SqlType::Date: return "date";
    case SqlType::Time: return "time";
    case SqlType::DateTime: return "datetime";
    case SqlType::DateTime2: return "datetime2";
    case SqlType::SmallDateTime: return "smalldatetime";
    case SqlType::DateTimeOffset: return "datetimeoffset";
    case SqlType::UniqueIdentifier: return "uniqueidentifier";
    case SqlType::Xml: return "xml";
    case SqlType::SqlVariant: return "sql_variant";
    case SqlType::Timestamp: return "timestamp";
  }
  return "?";
}

std::string TypeText(const TypeDesc& t) {
  std::string n = TypeName(t.type);
  switch (t.type) {
    case SqlType::Char: case SqlType::VarChar: case SqlType::NChar: case SqlType::NVarChar:
    case SqlType::Binary: case SqlType::VarBinary:
      return n + "(" + (t.length == kMaxLength ? std::string("max") : std::to_string(t.length)) + ")";
    case SqlType::Decimal: case SqlType::Numeric:
      return n + "(" + std::to_string(t.precision) + "," + std::to_string(t.scale) + ")";
    case SqlType::Time: case SqlType::DateTime2: case SqlType::DateTimeOffset:
      return n + "(" + std::to_string(t.scale) + ")";
    default: return n;
  }
}

int Precedence(SqlType t) {
  switch (t) {
    case SqlType::SqlVariant: return 30;
    case SqlType::Xml: return 29;
    case SqlType::DateTimeOffset: return 28;
    case SqlType::DateTime2: return 27;
    case SqlType::DateTime: return 26;
    case SqlType::SmallDateTime: return 25;
    case SqlType::Date: return 24;
    case SqlType::Time: return 23;
    case SqlType::Float: return 22;
    case SqlType::Real: return 21;
    case SqlType::Decimal: return 20;
    case SqlType::Numeric: return 20;
    case SqlType::Money: return 19;
    case SqlType::SmallMoney: return 18;
    case SqlType::BigInt: return 17;
    case SqlType::Int: return 16;
    case SqlType::SmallInt: return 15;
    case SqlType::TinyInt: return 14;
    case SqlType::Bit: return 13;
    case SqlType::NText: return 12;
    case SqlType::Text: return 11;
    case SqlType::Image: return 10;
    case SqlType::Timestamp: return 9;
    case SqlType::UniqueIdentifier: return 8;
    case SqlType::NVarChar: return 7;
    case SqlType::NChar: return 6;
    case SqlType::VarChar: return 5;
    case SqlType::Char: return 4;
    case SqlType::VarBinary: return 3;
    case SqlType::Binary: return 2;
  }
  return 0;
}

bool IsIntegerType(SqlType t) {
  return t == SqlType::TinyInt || t == SqlType::SmallInt || t == SqlType::Int || t == SqlType::BigInt;
}
bool IsExactNumeric(SqlType t) {
  return t == SqlType::Decimal || t == SqlType::Numeric || t == SqlType::Money || t == SqlType::SmallMoney;
}
bool IsNumericType(SqlType t) {
  return IsIntegerType(t) || IsExactNumeric(t) || t == SqlType::Real || t == SqlType::Float || t == SqlType::Bit;
}
bool IsStringType(SqlType t) {
  return t == SqlType::Char || t == SqlType::VarChar || t == SqlType::NChar || t == SqlType::NVarChar ||
         t == SqlType::Text || t == SqlType::NText || t == SqlType::Xml;
}
bool IsUnicodeType(SqlType t) {
  return t == SqlType::NChar || t == SqlType::NVarChar || t == SqlType::NText || t == SqlType::Xml;
}
bool IsBinaryType(SqlType t) {
  return t == SqlType::Binary || t == SqlType::VarBinary || t == SqlType::Image || t == SqlType::Timestamp;
}
bool IsDateType(SqlType t) {
  return t == SqlType::Date || t == SqlType::Time || t == SqlType::DateTime || t == SqlType::DateTime2 ||
         t == SqlType::SmallDateTime || t == SqlType::DateTimeOffset;
}
bool IsLobType(SqlType t) {
  return t == SqlType::Text || t == SqlType::NText || t == SqlType::Image || t == SqlType::Xml;
}
bool IsFixedLength(SqlType t) { return t == SqlType::Char || t == SqlType::NChar || t == SqlType::Binary; }

TypeDesc AsDecimalType(const TypeDesc& t) {
  switch (t.type) {
    case SqlType::Bit: return MakeType(SqlType::Decimal, 0, 1, 0);
    case SqlType::TinyInt: return MakeType(SqlType::Decimal, 0, 3, 0);
    case SqlType::SmallInt: return MakeType(SqlType::Decimal, 0, 5, 0);
    case SqlType::Int: return MakeType(SqlType::Decimal, 0, 10, 0);
    case SqlType::BigInt: return MakeType(SqlType::Decimal, 0, 19, 0);
    case SqlType::Money: return MakeType(SqlType::Decimal, 0, 19, 4);
    case SqlType::SmallMoney: return MakeType(SqlType::Decimal, 0, 10, 4);
    case SqlType::Decimal: case SqlType::Numeric: return t;
    default: return MakeType(SqlType::Decimal, 0, 38, 0);
  }
}

__int128 Pow10(int n) {
  __int128 r = 1;
  for (int i = 0; i < n; ++i) r *= 10;
  return r;
}

int DigitCount(__int128 v) {
  if (v < 0) v = -v;
  int n = 1;
  while (v >= 10) {
    v /= 10;
    ++n;
  }
  return n;
}

__int128 Rescale(__int128 v, int from, int to) {
  if (to >= from) return v * Pow10(to - from);
  __int128 d = Pow10(from - to);
  __int128 q = v / d, r = v % d;
  if (r < 0) r = -r;
  if (r * 2 >= d) q += v < 0 ? -1 : 1;
  return q;
}

namespace {

// The stored form of an exact number: an optional minus, digits, and an
// optional point with digits. Up to 18 digits fit an int64 without a check;
// anything longer or of another shape goes through the general reader.
bool ParseStoredDecimal(std::string_view s, __int128& unscaled, int& scale) {
  std::size_t i = 0, n = s.size();
  bool neg = n > 0 && s[0] == '-';
  i = neg ? 1 : 0;
  std::uint64_t v = 0;
  int digits = 0, sc = 0;
  bool dot = false;
  for (; i < n; ++i) {
    unsigned d = static_cast<unsigned char>(s[i]) - '0';
    if (d > 9) {
      if (s[i] != '.' || dot || digits == 0) return false;
      dot = true;
      continue;
    }
    if (++digits > 18) return false;
    v = v * 10 + d;
    sc += dot;
  }
  if (digits == 0 || (dot && sc == 0)) return false;
  unscaled = neg ? -static_cast<__int128>(v) : static_cast<__int128>(v);
  scale = sc;
  return true;
}

unsigned Digits2(const char* p) { return static_cast<unsigned>((p[0] - '0') * 10 + (p[1] - '0')); }

bool AllDigits(std::string_view s, std::size_t a, std::size_t n) {
  for (std::size_t k = a; k < a + n; ++k)
    if (static_cast<unsigned>(static_cast<unsigned char>(s[k]) - '0') > 9) return false;
  return true;
}

// The exact storage texts of the date kinds, by length:
//   10 "YYYY-MM-DD", 16 "hh:mm:ss.fffffff", 27 date + ' ' + time, 34 that + " +hh:mm".
// Gives the same parts as the general reader for these shapes; false for
// anything else, which the general reader then decides.
bool ParseStoredDateTime(std::string_view s, DateTimeParts& out) {
  const std::size_t n = s.size();
  if (n != 10 && n != 16 && n != 27 && n != 34) return false;
  const char* p = s.data();
  DateTimeParts r;
  std::size_t t = 0;  // where the time starts
  if (n == 16) {
    r.hasDate = false;
    r.days = DaysFromCivil(1900, 1, 1);
  } else {
    if (p[4] != '-' || p[7] != '-' || !AllDigits(s, 0, 4) || !AllDigits(s, 5, 2) || !AllDigits(s, 8, 2)) return false;
    int y = static_cast<int>(Digits2(p) * 100 + Digits2(p + 2));
    int m = static_cast<int>(Digits2(p + 5)), d = static_cast<int>(Digits2(p + 8));
    if (!ValidDate(y, m, d)) return false;
    r.days = DaysFromCivil(y, m, d);
    if (n == 10) {
      r.hasTime = false;
      out = r;
      return true;
    }
    if (p[10] != ' ') return false;
    t = 11;
  }
  const char* q = p + t;
  if (q[2] != ':' || q[5] != ':' || q[8] != '.' || !AllDigits(s, t, 2) || !AllDigits(s, t + 3, 2) ||
      !AllDigits(s, t + 6, 2) || !AllDigits(s, t + 9, 7))
    return false;
  unsigned hh = Digits2(q), mi = Digits2(q + 3), ss = Digits2(q + 6);
  if (hh > 23 || mi > 59 || ss > 59) return false;
  std::int64_t frac = 0;
  for (int k = 9; k < 16; ++k) frac = frac * 10 + (q[k] - '0');
  r.ticks = (static_cast<std::int64_t>(hh) * 3600 + mi * 60 + ss) * kTicksPerSecond + frac;
  if (n == 34) {
    const char* o = p + 27;
    if (o[0] != ' ' || (o[1] != '+' && o[1] != '-') || o[4] != ':' || !AllDigits(s, 29, 2) || !AllDigits(s, 32, 2))
      return false;
    int mins = static_cast<int>(Digits2(o + 2) * 60 + Digits2(o + 5));
    r.offsetMinutes = o[1] == '-' ? -mins : mins;
    r.hasOffset = true;
  }
  out = r;
  return true;
}

}  // namespace

bool ParseDecimalText(std::string_view s, __int128& unscaled, int& scale) {
  if (ParseStoredDecimal(s, unscaled, scale)) return true;
  std::size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    neg = s[i] == '-';
    ++i;
  }
  __int128 v = 0;
  int sc = 0, digits = 0;
  bool dot = false, any = false;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c == '.' && !dot) {
      dot = true;
      continue;
    }
    if (c < '0' || c > '9') break;
    any = true;
    if ((digits >= 38 || sc >= 38) && dot) continue;  // extra fraction digits are dropped
    if (v != 0 || c != '0') ++digits;
    if (digits > 38) return false;
    v = v * 10 + (c - '0');
    if (dot) ++sc;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    int e = 0;
    try {
      e = std::stoi(std::string(s.substr(i + 1)));
    } catch (...) {
      return false;
    }
    i = s.size();
    sc -= e;
    if (sc < 0) {
      if (DigitCount(v) - sc > 38) return false;
      v *= Pow10(-sc);
      sc = 0;
    }
    if (sc > 38) {
      v = Rescale(v, sc, 38);
      sc = 38;
    }
  }
  if (!any || i != s.size()) return false;
  unscaled = neg ? -v : v;
  scale = sc;
  return true;
}

std::string FormatDecimal(__int128 unscaled, int scale) {
  bool neg = unscaled < 0;
  unsigned __int128 v = neg ? static_cast<unsigned __int128>(-unscaled) : static_cast<unsigned __int128>(unscaled);
  std::string digits;
  do {
    digits += static_cast<char>('0' + static_cast<int>(v % 10));
    v /= 10;
  } while (v);
  while (static_cast<int>(digits.size()) <= scale) digits += '0';
  std::reverse(digits.begin(), digits.end());
  std::string out = neg ? "-" : "";
  out += digits.substr(0, digits.size() - static_cast<std::size_t>(scale));
  if (scale > 0) out += "." + digits.substr(digits.size() - static_cast<std::size_t>(scale));
  return out;
}

std::int32_t DaysFromCivil(int y, int m, int d) {
  y -= m <= 2;
  const int era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * static_cast<unsigned>(m + (m > 2 ? -3 : 9)) + 2) / 5 + static_cast<unsigned>(d) - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const int unixDays = era * 146097 + static_cast<int>(doe) - 719468;
  return unixDays + 719162;  // 0001-01-01 is unix day -719162
}

void CivilFromDays(std::int32_t days, int& y, int& m, int& d) {
  int z = days - 719162 + 719468;
  const int era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y += m <= 2;
}

bool ParseDateTimeText(std::string_view s, DateTimeParts& out) {
  return ParseStoredDateTime(s, out) || ParseUserDateTime(std::string(s), out);
}

std::string FormatDateTimeText(const DateTimeParts& p, SqlType t) {
  int y, m, d;
  CivilFromDays(p.days, y, m, d);
  char date[16];
  std::snprintf(date, sizeof date, "%04d-%02d-%02d", y, m, d);
  std::int64_t secs = p.ticks / kTicksPerSecond;
  char time[32];
  std::snprintf(time, sizeof time, "%02d:%02d:%02d.%07lld", static_cast<int>(secs / 3600),
                static_cast<int>(secs / 60 % 60), static_cast<int>(secs % 60),
                static_cast<long long>(p.ticks % kTicksPerSecond));
  switch (t) {
    case SqlType::Date: return date;
    case SqlType::Time: return time;
    case SqlType::DateTimeOffset: {
      char off[16];
      int o = p.offsetMinutes;
      std::snprintf(off, sizeof off, " %c%02d:%02d", o < 0 ? '-' : '+', std::abs(o) / 60, std::abs(o) % 60);
      return std::string(date) + " " + time + off;
    }
    default: return std::string(date) + " " + time;
  }
}

DateTimeParts RoundForType(DateTimeParts p, const TypeDesc& t) {
  auto carry = [&] {
    if (p.ticks >= kTicksPerDay) {
      p.ticks -= kTicksPerDay;
      ++p.days;
    }
  };
  switch (t.type) {
    case SqlType::DateTime: {
      // 1/300 s units; the stored ticks are the nearest 100 ns to that instant.
      std::int64_t units = (p.ticks * 3 + 50000) / 100000;  // ticks * 300 / 1e7, rounded
      p.ticks = (units * 100000 + 1) / 3;
      carry();
      break;
    }
    case SqlType::SmallDateTime: {
      // 29.998 s and less round down, 29.999 s and more round up
      const std::int64_t minute = 60 * kTicksPerSecond;
      std::int64_t rem = p.ticks % minute;
      p.ticks -= rem;
      if (rem >= 299990000) p.ticks += minute;
      carry();
      break;
    }
    case SqlType::Date:
      p.ticks = 0;
      break;
    case SqlType::Time: case SqlType::DateTime2: case SqlType::DateTimeOffset: {
      std::int64_t unit = static_cast<std::int64_t>(Pow10(7 - t.scale));
      p.ticks = (p.ticks + unit / 2) / unit * unit;
      if (t.type == SqlType::Time) p.ticks %= kTicksPerDay;
      else carry();
      break;
    }
    default: break;
  }
  if (t.type != SqlType::DateTimeOffset) p.offsetMinutes = 0;
  return p;
}

std::string GuidText(const std::string& b) {
  if (b.size() != 16) return std::string();
  static const int kOrder[] = {3, 2, 1, 0, -1, 5, 4, -1, 7, 6, -1, 8, 9, -1, 10, 11, 12, 13, 14, 15};
  std::string out;
  char buf[4];
  for (int k : kOrder) {
    if (k < 0) {
      out += '-';
      continue;
    }
    std::snprintf(buf, sizeof buf, "%02X", static_cast<unsigned char>(b[static_cast<std::size_t>(k)]));
    out += buf;
  }
  return out;
}

bool GuidBytes(const std::string& text, std::string& out) {
  std::string s = Trim(text);
  if (s.size() == 38 && s.front() == '{' && s.back() == '}') s = s.substr(1, 36);
  if (s.size() != 36 || s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-') return false;
  std::string hex;
  for (char c : s)
    if (c != '-') {
      if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
      hex += c;
    }
  if (hex.size() != 32) return false;
  std::string raw(16, '\0');
  for (int i = 0; i < 16; ++i) raw[static_cast<std::size_t>(i)] = static_cast<char>(std::stoi(hex.substr(static_cast<std::size_t>(i) * 2, 2), nullptr, 16));
  // text order -> wire order (first three groups little-endian)
  static const int kOrder[] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  out.assign(16, '\0');
  for (int i = 0; i < 16; ++i) out[static_cast<std::size_t>(i)] = raw[static_cast<std::size_t>(kOrder[i])];
  return true;
}

std::string NewGuidText() {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  std::string b(16, '\0');
  for (auto& c : b) c = static_cast<char>(rng() & 0xFF);
  b[7] = static_cast<char>((b[7] & 0x0F) | 0x40);  // version 4 (wire order: byte 7 is the high byte of group 3)
  b[8] = static_cast<char>((b[8] & 0x3F) | 0x80);
  return GuidText(b);
}

std::string DisplayValue(const Cell& c, const TypeDesc& t) {
  switch (c.k) {
    case Cell::K::Null: return "<NULL>";
    case Cell::K::Int: return std::to_string(c.i);
    case Cell::K::Real: return FormatFloat(c.f, t.type == SqlType::Real);
    case Cell::K::Text: return c.s;
    case Cell::K::Blob: {
      std::string out = "0x";
      char b[4];
      for (unsigned char ch : c.s) {
        std::snprintf(b, sizeof b, "%02X", ch);
        out += b;
      }
      return out;
    }
  }
  return std::string();
}

Cell Convert(const Cell& v, const TypeDesc& from, const TypeDesc& to, ConvertMode mode, int style) {
  if (v.IsNull()) return v;
  const SqlType ft = from.type, tt = to.type;
  if (tt == SqlType::SqlVariant) return v;
  // Numbers from a text or a number
  if (IsIntegerType(tt) || tt == SqlType::Bit) {
    if (IsDateType(ft) || ft == SqlType::UniqueIdentifier) NotAllowed(from, to, mode);
    if (IsBinaryType(ft)) {
      std::int64_t r = 0;
      std::size_t n = std::min<std::size_t>(v.s.size(), 8);
      for (std::size_t i = v.s.size() - n; i < v.s.size(); ++i) r = (r << 8) | static_cast<unsigned char>(v.s[i]);
      int bytes = IntByteSize(tt);
      if (bytes < 8) {
        std::int64_t mask = (static_cast<std::int64_t>(1) << (bytes * 8)) - 1;
        r &= mask;
        if (tt != SqlType::TinyInt && (r >> (bytes * 8 - 1))) r -= mask + 1;
      }
      return tt == SqlType::Bit ? Cell::Int(r != 0) : Cell::Int(r);
    }
    __int128 iv = 0;
    if (v.k == Cell::K::Int) {
      iv = v.i;
    } else if (v.k == Cell::K::Real) {
      if (!std::isfinite(v.f) || std::fabs(v.f) > 9.3e18) Overflow(from, to);
      iv = static_cast<__int128>(std::trunc(v.f));
    } else if (v.k == Cell::K::Text) {
      if (IsExactNumeric(ft)) {
        __int128 u;
        int sc;
        if (!ParseDecimalText(v.s, u, sc)) ConversionFailed(v, from, to);
        iv = ft == SqlType::Money || ft == SqlType::SmallMoney ? Rescale(u, sc, 0) : u / Pow10(sc);
      } else {
        if (tt == SqlType::Bit) {
          std::string t = Trim(v.s);
          if (IEquals(t, "TRUE")) return Cell::Int(1);
          if (IEquals(t, "FALSE")) return Cell::Int(0);
        }
        std::int64_t x;
        if (!ParseInt64(v.s, x)) ConversionFailed(v, from, to);
        iv = x;
      }
    } else {
      ConversionFailed(v, from, to);
    }
    if (tt == SqlType::Bit) return Cell::Int(iv != 0);
    return IntCell(iv, from, to);
  }
  if (tt == SqlType::Real || tt == SqlType::Float) {
    if (IsDateType(ft) || ft == SqlType::UniqueIdentifier || IsBinaryType(ft)) NotAllowed(from, to, mode);
    bool ok = true;
    double d = CellToDouble(v, ok);
    if (!ok) ConversionFailed(v, from, to);
    if (tt == SqlType::Real) {
      if (std::fabs(d) > 3.40282347e38) Overflow(from, to);
      d = static_cast<double>(static_cast<float>(d));
    }
    return Cell::Real(d);
  }
  if (IsExactNumeric(tt)) {
    if (IsDateType(ft) || ft == SqlType::UniqueIdentifier || IsBinaryType(ft)) NotAllowed(from, to, mode);
    __int128 u;
    int sc;
    if (!CellToDecimal(v, from, u, sc)) {
      if (v.k == Cell::K::Real) Overflow(from, to);
      ConversionFailed(v, from, to);
    }
    if (IsIntegerType(ft) || ft == SqlType::Bit) {
      TypeDesc f2 = from;
      f2.type = SqlType::Int;
      return DecimalCell(u, sc, f2, to);
    }
    return DecimalCell(u, sc, from, to);
  }
  if (IsStringType(tt)) {
    std::string s;
    switch (v.k) {
      case Cell::K::Int:
        s = std::to_string(v.i);
        break;
      case Cell::K::Real:
        s = style == 1 ? [&] { char b[64]; std::snprintf(b, sizeof b, "%.7e", v.f); return std::string(b); }()
            : style == 2 ? [&] { char b[64]; std::snprintf(b, sizeof b, "%.15e", v.f); return std::string(b); }()
            : style == 3 ? [&] { char b[64]; std::snprintf(b, sizeof b, "%.17g", v.f); return std::string(b); }()
                         : FormatFloat(v.f, ft == SqlType::Real);
        break;
      case Cell::K::Text:
        if (ft == SqlType::Money || ft == SqlType::SmallMoney) {
          __int128 u;
          int sc;
          if (ParseDecimalText(v.s, u, sc)) {
            int want = style == 2 ? 4 : 2;
            s = FormatDecimal(Rescale(u, sc, want), want);
            if (style == 1) {  // commas every three digits
              std::string ip = s.substr(0, s.find('.')), fp = s.substr(s.find('.'));
              bool neg = !ip.empty() && ip[0] == '-';
              if (neg) ip = ip.substr(1);
              std::string r;
              for (std::size_t i = 0; i < ip.size(); ++i) {
                if (i && (ip.size() - i) % 3 == 0) r += ',';
                r += ip[i];
              }
              s = (neg ? "-" : "") + r + fp;
            }
          } else {
            s = v.s;
          }
        } else if (IsDateType(ft)) {
          s = ToDateString(v, from, style);
        } else {
          s = v.s;
          if (IsFixedLength(ft) && !IsFixedLength(tt)) {
            // char(n) keeps its blanks when converted, as SQL Server does.
          }
        }
        break;
      case Cell::K::Blob:
        if (style == 1 || style == 2) {
          std::string hex;
          char b[4];
          for (unsigned char ch : v.s) {
            std::snprintf(b, sizeof b, "%02X", ch);
            hex += b;
          }
          s = style == 1 ? "0x" + hex : hex;
        } else {
          s = v.s;
        }
        break;
      default: break;
    }
    if ((v.k == Cell::K::Int || v.k == Cell::K::Real || IsExactNumeric(ft)) && to.length > 0 &&
        !IsLobType(tt) && s.size() > static_cast<std::size_t>(to.length)) {
      if (IsUnicodeType(tt) || mode == ConvertMode::Assignment) {
        if (mode == ConvertMode::Assignment) throw SqlError(8152, 16, "String or binary data would be truncated.");
        throw SqlError(8115, 16, "Arithmetic overflow error converting expression to data type " + TypeName(tt) + ".");
      }
      return TextCell("*", to, mode);
    }
    return TextCell(std::move(s), to, mode);
  }
  if (IsBinaryType(tt)) {
    if (IsDateType(ft) || ft == SqlType::Real || ft == SqlType::Float) NotAllowed(from, to, mode);
    std::string s;
    if (v.k == Cell::K::Int) {
      int bytes = IntByteSize(ft);
      for (int i = bytes - 1; i >= 0; --i) s += static_cast<char>((v.i >> (i * 8)) & 0xFF);
    } else if (ft == SqlType::UniqueIdentifier) {
      if (!GuidBytes(v.s, s)) ConversionFailed(v, from, to);
    } else if (v.k == Cell::K::Text && IsStringType(ft) && (style == 1 || style == 2)) {
      std::string h = Trim(v.s);
      if (style == 1) {
        if (h.size() < 2 || h[0] != '0' || (h[1] != 'x' && h[1] != 'X')) ConversionFailed(v, from, to);
        h = h.substr(2);
      }
      if (h.size() % 2) ConversionFailed(v, from, to);
      for (std::size_t i = 0; i < h.size(); i += 2) {
        if (!std::isxdigit(static_cast<unsigned char>(h[i])) || !std::isxdigit(static_cast<unsigned char>(h[i + 1])))
          ConversionFailed(v, from, to);
        s += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
      }
    } else if (IsExactNumeric(ft)) {
      s = v.s;
    } else {
      s = v.s;
    }
    if (mode == ConvertMode::Implicit && IsStringType(ft)) NotAllowed(from, to, mode);
    return BlobCell(std::move(s), to, mode);
  }
  if (IsDateType(tt)) {
    DateTimeParts p;
    if (IsDateType(ft)) {
      if (!ParseDateTimeText(v.s, p)) ConversionFailed(v, from, to);
      if (ft == SqlType::Time && tt != SqlType::Time) {
        if (tt == SqlType::Date) NotAllowed(from, to, mode);
        p.days = DaysFromCivil(1900, 1, 1);
      }
      if (ft == SqlType::Date && tt == SqlType::Time) NotAllowed(from, to, mode);
      if (ft == SqlType::DateTimeOffset && tt != SqlType::DateTimeOffset) {
        // keep the local time, drop the offset
      }
    } else if (IsStringType(ft)) {
      if (!ParseUserDateTime(v.s, p)) ConversionFailed(v, from, to);
      if (p.hasOffset && tt != SqlType::DateTimeOffset && tt != SqlType::DateTime2 && tt != SqlType::Date &&
          tt != SqlType::Time)
        ConversionFailed(v, from, to);
      if (tt == SqlType::DateTimeOffset && !p.hasOffset) p.offsetMinutes = 0;
    } else if ((IsNumericType(ft)) && (tt == SqlType::DateTime || tt == SqlType::SmallDateTime)) {
      bool ok = true;
      double d = CellToDouble(v, ok);
      if (!ok) ConversionFailed(v, from, to);
      double whole = std::floor(d);
      p.days = DaysFromCivil(1900, 1, 1) + static_cast<std::int32_t>(whole);
      p.ticks = static_cast<std::int64_t>(std::llround((d - whole) * static_cast<double>(kTicksPerDay)));
    } else {
      NotAllowed(from, to, mode);
    }
    p = RoundForType(p, to);
    int y, m, d;
    CivilFromDays(p.days, y, m, d);
    bool outOfRange = (tt == SqlType::DateTime && y < 1753) ||
                      (tt == SqlType::SmallDateTime && (y < 1900 || p.days > DaysFromCivil(2079, 6, 6))) ||
                      y > 9999 || y < 1;
    if (outOfRange) {
      std::string fn = IsStringType(ft) ? (IsUnicodeType(ft) ? "nvarchar" : "varchar") : TypeName(ft);
      throw SqlError(242, 16, "The conversion of a " + fn + " data type to a " + TypeName(tt) +
                                  " data type resulted in an out-of-range value.", ErrorScope::Batch);
    }
    return Cell::Text(FormatDateTimeText(p, tt));
  }
  if (tt == SqlType::UniqueIdentifier) {
    if (IsBinaryType(ft)) {
      std::string b = v.s;
      b.resize(16, '\0');
      return Cell::Text(GuidText(b));
    }
    if (!IsStringType(ft) && ft != SqlType::UniqueIdentifier) NotAllowed(from, to, mode);
    std::string b;
    if (!GuidBytes(v.s, b)) ConversionFailed(v, from, to);
    return Cell::Text(GuidText(b));
  }
  NotAllowed(from, to, mode);
}

namespace {
void SetExactValue(__int128 u, int scale, const TypeDesc& t, Value& v) {
  bool money = t.type == SqlType::Money || t.type == SqlType::SmallMoney;
  __int128 r = Rescale(u, scale, money ? 4 : t.scale);
  if (money) v.i = static_cast<std::int64_t>(r);
  else v.dec = r;
}
}  // namespace

bool StoredTextToValue(std::string_view text, const TypeDesc& t, Value& v) {
  v.null = false;
  switch (t.type) {
    case SqlType::Decimal: case SqlType::Numeric: case SqlType::Money: case SqlType::SmallMoney: {
      __int128 u = 0;
      int sc = 0;
      if (!ParseDecimalText(text, u, sc)) break;
      SetExactValue(u, sc, t, v);
      return true;
    }
    case SqlType::Date: case SqlType::Time: case SqlType::DateTime: case SqlType::DateTime2:
    case SqlType::SmallDateTime: case SqlType::DateTimeOffset: {
      DateTimeParts p;
      if (!ParseDateTimeText(text, p)) break;
      v.days = p.days;
      v.ticks = p.ticks;
      if (t.type == SqlType::DateTimeOffset) {
        // wire form: UTC plus the offset
        std::int64_t total = static_cast<std::int64_t>(p.days) * kTicksPerDay + p.ticks -
                             static_cast<std::int64_t>(p.offsetMinutes) * 60 * kTicksPerSecond;
        v.days = static_cast<std::int32_t>(total / kTicksPerDay);
        v.ticks = total % kTicksPerDay;
        v.offsetMinutes = static_cast<std::int16_t>(p.offsetMinutes);
      }
      return true;
    }
    default: break;
  }
  v.null = true;
  return false;
}

Value ToValue(Cell cc, const TypeDesc& t) {
  Value v;
  if (cc.IsNull()) return v;
  v.null = false;
  auto need = [&](Cell::K k) {
    if (cc.k != k) {
      TypeDesc from = cc.k == Cell::K::Int ? MakeType(SqlType::BigInt)
                      : cc.k == Cell::K::Real ? MakeType(SqlType::Float)
                      : cc.k == Cell::K::Blob ? MakeType(SqlType::VarBinary, kMaxLength)
                                              : MakeType(SqlType::NVarChar, kMaxLength);
      cc = Convert(cc, from, t, ConvertMode::Explicit);
    }
  };
  switch (t.type) {
    case SqlType::Bit: case SqlType::TinyInt: case SqlType::SmallInt: case SqlType::Int: case SqlType::BigInt:
      need(Cell::K::Int);
      v.i = cc.i;
      break;
    case SqlType::Real: case SqlType::Float:
      if (cc.k == Cell::K::Int) v.f = static_cast<double>(cc.i);
      else { need(Cell::K::Real); v.f = cc.f; }
      break;
    case SqlType::Decimal: case SqlType::Numeric: case SqlType::Money: case SqlType::SmallMoney: {
      if (cc.k == Cell::K::Int) {
        SetExactValue(cc.i, 0, t, v);
      } else if (cc.k == Cell::K::Real) {
        TypeDesc f = MakeType(SqlType::Float);
        cc = Convert(cc, f, t);
        __int128 u = 0;
        int sc = 0;
        ParseDecimalText(cc.s, u, sc);
        SetExactValue(u, sc, t, v);
      } else {
        StoredTextToValue(cc.s, t, v);
      }
      break;
    }
    case SqlType::Char: case SqlType::VarChar: case SqlType::NChar: case SqlType::NVarChar: case SqlType::Text:
    case SqlType::NText: case SqlType::Xml:
      if (cc.k == Cell::K::Text || cc.k == Cell::K::Blob) v.s = std::move(cc.s);
      else v.s = DisplayValue(cc, t);
      break;
    case SqlType::Binary: case SqlType::VarBinary: case SqlType::Image: case SqlType::Timestamp:
      if (cc.k == Cell::K::Int) {
        for (int i = 7; i >= 0; --i) v.s += static_cast<char>((cc.i >> (i * 8)) & 0xFF);
      } else {
        v.s = std::move(cc.s);
      }
      break;
    case SqlType::UniqueIdentifier:
      if (!GuidBytes(cc.s, v.s)) v.null = true;
      break;
    case SqlType::Date: case SqlType::Time: case SqlType::DateTime: case SqlType::DateTime2:
    case SqlType::SmallDateTime: case SqlType::DateTimeOffset:
      StoredTextToValue(cc.s, t, v);
      break;
    case SqlType::SqlVariant:
      if (cc.k == Cell::K::Int) {
        // A value beyond int is a bigint: typing it int would cut it to 32 bits on the wire.
        v.i = cc.i;
        v.variantType = MakeType(cc.i >= INT32_MIN && cc.i <= INT32_MAX ? SqlType::Int : SqlType::BigInt);
      }
      else if (cc.k == Cell::K::Real) { v.f = cc.f; v.variantType = MakeType(SqlType::Float); }
      else if (cc.k == Cell::K::Blob) { v.s = cc.s; v.variantType = MakeType(SqlType::VarBinary, static_cast<std::int32_t>(cc.s.size())); }
      else { v.s = cc.s; v.variantType = MakeType(SqlType::NVarChar, static_cast<std::int32_t>(std::max<std::size_t>(1, Utf16Length(cc.s)))); }
      break;
  }
  return v;
}

Cell FromValue(const Value& v, const TypeDesc& t) {
  if (v.null) return Cell{};
  switch (t.type) {
    case SqlType::Bit: case SqlType::TinyInt: case SqlType::SmallInt: case SqlType::Int: case SqlType::BigInt:
      return Cell::Int(v.i);
    case SqlType::Real: case SqlType::Float: return Cell::Real(v.f);
    case SqlType::Decimal: case SqlType::Numeric: return Cell::Text(FormatDecimal(v.dec, t.scale));
    case SqlType::Money: case SqlType::SmallMoney: return Cell::Text(FormatDecimal(v.i, 4));
    case SqlType::Char: case SqlType::VarChar: case SqlType::NChar: case SqlType::NVarChar: case SqlType::Text:
    case SqlType::NText: case SqlType::Xml:
      return Cell::Text(v.s);
    case SqlType::Binary: case SqlType::VarBinary: case SqlType::Image: case SqlType::Timestamp:
      return Cell::Blob(v.s);
    case SqlType::UniqueIdentifier: return Cell::Text(GuidText(v.s));
    case SqlType::DateTimeOffset: {
      std::int64_t total = static_cast<std::int64_t>(v.days) * kTicksPerDay + v.ticks +
                           static_cast<std::int64_t>(v.offsetMinutes) * 60 * kTicksPerSecond;
      DateTimeParts p;
      p.days = static_cast<std::int32_t>(total / kTicksPerDay);
      p.ticks = total % kTicksPerDay;
      p.offsetMinutes = v.offsetMinutes;
      return Cell::Text(FormatDateTimeText(p, t.type));
    }
    case SqlType::Date: case SqlType::Time: case SqlType::DateTime: case SqlType::DateTime2:
    case SqlType::SmallDateTime: {
      DateTimeParts p;
      p.days = v.days;
      p.ticks = v.ticks;
      return Cell::Text(FormatDateTimeText(p, t.type));
    }
    case SqlType::SqlVariant: return FromValue(v, v.variantType);
  }
  return Cell{};
}


int SystemTypeId(SqlType t) {
  switch (t) {
    case SqlType::Bit: return 104;
    case SqlType::TinyInt: return 48;
    case SqlType::SmallInt: return 52;
    case SqlType::Int: return 56;
    case SqlType::BigInt: return 127;
    case SqlType::Real: return 59;
    case SqlType::Float: return 62;
    case SqlType::Decimal: return 106;
    case SqlType::Numeric: return 108;
    case SqlType::Money: return 60;
    case SqlType::SmallMoney: return 122;
    case SqlType::Char: return 175;
    case SqlType::VarChar: return 167;
    case SqlType::NChar: return 239;
    case SqlType::NVarChar: return 231;
    case SqlType::Text: return 35;
    case SqlType::NText: return 99;
    case SqlType::Binary: return 173;
    case SqlType::VarBinary: return 165;
    case SqlType::Image: return 34;
    case SqlType::Date: return 40;
    case SqlType::Time: return 41;
    case SqlType::DateTime: return 61;
    case SqlType::DateTime2: return 42;
    case SqlType::SmallDateTime: return 58;
    case SqlType::DateTimeOffset: return 43;
    case SqlType::UniqueIdentifier: return 36;
    case SqlType::Xml: return 241;
    case SqlType::SqlVariant: return 98;
    case SqlType::Timestamp: return 189;
  }
  return 0;
}

Cell TypeAttribute(const TypeDesc& t, int what) {
  const SqlType k = t.type;
  auto fixedSize = [&]() -> int {
    switch (k) {
      case SqlType::Bit: case SqlType::TinyInt: return 1;
      case SqlType::SmallInt: return 2;
      case SqlType::Int: case SqlType::Real: case SqlType::SmallMoney: case SqlType::SmallDateTime: return 4;
      case SqlType::BigInt: case SqlType::Float: case SqlType::Money: case SqlType::DateTime: case SqlType::Timestamp: return 8;
      case SqlType::Decimal: case SqlType::Numeric: return t.precision <= 9 ? 5 : t.precision <= 19 ? 9 : t.precision <= 28 ? 13 : 17;
      case SqlType::Date: return 3;
      case SqlType::Time: return t.scale <= 2 ? 3 : t.scale <= 4 ? 4 : 5;
      case SqlType::DateTime2: return t.scale <= 2 ? 6 : t.scale <= 4 ? 7 : 8;
      case SqlType::DateTimeOffset: return t.scale <= 2 ? 8 : t.scale <= 4 ? 9 : 10;
      case SqlType::UniqueIdentifier: return 16;
      case SqlType::Text: case SqlType::NText: case SqlType::Image: return 16;
      case SqlType::Xml: return -1;
      case SqlType::SqlVariant: return 8016;
      default: return 0;
    }
  };
  auto numPrecision = [&]() -> int {
    switch (k) {
      case SqlType::TinyInt: return 3;
      case SqlType::SmallInt: return 5;
      case SqlType::Int: return 10;
      case SqlType::BigInt: return 19;
      case SqlType::Real: return 24;
      case SqlType::Float: return 53;
      case SqlType::Money: return 19;
      case SqlType::SmallMoney: return 10;
      case SqlType::Decimal: case SqlType::Numeric: return t.precision;
      case SqlType::Bit: return 1;
      case SqlType::DateTime: return 23;
      case SqlType::SmallDateTime: return 16;
      case SqlType::Date: return 10;
      case SqlType::Time: return 8 + (t.scale ? t.scale + 1 : 0);
      case SqlType::DateTime2: return 19 + (t.scale ? t.scale + 1 : 0);
      case SqlType::DateTimeOffset: return 26 + (t.scale ? t.scale + 1 : 0);
      default: return 0;
    }
  };
  bool chars = IsStringType(k) || IsBinaryType(k);
  switch (what) {
    case 0: return Cell::Int(SystemTypeId(k));
    case 1:
      if (chars && !IsLobType(k) && k != SqlType::Timestamp)
        return Cell::Int(t.length == kMaxLength ? -1 : IsUnicodeType(k) ? t.length * 2 : t.length);
      return Cell::Int(fixedSize());
    case 2: return Cell::Int(IsNumericType(k) || IsDateType(k) ? numPrecision() : 0);
    case 3: return Cell::Int(IsExactNumeric(k) ? (k == SqlType::Money || k == SqlType::SmallMoney ? 4 : t.scale)
                             : (k == SqlType::DateTime ? 3 : IsDateType(k) && k != SqlType::Date && k != SqlType::SmallDateTime ? t.scale : 0));
    case 4: return Cell::Text(TypeName(k));
    case 5: case 6:
      if (!chars || k == SqlType::Timestamp) return Cell{};
      if (t.length == kMaxLength || k == SqlType::Xml) return Cell::Int(-1);
      if (k == SqlType::Text || k == SqlType::Image) return Cell::Int(2147483647);
      if (k == SqlType::NText) return Cell::Int(what == 5 ? 1073741823 : 2147483646);
      return Cell::Int(what == 6 && IsUnicodeType(k) ? t.length * 2 : t.length);
    case 7: return IsNumericType(k) && k != SqlType::Bit ? Cell::Int(numPrecision()) : Cell{};
    case 8: return IsIntegerType(k) || IsExactNumeric(k) ? Cell::Int(IsExactNumeric(k) ? (k == SqlType::Money || k == SqlType::SmallMoney ? 4 : t.scale) : 0) : Cell{};
    case 9: return IsDateType(k) ? Cell::Int(k == SqlType::DateTime ? 3 : k == SqlType::Date || k == SqlType::SmallDateTime ? 0 : t.scale) : Cell{};
    case 10: return IsNumericType(k) && k != SqlType::Bit ? Cell::Int(k == SqlType::Real || k == SqlType::Float ? 2 : 10) : Cell{};
    default: return Cell{};
  }
}

}  // namespace vornsrv
