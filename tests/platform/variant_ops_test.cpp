#include "platform/variant_ops.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>

#include "foundation/base/exception.h"
#include "platform/date_time.h"

namespace vorn {
namespace {

TEST(VariantOpsTest, ArithmeticTable) {
  using Fn = std::function<Variant(const Variant&, const Variant&)>;
  const Fn add = VarAdd, sub = VarSub, mul = VarMul, div = VarDiv;
  const std::int64_t i64max = std::numeric_limits<std::int64_t>::max();
  const std::uint64_t u64max = std::numeric_limits<std::uint64_t>::max();
  const double day = EncodeDate(2024, 2, 28);
  struct Case {
    const char* name;
    Fn op;
    Variant a, b;
    std::optional<Variant> expected;  // nullopt: EConvertError
  };
  const Case cases[] = {
      // Null wins; Empty is the other side's zero.
      {"null+int", add, Variant::Null(), Variant(1), Variant::Null()},
      {"int*null", mul, Variant(1), Variant::Null(), Variant::Null()},
      {"null/0", div, Variant::Null(), Variant(0), Variant::Null()},
      {"empty+int", add, Variant(), Variant(std::int16_t{5}), Variant(std::int64_t{5})},
      {"empty+empty", add, Variant(), Variant(), Variant()},
      // Integers widen instead of wrapping; overflow is an error.
      {"int16+int16", add, Variant(std::int16_t{30000}), Variant(std::int16_t{30000}),
       Variant(std::int64_t{60000})},
      {"int64max+1", add, Variant(i64max), Variant(1), Variant(std::uint64_t{9223372036854775808u})},
      {"u64max+1", add, Variant(u64max), Variant(1), std::nullopt},
      {"int64max*int64max", mul, Variant(i64max), Variant(i64max), std::nullopt},
      {"0-u64max", sub, Variant(0), Variant(u64max), std::nullopt},
      {"true+true", add, Variant(true), Variant(true), Variant(std::int64_t{2})},
      {"7/2", div, Variant(7), Variant(2), Variant(3.5)},
      {"7/0", div, Variant(7), Variant(0), std::nullopt},
      {"7.0/0", div, Variant(7.0), Variant(0), std::nullopt},
      // Floats, currency and decimals.
      {"int+double", add, Variant(1), Variant(0.5), Variant(1.5)},
      {"double overflow", mul, Variant(1e300), Variant(1e300), std::nullopt},
      {"curr+int", add, Variant(Currency{12345}), Variant(1), Variant(Currency{22345})},
      {"curr*curr", mul, Variant(Currency{15000}), Variant(Currency{15000}),
       Variant(Currency{22500})},
      {"curr*curr rounds", mul, Variant(Currency{1}), Variant(Currency{5000}), Variant(Currency{1})},
      {"curr/int", div, Variant(Currency{10000}), Variant(3), Variant(Currency{3333})},
      {"curr overflow", mul, Variant(Currency{i64max}), Variant(2), std::nullopt},
      {"curr+double", add, Variant(Currency{10000}), Variant(0.5), Variant(1.5)},
      {"bcd+double", add, Variant(StrToBcd("0.1")), Variant(0.2), Variant(StrToBcd("0.3"))},
      {"bcd*int", mul, Variant(StrToBcd("1.25")), Variant(4), Variant(StrToBcd("5"))},
      {"bcd/0", div, Variant(StrToBcd("1")), Variant(StrToBcd("0")), std::nullopt},
      // Text: concatenated with text, read as a number otherwise.
      {"str+str", add, Variant("ab"), Variant("cd"), Variant("abcd")},
      {"wstr+wstr", add, Variant(u"ab"), Variant(u"cd"), Variant(u"abcd")},
      {"wstr+str", add, Variant(u"\u00e9"), Variant("x"), Variant("\xc3\xa9x")},
      {"str+int", add, Variant("10"), Variant(5), Variant(std::int64_t{15})},
      {"str*double", mul, Variant("1.5"), Variant(2.0), Variant(3.0)},
      {"str-str", sub, Variant("10"), Variant("4"), Variant(std::int64_t{6})},
      {"abc+int", add, Variant("abc"), Variant(1), std::nullopt},
      // Dates.
      {"date+int", add, Variant::FromDateTime(day), Variant(1), Variant::FromDateTime(day + 1)},
      {"date-date", sub, Variant::FromDateTime(day + 2.5), Variant::FromDateTime(day),
       Variant(2.5)},
      // Not numbers at all.
      {"bytes+int", add, Variant(TBytes{1}), Variant(1), std::nullopt},
      {"array*int", mul, Variant(TVariantArray{1}), Variant(1), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.expected) {
      EXPECT_THROW(c.op(c.a, c.b), EConvertError);
      continue;
    }
    const Variant got = c.op(c.a, c.b);
    EXPECT_EQ(got.VarType(), c.expected->VarType());
    EXPECT_TRUE(got == *c.expected) << VarToStr(got);
  }
}

TEST(VariantOpsTest, Negation) {
  EXPECT_TRUE(VarNeg(Variant::Null()).IsNull());
  EXPECT_TRUE(VarNeg(Variant(std::numeric_limits<std::int64_t>::min())) ==
              Variant(std::uint64_t{9223372036854775808u}));
  EXPECT_EQ(VarNeg(Variant(StrToBcd("1.5"))).AsString(), "-1.5");
  EXPECT_EQ(VarNeg(Variant(Currency{5})).AsCurrency().scaled, -5);
  EXPECT_EQ(VarNeg(Variant("2.5")).AsDouble(), -2.5);
  EXPECT_THROW(VarNeg(Variant(TBytes{})), EConvertError);
}

}  // namespace
}  // namespace vorn
