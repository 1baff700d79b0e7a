#include "foundation/numeric/timestamp_offset.h"
#include "foundation/base/civil_date.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <tuple>

#include "foundation/base/exception.h"

namespace vorn {

namespace {

constexpr std::int64_t kMinutesPerDay = 24 * 60;
constexpr std::int64_t kMsPerDay = 86'400'000;
constexpr std::int64_t kDateTimeEpoch = -25'569;  // 1899-12-30 in days since 1970-01-01
constexpr std::uint32_t kFractionsPerMs = 10'000;

const char* const kShortMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kLongMonthNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                       "July",    "August",   "September", "October", "November", "December"};
const char* const kShortDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kLongDayNames[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

[[noreturn]] void ThrowInvalidValues() { throw EConvertError("Invalid SQL date/time values"); }

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Moves the date, hour and minute by `minutes`; seconds and fractions stay.
TSQLTimeStampOffset ShiftMinutes(const TSQLTimeStampOffset& value, int minutes) {
  if (IsNullTimeStampOffset(value) || minutes == 0) return value;
  // Month 0 or 13 would index outside the month table; shift only real dates.
  const unsigned month = value.Month < 1 ? 1u : (value.Month > 12 ? 12u : value.Month);
  const std::int64_t days = DaysFromCivil(value.Year, month, value.Day);
  std::int64_t total = days * kMinutesPerDay + value.Hour * 60 + value.Minute + minutes;
  std::int64_t newDays = total >= 0 ? total / kMinutesPerDay : -((-total + kMinutesPerDay - 1) / kMinutesPerDay);
  const std::int64_t minuteOfDay = total - newDays * kMinutesPerDay;
  TSQLTimeStampOffset r = value;
  const CivilDate c = CivilFromDays(newDays);
  r.Year = static_cast<std::int16_t>(c.year);
  r.Month = static_cast<std::uint16_t>(c.month);
  r.Day = static_cast<std::uint16_t>(c.day);
  r.Hour = static_cast<std::uint16_t>(minuteOfDay / 60);
  r.Minute = static_cast<std::uint16_t>(minuteOfDay % 60);
  return r;
}

bool IsValidOffset(int hours, int minutes) {
  if (hours < -14 || hours > 14) return false;
  if (hours == 0) return minutes >= -59 && minutes <= 59;
  if (minutes < 0 || minutes > 59) return false;
  return (hours != 14 && hours != -14) || minutes == 0;
}

TSQLTimeStamp ToPlatformTimeStamp(const TSQLTimeStampOffset& value) {
  TSQLTimeStamp r;
  r.Year = value.Year;
  r.Month = value.Month;
  r.Day = value.Day;
  r.Hour = value.Hour;
  r.Minute = value.Minute;
  r.Second = value.Second;
  r.Fractions = value.Fractions / kFractionsPerMs;
  return r;
}

// Minutes east of UTC of the local zone at a local clock time.
int LocalZoneOffsetMinutes(int year, int month, int day, int hour, int minute) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_isdst = -1;
  if (std::mktime(&tm) != static_cast<std::time_t>(-1)) return static_cast<int>(tm.tm_gmtoff / 60);
  const std::time_t now = std::time(nullptr);
  std::tm current{};
  localtime_r(&now, &current);
  return static_cast<int>(current.tm_gmtoff / 60);
}

// --- parsing -------------------------------------------------------------

class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}
  bool AtEnd() const { return pos_ >= text_.size(); }
  char Peek() const { return AtEnd() ? '\0' : text_[pos_]; }
  bool Take(char c) {
    if (Peek() != c) return false;
    ++pos_;
    return true;
  }
  void SkipBlanks() {
    while (Peek() == ' ' || Peek() == '\t') ++pos_;
  }
  // Between minDigits and maxDigits decimal digits; the count read goes to `count`.
  bool Digits(int minDigits, int maxDigits, int& value, int* count = nullptr) {
    int n = 0;
    value = 0;
    while (n < maxDigits && std::isdigit(static_cast<unsigned char>(Peek()))) {
      value = value * 10 + (text_[pos_++] - '0');
      ++n;
    }
    if (count) *count = n;
    return n >= minDigits && !(n == maxDigits && std::isdigit(static_cast<unsigned char>(Peek())));
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

bool ParseOffset(Cursor& c, int& totalMinutes) {
  totalMinutes = 0;
  if (c.Take('Z') || c.Take('z')) return true;
  const bool negative = c.Peek() == '-';
  if (!c.Take('+') && !c.Take('-')) return false;
  int hours = 0;
  int count = 0;
  int minutes = 0;
  if (!c.Digits(1, 4, hours, &count)) return false;
  if (count == 4) {  // +hhmm
    minutes = hours % 100;
    hours /= 100;
  } else if (count > 2) {
    return false;
  } else if (c.Take(':')) {
    if (!c.Digits(2, 2, minutes)) return false;
  }
  if (minutes > 59) return false;
  totalMinutes = hours * 60 + minutes;
  if (negative) totalMinutes = -totalMinutes;
  return true;
}

bool Parse(std::string_view text, int fractionDigits, TSQLTimeStampOffset& out) {
  Cursor c(text);
  c.SkipBlanks();
  int year, month, day;
  if (!c.Digits(4, 4, year) || !c.Take('-') || !c.Digits(1, 2, month) || !c.Take('-') ||
      !c.Digits(1, 2, day)) {
    return false;
  }
  int hour = 0, minute = 0, second = 0, fractions = 0;
  const bool separatorT = c.Take('T') || c.Take('t');
  if (!separatorT) c.SkipBlanks();
  if (separatorT || std::isdigit(static_cast<unsigned char>(c.Peek()))) {
    if (!c.Digits(1, 2, hour) || !c.Take(':') || !c.Digits(2, 2, minute)) return false;
    if (c.Take(':')) {
      if (!c.Digits(2, 2, second)) return false;
      if (c.Take('.')) {
        int count = 0;
        if (fractionDigits == 0 || !c.Digits(1, fractionDigits, fractions, &count)) return false;
        for (int i = count; i < fractionDigits; ++i) fractions *= 10;
      }
    }
  }
  c.SkipBlanks();
  int offset = 0;
  if (!c.AtEnd() && !ParseOffset(c, offset)) return false;
  c.SkipBlanks();
  if (!c.AtEnd()) return false;

  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 || minute > 59 ||
      second > 59 || offset < -kMaxTimeStampOffsetMinutes || offset > kMaxTimeStampOffsetMinutes) {
    return false;
  }
  TSQLTimeStampOffset local;
  local.Year = static_cast<std::int16_t>(year);
  local.Month = static_cast<std::uint16_t>(month);
  local.Day = static_cast<std::uint16_t>(day);
  local.Hour = static_cast<std::uint16_t>(hour);
  local.Minute = static_cast<std::uint16_t>(minute);
  local.Second = static_cast<std::uint16_t>(second);
  local.Fractions = static_cast<std::uint32_t>(fractions);
  SetTimeStampOffsetMinutes(local, offset);
  out = FromLocalFields(local);
  // 0001-01-01 00:00 +01:00 is valid text but its instant falls before year 1.
  return IsValidTimeStampOffset(out);
}

// --- formatting ----------------------------------------------------------

std::string Padded(std::int64_t value, int width) {
  std::string digits = std::to_string(value < 0 ? -value : value);
  if (static_cast<int>(digits.size()) < width) digits.insert(0, static_cast<std::size_t>(width) - digits.size(), '0');
  return value < 0 ? "-" + digits : digits;
}

bool StartsWithNoCase(std::string_view text, std::size_t pos, std::string_view word) {
  if (text.size() - pos < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[pos + i])) != word[i]) return false;
  }
  return true;
}

struct LocalParts {
  int year, month, day, hour, minute, second;
  std::uint32_t fractions;
  int dayOfWeek;  // 0 = Sunday
};

class Formatter {
 public:
  explicit Formatter(const LocalParts& p) : p_(p) {}

  std::string Run(std::string_view pattern) {
    if (pattern.empty()) pattern = "c";
    std::size_t i = 0;
    bool lastWasHour = false;
    while (i < pattern.size()) {
      const char raw = pattern[i];
      const char ch = static_cast<char>(std::tolower(static_cast<unsigned char>(raw)));
      if (raw == '"' || raw == '\'') {
        const std::size_t close = pattern.find(raw, i + 1);
        const std::size_t end = close == std::string_view::npos ? pattern.size() : close;
        out_.append(pattern.substr(i + 1, end - i - 1));
        i = close == std::string_view::npos ? end : end + 1;
        continue;
      }
      std::size_t n = 1;
      while (i + n < pattern.size() && std::tolower(static_cast<unsigned char>(pattern[i + n])) == ch) ++n;
      bool hour = false;
      switch (ch) {
        case 'c':
          Run("ddddd");
          if (p_.hour != 0 || p_.minute != 0 || p_.second != 0 || p_.fractions != 0) {
            out_.push_back(' ');
            Run("tt");
          }
          n = 1;
          break;
        case 'd':
          n = std::min<std::size_t>(n, 6);
          if (n == 1) out_ += std::to_string(p_.day);
          if (n == 2) out_ += Padded(p_.day, 2);
          if (n == 3) out_ += kShortDayNames[p_.dayOfWeek];
          if (n == 4) out_ += kLongDayNames[p_.dayOfWeek];
          if (n == 5) Run("yyyy/mm/dd");
          if (n == 6) Run("dddd, mmmm d, yyyy");
          break;
        case 'm':
          n = std::min<std::size_t>(n, 4);
          if (lastWasHour && n <= 2) {
            out_ += n == 1 ? std::to_string(p_.minute) : Padded(p_.minute, 2);
          } else {
            if (n == 1) out_ += std::to_string(p_.month);
            if (n == 2) out_ += Padded(p_.month, 2);
            if (n == 3) out_ += kShortMonthNames[p_.month - 1];
            if (n == 4) out_ += kLongMonthNames[p_.month - 1];
          }
          break;
        case 'y':
          out_ += n <= 2 ? Padded(p_.year % 100, 2) : Padded(p_.year, 4);
          break;
        case 'e':
          n = std::min<std::size_t>(n, 2);
          out_ += n == 1 ? std::to_string(p_.year) : Padded(p_.year, 2);
          break;
        case 'g':
          n = std::min<std::size_t>(n, 2);
          out_ += "AD";
          break;
        case 'h': {
          n = std::min<std::size_t>(n, 2);
          int h = p_.hour;
          if (HasMarkerAfter(pattern, i + n)) {
            h %= 12;
            if (h == 0) h = 12;
          }
          out_ += n == 1 ? std::to_string(h) : Padded(h, 2);
          hour = true;
          break;
        }
        case 'n':
          n = std::min<std::size_t>(n, 2);
          out_ += n == 1 ? std::to_string(p_.minute) : Padded(p_.minute, 2);
          break;
        case 's':
          n = std::min<std::size_t>(n, 2);
          out_ += n == 1 ? std::to_string(p_.second) : Padded(p_.second, 2);
          break;
        case 't':
          n = std::min<std::size_t>(n, 2);
          Run(n == 1 ? "hh:nn" : "hh:nn:ss");
          break;
        case 'z':
          n = std::min<std::size_t>(n, 7);
          out_ += Padded(p_.fractions, 7).substr(0, n);
          break;
        case 'a':
          n = AppendMarker(pattern, i);
          break;
        case '/':
          n = 1;
          out_.push_back('-');
          break;
        default:
          out_.append(pattern.substr(i, n));
          break;
      }
      // Minutes follow an hour letter even across separators such as ':'.
      if (hour) {
        lastWasHour = true;
      } else if (std::isalpha(static_cast<unsigned char>(ch))) {
        lastWasHour = false;
      }
      i += n;
    }
    return out_;
  }

 private:
  static bool HasMarkerAfter(std::string_view pattern, std::size_t from) {
    for (std::size_t j = from; j < pattern.size(); ++j) {
      if (pattern[j] == '"' || pattern[j] == '\'') {
        const std::size_t close = pattern.find(pattern[j], j + 1);
        if (close == std::string_view::npos) return false;
        j = close;
        continue;
      }
      if (StartsWithNoCase(pattern, j, "am/pm") || StartsWithNoCase(pattern, j, "a/p") ||
          StartsWithNoCase(pattern, j, "ampm")) {
        return true;
      }
    }
    return false;
  }

  // Writes an am/pm marker at `pos` and returns its length; a lone "a" is copied.
  std::size_t AppendMarker(std::string_view pattern, std::size_t pos) {
    const bool pm = p_.hour >= 12;
    if (StartsWithNoCase(pattern, pos, "am/pm")) {
      const std::string_view written = pattern.substr(pos + (pm ? 3 : 0), 2);
      out_.append(written);
      return 5;
    }
    if (StartsWithNoCase(pattern, pos, "a/p")) {
      out_.push_back(pattern[pos + (pm ? 2 : 0)]);
      return 3;
    }
    if (StartsWithNoCase(pattern, pos, "ampm")) {
      out_ += pm ? "PM" : "AM";
      return 4;
    }
    out_.push_back(pattern[pos]);
    return 1;
  }

  const LocalParts& p_;
  std::string out_;
};

}  // namespace

bool IsValidTimeStampOffset(const TSQLTimeStampOffset& v) {
  return v.Year >= 1 && v.Year <= 9999 && v.Month >= 1 && v.Month <= 12 && v.Day >= 1 &&
         v.Day <= DaysInMonth(v.Year, v.Month) && v.Hour <= 23 && v.Minute <= 59 && v.Second <= 59 &&
         v.Fractions < kTimeStampOffsetFractionsPerSecond && IsValidOffset(v.TimeZoneHour, v.TimeZoneMinute);
}

bool IsNullTimeStampOffset(const TSQLTimeStampOffset& v) {
  return v.Year == 0 && v.Month == 0 && v.Day == 0 && v.Hour == 0 && v.Minute == 0 && v.Second == 0 &&
         v.Fractions == 0 && v.TimeZoneHour == 0 && v.TimeZoneMinute == 0;
}

int TimeStampOffsetMinutes(const TSQLTimeStampOffset& v) {
  if (v.TimeZoneHour == 0) return v.TimeZoneMinute;
  const int minutes = std::abs(static_cast<int>(v.TimeZoneMinute));
  return v.TimeZoneHour < 0 ? v.TimeZoneHour * 60 - minutes : v.TimeZoneHour * 60 + minutes;
}

void SetTimeStampOffsetMinutes(TSQLTimeStampOffset& v, int minutes) {
  v.TimeZoneHour = static_cast<std::int16_t>(minutes / 60);  // truncates toward zero
  const int rest = minutes % 60;
  v.TimeZoneMinute = static_cast<std::int16_t>(v.TimeZoneHour == 0 ? rest : std::abs(rest));
}

TSQLTimeStampOffset ToLocalFields(const TSQLTimeStampOffset& value) {
  return ShiftMinutes(value, TimeStampOffsetMinutes(value));
}

TSQLTimeStampOffset FromLocalFields(const TSQLTimeStampOffset& local) {
  return ShiftMinutes(local, -TimeStampOffsetMinutes(local));
}

TSQLTimeStamp ToLocalTimeStamp(const TSQLTimeStampOffset& value) { return ToPlatformTimeStamp(ToLocalFields(value)); }

TSQLTimeStamp ToUniversalTimeStamp(const TSQLTimeStampOffset& value) { return ToPlatformTimeStamp(value); }

int CompareTimeStampOffset(const TSQLTimeStampOffset& a, const TSQLTimeStampOffset& b) {
  const auto key = [](const TSQLTimeStampOffset& v) {
    return std::make_tuple(v.Year, v.Month, v.Day, v.Hour, v.Minute, v.Second, v.Fractions);
  };
  const auto x = key(a);
  const auto y = key(b);
  return x < y ? -1 : (y < x ? 1 : 0);
}

TDateTime TimeStampOffsetToDateTime(const TSQLTimeStampOffset& value) {
  if (IsNullTimeStampOffset(value)) return 0;
  if (!IsValidTimeStampOffset(value)) ThrowInvalidValues();
  const TSQLTimeStampOffset local = ToLocalFields(value);
  std::int64_t day = DaysFromCivil(local.Year, local.Month, local.Day) - kDateTimeEpoch;
  std::int64_t ms = ((local.Hour * 60 + local.Minute) * 60 + local.Second) * std::int64_t{1000} +
                    (local.Fractions + kFractionsPerMs / 2) / kFractionsPerMs;
  if (ms >= kMsPerDay) {  // 23:59:59.9995 and later round into the next day
    ++day;
    ms -= kMsPerDay;
  }
  // Before 1899-12-30 the time of day still counts forward from midnight.
  const double fraction = static_cast<double>(ms) / kMsPerDay;
  return day >= 0 ? static_cast<double>(day) + fraction : static_cast<double>(day) - fraction;
}

namespace {

// The fields of a platform date-time (the local clock time), offset 0.
TSQLTimeStampOffset DecodeClock(TDateTime value) {
  // 0001-01-01 .. 9999-12-31 23:59:59.999
  if (!std::isfinite(value) || value < -693593.0 || value >= 2958466.0) ThrowInvalidValues();
  const double whole = std::trunc(value);
  std::int64_t day = static_cast<std::int64_t>(whole);
  std::int64_t ms = std::llround(std::fabs(value - whole) * kMsPerDay);
  if (ms >= kMsPerDay) {
    ++day;
    ms -= kMsPerDay;
  }
  const CivilDate c = CivilFromDays(day + kDateTimeEpoch);
  TSQLTimeStampOffset clock;
  clock.Year = static_cast<std::int16_t>(c.year);
  clock.Month = static_cast<std::uint16_t>(c.month);
  clock.Day = static_cast<std::uint16_t>(c.day);
  clock.Hour = static_cast<std::uint16_t>(ms / 3'600'000);
  clock.Minute = static_cast<std::uint16_t>(ms / 60'000 % 60);
  clock.Second = static_cast<std::uint16_t>(ms / 1000 % 60);
  clock.Fractions = static_cast<std::uint32_t>(ms % 1000) * kFractionsPerMs;
  return clock;
}

TSQLTimeStampOffset FromClockAtOffset(TSQLTimeStampOffset clock, int offsetMinutes) {
  if (offsetMinutes < -kMaxTimeStampOffsetMinutes || offsetMinutes > kMaxTimeStampOffsetMinutes) {
    ThrowInvalidValues();
  }
  SetTimeStampOffsetMinutes(clock, offsetMinutes);
  const TSQLTimeStampOffset result = FromLocalFields(clock);
  if (!IsValidTimeStampOffset(result)) ThrowInvalidValues();  // instant before year 1 or after 9999
  return result;
}

}  // namespace

TSQLTimeStampOffset DateTimeToTimeStampOffset(TDateTime value, int offsetHours, int offsetMinutes) {
  const int minutes = std::abs(offsetMinutes);
  return FromClockAtOffset(DecodeClock(value), offsetHours < 0 ? offsetHours * 60 - minutes
                                                               : offsetHours * 60 + minutes);
}

TSQLTimeStampOffset DateTimeToTimeStampOffset(TDateTime value) {
  const TSQLTimeStampOffset clock = DecodeClock(value);
  return FromClockAtOffset(clock, LocalZoneOffsetMinutes(clock.Year, clock.Month, clock.Day, clock.Hour,
                                                         clock.Minute));
}

bool TryStrToTimeStampOffset(std::string_view text, TSQLTimeStampOffset& out, int fractionDigits) {
  if (fractionDigits < 0 || fractionDigits > 7) throw ArgumentException("Invalid number of fraction digits");
  TSQLTimeStampOffset parsed;
  if (!Parse(text, fractionDigits, parsed)) {
    out = TSQLTimeStampOffset{};
    return false;
  }
  out = parsed;
  return true;
}

TSQLTimeStampOffset StrToTimeStampOffset(std::string_view text, int fractionDigits) {
  TSQLTimeStampOffset r;
  if (!TryStrToTimeStampOffset(text, r, fractionDigits)) {
    throw EConvertError("Could not parse SQL TimeStamp Offset string");
  }
  return r;
}

std::string TimeStampOffsetToStr(const TSQLTimeStampOffset& value) {
  if (IsNullTimeStampOffset(value)) return "";
  const TSQLTimeStampOffset l = ToLocalFields(value);
  std::string out = Padded(l.Year, 4) + "-" + Padded(l.Month, 2) + "-" + Padded(l.Day, 2) + " " +
                    Padded(l.Hour, 2) + ":" + Padded(l.Minute, 2) + ":" + Padded(l.Second, 2);
  if (l.Fractions != 0) {
    std::string digits = Padded(l.Fractions, 7);
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    out += "." + digits;
  }
  const int offset = TimeStampOffsetMinutes(value);
  out += offset < 0 ? " -" : " +";
  out += Padded(std::abs(offset) / 60, 2) + ":" + Padded(std::abs(offset) % 60, 2);
  return out;
}

std::string FormatTimeStampOffset(std::string_view pattern, const TSQLTimeStampOffset& value) {
  if (IsNullTimeStampOffset(value)) return "";
  if (!IsValidTimeStampOffset(value)) ThrowInvalidValues();
  const TSQLTimeStampOffset l = ToLocalFields(value);
  const std::int64_t days = DaysFromCivil(l.Year, l.Month, l.Day);
  LocalParts parts{l.Year, l.Month, l.Day, l.Hour, l.Minute, l.Second, l.Fractions,
                   static_cast<int>(((days % 7) + 11) % 7)};  // 1970-01-01 was a Thursday
  return Formatter(parts).Run(pattern);
}

}  // namespace vorn
