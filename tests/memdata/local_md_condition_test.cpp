// The local master/detail condition: detail rows per master row, an empty
// master, and change detection.

#include "memdata/local_md_condition.h"

#include <gtest/gtest.h>

#include "memdata/emp_store.h"
#include "memdata/record_visibility.h"

namespace vorn {
namespace {

// Record numbers stand for departments here: the four appended rows become records 1 to 4 with
// DEPTNO 10, 20, 30 and 40, and no employee is expected in department 40.
TEST(LocalMasterDetail, ShowsTheDetailsOfTheCurrentMaster) {
  TMemData dept;
  dept.AutoInitFields = false;
  TFieldDesc& deptNo = dept.AddField("DEPTNO", dtInt64);  // another type than the detail's
  dept.Open();
  for (int no : {10, 20, 30, 40}) {
    TRecordBuffer b = dept.AllocRecordBuffer();
    dept.InitRecordBuffer(b);
    dept.SetInteger(deptNo, b, no);
    dept.AppendRecord(b);
    dept.FreeRecordBuffer(b);
  }
  test::EmpStore emp;
  TLocalMDCondition condition;
  // The unknown detail field is refused first, and the same condition object must still accept
  // valid links afterwards.
  EXPECT_THROW(condition.SetLinks(dept, "DEPTNO", emp.store, "NOPE"), Exception);
  condition.SetLinks(dept, "DEPTNO", emp.store, "DEPTNO");
  TRecordVisibility visibility(emp.store);
  visibility.MasterDetail = &condition;

  const std::vector<std::pair<int, std::vector<int>>> expected{
      {1, {7, 9, 14}}, {2, {1, 4, 8, 11, 13}}, {3, {2, 3, 5, 6, 10, 12}}, {4, {}}};
  for (const auto& [recNo, empNos] : expected) {
    ASSERT_TRUE(dept.SetRecNo(recNo));
    // Capture takes the master value and reports whether it differs from the one held. It has to
    // run before Refresh, which decides the visible detail rows from the captured value.
    EXPECT_TRUE(condition.Capture(dept.CurrentItem()->Record()));
    visibility.Refresh();
    EXPECT_EQ(emp.VisibleEmpNos(), empNos);
  }
  EXPECT_FALSE(condition.Capture(dept.CurrentItem()->Record()));  // same master value: no refresh
  EXPECT_TRUE(condition.Capture(nullptr));                      // the master became empty
  visibility.Refresh();
  EXPECT_TRUE(emp.VisibleEmpNos().empty());
  EXPECT_FALSE(condition.Capture(nullptr));
}

TEST(LocalMasterDetail, NullMasterValuesMatchNullDetails) {
  test::EmpStore master;
  test::EmpStore detail;
  TLocalMDCondition condition;
  condition.SetLinks(master.store, "MGR;DEPTNO", detail.store, "MGR;DEPTNO");
  // Null counts as a value in the key. Department 10 also holds employees 7 and 14, but the key
  // (null, 10) matches just employee 9, so MGR must take part even when it is null.
  condition.Capture(master.ItemOf(9)->Record());  // KING: no manager, department 10
  TRecordVisibility visibility(detail.store);
  visibility.MasterDetail = &condition;
  visibility.Refresh();
  EXPECT_EQ(detail.VisibleEmpNos(), (std::vector<int>{9}));
}

}  // namespace
}  // namespace vorn
