// The data set's Filter, Filtered, FilterOptions, OnFilterRecord,
// IndexFieldNames, Locate and Lookup on the 14 emp rows: the data set side of
// the local expression engine.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/threads/application_exception.h"
#include "memdata/emp_store.h"
#include "memdata/mem_data_set.h"

namespace vorn {
namespace {

// Fills the set through the public editing calls. EMPNO is a running number from 1 in row order,
// so the numbers expected in the tests are also the append positions. The field definitions must
// be complete before Open.
void OpenEmp(TMemDataSet& ds) {
  ds.FieldDefs().Add("EMPNO", ftInteger);
  ds.FieldDefs().Add("ENAME", ftString, 10);
  ds.FieldDefs().Add("JOB", ftString, 9);
  ds.FieldDefs().Add("SAL", ftFloat);
  ds.FieldDefs().Add("DEPTNO", ftInteger);
  ds.Open();
  int no = 0;
  for (const test::EmpRow& r : test::EmpRows()) {
    ds.Append();
    ds.FieldByName("EMPNO").SetAsInteger(++no);
    ds.FieldByName("ENAME").SetAsString(r.name);
    ds.FieldByName("JOB").SetAsString(r.job);
    ds.FieldByName("SAL").SetAsFloat(r.sal);
    ds.FieldByName("DEPTNO").SetAsInteger(r.deptNo);
    ds.Post();
  }
  ds.First();
}

// Collects EMPNO in the current order under the current filter. It moves the cursor and leaves it
// on the first visible record, so a position set earlier is lost.
std::vector<int> EmpNos(TMemDataSet& ds) {
  std::vector<int> out;
  for (ds.First(); !ds.Eof(); ds.Next()) out.push_back(ds.FieldByName("EMPNO").AsInteger());
  ds.First();
  return out;
}

TEST(MemDataSetLocal, FilterTextOptionsAndEvent) {
  TMemDataSet ds;
  OpenEmp(ds);
  ds.SetFilterText("DEPTNO = 10");
  EXPECT_EQ(EmpNos(ds).size(), 14u);  // not filtered yet
  ds.SetFiltered(true);
  EXPECT_EQ(EmpNos(ds), (std::vector<int>{7, 9, 14}));
  EXPECT_EQ(ds.FieldByName("EMPNO").AsInteger(), 7);  // moved to the first record

  // The filter is already on, so a new text takes effect at once. Comparison respects case by
  // default, which is why 'king' finds nothing until the option is set.
  ds.SetFilterText("ENAME = 'king'");
  EXPECT_TRUE(EmpNos(ds).empty());
  ds.SetFilterOptions(foCaseInsensitive);
  EXPECT_EQ(EmpNos(ds), (std::vector<int>{9}));

  try {
    // With filtering on, the text is parsed inside the setter. The refused text must not replace
    // the earlier one, which is read back below.
    ds.SetFilterText("ENAME =");
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Illegal filter expression");
  }
  EXPECT_EQ(ds.Filter(), "ENAME = 'king'");

  // The event reads fields of the record being decided, alongside the text.
  std::vector<std::string> reported;
  // Errors thrown by the filter event do not reach the caller. They go to this handler, which
  // keeps their messages for comparison.
  auto previous = SetApplicationExceptionHandler(
      [&](std::exception_ptr e) { reported.push_back(ExceptionMessage(e)); });
  ds.SetFilterText("JOB = 'SALESMAN'");
  // Assigning the event filters the records again, so it runs while the handler is still
  // installed. The flag is assigned before the throw for employee 10. Text and event must both
  // accept a record: 2 and 10 are the salesmen left at 1500 or more.
  ds.SetOnFilterRecord([](TDataSet& d, bool& accept) {
    accept = d.FieldByName("SAL").AsFloat() >= 1500;
    if (d.FieldByName("EMPNO").AsInteger() == 10) throw Exception("handler failed");
  });
  // The handler refers to a local vector, so it is taken out before the test goes on. The single
  // message expected below shows that record 10 was reported once while it was installed.
  SetApplicationExceptionHandler(previous);
  EXPECT_EQ(EmpNos(ds), (std::vector<int>{2, 10}));  // 10 threw: accepted
  EXPECT_EQ(reported, (std::vector<std::string>{"handler failed"}));
  ds.SetFiltered(false);
  EXPECT_EQ(EmpNos(ds).size(), 14u);

  // A text kept while unfiltered is parsed when the filter is switched on.
  ds.SetOnFilterRecord(nullptr);
  // No error is raised here although the field does not exist, because the filter is off. The
  // failed switch below must leave Filtered false and the records visible.
  ds.SetFilterText("NOPE = 1");
  try {
    ds.SetFiltered(true);
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Field NOPE not found");
  }
  EXPECT_FALSE(ds.Filtered());
  EXPECT_EQ(EmpNos(ds).size(), 14u);
}

TEST(MemDataSetLocal, IndexFieldNamesSortsAndKeepsPostedRecordsInPlace) {
  TMemDataSet ds;
  OpenEmp(ds);
  // Equal salaries are ordered by the second field, ascending by default, so 8 comes before 13 and
  // 3 before 5.
  ds.SetIndexFieldNames("SAL DESC; EMPNO");
  EXPECT_EQ(EmpNos(ds), (std::vector<int>{9, 8, 13, 4, 6, 7, 2, 10, 14, 3, 5, 11, 12, 1}));
  try {
    // Two direction words after one field are a format error. The earlier index text stays in
    // force.
    ds.SetIndexFieldNames("SAL DESC ASC");
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Invalid IndexFieldNames format!");
  }
  EXPECT_EQ(ds.IndexFieldNames(), "SAL DESC; EMPNO");

  // SMITH is record 1 and sorts last under SAL DESC. A salary of 6000 exceeds KING's, so Post has
  // to carry the record from the end to the front.
  ASSERT_TRUE(ds.Locate("ENAME", Variant("SMITH"), 0));
  ds.Edit();
  ds.FieldByName("SAL").SetAsFloat(6000);
  ds.Post();
  EXPECT_EQ(EmpNos(ds).front(), 1);  // moved to its place at once

  ds.SetIndexFieldNames("");
  EXPECT_EQ(EmpNos(ds), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}));
}

TEST(MemDataSetLocal, LocateAndLookup) {
  TMemDataSet ds;
  OpenEmp(ds);
  EXPECT_TRUE(ds.Locate("ENAME", Variant("SM"), loPartialKey));
  EXPECT_EQ(ds.FieldByName("EMPNO").AsInteger(), 1);
  EXPECT_TRUE(ds.Locate("ENAME", Variant("smith"), loCaseInsensitive));
  // Several key fields are separated by semicolons and take an array with the values in the same
  // order: DEPTNO 30 and JOB MANAGER give BLAKE.
  EXPECT_TRUE(ds.Locate("DEPTNO;JOB", Variant(TVariantArray{Variant(30), Variant("MANAGER")}), 0));
  EXPECT_EQ(ds.FieldByName("ENAME").AsString(), "BLAKE");
  EXPECT_FALSE(ds.Locate("ENAME", Variant("NOBODY"), 0));
  EXPECT_EQ(ds.FieldByName("ENAME").AsString(), "BLAKE");  // no move on failure
  EXPECT_EQ(ds.Lookup("ENAME", Variant("FORD"), "SAL").AsDouble(), 3000.0);
  EXPECT_TRUE(ds.Lookup("ENAME", Variant("NOBODY"), "SAL").IsNull());
  EXPECT_EQ(ds.FieldByName("ENAME").AsString(), "BLAKE");  // Lookup does not move
  // Sorting by the searched field lets the locator narrow the range before it compares, and the
  // result must be the same record as a full scan would give.
  ds.SetIndexFieldNames("ENAME");
  EXPECT_TRUE(ds.Locate("ENAME", Variant("MARTIN"), 0));  // the narrowed search
  EXPECT_EQ(ds.FieldByName("EMPNO").AsInteger(), 5);
}

}  // namespace
}  // namespace vorn
