#include "foundation/encoding/value_string_list.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/encoding/object_list.h"

namespace vorn {
namespace {

TEST(ValueStringList, SortedListFindsWithoutCaseAndRefusesDuplicates) {
  TIntValueStringList list;
  list.SetSorted(true);
  for (auto [name, value] : {std::pair{"NAME", 1}, std::pair{"alpha", 2}, std::pair{"Zulu", 3},
                             std::pair{"beta", 4}, std::pair{"_under", 5}})
    list.Add(name, value);
  EXPECT_EQ(list.Name(0), "alpha");  // ASCII order ignoring case: '_' sorts after letters
  EXPECT_EQ(list.Name(4), "_under");
  try {
    list.Add("Name", 9);
    FAIL() << "duplicate accepted";
  } catch (const EStringListError& e) {
    EXPECT_STREQ(e.what(), "String \"Name\" is already in the list");
  }
  EXPECT_EQ(list.Count(), 5u);
  std::int32_t v = 0;
  for (const char* probe : {"name", "NAME", "nAmE"}) {
    SCOPED_TRACE(probe);
    ASSERT_TRUE(list.TryGetValue(probe, v));
    EXPECT_EQ(v, 1);
  }
  EXPECT_EQ(list.IndexOf("ZULU"), 3);
  EXPECT_EQ(list.IndexOf("gamma"), -1);
  std::size_t at = 0;
  EXPECT_FALSE(list.Find("carrot", at));
  EXPECT_EQ(at, 2u);  // where it would go
}

TEST(ValueStringList, UnsortedListKeepsOrderAndDuplicates) {
  TStrValueStringList list;
  list.Add("b", "1");
  list.Add("a", "2");
  list.Add("B", "3");
  EXPECT_EQ(list.IndexOf("B"), 0);  // first match, ignoring case
  EXPECT_EQ(list.Value(2), "3");
  TStrValueStringList copy;
  copy.Assign(list);
  copy.SetSorted(true);
  EXPECT_EQ(copy.Name(0), "a");
  EXPECT_EQ(copy.Value(1), "1");  // equal names keep their order
  EXPECT_EQ(copy.Value(2), "3");
  copy.Delete(0);
  EXPECT_EQ(copy.Count(), 2u);
  EXPECT_EQ(list.Count(), 3u);
  EXPECT_THROW(list.Value(3), EStringListError);
  EXPECT_THROW(list.Delete(3), EStringListError);
}

struct Probe {
  explicit Probe(int& deaths) : deaths_(deaths) {}
  ~Probe() { ++deaths_; }
  int& deaths_;
};

TEST(ObjectList, FreesWhatItDeletesButNotWhatItHandsOut) {
  int deaths = 0;
  {
    TKxObjectList<Probe> list;
    list.Add(std::make_unique<Probe>(deaths));
    Probe* second = list[list.Add(std::make_unique<Probe>(deaths))];
    list.Add(std::make_unique<Probe>(deaths));
    list.Delete(0);
    EXPECT_EQ(deaths, 1);
    std::unique_ptr<Probe> out = list.Extract(list.IndexOf(second));
    EXPECT_EQ(deaths, 1);
    EXPECT_EQ(list.Count(), 1u);
    EXPECT_EQ(list.Remove(second), -1);
    out.reset();
    EXPECT_EQ(deaths, 2);
    EXPECT_THROW(list.Delete(5), ArgumentException);
  }
  EXPECT_EQ(deaths, 3);
}

}  // namespace
}  // namespace vorn
