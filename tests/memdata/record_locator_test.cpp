// Locate, the extended locate and Lookup on the emp rows, and the narrowed
// (binary search) path against the plain scan on random data.

#include "memdata/record_locator.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "memdata/emp_store.h"
#include "memdata/local_index.h"
#include "memdata/record_visibility.h"

namespace vorn {
namespace {

using test::EmpStore;

TEST(Locate, FindsByKeyAndOptions) {
  struct Case {
    const char* fields;
    Variant values;
    std::uint8_t options;
    int expected;  // 0: not found
  };
  // A partial key matches at the start of the value only: "mi" finds MILLER at 14 and passes over
  // SMITH at 1, which has the letters inside. Values are converted to the field's type where
  // needed, as with the text "20" for DEPTNO. Of several matches the first wins, so SAL 3000 gives
  // 8.
  const Case cases[] = {
      {"ENAME", Variant("SM"), loPartialKey, 1},
      {"ENAME", Variant("SM"), 0, 0},
      {"ENAME", Variant("smith"), loCaseInsensitive, 1},
      {"ENAME", Variant("smith"), 0, 0},
      {"ENAME", Variant("mi"), loCaseInsensitive | loPartialKey, 14},
      {"ENAME", Variant("SMITHSONIAN"), 0, 0},  // never cut to the field's length
      {"DEPTNO;JOB", Variant(TVariantArray{Variant(30), Variant("MANAGER")}), 0, 6},
      {"DEPTNO; JOB", Variant(TVariantArray{Variant("20"), Variant("CLERK")}), 0, 1},
      {"COMM", Variant::Null(), 0, 1},  // null keys match only nulls
      {"COMM;DEPTNO", Variant(TVariantArray{Variant::Null(), Variant(30)}), 0, 6},
      {"COMM", Variant(0), 0, 10},
      {"HIREDATE", Variant::FromDateTime(EncodeDate(1981, 12, 3)), 0, 12},
      {"SAL", Variant("3000"), 0, 8},
      {"EMPNO", Variant("1"), loPartialKey, 1},  // text compared with the value's text
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fields + std::string(" ") + (c.values.IsArray() ? "[...]" : VarToStr(c.values)));
    // A fresh store for each case, placed on record 3. No case expects 3 as a match, so finding
    // the cursor there afterwards proves that a failed search did not move it.
    EmpStore emp;
    emp.store.SetRecNo(3);
    TRecordLocator locator(emp.store);
    EXPECT_EQ(locator.Locate(c.fields, c.values, c.options), c.expected != 0);
    EXPECT_EQ(emp.CurrentEmpNo(), c.expected != 0 ? c.expected : 3);  // no move on failure
  }
  EmpStore emp;
  TRecordLocator locator(emp.store);
  try {
    // The first field is valid and the second is not, and the message must name the one that is
    // missing.
    locator.Locate("ENAME;NOPE", Variant(TVariantArray{Variant("A"), Variant(1)}), 0);
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Field NOPE not found");
  }
}

TEST(Locate, ExtendedOptions) {
  EmpStore emp;
  TRecordLocator locator(emp.store);
  // From the next record on, and backwards from the current one.
  ASSERT_TRUE(locator.LocateEx("JOB", Variant("CLERK"), 0));
  EXPECT_EQ(emp.CurrentEmpNo(), 1);
  // The search starts after the current record, so repeating it goes from clerk to clerk: 1, 11,
  // 12. The upward search from 12 likewise skips the current record and returns to 11.
  ASSERT_TRUE(locator.LocateEx("JOB", Variant("CLERK"), lxNext));
  EXPECT_EQ(emp.CurrentEmpNo(), 11);
  ASSERT_TRUE(locator.LocateEx("JOB", Variant("CLERK"), lxNext));
  EXPECT_EQ(emp.CurrentEmpNo(), 12);
  ASSERT_TRUE(locator.LocateEx("JOB", Variant("CLERK"), lxUp));
  EXPECT_EQ(emp.CurrentEmpNo(), 11);
  // There is no record after 14, and the search does not wrap round to the clerk at 1.
  emp.store.SetRecNo(14);
  EXPECT_FALSE(locator.LocateEx("JOB", Variant("CLERK"), lxNext));
  EXPECT_EQ(emp.CurrentEmpNo(), 14);
  // Anywhere in the value.
  ASSERT_TRUE(locator.LocateEx("ENAME", Variant("LL"), lxPartialCompare));
  // The cursor was on 14, yet record 2 is found: without the next or up option the search begins
  // at the first record.
  EXPECT_EQ(emp.CurrentEmpNo(), 2);
  ASSERT_TRUE(locator.LocateEx("ENAME", Variant("ll"), lxPartialCompare | lxCaseInsensitive | lxNext));
  EXPECT_EQ(emp.CurrentEmpNo(), 14);
  // Nearest: the first greater key when none is equal.
  TLocalIndex index(emp.store);
  // The nearest search needs an order to define the next greater key, so the locator below is
  // given an index sorted by the searched field.
  index.SetIndexFieldNames("SAL");
  TRecordLocator sortedLocator(emp.store, &index);
  // The key 1000 lies between the salaries 950 and 1100, and the nearest option takes the greater
  // of the two. Without it the same key is not found.
  ASSERT_TRUE(sortedLocator.LocateEx("SAL", Variant(1000), lxNearest));
  EXPECT_EQ(emp.CurrentEmpNo(), 11);  // 1100
  EXPECT_FALSE(sortedLocator.LocateEx("SAL", Variant(1000), 0));
  // No salary reaches 6000, so there is no greater key and even the nearest search fails.
  EXPECT_FALSE(sortedLocator.LocateEx("SAL", Variant(6000), lxNearest));
}

TEST(Lookup, ReturnsValuesWithoutMoving) {
  EmpStore emp;
  TRecordVisibility visibility(emp.store);
  // The filter leaves just department 30, which bounds what Lookup may see. BLAKE and WARD belong
  // to it.
  visibility.Filtered = true;
  visibility.SetFilterText("DEPTNO = 30");
  visibility.Refresh();
  emp.store.SetRecNo(2);
  const int before = emp.CurrentEmpNo();
  TRecordLocator locator(emp.store);
  EXPECT_EQ(locator.Lookup("ENAME", Variant("BLAKE"), "SAL").AsDouble(), 2850.0);
  // Several result fields come back as an array in the order they were named, while a single one
  // comes back as a plain value.
  const Variant both = locator.Lookup("ENAME", Variant("WARD"), "JOB;COMM");
  ASSERT_TRUE(both.IsArray());
  EXPECT_EQ(both.AsArray()[0].AsString(), "SALESMAN");
  EXPECT_EQ(both.AsArray()[1].AsDouble(), 500.0);
  EXPECT_TRUE(locator.Lookup("ENAME", Variant("KING"), "SAL").IsNull());  // filtered out
  EXPECT_EQ(emp.CurrentEmpNo(), before);
}

// Random names with case variants and duplicates, sorted CS or CIS, ASC or
// DESC; every search option against both paths must find the same record.
TEST(Locate, NarrowedSearchAgreesWithThePlainScan) {
  // The seed is derived from the test name, so a failure can be repeated with the same data. It is
  // also written to the trace.
  const auto seed = static_cast<std::uint32_t>(
      std::hash<std::string>{}(::testing::UnitTest::GetInstance()->current_test_info()->name()));
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  TMemData store;
  store.AutoInitFields = false;
  TFieldDesc& name = store.AddField("Name", dtString, 6);
  TFieldDesc& num = store.AddField("Num", dtInt32);
  store.Open();
  // Few letters in both cases and at most three of them per name give many duplicates and many
  // names that differ by case alone. Those are the keys on which a binary search and a scan could
  // disagree.
  const char letters[] = "aAbBcC";
  auto randomName = [&] {
    std::string s;
    const int len = 1 + static_cast<int>(rng() % 3);
    for (int i = 0; i < len; ++i) s += letters[rng() % 6];
    return s;
  };
  for (int i = 0; i < 600; ++i) {
    TRecordBuffer b = store.AllocRecordBuffer();
    store.InitRecordBuffer(b);
    // About one name in twenty is not assigned, so that records without a name take part in
    // sorting and searching.
    if (rng() % 20 != 0) store.SetString(name, b, randomName());
    store.SetInteger(num, b, static_cast<int>(rng() % 50));
    store.AppendRecord(b);
    store.FreeRecordBuffer(b);
  }
  TLocalIndex index(store);
  // Both locators share one index and therefore one record order. The switch below is the sole
  // difference between them.
  TRecordLocator narrowed(store, &index);
  TRecordLocator plain(store, &index);
  plain.UseBinarySearch = false;
  int mismatches = 0, found = 0;
  for (const char* sort : {"Name", "Name CIS", "Name DESC", "Name CIS DESC", "Num", "Num DESC; Name",
                           "Name BIN"}) {
    index.SetIndexFieldNames(sort);
    for (int q = 0; q < 150; ++q) {
      const std::string key = randomName();
      // The searched field is the leading one of the sort order, as narrowing requires. With "Num
      // DESC; Name" the key covers just the first of the two fields.
      const bool byNum = std::string(sort).starts_with("Num");
      // Stored numbers run from 0 to 49 and the searched ones from 0 to 54, so some keys lie
      // beyond the stored range.
      const Variant value = byNum ? Variant(static_cast<int>(rng() % 55)) : Variant(key);
      // Takes a random mix of the six low option bits and then clears next and up, because those
      // depend on the current record and this test compares searches over the whole order.
      const auto options = static_cast<std::uint8_t>(rng() % 64 & ~(lxNext | lxUp));
      const char* field = byNum ? "Num" : "Name";
      TRowItemHeader* a = narrowed.Find(narrowed.ResolveFields(field), value, options);
      TRowItemHeader* b = plain.Find(plain.ResolveFields(field), value, options);
      // The record pointers are compared, not the values. Among duplicates the narrowed search
      // must land on the very record that the scan meets first.
      if (a != b) {
        ++mismatches;
        ADD_FAILURE() << sort << " key " << VarToStr(value) << " options " << int(options);
      }
      if (a) ++found;
    }
  }
  EXPECT_EQ(mismatches, 0);
  // Two searches that never find anything would agree as well. Of the 7 * 150 = 1050 searches more
  // than 100 must hit.
  EXPECT_GT(found, 100);  // the searches do hit records
}

}  // namespace
}  // namespace vorn

namespace vorn {
namespace {

// A calculated column (SAL * 12, filled by the hooks) in a filter, a sort
// and a search: each reads it from a full scratch buffer, never past the
// stored record.
TEST(CalculatedFields, FilterSortAndLocateThroughTheHooks) {
  TMemData store;
  store.AutoInitFields = false;
  TFieldDesc& no = store.AddField("No", dtInt32);
  TFieldDesc& sal = store.AddField("Sal", dtFloat);
  // The value of this field is not part of the stored record. It has to be computed into a buffer
  // with room for it before anything reads it.
  TFieldDesc& annual = store.AddField("Annual", dtFloat, 0, 0, fdkCalculated);
  store.Open();
  for (int i = 1; i <= 6; ++i) {
    TRecordBuffer b = store.AllocRecordBuffer();
    store.InitRecordBuffer(b);
    store.SetInteger(no, b, i);
    store.SetFloat(sal, b, (i * 37) % 11 * 100.0, true);
    store.AppendRecord(b);
    store.FreeRecordBuffer(b);
  }
  // Reads Sal and writes Annual in the same buffer, so the caller must pass one that already holds
  // the stored fields.
  auto fill = [&](TRecordBuffer buffer) {
    store.SetFloat(annual, buffer, store.GetFloat(sal, buffer) * 12, true);
  };
  // Walks the items in their linked order and skips the hidden ones, so it shows the effect of a
  // filter and of a sort alike.
  auto visibleNos = [&] {
    std::vector<int> out;
    for (TRowItemHeader* it = store.FirstItem(); it; it = it->Next)
      if (store.IsItemVisible(it)) out.push_back(static_cast<int>(store.GetInteger(no, it->Record())));
    return out;
  };
  // Sal: 1:400 2:800 3:100 4:500 5:900 6:200
  TRecordVisibility visibility(store);
  // The hook is set before the filter is refreshed, since the condition reads Annual. The limit
  // 6000 means a Sal of at least 500, which leaves records 2, 4 and 5.
  visibility.GetCachedBuffer = fill;
  visibility.Filtered = true;
  visibility.SetFilterText("Annual >= 6000");
  EXPECT_TRUE(visibility.Filter().UsesCalculatedFields());
  visibility.Refresh();
  EXPECT_EQ(visibleNos(), (std::vector<int>{2, 4, 5}));
  // The filter is switched off and refreshed so that the sort below is checked on all six records.
  visibility.Filtered = false;
  visibility.Refresh();

  TLocalIndex index(store);
  // The index has a hook of its own that also receives the item, which is not needed here. It must
  // be in place before the sort order is set, because the sort reads Annual.
  index.GetCalcFields = [&](TRowItemHeader*, TRecordBuffer buffer) { fill(buffer); };
  index.SetIndexFieldNames("Annual DESC");
  EXPECT_EQ(visibleNos(), (std::vector<int>{5, 2, 4, 1, 6, 3}));

  TRecordLocator locator(store, &index);
  // The locator does not take the hook from the index it was given, so it is assigned here too.
  locator.GetCalcFields = index.GetCalcFields;
  // An annual value of 1200 belongs to a Sal of 100, which is record 3. In the Lookup below the
  // calculated field is the result and not the key: record 4 has 500 * 12 = 6000.
  ASSERT_TRUE(locator.Locate("Annual", Variant(1200.0), 0));
  EXPECT_EQ(store.GetInteger(no, store.CurrentItem()->Record()), 3);
  EXPECT_EQ(locator.Lookup("No", Variant(4), "Annual").AsDouble(), 6000.0);
}

}  // namespace
}  // namespace vorn
