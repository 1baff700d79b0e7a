#include "foundation/encoding/date_time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "foundation/base/exception.h"

namespace vorn {
namespace {

// Day numbers cross-checked with Python's date arithmetic from 1899-12-30.
TEST(DateTime, EncodeDateTime) {
  struct Case {
    int y, mo, d, h, mi, s, ms;
    double expected;
  };
  const Case cases[] = {
      {1899, 12, 30, 0, 0, 0, 0, 0.0},
      {1899, 12, 29, 12, 0, 0, 0, -1.5},  // the time is subtracted before the base date
      {1899, 12, 31, 6, 0, 0, 0, 1.25},
      {1900, 1, 1, 0, 0, 0, 0, 2.0},
      {2000, 2, 29, 0, 0, 0, 0, 36585.0},
      {9999, 12, 31, 0, 0, 0, 0, 2958465.0},
      {1, 1, 1, 0, 0, 0, 0, -693593.0},
      {2026, 12, 15, 23, 59, 59, 999, 46371.0 + 86399999.0 / 86400000.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.y << '-' << c.mo << '-' << c.d);
    EXPECT_DOUBLE_EQ(EncodeDateTime(c.y, c.mo, c.d, c.h, c.mi, c.s, c.ms), c.expected);
  }
}

TEST(DateTime, InvalidPartsAreRejected) {
  struct Case {
    int y, mo, d, h, mi, s, ms;
  };
  const Case cases[] = {
      {1900, 2, 29, 0, 0, 0, 0},  // 1900 is not a leap year
      {2001, 2, 29, 0, 0, 0, 0},   {0, 1, 1, 0, 0, 0, 0},     {10000, 1, 1, 0, 0, 0, 0},
      {2000, 13, 1, 0, 0, 0, 0},   {2000, 4, 31, 0, 0, 0, 0}, {2000, 1, 0, 0, 0, 0, 0},
      {2000, 1, 1, 24, 0, 0, 0},   {2000, 1, 1, 0, 60, 0, 0}, {2000, 1, 1, 0, 0, 60, 0},
      {2000, 1, 1, 0, 0, 0, 1000}, {2000, 1, 1, -1, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.y << '-' << c.mo << '-' << c.d << ' ' << c.h << ':' << c.mi
                                    << ':' << c.s << '.' << c.ms);
    try {
      EncodeDateTime(c.y, c.mo, c.d, c.h, c.mi, c.s, c.ms);
      ADD_FAILURE() << "accepted";
    } catch (const EConvertError& e) {
      EXPECT_STREQ(e.what(), "Invalid argument to date encode");
    }
  }
}

// POSIX TZ strings give fixed offsets: "XYZ-3" is three hours east of UTC.
TEST(DateTime, TimeZoneOffsetFollowsTheLocalZone) {
  const char* old = std::getenv("TZ");
  std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  for (auto [tz, minutes] :
       {std::pair{"XYZ-3", 180}, std::pair{"ABC+5:30", -330}, std::pair{"UTC0", 0}}) {
    SCOPED_TRACE(tz);
    setenv("TZ", tz, 1);
    tzset();
    EXPECT_EQ(TimeZoneOffsetMinutes(), minutes);
  }
  if (saved)
    setenv("TZ", saved->c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

}  // namespace
}  // namespace vorn
