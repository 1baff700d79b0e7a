#include "foundation/numeric/timestamp_offset.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>

#include "foundation/base/exception.h"

namespace vorn {
namespace {

TSQLTimeStampOffset Make(int year, int month, int day, int hour, int minute, int second, std::uint32_t fractions,
                         int offsetHour, int offsetMinute) {
  TSQLTimeStampOffset v;
  v.Year = static_cast<std::int16_t>(year);
  v.Month = static_cast<std::uint16_t>(month);
  v.Day = static_cast<std::uint16_t>(day);
  v.Hour = static_cast<std::uint16_t>(hour);
  v.Minute = static_cast<std::uint16_t>(minute);
  v.Second = static_cast<std::uint16_t>(second);
  v.Fractions = fractions;
  v.TimeZoneHour = static_cast<std::int16_t>(offsetHour);
  v.TimeZoneMinute = static_cast<std::int16_t>(offsetMinute);
  return v;
}

std::string Fields(const TSQLTimeStampOffset& v) {
  char buffer[96];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d.%07u [%d:%d]", v.Year, v.Month, v.Day, v.Hour,
                v.Minute, v.Second, v.Fractions, v.TimeZoneHour, v.TimeZoneMinute);
  return buffer;
}

TEST(TimeStampOffset, Validity) {
  struct Case {
    TSQLTimeStampOffset value;
    bool valid;
    const char* what;
  };
  const Case cases[] = {
      {Make(2024, 3, 1, 10, 0, 0, 0, 14, 0), true, "+14:00"},
      {Make(2024, 3, 1, 10, 0, 0, 0, 14, 30), false, "+14:30"},
      {Make(2024, 3, 1, 10, 0, 0, 0, -12, 59), true, "-12:59"},
      {Make(2024, 3, 1, 10, 0, 0, 0, -13, 0), true, "-13:00, a server offset"},
      {Make(2024, 3, 1, 10, 0, 0, 0, -14, 0), true, "-14:00, a server offset"},
      {Make(2024, 3, 1, 10, 0, 0, 0, -14, 1), false, "-14:01"},
      {Make(2024, 3, 1, 10, 0, 0, 0, 15, 0), false, "+15:00"},
      {Make(2024, 3, 1, 10, 0, 0, 0, 5, 60), false, "+05:60"},
      {Make(2024, 3, 1, 10, 0, 0, 0, 0, -30), true, "-00:30"},
      {Make(2024, 3, 1, 10, 0, 0, 0, 5, -30), false, "minutes against the hours' sign"},
      {Make(2024, 4, 31, 0, 0, 0, 0, 0, 0), false, "April 31"},
      {Make(2024, 2, 29, 0, 0, 0, 0, 0, 0), true, "leap day"},
      {Make(1900, 2, 29, 0, 0, 0, 0, 0, 0), false, "1900 is no leap year"},
      {Make(2000, 2, 29, 0, 0, 0, 0, 0, 0), true, "2000 is"},
      {Make(2024, 13, 1, 0, 0, 0, 0, 0, 0), false, "month 13"},
      {Make(2024, 1, 1, 24, 0, 0, 0, 0, 0), false, "hour 24"},
      {Make(2024, 1, 1, 23, 59, 59, 9'999'999, 0, 0), true, "last 100 ns of a day"},
      {Make(2024, 1, 1, 0, 0, 0, 10'000'000, 0, 0), false, "a whole second of fractions"},
      {Make(0, 0, 0, 0, 0, 0, 0, 0, 0), false, "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(IsValidTimeStampOffset(c.value), c.valid);
  }
  EXPECT_TRUE(IsNullTimeStampOffset(TSQLTimeStampOffset{}));
  EXPECT_FALSE(IsNullTimeStampOffset(Make(0, 0, 0, 0, 0, 0, 0, 0, 1)));
}

TEST(TimeStampOffset, ShiftsAreInverse) {
  const int offsets[][2] = {{0, 0}, {0, 30}, {0, -30}, {1, 0}, {5, 45}, {-9, 30}, {14, 0}, {-14, 0}};
  const TSQLTimeStampOffset instants[] = {Make(2024, 2, 29, 23, 30, 15, 1234567, 0, 0),
                                          Make(2023, 12, 31, 23, 59, 59, 9999999, 0, 0),
                                          Make(2024, 1, 1, 0, 0, 0, 0, 0, 0)};
  for (const auto& base : instants) {
    for (const auto& o : offsets) {
      TSQLTimeStampOffset v = base;
      v.TimeZoneHour = static_cast<std::int16_t>(o[0]);
      v.TimeZoneMinute = static_cast<std::int16_t>(o[1]);
      SCOPED_TRACE(Fields(v));
      EXPECT_EQ(Fields(FromLocalFields(ToLocalFields(v))), Fields(v));
      EXPECT_EQ(Fields(ToLocalFields(FromLocalFields(v))), Fields(v));
    }
  }
}

TEST(TimeStampOffset, LocalAndUniversalTimeStamps) {
  // 23:30 UTC at +01:00 is 00:30 the next day locally, across a month and a year.
  const TSQLTimeStamp local = ToLocalTimeStamp(Make(2023, 12, 31, 23, 30, 0, 1'234'567, 1, 0));
  EXPECT_EQ(local.Year, 2024);
  EXPECT_EQ(local.Month, 1);
  EXPECT_EQ(local.Day, 1);
  EXPECT_EQ(local.Hour, 0);
  EXPECT_EQ(local.Minute, 30);
  EXPECT_EQ(local.Fractions, 123u);  // milliseconds
  // 00:15 UTC at -09:30 is the previous evening, in a leap February.
  const TSQLTimeStamp west = ToLocalTimeStamp(Make(2024, 3, 1, 0, 15, 0, 0, -9, 30));
  EXPECT_EQ(west.Month, 2);
  EXPECT_EQ(west.Day, 29);
  EXPECT_EQ(west.Hour, 14);
  EXPECT_EQ(west.Minute, 45);
  // Offset hours 0 with minutes shift by the minutes alone, both ways.
  const TSQLTimeStamp half = ToLocalTimeStamp(Make(2024, 3, 1, 12, 0, 0, 0, 0, -30));
  EXPECT_EQ(half.Hour, 11);
  EXPECT_EQ(half.Minute, 30);
  const TSQLTimeStamp utc = ToUniversalTimeStamp(Make(2024, 3, 1, 12, 0, 5, 50'000, 3, 0));
  EXPECT_EQ(utc.Hour, 12);
  EXPECT_EQ(utc.Second, 5);
  EXPECT_EQ(utc.Fractions, 5u);
  EXPECT_EQ(ToLocalTimeStamp(TSQLTimeStampOffset{}).Year, 0);
}

TEST(TimeStampOffset, CompareByInstant) {
  const TSQLTimeStampOffset a = StrToTimeStampOffset("2024-03-01 10:00:00 +02:00");
  const TSQLTimeStampOffset b = StrToTimeStampOffset("2024-03-01 08:00:00 +00:00");
  const TSQLTimeStampOffset c = StrToTimeStampOffset("2024-03-01 03:30:00 -04:30");
  EXPECT_EQ(CompareTimeStampOffset(a, b), 0);
  EXPECT_EQ(CompareTimeStampOffset(a, c), 0);
  // Later on the local clock, earlier as an instant.
  const TSQLTimeStampOffset east = StrToTimeStampOffset("2024-03-01 10:00:00 +05:00");
  const TSQLTimeStampOffset west = StrToTimeStampOffset("2024-03-01 09:00:00 +00:00");
  EXPECT_EQ(CompareTimeStampOffset(east, west), -1);
  EXPECT_EQ(CompareTimeStampOffset(west, east), 1);
  EXPECT_EQ(CompareTimeStampOffset(StrToTimeStampOffset("2024-03-01 08:00:00.0000001 +00:00"), b), 1);
}

TEST(TimeStampOffset, Parse) {
  struct Case {
    const char* text;
    int digits;
    const char* fields;  // universal fields and offset
  };
  const Case cases[] = {
      {"2024-03-01 10:15:30.25 +02:00", 3, "2024-03-01 08:15:30.0000250 [2:0]"},
      {"2024-03-01 10:15:30.25 +02:00", 7, "2024-03-01 08:15:30.2500000 [2:0]"},
      {"2024-03-01 10:15:30.1234567 -09:30", 7, "2024-03-01 19:45:30.1234567 [-9:30]"},
      {"2024-03-01 01:00:00 +02:00", 7, "2024-02-29 23:00:00.0000000 [2:0]"},
      {"2024-03-01 10:15:30", 7, "2024-03-01 10:15:30.0000000 [0:0]"},
      {"2024-03-01T10:15:30Z", 7, "2024-03-01 10:15:30.0000000 [0:0]"},
      {"2024-03-01 10:15+0530", 7, "2024-03-01 04:45:00.0000000 [5:30]"},
      {"  2024-3-1 7:05:00 -00:30  ", 7, "2024-03-01 07:35:00.0000000 [0:-30]"},
      {"2024-03-01", 7, "2024-03-01 00:00:00.0000000 [0:0]"},
      {"9999-12-31 23:59:59.9999999 +00:00", 7, "9999-12-31 23:59:59.9999999 [0:0]"},
      {"2024-03-01 10:00:00 -14:00", 7, "2024-03-02 00:00:00.0000000 [-14:0]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TSQLTimeStampOffset v;
    ASSERT_TRUE(TryStrToTimeStampOffset(c.text, v, c.digits));
    EXPECT_EQ(Fields(v), c.fields);
  }
}

TEST(TimeStampOffset, ParseRefusesBadText) {
  for (const char* text : {"", "x", "2024-03", "2024-13-01", "2024-02-30", "2024-03-01 24:00:00",
                           "2024-03-01 10:60", "2024-03-01 10:15:30 +14:30", "2024-03-01 10:15:30 +15:00",
                           "2024-03-01 10:15:30.12345678", "2024-03-01 10:15:30. +02:00",
                           "2024-03-01 10:15:30 +02:00 x", "2024-03-01 10:15:30 +2:5", "20240-03-01",
                           "0001-01-01 00:00:00 +01:00" /* before year 1 as an instant */}) {
    SCOPED_TRACE(text);
    TSQLTimeStampOffset v = Make(2024, 1, 1, 0, 0, 0, 0, 1, 0);
    EXPECT_FALSE(TryStrToTimeStampOffset(text, v));
    EXPECT_TRUE(IsNullTimeStampOffset(v));
    try {
      StrToTimeStampOffset(text);
      ADD_FAILURE() << "parsed";
    } catch (const EConvertError& e) {
      EXPECT_STREQ(e.what(), "Could not parse SQL TimeStamp Offset string");
    }
  }
  // Three digits asked for: a fourth is refused rather than cut.
  TSQLTimeStampOffset v;
  EXPECT_FALSE(TryStrToTimeStampOffset("2024-03-01 10:15:30.1234", v, 3));
}

TEST(TimeStampOffset, TextRoundTrip) {
  for (const char* text : {"2024-03-01 10:15:30.25 +02:00", "2024-03-01 10:15:30 -09:30", "0001-01-01 00:00:00 +00:00",
                           "9999-12-31 23:59:59.9999999 +14:00", "2024-03-01 00:00:00.0000001 -00:30"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(TimeStampOffsetToStr(StrToTimeStampOffset(text)), text);
  }
  EXPECT_EQ(TimeStampOffsetToStr(TSQLTimeStampOffset{}), "");
}

TEST(TimeStampOffset, DateTimeConversions) {
  const TSQLTimeStampOffset v = StrToTimeStampOffset("2024-03-01 10:15:30.25 +02:00");
  // The local clock time; the value was computed once with Python's datetime.
  EXPECT_NEAR(TimeStampOffsetToDateTime(v), 45352.42743344908, 1e-9);
  EXPECT_EQ(TimeStampOffsetToDateTime(TSQLTimeStampOffset{}), 0.0);
  EXPECT_THROW(TimeStampOffsetToDateTime(Make(2024, 2, 30, 0, 0, 0, 0, 0, 0)), EConvertError);

  // Milliseconds survive the round trip through a date-time (no unit mix-up).
  const TSQLTimeStampOffset back = DateTimeToTimeStampOffset(TimeStampOffsetToDateTime(v), 2, 0);
  EXPECT_EQ(Fields(back), Fields(v));
  const TSQLTimeStampOffset west = DateTimeToTimeStampOffset(45352.5, -5, 30);
  EXPECT_EQ(Fields(west), "2024-03-01 17:30:00.0000000 [-5:30]");
  EXPECT_EQ(Fields(DateTimeToTimeStampOffset(45352.5, -5, -30)), Fields(west));  // minutes taken as absolute
  // Before 1899-12-30 the time of day counts forward: -1.25 is 1899-12-29 06:00.
  EXPECT_EQ(Fields(DateTimeToTimeStampOffset(-1.25, 0, 0)), "1899-12-29 06:00:00.0000000 [0:0]");
  EXPECT_DOUBLE_EQ(TimeStampOffsetToDateTime(Make(1899, 12, 29, 6, 0, 0, 0, 0, 0)), -1.25);
  // 0.9999996 s rounds up into the next day.
  EXPECT_EQ(TimeStampOffsetToDateTime(Make(2024, 2, 29, 23, 59, 59, 9'999'996, 0, 0)), 45352.0);

  for (double bad : {std::nan(""), -693594.0, 2958466.0}) {
    EXPECT_THROW(DateTimeToTimeStampOffset(bad, 0, 0), EConvertError);
  }
  EXPECT_THROW(DateTimeToTimeStampOffset(45352.5, 14, 30), EConvertError);
  EXPECT_THROW(DateTimeToTimeStampOffset(-693593.0, 1, 0), EConvertError);  // before year 1 as an instant
}

// Sets TZ for the scope of a test and restores it.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) saved_ = old, hadOld_ = true;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (hadOld_) {
      setenv("TZ", saved_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::string saved_;
  bool hadOld_ = false;
};

TEST(TimeStampOffset, LocalZoneOffsetOfThatDate) {
  // A POSIX rule, so no zone database is needed: UTC-5, summer time from March to November.
  ScopedTimeZone zone("EST5EDT,M3.2.0,M11.1.0");
  const TSQLTimeStampOffset winter = DateTimeToTimeStampOffset(45307.5);  // 2024-01-16 12:00
  EXPECT_EQ(winter.TimeZoneHour, -5);
  EXPECT_EQ(winter.Hour, 17);
  const TSQLTimeStampOffset summer = DateTimeToTimeStampOffset(45474.5);  // 2024-07-01 12:00
  EXPECT_EQ(summer.TimeZoneHour, -4);
  EXPECT_EQ(summer.Hour, 16);
  ScopedTimeZone india("IST-5:30");
  const TSQLTimeStampOffset east = DateTimeToTimeStampOffset(45474.5);
  EXPECT_EQ(east.TimeZoneHour, 5);
  EXPECT_EQ(east.TimeZoneMinute, 30);
}

TEST(TimeStampOffset, Format) {
  // Local clock time 2024-03-01 (a Friday) 14:05:09.0123456 at +02:00.
  const TSQLTimeStampOffset v = StrToTimeStampOffset("2024-03-01 14:05:09.0123456 +02:00");
  struct Case {
    const char* pattern;
    const char* expected;
  };
  const Case cases[] = {
      {"", "2024-03-01 14:05:09"},
      {"c", "2024-03-01 14:05:09"},
      {"yyyy-mm-dd hh:nn:ss.zzz", "2024-03-01 14:05:09.012"},
      {"yy/m/d h:n:s", "24-3-1 14:5:9"},
      {"ddd dddd mmm mmmm", "Fri Friday Mar March"},
      {"ddddd", "2024-03-01"},
      {"dddddd", "Friday, March 1, 2024"},
      {"hh:mm", "14:05"},  // m after h is minutes
      {"h:mm am/pm", "2:05 pm"},
      {"h:mm AM/PM", "2:05 PM"},
      {"hh a/p", "02 p"},
      {"hh ampm", "02 PM"},
      {"t|tt", "14:05|14:05:09"},
      {"z|zzzz|zzzzzzz", "0|0123|0123456"},
      {"'Day' d \"of\" mmmm", "Day 1 of March"},
      {"YYYY-MM-DD", "2024-03-01"},
      {"e g", "2024 AD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(FormatTimeStampOffset(c.pattern, v), c.expected);
  }
  EXPECT_EQ(FormatTimeStampOffset("c", StrToTimeStampOffset("2024-03-01 00:00:00 -05:00")), "2024-03-01");
  EXPECT_EQ(FormatTimeStampOffset("h am/pm", StrToTimeStampOffset("2024-03-01 00:30:00 +00:00")), "12 am");
  EXPECT_EQ(FormatTimeStampOffset("c", TSQLTimeStampOffset{}), "");
}

}  // namespace
}  // namespace vorn
