#include "access/typemap/converter_manager.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

namespace vorn {
namespace {

using Pair = std::pair<TDataType, TDataType>;

// The generic matrix written out group by group, independently of the
// registration code.
std::set<Pair> ExpectedMatrix() {
  const std::vector<TDataType> S = {1, 2, 3, 4};
  const std::vector<TDataType> N = {7, 8, 9, 10, 11, 12, 13, 15, 16, 17, 18, 19, 20, 26};
  const std::vector<TDataType> D = {21, 22, 23, 24, 25};
  const std::vector<TDataType> Y = {27, 28, 29, 30};
  const std::vector<TDataType> Y3 = {27, 28, 30};
  std::set<Pair> m;
  auto add = [&](TDataType src, const std::vector<TDataType>& dsts) {
    for (TDataType d : dsts) m.insert({src, d});
  };
  for (TDataType s : S) { add(s, S); add(s, N); add(s, D); add(s, Y3); add(s, {34, 39}); }
  for (TDataType s : N) {
    add(s, S); add(s, Y3); add(s, {34});
    for (TDataType d : N)
      if (d != s || s == 19 || s == 20) m.insert({s, d});
  }
  for (TDataType s : {21, 22}) { add(s, S); add(s, {23, 24, 25}); add(s, Y3); add(s, {34}); }
  for (TDataType s : {23, 24, 25}) {
    add(s, S); add(s, Y3); add(s, {34});
    for (TDataType d : D)
      if (d != s) m.insert({s, d});
  }
  for (TDataType s : Y) { add(s, S); add(s, N); add(s, D); add(s, Y); add(s, {31, 34, 39}); }
  add(31, S); add(31, N); add(31, D); add(31, Y3); add(31, {32, 33, 34});
  for (TDataType s : {32, 33}) { add(s, S); add(s, N); add(s, D); add(s, Y); add(s, {static_cast<TDataType>(s == 32 ? 33 : 32)}); }
  add(34, S); add(34, N); add(34, D); add(34, Y3);
  add(39, S); add(39, Y3);
  return m;
}

TEST(ConverterManager, RegistersExactlyTheGenericMatrix) {
  const std::set<Pair> expected = ExpectedMatrix();
  ASSERT_EQ(expected.size(), 704u);
  const auto& manager = TConverterManager::Generic();
  EXPECT_EQ(manager.FindFetchConverter(msDecimal, 10, 0, dtInt32), nullptr);
  int found = 0;
  for (TDataType a = 0; a <= 45; ++a) {
    for (TDataType b = 0; b <= 45; ++b) {
      bool has = manager.FindOnDemandConverter(a, b) != nullptr;
      EXPECT_EQ(has, expected.count({a, b}) == 1) << a << " -> " << b;
      found += has;
    }
  }
  EXPECT_EQ(found, 704);
}

TEST(ConverterManager, ServerManagerAddsXmlConversionsAndFormats) {
  const auto& ms = TMSConverterManager::Instance();
  for (TDataType t : {1, 2, 3, 4, 27, 31, 32, 33}) {
    SCOPED_TRACE(t);
    EXPECT_NE(ms.FindOnDemandConverter(dtXML, t), nullptr);
    EXPECT_NE(ms.FindOnDemandConverter(t, dtXML), nullptr);
  }
  EXPECT_EQ(ms.FindOnDemandConverter(dtXML, dtInt32), nullptr);
  EXPECT_EQ(ms.FirstServerType(), 300);
  EXPECT_EQ(ms.DateTimeFormat(), "yyyy-mm-dd hh:mm:ss.zzz");
}

TEST(ConverterManager, ServerFetchConvertersAndTheirRanges) {
  const auto& ms = TMSConverterManager::Instance();
  struct Case {
    TDBType type;
    int length, scale;
    TDataType dest;
    TDataType fetch;  // 0: none
  };
  const Case cases[] = {
      {msDecimal, 18, 0, dtInt64, dtFMTBCD},
      {msDecimal, 18, 2, dtInt64, 0},      // scale must be 0
      {msDecimal, -1, -1, dtInt32, dtFMTBCD},  // unknown scale passes
      {msDecimal, 38, 10, dtString, dtFMTBCD},
      {msDecimal, 38, 10, dtBCD, dtFMTBCD},    // exact: never through a double
      {msDecimal, 38, 10, dtFloat, dtFloat},
      {msDecimal, 38, 10, dtInt8, 0},
      {msTinyint, -1, -1, dtInt32, dtUInt8},
      {msDatetime2, -1, 7, dtWideString, dtSQLTimeStamp},
      {msChar, 10, -1, dtFixedChar, dtString},
      {msNChar, 10, -1, dtFixedWideChar, dtWideString},
      {msVarchar, 10, -1, dtFixedChar, 0},
      {msText, -1, -1, dtWideString, dtMemo},
      {msNText, -1, -1, dtString, dtWideMemo},
      {msXml, -1, -1, dtWideMemo, dtWideMemo},
      {msInt, -1, -1, dtString, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.type << " -> " << c.dest << " scale " << c.scale);
    const TFetchConverter* f = ms.FindFetchConverter(c.type, c.length, c.scale, c.dest);
    if (c.fetch == 0) {
      EXPECT_EQ(f, nullptr);
    } else {
      ASSERT_NE(f, nullptr);
      EXPECT_EQ(f->FetchDataType, c.fetch);
    }
  }
}

TEST(ConverterDictionary, HashCapacityAndDuplicates) {
  EXPECT_EQ(ConverterHash(0, 0), 43u);
  // B = 306, A = 9: (9^306) ^ 9<<3 ^ 306<<6 ^ 9<<9 ^ 306<<12, plus one.
  std::uint32_t h = (9u ^ 306u) ^ (9u << 3) ^ (306u << 6) ^ (9u << 9) ^ (306u << 12);
  EXPECT_EQ(ConverterHash(306, 9), h + 1);

  TFetchConverterDictionary fetch(256);
  EXPECT_EQ(fetch.Capacity(), 512);
  TOnDemandConverterDictionary onDemand(1024);
  EXPECT_EQ(onDemand.Capacity(), 2048);
  TOnDemandConverterDictionary small(4);  // 4, then 3 of 4 is below 4: doubled
  EXPECT_EQ(small.Capacity(), 8);
  EXPECT_THROW(TFetchConverterDictionary(-1), EDataTypeMappingError);

  TFetchConverterDictionary d(0);
  auto make = [](int scaleMax, TDataType fetchType) {
    auto c = std::make_unique<TFetchConverter>();
    c->DBType = msDecimal;
    c->DBScaleMin = 0;
    c->DBScaleMax = scaleMax;
    c->DestDataType = dtInt32;
    c->FetchDataType = fetchType;
    return c;
  };
  d.Add(make(0, dtFMTBCD));
  d.Add(make(-1, dtFloat));  // same keys, other range: allowed; the first registered wins
  EXPECT_EQ(d.Find(msDecimal, 10, 0, dtInt32)->FetchDataType, dtFMTBCD);
  EXPECT_EQ(d.Find(msDecimal, 10, 3, dtInt32)->FetchDataType, dtFloat);
  try {
    d.Add(make(0, dtFloat));
    FAIL();
  } catch (const EDataTypeMappingError& e) {
    EXPECT_STREQ(e.what(), "List does not allow duplicates");
  }
  try {
    d.SetCapacity(1);
    FAIL();
  } catch (const EDataTypeMappingError& e) {
    EXPECT_STREQ(e.what(), "List capacity out of bounds");
  }
  // Growth keeps every entry reachable.
  for (TDBType t = 1; t <= 200; ++t) {
    auto c = std::make_unique<TFetchConverter>();
    c->DBType = t;
    c->DestDataType = dtString;
    d.Add(std::move(c));
  }
  EXPECT_EQ(d.Count(), 202);
  for (TDBType t = 1; t <= 200; ++t) ASSERT_NE(d.Find(t, -1, -1, dtString), nullptr) << t;
  EXPECT_EQ(d.Find(msDecimal, 10, 0, dtInt32)->FetchDataType, dtFMTBCD);
}

}  // namespace
}  // namespace vorn
