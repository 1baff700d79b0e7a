#include "platform/number_text.h"

#include <gtest/gtest.h>

#include <limits>

#include "foundation/base/exception.h"

namespace vorn {
namespace {

TEST(NumberTextTest, FloatToStrGeneralFormat) {
  const std::pair<double, const char*> cases[] = {
      {0.0, "0"},
      {-0.0, "0"},
      {0.1, "0.1"},
      {2.5, "2.5"},
      {-100.0, "-100"},
      {1.0 / 3, "0.333333333333333"},
      {0.1 + 0.2, "0.3"},  // 15 digits hide the binary noise
      {123456789012345.0, "123456789012345"},
      {1e15, "1E15"},
      {1.5e300, "1.5E300"},
      {0.00001, "0.00001"},
      {1.25e-6, "1.25E-6"},
      {std::numeric_limits<double>::infinity(), "INF"},
  };
  for (const auto& [value, text] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(FloatToStr(value), text);
  }
  EXPECT_EQ(FloatToStr(0.1f, 7), "0.1");
  EXPECT_EQ(FloatToStr(16777217.0, 7), "1.677722E7");
}

TEST(NumberTextTest, ParsingRejectsWhatIsNotANumber) {
  EXPECT_EQ(TryStrToInt64(" -9223372036854775808 "), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(TryStrToInt64("+5"), 5);
  for (const char* bad : {"", " ", "-", "5x", "9223372036854775808", "1 2", "0x10", "1.0"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(TryStrToInt64(bad), std::nullopt);
  }
  EXPECT_EQ(TryStrToUInt64("-0"), 0u);
  EXPECT_EQ(TryStrToUInt64("-1"), std::nullopt);

  EXPECT_EQ(TryStrToFloat("1.5E-3"), 1.5e-3);
  EXPECT_EQ(TryStrToFloat(".5"), 0.5);
  EXPECT_EQ(TryStrToFloat("+2"), 2.0);
  for (const char* bad : {"", "1,5", "inf", "nan", "1e999", "--1", "1e", "++1", "1.5 x"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(TryStrToFloat(bad), std::nullopt);
  }
  try {
    StrToFloat("1,5");
    FAIL() << "no exception";
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'1,5' is not a valid floating point value");
  }
}

TEST(NumberTextTest, BooleanText) {
  EXPECT_EQ(TryStrToBool("TRUE"), true);
  EXPECT_EQ(TryStrToBool(" false "), false);
  EXPECT_EQ(TryStrToBool("0"), false);
  EXPECT_EQ(TryStrToBool("-2.5"), true);
  EXPECT_EQ(TryStrToBool("yes"), std::nullopt);
  EXPECT_EQ(TryStrToBool(""), std::nullopt);
  EXPECT_THROW(StrToBool("maybe"), EConvertError);
}

TEST(NumberTextTest, CurrencyTextIsExact) {
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  const std::int64_t min = std::numeric_limits<std::int64_t>::min();
  EXPECT_EQ(CurrToStr(Currency{min}), "-922337203685477.5808");
  EXPECT_EQ(CurrToStr(Currency{max}), "922337203685477.5807");
  EXPECT_EQ(CurrToStr(Currency{-1}), "-0.0001");
  EXPECT_EQ(CurrToStr(Currency{125000}), "12.5");

  const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
      {"12.5", 125000},
      {"1.23455", 12346},  // the fifth decimal rounds half away from zero
      {"-1.23455", -12346},
      {"0.00004999", 0},
      {"1e3", 10000000},
      {"1.5E-4", 2},
      {"922337203685477.5807", max},
      {"-922337203685477.5808", min},
      {"922337203685477.5808", std::nullopt},
      {"1e30", std::nullopt},
      {"000000000000000000000000001", 10000},
      {"abc", std::nullopt},
      {".", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, scaled] : cases) {
    SCOPED_TRACE(text);
    auto got = TryStrToCurr(text);
    ASSERT_EQ(got.has_value(), scaled.has_value());
    if (got) {
      EXPECT_EQ(got->scaled, *scaled);
    }
  }
  EXPECT_EQ(TryDoubleToCurr(9.2e14)->scaled, 9200000000000000000);
  EXPECT_EQ(TryDoubleToCurr(9.3e14), std::nullopt);
  EXPECT_EQ(TryDoubleToCurr(-0.00005)->scaled, -1);
}

}  // namespace
}  // namespace vorn
