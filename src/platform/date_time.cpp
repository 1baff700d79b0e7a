#include "platform/date_time.h"
#include "foundation/base/civil_date.h"

#include <cmath>
#include <cstdio>

#include "foundation/base/exception.h"

namespace vorn {

namespace {

constexpr std::int64_t kMsPerDay = 86'400'000;

const std::int64_t kEpochOffset = DaysFromCivil(1899, 12, 30);

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads 1..maxDigits digits at text[pos]; advances pos.
std::optional<int> ReadNumber(std::string_view text, std::size_t& pos, std::size_t minDigits,
                              std::size_t maxDigits) {
  int value = 0;
  std::size_t n = 0;
  while (pos < text.size() && IsDigit(text[pos]) && n < maxDigits) {
    value = value * 10 + (text[pos] - '0');
    ++pos;
    ++n;
  }
  if (n < minDigits) return std::nullopt;
  return value;
}

bool ReadTime(std::string_view text, std::size_t& pos, TDateParts& p) {
  auto h = ReadNumber(text, pos, 1, 2);
  if (!h || pos >= text.size() || text[pos] != ':') return false;
  ++pos;
  auto n = ReadNumber(text, pos, 2, 2);
  if (!n) return false;
  p.Hour = *h;
  p.Minute = *n;
  if (pos < text.size() && text[pos] == ':') {
    ++pos;
    auto s = ReadNumber(text, pos, 2, 2);
    if (!s) return false;
    p.Second = *s;
    if (pos < text.size() && text[pos] == '.') {
      ++pos;
      std::size_t start = pos;
      int ms = 0;
      while (pos < text.size() && IsDigit(text[pos])) {
        if (pos - start < 3) ms = ms * 10 + (text[pos] - '0');
        ++pos;
      }
      if (pos == start) return false;
      for (std::size_t i = pos - start; i < 3; ++i) ms *= 10;
      p.MilliSecond = ms;
    }
  }
  return p.Hour < 24 && p.Minute < 60 && p.Second < 60;
}

}  // namespace

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

bool IsValidDate(int year, int month, int day) {
  return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 &&
         day <= DaysInMonth(year, month);
}

TDateTime EncodeDate(int year, int month, int day) {
  if (!IsValidDate(year, month, day)) throw EConvertError("Invalid date");
  return static_cast<double>(
      DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) -
      kEpochOffset);
}

TDateTime EncodeTime(int hour, int minute, int second, int milliSecond) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 ||
      milliSecond < 0 || milliSecond > 999) {
    throw EConvertError("Invalid time");
  }
  return static_cast<double>(((hour * 60 + minute) * 60 + second) * 1000 + milliSecond) /
         static_cast<double>(kMsPerDay);
}

TDateTime EncodeDateTime(const TDateParts& p) {
  const double date = EncodeDate(p.Year, p.Month, p.Day);
  const double time = EncodeTime(p.Hour, p.Minute, p.Second, p.MilliSecond);
  return date < 0 ? date - time : date + time;
}

TDateParts DecodeDateTime(TDateTime value) {
  if (!std::isfinite(value) || value < kMinDateTime - 1 || value > kMaxDateTime + 1) {
    throw EConvertError("Invalid date-time value");
  }
  double whole = std::trunc(value);
  auto days = static_cast<std::int64_t>(whole);
  auto ms = static_cast<std::int64_t>(std::llround(std::fabs(value - whole) * kMsPerDay));
  if (ms >= kMsPerDay) {
    ms -= kMsPerDay;
    ++days;
  }
  TDateParts p;
  const CivilDate c = CivilFromDays(days + kEpochOffset);
  p.Year = static_cast<int>(c.year);
  p.Month = static_cast<int>(c.month);
  p.Day = static_cast<int>(c.day);
  if (p.Year < 1 || p.Year > 9999) throw EConvertError("Invalid date-time value");
  p.Hour = static_cast<int>(ms / 3'600'000);
  p.Minute = static_cast<int>(ms / 60'000 % 60);
  p.Second = static_cast<int>(ms / 1000 % 60);
  p.MilliSecond = static_cast<int>(ms % 1000);
  return p;
}

std::string DateTimeToISOStr(TDateTime value) {
  const TDateParts p = DecodeDateTime(value);
  const bool hasTime = p.Hour || p.Minute || p.Second || p.MilliSecond;
  const bool hasDate = !(p.Year == 1899 && p.Month == 12 && p.Day == 30);
  char buf[48];
  int n = 0;
  if (hasDate || !hasTime) {
    n += std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", p.Year, p.Month, p.Day);
  }
  if (hasTime) {
    if (n > 0) buf[n++] = ' ';
    n += std::snprintf(buf + n, sizeof buf - static_cast<std::size_t>(n), "%02d:%02d:%02d",
                       p.Hour, p.Minute, p.Second);
    if (p.MilliSecond) {
      n += std::snprintf(buf + n, sizeof buf - static_cast<std::size_t>(n), ".%03d",
                         p.MilliSecond);
    }
  }
  return std::string(buf, static_cast<std::size_t>(n));
}

std::optional<TDateTime> TryISOStrToDateTime(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  TDateParts p{1899, 12, 30};
  std::size_t pos = 0;
  // A date has a "-" after its digits; otherwise the text is a time of day.
  std::size_t firstNonDigit = 0;
  while (firstNonDigit < text.size() && IsDigit(text[firstNonDigit])) ++firstNonDigit;
  if (firstNonDigit < text.size() && text[firstNonDigit] == '-') {
    auto y = ReadNumber(text, pos, 4, 4);
    if (!y || pos >= text.size() || text[pos] != '-') return std::nullopt;
    ++pos;
    auto m = ReadNumber(text, pos, 1, 2);
    if (!m || pos >= text.size() || text[pos] != '-') return std::nullopt;
    ++pos;
    auto d = ReadNumber(text, pos, 1, 2);
    if (!d || !IsValidDate(*y, *m, *d)) return std::nullopt;
    p.Year = *y;
    p.Month = *m;
    p.Day = *d;
    if (pos == text.size()) return EncodeDateTime(p);
    if (text[pos] != ' ' && text[pos] != 'T') return std::nullopt;
    ++pos;
  }
  if (!ReadTime(text, pos, p) || pos != text.size()) return std::nullopt;
  return EncodeDateTime(p);
}

TDateTime ISOStrToDateTime(std::string_view text) {
  if (auto v = TryISOStrToDateTime(text)) return *v;
  std::string shown(text.substr(0, 200));
  throw EConvertError("'" + shown + "' is not a valid date and time");
}

TSQLTimeStamp DateTimeToSQLTimeStamp(TDateTime value) {
  const TDateParts p = DecodeDateTime(value);
  TSQLTimeStamp ts;
  ts.Year = static_cast<std::int16_t>(p.Year);
  ts.Month = static_cast<std::uint16_t>(p.Month);
  ts.Day = static_cast<std::uint16_t>(p.Day);
  ts.Hour = static_cast<std::uint16_t>(p.Hour);
  ts.Minute = static_cast<std::uint16_t>(p.Minute);
  ts.Second = static_cast<std::uint16_t>(p.Second);
  ts.Fractions = static_cast<std::uint32_t>(p.MilliSecond);
  return ts;
}

bool IsNullSQLTimeStamp(const TSQLTimeStamp& v) {
  return v.Year == 0 && v.Month == 0 && v.Day == 0 && v.Hour == 0 && v.Minute == 0 &&
         v.Second == 0 && v.Fractions == 0;
}

bool IsValidSQLTimeStamp(const TSQLTimeStamp& v) {
  return IsValidDate(v.Year, v.Month, v.Day) && v.Hour < 24 && v.Minute < 60 && v.Second < 60 &&
         v.Fractions < 1000;
}

TDateTime SQLTimeStampToDateTime(const TSQLTimeStamp& v) {
  if (IsNullSQLTimeStamp(v)) return 0;
  if (!IsValidSQLTimeStamp(v)) throw EConvertError("Invalid SQL date/time values");
  return EncodeDateTime(TDateParts{v.Year, v.Month, v.Day, v.Hour, v.Minute, v.Second,
                                   static_cast<int>(v.Fractions)});
}

}  // namespace vorn
