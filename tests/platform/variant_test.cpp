#include "platform/variant.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

#include "foundation/base/exception.h"
#include "platform/date_time.h"

namespace vorn {
namespace {

// Calls the As... member for `target` (not AsType, which lets Null through).
Variant Convert(const Variant& v, TVarType target) {
  switch (target) {
    case varBoolean: return v.AsBoolean();
    case varShortInt: return v.AsShortInt();
    case varByte: return v.AsByte();
    case varSmallint: return v.AsSmallint();
    case varWord: return v.AsWord();
    case varInteger: return v.AsInteger();
    case varLongWord: return v.AsLongWord();
    case varInt64: return v.AsInt64();
    case varUInt64: return v.AsUInt64();
    case varSingle: return v.AsSingle();
    case varDouble: return v.AsDouble();
    case varCurrency: return v.AsCurrency();
    case varDate: return Variant::FromDateTime(v.AsDateTime());
    case varFMTBcd: return v.AsBcd();
    case varSQLTimeStamp: return v.AsSQLTimeStamp();
    case varSQLTimeStampOffset: return v.AsSQLTimeStampOffset();
    case varString: return v.AsString();
    case varOleStr: return v.AsWideString();
    case varArray | varByte: return v.AsBytes();
  }
  ADD_FAILURE() << "no conversion for " << target;
  return {};
}

Currency Curr(double units) { return Currency{std::llround(units * 10000)}; }

struct Dummy : TObject {};

const auto kError = std::nullopt;

struct CoercionCase {
  Variant from;
  TVarType to;
  std::optional<Variant> expected;  // nullopt: EConvertError
};

TEST(VariantTest, CoercionTable) {
  const double leapNoon = EncodeDate(2024, 2, 29) + 0.5;
  const TSQLTimeStamp stamp{2024, 1, 2, 3, 4, 5, 6};
  // 03:04:05 universal time, shown at +01:30.
  const TSQLTimeStampOffset stampOffset{2024, 1, 2, 3, 4, 5, 0, 1, 30};
  const std::uint64_t u64max = std::numeric_limits<std::uint64_t>::max();
  const std::int64_t i64min = std::numeric_limits<std::int64_t>::min();
  const TVarType kBytes = varArray | varByte;

  const CoercionCase cases[] = {
      // Empty reads as the zero of each kind; Null converts to nothing.
      {Variant(), varInteger, Variant(0)},
      {Variant(), varString, Variant("")},
      {Variant(), varBoolean, Variant(false)},
      {Variant(), varDouble, Variant(0.0)},
      {Variant(), kBytes, Variant(TBytes{})},
      {Variant::Null(), varInteger, kError},
      {Variant::Null(), varDouble, kError},
      {Variant::Null(), varCurrency, kError},
      {Variant::Null(), varBoolean, kError},
      {Variant::Null(), varString, kError},
      {Variant::Null(), varDate, kError},
      // Booleans are 1 and 0, "True" and "False"; not dates.
      {Variant(true), varInteger, Variant(1)},
      {Variant(true), varByte, Variant(std::uint8_t{1})},
      {Variant(true), varString, Variant("True")},
      {Variant(false), varOleStr, Variant(u"False")},
      {Variant(true), varCurrency, Variant(Curr(1))},
      {Variant(true), varDate, kError},
      // Integers: range checked in both directions, never wrapped.
      {Variant(std::int8_t{-5}), varInteger, Variant(-5)},
      {Variant(std::int8_t{-5}), varByte, kError},
      {Variant(std::int8_t{-5}), varUInt64, kError},
      {Variant(std::uint8_t{200}), varShortInt, kError},
      {Variant(std::uint8_t{200}), varSmallint, Variant(std::int16_t{200})},
      {Variant(std::uint16_t{65535}), varSmallint, kError},
      {Variant(std::uint32_t{4000000000u}), varInteger, kError},
      {Variant(std::uint32_t{4000000000u}), varInt64, Variant(std::int64_t{4000000000})},
      {Variant(u64max), varInt64, kError},
      {Variant(u64max), varString, Variant("18446744073709551615")},
      {Variant(u64max), varDouble, Variant(18446744073709551615.0)},
      {Variant(u64max), varFMTBcd, Variant(StrToBcd("18446744073709551615"))},
      {Variant(i64min), varString, Variant("-9223372036854775808")},
      {Variant(i64min), varUInt64, kError},
      {Variant(i64min), varCurrency, kError},
      {Variant(std::int64_t{922337203685477}), varCurrency, Variant(Currency{9223372036854770000})},
      {Variant(42), varBoolean, Variant(true)},
      {Variant(0), varBoolean, Variant(false)},
      {Variant(42), varDate, Variant::FromDateTime(42)},
      {Variant(std::int64_t{100000000}), varDate, kError},
      // Floats round half away from zero to integers; text uses "." and 15/7 digits.
      {Variant(2.5), varInteger, Variant(3)},
      {Variant(-2.5), varInteger, Variant(-3)},
      {Variant(255.4), varByte, Variant(std::uint8_t{255})},
      {Variant(255.5), varByte, kError},
      {Variant(9223372036854775808.0), varInt64, kError},
      {Variant(std::nan("")), varInteger, kError},
      {Variant(0.1), varString, Variant("0.1")},
      {Variant(1.0 / 3), varString, Variant("0.333333333333333")},
      {Variant(1e-7), varString, Variant("1E-7")},
      {Variant(0.1f), varString, Variant("0.1")},
      {Variant(1e300), varSingle, kError},
      {Variant(1.5), varSingle, Variant(1.5f)},
      {Variant(12.34567), varCurrency, Variant(Curr(12.3457))},
      {Variant(1e300), varCurrency, kError},
      {Variant(0.5), varDate, Variant::FromDateTime(0.5)},
      {Variant(0.1), varFMTBcd, Variant(StrToBcd("0.1"))},
      // Currency.
      {Variant(Curr(12.3456)), varString, Variant("12.3456")},
      {Variant(Curr(2.5)), varInteger, Variant(3)},
      {Variant(Curr(-2.5)), varInteger, Variant(-3)},
      {Variant(Curr(12.3456)), varDouble, Variant(12.3456)},
      {Variant(Curr(12.3456)), varFMTBcd, Variant(StrToBcd("12.3456"))},
      // Dates are day counts; their text is ISO 8601.
      {Variant::FromDateTime(leapNoon), varString, Variant("2024-02-29 12:00:00")},
      {Variant::FromDateTime(leapNoon), varDouble, Variant(leapNoon)},
      {Variant::FromDateTime(leapNoon), varInteger, Variant(45352)},
      {Variant::FromDateTime(leapNoon), varBoolean, kError},
      {Variant::FromDateTime(leapNoon), varSQLTimeStamp,
       Variant(TSQLTimeStamp{2024, 2, 29, 12, 0, 0, 0})},
      // Decimals.
      {Variant(StrToBcd("123.45")), varString, Variant("123.45")},
      {Variant(StrToBcd("123.5")), varInteger, Variant(124)},
      {Variant(StrToBcd("123.45")), varCurrency, Variant(Curr(123.45))},
      {Variant(StrToBcd("123.45")), varDouble, Variant(123.45)},
      {Variant(StrToBcd("1E30")), varInt64, kError},
      // Text to numbers, Booleans and dates.
      {Variant("42"), varInteger, Variant(42)},
      {Variant(" 7 "), varByte, Variant(std::uint8_t{7})},
      {Variant("300"), varByte, kError},
      {Variant("1.5"), varInteger, Variant(2)},
      {Variant("1.5"), varDouble, Variant(1.5)},
      {Variant("1,5"), varDouble, kError},
      {Variant("0.00005"), varCurrency, Variant(Currency{1})},
      {Variant("abc"), varInteger, kError},
      {Variant("abc"), varBoolean, kError},
      {Variant("tRuE"), varBoolean, Variant(true)},
      {Variant("0"), varBoolean, Variant(false)},
      {Variant("18446744073709551615"), varUInt64, Variant(u64max)},
      {Variant("2024-02-29 12:00"), varDate, Variant::FromDateTime(leapNoon)},
      {Variant("2023-02-29"), varDate, kError},
      {Variant("42"), varDate, kError},
      {Variant(u"-7"), varInteger, Variant(-7)},
      {Variant(u"h\u00e9llo \U0001F600"), varString, Variant("h\xc3\xa9llo \xf0\x9f\x98\x80")},
      {Variant("h\xc3\xa9llo \xf0\x9f\x98\x80"), varOleStr, Variant(u"h\u00e9llo \U0001F600")},
      {Variant("-12.5"), varFMTBcd, Variant(StrToBcd("-12.5"))},
      // Time stamps: the offset kind's fields are universal time.
      {Variant(stamp), varString, Variant("2024-01-02 03:04:05.006")},
      {Variant(stamp), varDate,
       Variant::FromDateTime(EncodeDateTime({2024, 1, 2, 3, 4, 5, 6}))},
      {Variant(stampOffset), varString, Variant("2024-01-02 04:34:05 +01:30")},
      {Variant("2024-01-02 04:34:05 +01:30"), varSQLTimeStampOffset, Variant(stampOffset)},
      {Variant("2024-01-01 23:30:00 -01:00"), varSQLTimeStampOffset,
       Variant(TSQLTimeStampOffset{2024, 1, 2, 0, 30, 0, 0, -1, 0})},
      {Variant("2024-01-02 04:34:05 +15:00"), varSQLTimeStampOffset, kError},
      {Variant(stamp), varSQLTimeStampOffset,  // milliseconds become 100 ns units
       Variant(TSQLTimeStampOffset{2024, 1, 2, 3, 4, 5, 60000, 0, 0})},
      {Variant(stampOffset), varDate,  // the local clock time, as the text shows
       Variant::FromDateTime(EncodeDateTime({2024, 1, 2, 4, 34, 5, 0}))},
      {Variant(stampOffset), varSQLTimeStamp, Variant(TSQLTimeStamp{2024, 1, 2, 4, 34, 5, 0})},
      {Variant(stamp), varInteger, kError},
      // Bytes, arrays and objects convert only to themselves.
      {Variant(TBytes{1, 2}), kBytes, Variant(TBytes{1, 2})},
      {Variant(TBytes{1, 2}), varInteger, kError},
      {Variant(TBytes{1, 2}), varString, kError},
      {Variant(TVariantArray{1, std::uint8_t{2}}), kBytes, Variant(TBytes{1, 2})},
      {Variant(TVariantArray{300}), kBytes, kError},
      {Variant(TVariantArray{"1"}), kBytes, kError},
      {Variant(TVariantArray{1}), varInteger, kError},
      {Variant(std::make_shared<Dummy>()), varString, kError},
      {Variant(std::make_shared<Dummy>()), varInteger, kError},
  };

  for (const CoercionCase& c : cases) {
    SCOPED_TRACE(VarTypeName(c.from.VarType()) + " '" +
                 (c.from.IsArray() || c.from.VarType() == varByRef ? "" : VarToStr(c.from)) +
                 "' -> " + VarTypeName(c.to));
    if (!c.expected) {
      EXPECT_THROW(Convert(c.from, c.to), EConvertError);
      continue;
    }
    Variant got;
    ASSERT_NO_THROW(got = Convert(c.from, c.to));
    EXPECT_EQ(got.VarType(), c.expected->VarType());
    EXPECT_TRUE(got == *c.expected) << "got '" << VarToStr(got) << "'";
  }
}

TEST(VariantTest, EmptyAndNullAreDistinct) {
  const Variant empty;
  const Variant null = Variant::Null();
  EXPECT_EQ(empty.VarType(), varEmpty);
  EXPECT_EQ(null.VarType(), varNull);
  EXPECT_TRUE(empty.IsEmpty() && !empty.IsNull() && empty.IsClear());
  EXPECT_TRUE(null.IsNull() && !null.IsEmpty() && null.IsClear());
  EXPECT_FALSE(empty == null);
  EXPECT_TRUE(null == Variant::Null());
  EXPECT_TRUE(empty == Variant());

  EXPECT_EQ(empty.AsInteger(), 0);
  EXPECT_THROW(null.AsInteger(), EConvertError);
  EXPECT_EQ(VarToStr(null), "");
  EXPECT_EQ(VarToWideStr(null), u"");
  // A kind change keeps Null as Null; Empty becomes the kind's zero.
  EXPECT_TRUE(null.AsType(varInteger).IsNull());
  EXPECT_EQ(empty.AsType(varInteger).VarType(), varInteger);

  // The messages say what was asked.
  try {
    null.AsDouble();
    FAIL() << "no exception";
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "Cannot convert type Null to Double");
  }
}

TEST(VariantTest, IntegerWidthsSurviveCopiesAndArrays) {
  const std::pair<Variant, TVarType> cases[] = {
      {Variant(std::int8_t{-1}), varShortInt},    {Variant(std::uint8_t{1}), varByte},
      {Variant(short{-1}), varSmallint},          {Variant(std::uint16_t{1}), varWord},
      {Variant(-1), varInteger},                  {Variant(1u), varLongWord},
      {Variant(-1L), varInt64},                   {Variant(-1LL), varInt64},
      {Variant(1ULL), varUInt64},                 {Variant(1.0f), varSingle},
      {Variant(1.0), varDouble},                  {Variant::FromDateTime(1.0), varDate},
      {Variant(Currency{1}), varCurrency},        {Variant("s"), varString},
      {Variant(u"s"), varOleStr},                 {Variant(true), varBoolean},
      {Variant(TBytes{1}), varArray | varByte},   {Variant(TVariantArray{}), varArray | varVariant},
      {Variant(StrToBcd("1")), varFMTBcd},        {Variant(TSQLTimeStamp{}), varSQLTimeStamp},
  };
  TVariantArray all;
  for (const auto& [value, kind] : cases) {
    SCOPED_TRACE(VarTypeName(kind));
    EXPECT_EQ(value.VarType(), kind);
    Variant copy = value;
    Variant moved = std::move(copy);
    Variant assigned;
    assigned = moved;
    EXPECT_EQ(assigned.VarType(), kind);
    all.push_back(assigned);
  }
  const Variant array(all);
  const Variant arrayCopy = array;
  ASSERT_EQ(arrayCopy.AsArray().size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(arrayCopy.AsArray()[i].VarType(), cases[i].second) << i;
  }
  // A copy is deep: changing the source array leaves the copy alone.
  all.clear();
  EXPECT_EQ(arrayCopy.AsArray().size(), std::size(cases));
}

TEST(VariantTest, CompareValues) {
  using R = TVariantRelationship;
  const std::uint64_t u64max = std::numeric_limits<std::uint64_t>::max();
  const double day = EncodeDate(2024, 5, 6) + 0.25;
  struct Case {
    Variant a, b;
    std::optional<R> expected;  // nullopt: EConvertError
  };
  const Case cases[] = {
      {Variant(std::int16_t{1}), Variant(std::int64_t{1}), R::vrEqual},
      {Variant(u64max), Variant(std::int64_t{-1}), R::vrGreaterThan},
      {Variant(std::int64_t{-1}), Variant(std::uint64_t{0}), R::vrLessThan},
      {Variant(u64max), Variant(u64max - 1), R::vrGreaterThan},  // beyond a double's precision
      {Variant(1), Variant(1.0), R::vrEqual},
      {Variant(true), Variant(1), R::vrEqual},
      {Variant(Currency{15000}), Variant(1.5), R::vrEqual},
      {Variant(Currency{10000}), Variant(1), R::vrEqual},
      {Variant(StrToBcd("0.1")), Variant(0.1), R::vrEqual},
      {Variant(StrToBcd("12345678901234567890.5")), Variant(StrToBcd("12345678901234567890.4")),
       R::vrGreaterThan},
      {Variant(std::nan("")), Variant(std::nan("")), R::vrNotEqual},
      {Variant::Null(), Variant::Null(), R::vrEqual},
      {Variant::Null(), Variant(0), R::vrNotEqual},
      {Variant(), Variant::Null(), R::vrNotEqual},
      {Variant(), Variant(0), R::vrEqual},
      {Variant(), Variant(""), R::vrEqual},
      {Variant(), Variant(-1), R::vrGreaterThan},
      // Text against a number compares as numbers, not as text.
      {Variant("10"), Variant(9), R::vrGreaterThan},
      {Variant("1.5"), Variant(2), R::vrLessThan},
      {Variant("true"), Variant(true), R::vrEqual},
      {Variant("abc"), Variant("abd"), R::vrLessThan},
      {Variant("B"), Variant("a"), R::vrLessThan},  // code points, no locale folding
      {Variant(u"\u00e9"), Variant("\xc3\xa9"), R::vrEqual},
      {Variant(u"\U0001F600"), Variant(u"\uFFFD"), R::vrGreaterThan},  // not UTF-16 unit order
      {Variant::FromDateTime(day), Variant(TSQLTimeStamp{2024, 5, 6, 6, 0, 0, 0}), R::vrEqual},
      {Variant::FromDateTime(day), Variant("2024-05-06 06:00:01"), R::vrLessThan},
      // 12:00 UTC (+02:00) is later than 11:00 UTC (+00:00) whatever the local times.
      {Variant(TSQLTimeStampOffset{2024, 1, 1, 12, 0, 0, 0, 2, 0}),
       Variant(TSQLTimeStampOffset{2024, 1, 1, 11, 0, 0, 0, 0, 0}), R::vrGreaterThan},
      {Variant(TSQLTimeStampOffset{2024, 1, 1, 12, 0, 0, 0, 2, 0}),
       Variant(TSQLTimeStampOffset{2024, 1, 1, 12, 0, 0, 0, -5, 0}), R::vrEqual},
      {Variant(TBytes{1, 2}), Variant(TBytes{1, 3}), R::vrLessThan},
      {Variant(TBytes{1, 2}), Variant(TBytes{1, 2, 0}), R::vrLessThan},
      {Variant(TVariantArray{1, "x"}), Variant(TVariantArray{1.0, "x"}), R::vrEqual},
      {Variant(TVariantArray{1, Variant::Null()}), Variant(TVariantArray{1, 2}), R::vrNotEqual},
      {Variant("abc"), Variant(5), std::nullopt},
      {Variant(TBytes{1}), Variant(1), std::nullopt},
      {Variant(TVariantArray{Variant(TBytes{})}), Variant(TVariantArray{1}), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(VarTypeName(c.a.VarType()) + " vs " + VarTypeName(c.b.VarType()));
    if (!c.expected) {
      EXPECT_THROW(VarCompareValue(c.a, c.b), EConvertError);
      EXPECT_FALSE(c.a == c.b);  // equality never throws
      continue;
    }
    EXPECT_EQ(VarCompareValue(c.a, c.b), *c.expected);
    EXPECT_EQ(c.a == c.b, *c.expected == R::vrEqual);
    // The relation reverses with the operands.
    R reversed = *c.expected == R::vrLessThan      ? R::vrGreaterThan
                 : *c.expected == R::vrGreaterThan ? R::vrLessThan
                                                   : *c.expected;
    EXPECT_EQ(VarCompareValue(c.b, c.a), reversed);
  }
}

TEST(VariantTest, SharedObjectIsSharedNotCopied) {
  auto object = std::make_shared<Dummy>();
  const Variant a(object);
  const Variant b = a;
  EXPECT_EQ(a.VarType(), varByRef);
  EXPECT_EQ(b.AsObject().get(), object.get());
  EXPECT_EQ(object.use_count(), 3);
  EXPECT_TRUE(a == b);
  EXPECT_FALSE(a == Variant(std::make_shared<Dummy>()));
  EXPECT_EQ(Variant().AsObject(), nullptr);
}

}  // namespace
}  // namespace vorn
