#include "platform/date_time.h"

#include <gtest/gtest.h>

#include <tuple>

#include "foundation/base/exception.h"

namespace vorn {
namespace {

TEST(DateTimeTest, EncodeAndDecode) {
  struct Case {
    TDateParts parts;
    double value;
  };
  const Case cases[] = {
      {{1899, 12, 30}, 0},
      {{1899, 12, 30, 12}, 0.5},
      {{1899, 12, 29, 6}, -1.25},  // before day 0 the fraction still runs forward
      {{1900, 1, 1}, 2},
      {{2024, 2, 29}, 45351},
      {{2024, 3, 1, 18}, 45352.75},
      {{1, 1, 1}, -693593},
      {{9999, 12, 31}, 2958465},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_DOUBLE_EQ(EncodeDateTime(c.parts), c.value);
    const TDateParts back = DecodeDateTime(c.value);
    EXPECT_EQ(std::tie(back.Year, back.Month, back.Day, back.Hour),
              std::tie(c.parts.Year, c.parts.Month, c.parts.Day, c.parts.Hour));
  }
  // A time a hair before midnight rounds to the next day, not to 24:00.
  const TDateParts next = DecodeDateTime(EncodeDate(2024, 12, 31) + 0.9999999999);
  EXPECT_EQ(next.Year, 2025);
  EXPECT_EQ(next.Month, 1);
  EXPECT_EQ(next.Day, 1);
  EXPECT_EQ(next.Hour, 0);

  EXPECT_THROW(EncodeDate(2023, 2, 29), EConvertError);
  EXPECT_THROW(EncodeDate(0, 1, 1), EConvertError);
  EXPECT_THROW(EncodeTime(24, 0, 0, 0), EConvertError);
  EXPECT_THROW(DecodeDateTime(1e10), EConvertError);
}

TEST(DateTimeTest, IsoText) {
  const double noon = EncodeDate(2024, 2, 29) + 0.5;
  EXPECT_EQ(DateTimeToISOStr(noon), "2024-02-29 12:00:00");
  EXPECT_EQ(DateTimeToISOStr(EncodeDate(2024, 2, 29)), "2024-02-29");
  EXPECT_EQ(DateTimeToISOStr(EncodeTime(1, 2, 3, 45)), "01:02:03.045");
  EXPECT_EQ(DateTimeToISOStr(0), "1899-12-30");
  EXPECT_EQ(DateTimeToISOStr(-1.25), "1899-12-29 06:00:00");

  EXPECT_EQ(TryISOStrToDateTime("2024-02-29T12:00:00"), noon);
  EXPECT_EQ(TryISOStrToDateTime(" 2024-02-29 12:00 "), noon);
  EXPECT_EQ(TryISOStrToDateTime("01:02:03.045"), EncodeTime(1, 2, 3, 45));
  EXPECT_EQ(TryISOStrToDateTime("01:02:03.0456789"), EncodeTime(1, 2, 3, 45));
  for (const char* bad : {"", "2024-02-30", "2024-13-01", "24:00:00", "12:60", "2024-02-29x",
                          "2024/02/29", "2024-02-29 12", "12:00:00.", "99999-01-01"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(TryISOStrToDateTime(bad), std::nullopt);
  }
  EXPECT_THROW(ISOStrToDateTime("nope"), EConvertError);
}

TEST(DateTimeTest, SqlTimeStamp) {
  const TSQLTimeStamp ts{2024, 2, 29, 23, 59, 59, 999};
  const double v = SQLTimeStampToDateTime(ts);
  const TSQLTimeStamp back = DateTimeToSQLTimeStamp(v);
  EXPECT_EQ(std::tie(back.Year, back.Month, back.Day, back.Hour, back.Minute, back.Second,
                     back.Fractions),
            std::tie(ts.Year, ts.Month, ts.Day, ts.Hour, ts.Minute, ts.Second, ts.Fractions));
  EXPECT_EQ(SQLTimeStampToDateTime(TSQLTimeStamp{}), 0);  // the null stamp
  EXPECT_THROW(SQLTimeStampToDateTime(TSQLTimeStamp{2024, 2, 30}), EConvertError);
  EXPECT_THROW(SQLTimeStampToDateTime(TSQLTimeStamp{2024, 2, 1, 0, 0, 0, 1000}), EConvertError);
}

}  // namespace
}  // namespace vorn
