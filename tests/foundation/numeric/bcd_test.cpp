#include "foundation/numeric/bcd.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "foundation/base/exception.h"

namespace vorn {
namespace {

TEST(Bcd, TextRoundTrips) {
  struct Case {
    const char* text;
    const char* shown;
    int precision;
    int places;
  };
  const Case cases[] = {
      {"0", "0", 1, 0},
      {"-0", "0", 1, 0},
      {"0.00", "0", 2, 2},
      {"1.50", "1.5", 3, 2},
      {"-12.345", "-12.345", 5, 3},
      {"007.5", "7.5", 2, 1},
      {".25", "0.25", 2, 2},
      {"0.001", "0.001", 3, 3},
      {"-0.001", "-0.001", 3, 3},
      {"  42  ", "42", 2, 0},
      {"+42", "42", 2, 0},
      {"1.5E3", "1500", 4, 0},
      {"-1.25e-3", "-0.00125", 5, 5},
      {"12E-1", "1.2", 2, 1},
      {"0.E-67", "0", 63, 63},  // zero keeps only the places a BCD can hold
      {"12345678901234567890123456789012345678", "12345678901234567890123456789012345678", 38, 0},
      {"-1234567890123456789012345678.9012345678", "-1234567890123456789012345678.9012345678", 38, 10},
      {"0.00000000000000000000000000000000000001", "0.00000000000000000000000000000000000001", 38, 38},
      // 64 digits is the limit; trailing decimal zeros beyond it are dropped, not refused.
      {"1234567890123456789012345678901234567890123456789012345678901234",
       "1234567890123456789012345678901234567890123456789012345678901234", 64, 0},
      {"1.000000000000000000000000000000000000000000000000000000000000000000000", "1", 64, 63},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const TBcd bcd = StrToBcd(c.text);
    EXPECT_EQ(BcdToStr(bcd), c.shown);
    EXPECT_EQ(bcd.Precision, c.precision);
    EXPECT_EQ(bcd.Scale(), c.places);
    EXPECT_EQ(BcdCompare(StrToBcd(BcdToStr(bcd)), bcd), 0);
  }
}

TEST(Bcd, NibblesAreMostSignificantFirst) {
  const TBcd bcd = StrToBcd("-123.45");
  EXPECT_EQ(bcd.Precision, 5);
  EXPECT_EQ(bcd.SignSpecialPlaces, 0x80 | 2);
  EXPECT_EQ(bcd.Fraction[0], 0x12);
  EXPECT_EQ(bcd.Fraction[1], 0x34);
  EXPECT_EQ(bcd.Fraction[2], 0x50);
  EXPECT_EQ(bcd.Fraction[3], 0x00);
}

TEST(Bcd, BadTextIsRefused) {
  for (const char* text : {"", " ", "-", ".", "1,5", "1.2.3", "abc", "1e", "1e+", "12a", "- 1",
                           "1e5000",
                           // 65 integer digits
                           "12345678901234567890123456789012345678901234567890123456789012345",
                           // 64 decimals needs 64 places: more than a BCD holds
                           "0.0000000000000000000000000000000000000000000000000000000000000001"}) {
    SCOPED_TRACE(text);
    TBcd out = StrToBcd("7");
    EXPECT_FALSE(TryStrToBcd(text, out));
    EXPECT_THROW(StrToBcd(text), EConvertError);
  }
}

TEST(Bcd, MalformedBcdIsRefused) {
  TBcd badNibble = StrToBcd("12");
  badNibble.Fraction[0] = 0x1A;
  TBcd badPrecision;
  badPrecision.Precision = 65;
  for (const TBcd& bcd : {badNibble, badPrecision}) {
    EXPECT_THROW(BcdToStr(bcd), EConvertError);
    EXPECT_THROW(BcdToDouble(bcd), EConvertError);
  }
}

TEST(Bcd, FixedTextRoundsHalfAwayFromZero) {
  struct Case {
    const char* text;
    int places;
    const char* expected;
  };
  const Case cases[] = {
      {"1.005", 2, "1.01"}, {"-1.005", 2, "-1.01"}, {"1.004", 2, "1.00"}, {"9.995", 2, "10.00"},
      {"1.5", 0, "2"},      {"-0.5", 0, "-1"},      {"-0.4", 0, "0"},     {"0.001", 5, "0.00100"},
      {"12", 3, "12.000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(BcdToStrFixed(StrToBcd(c.text), c.places), c.expected);
  }
}

TEST(Bcd, Int64Conversions) {
  for (std::int64_t v : {std::int64_t{0}, std::int64_t{1}, std::int64_t{-1}, std::int64_t{1234567890123},
                         std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min()}) {
    SCOPED_TRACE(v);
    const TBcd bcd = Int64ToBcd(v);
    EXPECT_EQ(BcdToStr(bcd), std::to_string(v));
    EXPECT_EQ(BcdToInt64(bcd), v);
  }
  EXPECT_EQ(BcdToInt64(StrToBcd("-12.99")), -12);  // truncates toward zero
  EXPECT_EQ(BcdToInt64(StrToBcd("0.99")), 0);
  EXPECT_THROW(BcdToInt64(StrToBcd("9223372036854775808")), EConvertError);
  EXPECT_THROW(BcdToInt64(StrToBcd("-9223372036854775809")), EConvertError);
  EXPECT_EQ(BcdToInt64(StrToBcd("9223372036854775807.9")), std::numeric_limits<std::int64_t>::max());
}

TEST(Bcd, DoubleConversions) {
  // More than 18 digits convert through the exact decimal value.
  EXPECT_EQ(BcdToDouble(StrToBcd("12345678901234567890123456789012345678")), 1.2345678901234568e+37);
  EXPECT_EQ(BcdToDouble(StrToBcd("-0.12345678901234567890123456789")), -0.12345678901234568);
  EXPECT_EQ(BcdToDouble(StrToBcd("9999999999999999999.5")), 1e19);
  EXPECT_EQ(BcdToDouble(StrToBcd("-2.5")), -2.5);
  EXPECT_EQ(BcdToDouble(StrToBcd("0")), 0.0);

  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {{0.1, "0.1"},     {-1.005, "-1.005"}, {1e20, "100000000000000000000"},
                        {1.5e-7, "0.00000015"}, {123456789.125, "123456789.125"}, {0.0, "0"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(BcdToStr(DoubleToBcd(c.value)), c.text);
    EXPECT_EQ(BcdToDouble(DoubleToBcd(c.value)), c.value);
  }
  EXPECT_EQ(BcdToStr(DoubleToBcd(-0.0)), "0");
  EXPECT_THROW(DoubleToBcd(std::numeric_limits<double>::quiet_NaN()), EConvertError);
  EXPECT_THROW(DoubleToBcd(std::numeric_limits<double>::infinity()), EConvertError);
  EXPECT_THROW(DoubleToBcd(1e64), EConvertError);
  // Too small for 63 places: rounds to the nearest BCD.
  EXPECT_TRUE(BcdIsZero(DoubleToBcd(1e-70)));
}

TEST(Bcd, CompareOrdersValues) {
  const char* ordered[] = {"-100", "-99.99", "-0.001", "0", "0.00001", "0.1", "1", "1.000001",
                           "99999999999999999999999999999999999999"};
  for (std::size_t i = 0; i < std::size(ordered); ++i) {
    for (std::size_t j = 0; j < std::size(ordered); ++j) {
      SCOPED_TRACE(std::string(ordered[i]) + " vs " + ordered[j]);
      EXPECT_EQ(BcdCompare(StrToBcd(ordered[i]), StrToBcd(ordered[j])), i < j ? -1 : (i > j ? 1 : 0));
    }
  }
  EXPECT_EQ(BcdCompare(StrToBcd("1.50"), StrToBcd("1.5")), 0);
  EXPECT_EQ(BcdCompare(StrToBcd("-0.0"), StrToBcd("0")), 0);
}

TEST(Bcd, Arithmetic) {
  struct Case {
    const char* a;
    const char* b;
    const char* sum;
    const char* difference;
    const char* product;
  };
  const Case cases[] = {
      {"1.5", "2.25", "3.75", "-0.75", "3.375"},
      {"-1.5", "2.25", "0.75", "-3.75", "-3.375"},
      {"0.1", "-0.1", "0", "0.2", "-0.01"},
      {"99999999999999999999", "1", "100000000000000000000", "99999999999999999998",
       "99999999999999999999"},
      {"12345678901234567890", "98765432109876543210", "111111111011111111100", "-86419753208641975320",
       "1219326311370217952237463801111263526900"},
      {"0", "-7", "-7", "7", "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " " + c.b);
    const TBcd a = StrToBcd(c.a);
    const TBcd b = StrToBcd(c.b);
    EXPECT_EQ(BcdToStr(BcdAdd(a, b)), c.sum);
    EXPECT_EQ(BcdToStr(BcdSubtract(a, b)), c.difference);
    EXPECT_EQ(BcdToStr(BcdMultiply(a, b)), c.product);
  }
  // A product beyond 64 digits keeps its integer part and rounds its decimals.
  const TBcd third = StrToBcd("0.3333333333333333333333333333333333333333");
  EXPECT_EQ(BcdToStr(BcdMultiply(StrToBcd("1234567890123456789012345.5"), third)),
            "411522630041152263004115.1666666666666666255144036625514403662552");
  const TBcd big = StrToBcd("9999999999999999999999999999999999999999");
  EXPECT_THROW(BcdMultiply(big, big), EConvertError);
  EXPECT_EQ(BcdToStr(BcdNegate(StrToBcd("2.5"))), "-2.5");
  EXPECT_EQ(BcdToStr(BcdNegate(StrToBcd("0"))), "0");
}

TEST(Bcd, NormalizeToPrecisionAndPlaces) {
  struct Case {
    const char* text;
    int precision;
    int places;
    const char* expected;
  };
  const Case cases[] = {
      {"1.005", 5, 2, "1.01"}, {"-1.005", 5, 2, "-1.01"}, {"12.3", 10, 4, "12.3"},
      {"999.995", 5, 2, "overflow"}, {"999.994", 5, 2, "999.99"}, {"0.0004", 3, 3, "0"},
      {"123", 3, 0, "123"},    {"1234", 3, 0, "overflow"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    if (std::string(c.expected) == "overflow") {
      EXPECT_THROW(NormalizeBcd(StrToBcd(c.text), c.precision, c.places), EConvertError);
      continue;
    }
    const TBcd n = NormalizeBcd(StrToBcd(c.text), c.precision, c.places);
    EXPECT_EQ(n.Precision, c.precision);
    EXPECT_EQ(n.Scale(), c.places);
    EXPECT_EQ(BcdToStr(n), c.expected);
  }
  EXPECT_THROW(NormalizeBcd(StrToBcd("1"), 2, 3), ArgumentException);
}

TEST(Bcd, DigitCounts) {
  struct Case {
    const char* text;
    int integerDigits;
    int usedPlaces;
  };
  const Case cases[] = {{"0", 0, 0},      {"0.00", 0, 0},   {"12.3400", 2, 2},
                        {"-0.05", 0, 2},  {"100", 3, 0},    {"12345678901234567890.1", 20, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const TBcd bcd = StrToBcd(c.text);
    EXPECT_EQ(BcdIntegerDigits(bcd), c.integerDigits);
    EXPECT_EQ(BcdUsedDecimalPlaces(bcd), c.usedPlaces);
    EXPECT_EQ(BcdSignificantDigits(bcd), c.integerDigits + c.usedPlaces);
  }
  // A stored precision with leading zeros does not count them.
  EXPECT_EQ(BcdIntegerDigits(NormalizeBcd(StrToBcd("7.5"), 10, 2)), 1);
}

}  // namespace
}  // namespace vorn
