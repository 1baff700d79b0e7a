// Stored texts of exact numbers and date kinds are read on a short path when
// streaming; these tests hold that path to the general reader's results, and
// check what a SELECT hands the wire layer for each stored form.

#include <gtest/gtest.h>

#include "server/engine/engine.h"
#include "server/engine/recording_sink.h"
#include "server/engine/tester_session.h"
#include "server/engine/types.h"

namespace vornsrv::test {
namespace {

constexpr std::int64_t kTicksPerSecond = 10'000'000;

TEST(StoredText, DateTimeShapes) {
  struct Case {
    const char* text;
    int y, m, d;
    std::int64_t ticks;
    int offset;
    bool hasDate, hasTime, hasOffset;
  };
  const std::int64_t t1 = (12 * 3600 + 34 * 60 + 56) * kTicksPerSecond + 1234567;
  const std::vector<Case> cases = {
      {"2024-05-01", 2024, 5, 1, 0, 0, true, false, false},
      {"12:34:56.1234567", 1900, 1, 1, t1, 0, false, true, false},
      {"2024-05-01 12:34:56.1234567", 2024, 5, 1, t1, 0, true, true, false},
      {"2024-05-01 12:34:56.1234567 -05:30", 2024, 5, 1, t1, -330, true, true, true},
      {"0001-01-01 00:00:00.0000000 +14:00", 1, 1, 1, 0, 840, true, true, true},
      {"9999-12-31 23:59:59.9999999", 9999, 12, 31, 86400 * kTicksPerSecond - 1, 0, true, true, false},
      {"2000-02-29", 2000, 2, 29, 0, 0, true, false, false},
      // the lengths of stored forms, but written otherwise: the general rules decide
      {"2024-05-01T12:34:56.1234567", 2024, 5, 1, t1, 0, true, true, false},
      {"2024/05/01", 2024, 5, 1, 0, 0, true, false, false},
      {" 2024-05-01", 2024, 5, 1, 0, 0, true, false, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.text);
    DateTimeParts p;
    ASSERT_TRUE(ParseDateTimeText(k.text, p));
    EXPECT_EQ(p.days, DaysFromCivil(k.y, k.m, k.d));
    EXPECT_EQ(p.ticks, k.ticks);
    EXPECT_EQ(p.offsetMinutes, k.offset);
    EXPECT_EQ(p.hasDate, k.hasDate);
    EXPECT_EQ(p.hasTime, k.hasTime);
    EXPECT_EQ(p.hasOffset, k.hasOffset);
  }
  // not values at all
  for (const char* text : {"1900-02-29", "2024-13-01", "2024-00-10", "2024-05-01 24:00:00.0000000", "2024-05-01 23:60:00.0000000", "2024-05-01 23:00:60.0000000", "2024-05-01 23:00:00.00000x0", "2024-05-01 23:00:00.0000000 +0a:00", "2024-05-0\xC3\xA9", ""}) {
    SCOPED_TRACE(text);
    DateTimeParts p;
    EXPECT_FALSE(ParseDateTimeText(text, p));
  }
}

TEST(StoredText, DecimalShapes) {
  struct Case {
    const char* text;
    long long unscaled;
    int scale;
  };
  const std::vector<Case> cases = {
      {"0", 0, 0},
      {"-0.5000", -5000, 4},
      {"123.1234", 1231234, 4},
      {"999999999999999999", 999999999999999999LL, 0},
      {"-0.000000000000000001", -1, 18},
      {"12.", 12, 0},
      {".5", 5, 1},
      {"+7", 7, 0},
      {"1e3", 1000, 0},
      {"1.5E-2", 15, 3},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.text);
    __int128 u = 0;
    int sc = 0;
    ASSERT_TRUE(ParseDecimalText(k.text, u, sc));
    EXPECT_EQ(static_cast<long long>(u), k.unscaled);
    EXPECT_EQ(sc, k.scale);
  }
  for (const char* text : {"", "-", ".", "1.2.3", "12a", "1 "}) {
    SCOPED_TRACE(text);
    __int128 u = 0;
    int sc = 0;
    EXPECT_FALSE(ParseDecimalText(text, u, sc));
  }
  // Past 18 digits the general reader takes over, up to 38.
  __int128 u = 0;
  int sc = 0;
  ASSERT_TRUE(ParseDecimalText("-12345678901234567890.123456789012345678", u, sc));
  EXPECT_EQ(sc, 18);
  __int128 want = 0;
  for (char c : std::string("12345678901234567890123456789012345678")) want = want * 10 + (c - '0');
  EXPECT_TRUE(u == -want);
  EXPECT_FALSE(ParseDecimalText("123456789012345678901234567890123456789", u, sc));
}

// What SELECT hands the wire layer: every value read straight from the
// stored form, and values stored in another form (an expression, text in a
// numeric column) still converted by the general rules.
TEST(StoredValues, SelectReadsEveryStoredForm) {
  auto engine = CreateEngine(EngineOptions{});
  auto s = OpenTesterSession(*engine);
  RecordingSink setup;
  s->ExecuteBatch(
      "CREATE TABLE v (i int, b bigint, f float, r real, d decimal(18,4), m money, vc varchar(10), nv nvarchar(10), "
      "vb varbinary(4), dt datetime, t2 datetime2(7), dto datetimeoffset(3), dd date, tt time(2), g uniqueidentifier);"
      "INSERT INTO v VALUES (-7, 9000000000, 2.5, 1.25, -12.3456, 1.5, 'abc', N'\xE2\x98\x83', 0x0102, "
      "'2024-05-01 10:00:00.003', '2024-05-01 12:34:56.1234567', '2024-05-01 00:30:00.123 +01:00', '0001-01-01', "
      "'23:59:59.99', '6F9619FF-8B86-D011-B42D-00C04FD430C8');"
      "INSERT INTO v (i) VALUES (NULL)",
      setup);
  ASSERT_EQ(setup.FirstError(), nullptr) << setup.FirstError()->text;
  RecordingSink sink;
  s->ExecuteBatch("SELECT * FROM v; SELECT d + 1, CAST(i AS decimal(5,1)), CAST(dt AS datetime2(3)) FROM v", sink);
  ASSERT_EQ(sink.FirstError(), nullptr) << sink.FirstError()->text;
  ASSERT_EQ(sink.results.size(), 2u);
  const auto& rows = sink.results[0].rows;
  ASSERT_EQ(rows.size(), 2u);
  const auto& r = rows[0];
  EXPECT_EQ(r[0].i, -7);
  EXPECT_EQ(r[1].i, 9000000000LL);
  EXPECT_EQ(r[2].f, 2.5);
  EXPECT_EQ(r[3].f, 1.25);
  EXPECT_TRUE(r[4].dec == -123456);
  EXPECT_EQ(r[5].i, 15000);
  EXPECT_EQ(r[6].s, "abc");
  EXPECT_EQ(r[7].s, "\xE2\x98\x83");
  EXPECT_EQ(r[8].s, std::string("\x01\x02", 2));
  EXPECT_EQ(r[9].days, DaysFromCivil(2024, 5, 1));
  EXPECT_EQ((r[9].ticks - 10 * 3600 * kTicksPerSecond) / 10000, 3);  // .003 in 1/300 s
  EXPECT_EQ(r[10].ticks, (12 * 3600 + 34 * 60 + 56) * kTicksPerSecond + 1234567);
  // datetimeoffset travels as UTC: 23:30:00.123 the day before, offset +60
  EXPECT_EQ(r[11].days, DaysFromCivil(2024, 4, 30));
  EXPECT_EQ(r[11].ticks, (23 * 3600 + 30 * 60) * kTicksPerSecond + 1230000);
  EXPECT_EQ(r[11].offsetMinutes, 60);
  EXPECT_EQ(r[12].days, 0);
  EXPECT_EQ(r[13].ticks, (86400 - 1) * kTicksPerSecond + 9900000);
  EXPECT_EQ(r[14].s, std::string("\xFF\x19\x96\x6F\x86\x8B\x11\xD0\xB4\x2D\x00\xC0\x4F\xD4\x30\xC8", 16));
  for (const auto& v : r) EXPECT_FALSE(v.null);
  // A row read after a row with values must not keep them: every NULL is NULL.
  for (const auto& v : rows[1]) EXPECT_TRUE(v.null);
  const auto& e = sink.results[1].rows;
  ASSERT_EQ(e.size(), 2u);
  EXPECT_TRUE(e[0][0].dec == -113456);
  EXPECT_TRUE(e[0][1].dec == -70);
  EXPECT_EQ(e[0][2].ticks, 10 * 3600 * kTicksPerSecond + 30000);  // datetime2(3) shows .003
}

}  // namespace
}  // namespace vornsrv::test
