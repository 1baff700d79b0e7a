// The IndexFieldNames text, the local sort on the emp rows (directions,
// sort types, nulls), clearing back to the fetch order, repositioning an
// edited record, and inputs that make a naive quicksort quadratic.

#include "memdata/local_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>

#include <string>
#include <vector>

#include "foundation/encoding/encoding.h"
#include "memdata/emp_store.h"
#include "memdata/field_compare.h"
#include "memdata/record_visibility.h"

namespace vorn {
namespace {

using test::EmpStore;

TEST(IndexFieldNames, ParsesNamesAndModifiers) {
  struct Case {
    const char* text;
    std::vector<std::string> names;
    std::vector<bool> descending;
    std::vector<int> sortTypes;  // -1: none given, else the TSortType value
  };
  // Modifiers may come in either order, a doubled quote inside a quoted name stands for one quote,
  // and brackets or double quotes also enclose names. Comma and semicolon both separate entries.
  // Blank text gives no entries, and one trailing separator is accepted.
  const Case cases[] = {
      {"DeptNo DESC; Sal", {"DeptNo", "Sal"}, {true, false}, {-1, -1}},
      {"Name CIS DESC", {"Name"}, {true}, {1}},
      {"Name DESC CIS", {"Name"}, {true}, {1}},
      {"name asc bin, 'Odd ''Name''' cs ; [Full Name] desc", {"name", "Odd 'Name'", "Full Name"},
       {false, false, true}, {2, 0, -1}},
      {"\"Quoted\"", {"Quoted"}, {false}, {-1}},
      {"  ", {}, {}, {}},
      {"A;", {"A"}, {false}, {-1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto entries = ParseIndexFieldNames(c.text);
    // Has to stop the test on a mismatch, because the loop uses the position in entries to index
    // the expected vectors.
    ASSERT_EQ(entries.size(), c.names.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
      EXPECT_EQ(entries[i].FieldName, c.names[i]);
      EXPECT_EQ(entries[i].Descending, c.descending[i]);
      EXPECT_EQ(entries[i].HasSortType ? static_cast<int>(entries[i].SortType) : -1, c.sortTypes[i]);
    }
  }
  // Covers repeated or conflicting modifiers, empty entries at the front or in the middle, unknown
  // words, unclosed quotes and brackets, an empty quoted name, and text left over after a name.
  for (const char* bad : {"Name DESC ASC", "Name ASC ASC", "Name CIS BIN", "Name Sal", "Name; ;Sal",
                          ";Name", "Name DOWN", "'Name", "[Name", "Name[x]", "'' DESC", "Name 'x'"}) {
    SCOPED_TRACE(bad);
    try {
      ParseIndexFieldNames(bad);
      // Reached when a bad text was accepted, which would otherwise pass unnoticed.
      ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), "Invalid IndexFieldNames format!");
    }
  }
}

TEST(LocalIndex, SortsTheEmpRows) {
  struct Case {
    const char* text;
    std::vector<int> order;
  };
  // In the first case department 30 leads with 950, then WARD and MARTIN at 1250 each in insertion
  // order. Later cases with equal keys, such as JAMES and FORD hired on one day, add EMPNO to fix
  // the order. That matters because one index is sorted again for each case, and the result must
  // not depend on the previous one.
  const Case cases[] = {
      {"DEPTNO DESC; SAL", {12, 3, 5, 10, 2, 6, 1, 11, 4, 8, 13, 14, 7, 9}},
      {"ENAME", {11, 2, 6, 7, 13, 12, 4, 9, 5, 14, 8, 1, 10, 3}},
      {"ENAME DESC", {3, 10, 1, 8, 14, 5, 9, 4, 12, 13, 7, 6, 2, 11}},
      {"COMM, EMPNO DESC", {14, 13, 12, 11, 9, 8, 7, 6, 4, 1, 10, 2, 3, 5}},  // nulls first
      {"HIREDATE, EMPNO", {1, 2, 3, 4, 6, 7, 10, 5, 9, 12, 13, 14, 8, 11}},
      {"JOB CIS, SAL DESC, EMPNO", {8, 13, 14, 11, 12, 1, 4, 6, 7, 9, 2, 10, 3, 5}},
  };
  EmpStore emp;
  TLocalIndex index(emp.store);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    index.SetIndexFieldNames(c.text);
    EXPECT_EQ(emp.VisibleEmpNos(), c.order);
    // Record numbers follow the new order.
    ASSERT_TRUE(emp.store.SetRecNo(1));
    EXPECT_EQ(emp.CurrentEmpNo(), c.order.front());
  }
  // Set before the text is assigned, so the new sort uses it. The commissions 0, 300, 500 and 1400
  // now lead, and the ten nulls follow by EMPNO.
  index.NullsLast = true;
  index.SetIndexFieldNames("COMM, EMPNO");
  EXPECT_EQ(emp.VisibleEmpNos(), (std::vector<int>{10, 2, 3, 5, 1, 4, 6, 7, 8, 9, 11, 12, 13, 14}));
  EXPECT_THROW(index.SetIndexFieldNames("NOPE"), Exception);
  EXPECT_EQ(index.IndexFieldNames(), "COMM, EMPNO");  // the old order stays
}

TEST(LocalIndex, SortTypesOrderCaseAsAsked) {
  TMemData store;
  store.AutoInitFields = false;
  TFieldDesc& name = store.AddField("Name", dtString, 10);
  TFieldDesc& wide = store.AddField("Wide", dtWideString, 10);
  store.Open();
  const char* names[] = {"b", "B", "a", "A", "c"};
  for (const char* n : names) {
    TRecordBuffer b = store.AllocRecordBuffer();
    store.InitRecordBuffer(b);
    store.SetString(name, b, n);
    store.SetWideString(wide, b, AnsiToWide(n));
    store.AppendRecord(b);
    store.FreeRecordBuffer(b);
  }
  // Joins the one-letter names in list order, so a whole sort result can be checked as a
  // five-letter string. The column's type decides which getter reads it.
  auto order = [&](const TFieldDesc& f) {
    std::string out;
    for (TRowItemHeader* it = store.FirstItem(); it; it = it->Next)
      out += f.DataType() == dtString ? store.GetString(f, it->Record())
                                      : WideToAnsi(store.GetWideString(f, it->Record()));
    return out;
  };
  TLocalIndex index(store);
  for (const char* column : {"Name", "Wide"}) {
    SCOPED_TRACE(column);
    const TFieldDesc& f = store.FieldByName(column);
    index.SetIndexFieldNames(std::string(column) + " BIN");
    // Binary order goes by character code, which puts the capitals before the small letters.
    EXPECT_EQ(order(f), "ABabc");
    index.SetIndexFieldNames(std::string(column) + " CS");
    EXPECT_EQ(order(f), "aAbBc");  // the locale's order: small before capital
    index.SetIndexFieldNames(std::string(column) + " CIS");
    const std::string ci = order(f);
    // Ignoring case, a and A are equal, as are b and B. Either order within a pair is right, which
    // leaves four possible results.
    EXPECT_TRUE(ci == "aAbBc" || ci == "AabBc" || ci == "aABbc" || ci == "AaBbc") << ci;
  }
  // Applies to entries that give no sort type of their own, so plain "Name" now sorts as "Name
  // BIN" did.
  index.DefaultSortType = TSortType::stBinary;
  index.SetIndexFieldNames("Name");
  EXPECT_EQ(order(name), "ABabc");
}

TEST(LocalIndex, ClearingRestoresTheFetchOrderWithInsertsLast) {
  EmpStore emp;
  TRecordVisibility visibility(emp.store);
  TLocalIndex index(emp.store);
  visibility.Filtered = true;
  visibility.SetFilterText("DEPTNO <> 20");
  visibility.Refresh();
  index.SetIndexFieldNames("SAL DESC");
  // Both rows arrive while sort and filter are active. Row 15 is in department 10 and passes the
  // filter, row 16 is in department 20 and is hidden, so both kinds of insert are covered.
  emp.Append(15, {"NEW", "CLERK", 7902, 1990, 1, 1, 10, std::nullopt, 10});
  emp.Append(16, {"NEWER", "CLERK", 7902, 1990, 1, 1, 20, std::nullopt, 20});
  // An empty text drops the sort. The filter is still on at this point and is lifted separately,
  // so the hidden records must have been put back in place as well.
  index.SetIndexFieldNames("");
  visibility.Filtered = false;
  visibility.Refresh();
  // Hidden records go back to where they were fetched, new ones come last.
  EXPECT_EQ(emp.VisibleEmpNos(), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));
}

TEST(LocalIndex, RepositionMovesAnEditedRecord) {
  EmpStore emp;
  TLocalIndex index(emp.store);
  index.SetIndexFieldNames("SAL");
  TRowItemHeader* king = emp.ItemOf(9);
  // Writing a field does not move the record in the list; that takes the Reposition call that
  // follows. With 100 the salary is below SMITH's 800.
  emp.store.SetFloat(*emp.sal, king->Record(), 100, true);  // now the lowest
  index.Reposition(king);
  EXPECT_EQ(emp.VisibleEmpNos().front(), 9);
  emp.store.SetFloat(*emp.sal, king->Record(), 2900, true);  // between BLAKE and JONES
  // The item taken at the start is used again, as Reposition moves the record within the list and
  // does not replace it.
  index.Reposition(king);
  const auto order = emp.VisibleEmpNos();
  const auto at = std::find(order.begin(), order.end(), 9) - order.begin();
  // BLAKE earns 2850 and JONES 2975, so 2900 belongs between records 6 and 4.
  EXPECT_EQ(order[at - 1], 6);
  EXPECT_EQ(order[at + 1], 4);
  // Record numbers start at 1 and the vector index at 0, hence the + 1. This checks that the
  // numbering was updated along with the list.
  ASSERT_TRUE(emp.store.SetRecNo(static_cast<int>(at) + 1));
  EXPECT_EQ(emp.CurrentEmpNo(), 9);
}

// Many rows over few texts take the ranked-key path; the order must still be
// the collation's, with equal texts (under CIS: differing only in case) in
// their earlier order.
TEST(LocalIndex, RepeatedTextsSortByTheCollation) {
  TMemData store;
  store.AutoInitFields = false;
  TFieldDesc& name = store.AddField("Name", dtExtString, 8);
  TFieldDesc& seq = store.AddField("Seq", dtInt32);
  store.Open();
  const char* texts[] = {"delta", "Alpha", "alpha", "Beta", "beta", "gamma", "ALPHA"};
  for (int i = 0; i < 400; ++i) {
    TRecordBuffer b = store.AllocRecordBuffer();
    store.InitRecordBuffer(b);
    // Every ninth row, starting with row 0, keeps a null name, 45 of the 400. Stepping by 5 modulo
    // 7 goes through all seven texts in a mixed order, as 5 and 7 have no common factor.
    if (i % 9 != 0) store.SetString(name, b, texts[(i * 5) % 7]);
    store.SetInteger(seq, b, i);
    store.AppendRecord(b);
    store.FreeComplexFields(b, true);
    store.FreeRecordBuffer(b);
  }
  TLocalIndex index(store);
  for (const char* text : {"Name CIS", "Name CS DESC", "Name, Seq DESC"}) {
    SCOPED_TRACE(text);
    index.SetIndexFieldNames(text);
    const TSortColumn& column = index.Columns().front();
    // Uses the compare options that belong to the sorted column, so neighbours are judged by the
    // same rule as in the sort.
    const unsigned options = SortCompareOptions(column);
    TRowItemHeader* prev = nullptr;
    for (TRowItemHeader* it = store.FirstItem(); it; prev = it, it = it->Next) {
      if (!prev) continue;
      int r = CompareFieldValues(store, name, prev->Record(), it->Record(), options);
      // In a descending column the comparison is turned round, so one check of r <= 0 serves both
      // directions.
      if (column.Descending) r = -r;
      ASSERT_LE(r, 0);
      // Equal names must keep their rising Seq, even in a descending column. The text with two
      // columns is left out because there Seq itself is sorted downwards.
      if (r == 0 && index.Columns().size() == 1) {
        ASSERT_LT(store.GetInteger(seq, prev->Record()), store.GetInteger(seq, it->Record()));
      }
    }
  }
}

// Sorted, reversed and all-equal keys: a pivot-less quicksort on the list
// takes hours on a million of these and minutes on these 200,000.
TEST(LocalIndex, AdversarialInputsSortInLinearithmicTime) {
  // No time is measured: the checks cover order and completeness, and a quadratic sort would show
  // up as a very long run.
  constexpr int kRows = 200000;
  for (int pattern = 0; pattern < 3; ++pattern) {
    SCOPED_TRACE(pattern);
    TMemData store;
    store.AutoInitFields = false;
    TFieldDesc& key = store.AddField("Key", dtInt32);
    TFieldDesc& seq = store.AddField("Seq", dtInt32);
    store.Open();
    // The rows are filled in place inside one block and join the store together in
    // AppendFetchedBlock, once each of them is complete.
    TRowBlockHeader* block = store.AllocFetchBlock(kRows);
    for (int i = 0; i < kRows; ++i) {
      TRecordBuffer r = store.FetchRecord(block, static_cast<std::uint32_t>(i));
      store.InitRecordBuffer(r);
      // Pattern 0 rises from 0, pattern 1 falls from 200000 to 1, and pattern 2 gives each row the
      // key 7.
      const int k = pattern == 0 ? i : (pattern == 1 ? kRows - i : 7);
      store.SetInteger(key, r, k);
      store.SetInteger(seq, r, i);
    }
    store.AppendFetchedBlock(block, kRows);
    TLocalIndex index(store);
    index.SetIndexFieldNames("Key");
    // The start values lie below the keys and sequence numbers in use, so the first row passes
    // without a special case.
    int previousKey = INT32_MIN, previousSeq = -1, count = 0;
    for (TRowItemHeader* it = store.FirstItem(); it; it = it->Next, ++count) {
      const auto k = static_cast<int>(store.GetInteger(key, it->Record()));
      const auto s = static_cast<int>(store.GetInteger(seq, it->Record()));
      ASSERT_LE(previousKey, k);
      // Happens in the pattern with equal keys, where the sort must leave the rows in their
      // original sequence.
      if (k == previousKey) {
        ASSERT_LT(previousSeq, s);  // stable
      }
      previousKey = k;
      previousSeq = s;
    }
    // Shows that relinking the list lost no rows, which the order checks alone would not notice.
    EXPECT_EQ(count, kRows);
  }
}

}  // namespace
}  // namespace vorn
