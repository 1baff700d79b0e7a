#include "foundation/numeric/numeric.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "foundation/base/exception.h"

namespace vorn {
namespace {

// The 16 magnitude bytes as lower-case hex, least significant first.
std::string MagnitudeHex(const TSQLNumeric& n) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : n.Val) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xF]);
  }
  return out;
}

TSQLNumeric MakeNumeric(int precision, int scale, int sign, const std::string& hex) {
  TSQLNumeric n;
  n.Precision = static_cast<std::uint8_t>(precision);
  n.Scale = static_cast<std::uint8_t>(scale);
  n.Sign = static_cast<std::uint8_t>(sign);
  for (std::size_t i = 0; i < 16; ++i) n.Val[i] = static_cast<std::uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
  return n;
}

// Magnitudes computed once with Python: int.to_bytes(16, 'little').hex().
struct BcdCase {
  const char* text;
  int precision;
  int scale;
  int sign;
  const char* magnitude;
};
const BcdCase kBcdCases[] = {
    {"0", 1, 0, 1, "00000000000000000000000000000000"},
    {"-0.00", 2, 2, 1, "00000000000000000000000000000000"},
    {"12345.67", 7, 2, 1, "87d61200000000000000000000000000"},
    {"-12345.67", 7, 2, 0, "87d61200000000000000000000000000"},
    {"99999999999999999999999999999999999999", 38, 0, 1, "ffffffff3f228a097ac4865aa84c3b4b"},
    {"-1234567890123456789012345678.9012345678", 38, 10, 0, "4ef338de509049c4133302f0f6b04909"},
    // 2^128 - 1: 39 digits, still 16 bytes.
    {"340282366920938463463374607431768211455", 39, 0, 1, "ffffffffffffffffffffffffffffffff"},
};

TEST(Numeric, FromBcd) {
  for (const auto& c : kBcdCases) {
    SCOPED_TRACE(c.text);
    const TSQLNumeric n = BcdToNumeric(StrToBcd(c.text));
    EXPECT_EQ(n.Precision, c.precision);
    EXPECT_EQ(n.Scale, c.scale);
    EXPECT_EQ(n.Sign, c.sign);
    EXPECT_EQ(MagnitudeHex(n), c.magnitude);
  }
}

TEST(Numeric, WideBcdPrecisionNarrowsToTheServerMaximum) {
  const TSQLNumeric n = BcdToNumeric(NormalizeBcd(StrToBcd("1.5"), 64, 2));
  EXPECT_EQ(n.Precision, 38);
  EXPECT_EQ(n.Scale, 2);
  EXPECT_EQ(MagnitudeHex(n), "96000000000000000000000000000000");
  // 2^128 - 1 needs 39 digits and keeps them.
  EXPECT_EQ(BcdToNumeric(NormalizeBcd(StrToBcd("340282366920938463463374607431768211455"), 64, 0)).Precision, 39);
}

TEST(Numeric, ToBcd) {
  for (const auto& c : kBcdCases) {
    SCOPED_TRACE(c.text);
    const TBcd bcd = NumericToBcd(MakeNumeric(c.precision, c.scale, c.sign, c.magnitude));
    EXPECT_EQ(BcdCompare(bcd, StrToBcd(c.text)), 0) << BcdToStr(bcd);
  }
  // The column's precision is kept: decimal(10,2) 7.5 has ten digits, eight before the point.
  const TBcd aligned = NumericToBcd(MakeNumeric(10, 2, 1, "ee020000000000000000000000000000"));
  EXPECT_EQ(aligned.Precision, 10);
  EXPECT_EQ(aligned.Scale(), 2);
  EXPECT_EQ(aligned.Fraction[3], 0x07);
  EXPECT_EQ(aligned.Fraction[4], 0x50);
  EXPECT_EQ(BcdToStr(aligned), "7.5");
  // A zero magnitude is the platform's BCD zero, never negative.
  const TBcd zero = NumericToBcd(MakeNumeric(18, 4, 0, "00000000000000000000000000000000"));
  EXPECT_EQ(zero.Precision, 8);
  EXPECT_EQ(zero.Scale(), 2);
  EXPECT_FALSE(zero.IsNegative());
  // A precision smaller than the digits (bad input) widens instead of cutting digits.
  EXPECT_EQ(BcdToStr(NumericToBcd(MakeNumeric(2, 0, 1, "87d61200000000000000000000000000"))), "1234567");
  EXPECT_THROW(NumericToBcd(MakeNumeric(38, 64, 1, "01000000000000000000000000000000")), EConvertError);
}

TEST(Numeric, OverflowBeyondSixteenBytes) {
  for (const char* text : {"340282366920938463463374607431768211456",     // 2^128
                           "1000000000000000000000000000000000000000",    // 40 digits
                           "-9999999999999999999999999999999999999999.5"}) {
    SCOPED_TRACE(text);
    try {
      BcdToNumeric(StrToBcd(text));
      ADD_FAILURE() << "no overflow";
    } catch (const EConvertError& e) {
      EXPECT_STREQ(e.what(), "Numeric overflow");
    }
  }
}

TEST(Numeric, ToDoubleUsesEveryDigit) {
  struct Case {
    const char* text;
    double expected;
  };
  const Case cases[] = {
      {"12345678901234567890123456789012345678", 1.2345678901234568e+37},
      {"12345678901234567890.123456789012345678", 1.2345678901234567e+19},
      {"-0.00000000000000000000000000000000000001", -1e-38},
      {"-12345.67", -12345.67},
      {"0", 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(NumericToDouble(BcdToNumeric(StrToBcd(c.text))), c.expected);
  }
}

TEST(Numeric, FromDoubleRoundsTheWrittenDecimal) {
  struct Case {
    double value;
    int precision;
    int scale;
    const char* text;
  };
  const Case cases[] = {
      {1.005, 10, 2, "1.01"},   {-1.005, 10, 2, "-1.01"}, {2.675, 5, 2, "2.68"},  {0.125, 3, 2, "0.13"},
      {1234.5, 4, 0, "1235"},   {0.0, 1, 0, "0"},         {-0.0, 5, 2, "0"},      {1e-10, 10, 4, "0"},
      {99.999, 5, 2, "100"},    {123456789012345.6, 38, 3, "123456789012345.6"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const TSQLNumeric n = DoubleToNumeric(c.value, c.precision, c.scale);
    EXPECT_EQ(n.Precision, c.precision);
    EXPECT_EQ(n.Scale, c.scale);
    EXPECT_EQ(BcdToStr(NumericToBcd(n)), c.text);
    EXPECT_EQ(n.Sign, std::string(c.text)[0] == '-' ? 0 : 1);
  }
  EXPECT_THROW(DoubleToNumeric(99.995, 4, 2), EConvertError);  // rounds to 100.00
  EXPECT_THROW(DoubleToNumeric(1.0, 0, 0), ArgumentException);
  EXPECT_THROW(DoubleToNumeric(1.0, 39, 0), ArgumentException);
  EXPECT_THROW(DoubleToNumeric(1.0, 5, 6), ArgumentException);
  EXPECT_THROW(DoubleToNumeric(std::numeric_limits<double>::quiet_NaN(), 10, 2), EConvertError);
}

TEST(Numeric, FromDoubleShortestForm) {
  struct Case {
    double value;
    int precision;
    int scale;
    const char* text;
  };
  const Case cases[] = {
      {0.1, 1, 1, "0.1"},           {-12.5, 3, 1, "-12.5"}, {1e-7, 7, 7, "0.0000001"},
      {0.0, 1, 0, "0"},             {1e20, 21, 0, "100000000000000000000"},
      {1e-50, 38, 38, "0"},  // below the server's 38 decimals
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const TSQLNumeric n = DoubleToNumeric(c.value);
    EXPECT_EQ(n.Precision, c.precision);
    EXPECT_EQ(n.Scale, c.scale);
    EXPECT_EQ(BcdToStr(NumericToBcd(n)), c.text);
  }
  EXPECT_THROW(DoubleToNumeric(1e38), EConvertError);
  EXPECT_THROW(DoubleToNumeric(std::numeric_limits<double>::infinity()), EConvertError);
}

}  // namespace
}  // namespace vorn
