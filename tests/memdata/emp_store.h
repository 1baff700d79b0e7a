/*
 * Builds a small, fully known set of records that tests can check by record number. The
 * constructor declares the fields, opens the store and passes each literal row to Append, which
 * tests may call again for rows of their own. The field pointers taken while the fields are
 * declared are the handles that Append and the lookup helpers use to reach values. The helpers
 * walk the store's linked items from FirstItem through Next, so their results follow whatever
 * order that list has at the moment.
 */
#pragma once
// The 14 rows of the demo's emp table in a record store, for the filter,
// sort and search tests: EMPNO 1-14 in insertion order.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/base/exception.h"
#include "memdata/mem_data.h"
#include "platform/date_time.h"

namespace vorn::test {

// A missing manager or commission is kept apart from a zero: TURNER has a commission of 0, SMITH
// has none at all, and the aggregate tests depend on that difference.
struct EmpRow {
  const char* name;
  const char* job;
  std::optional<int> mgr;
  int year, month, day;
  double sal;
  std::optional<double> comm;
  int deptNo;
};

inline const std::vector<EmpRow>& EmpRows() {
  // Built on the first call and kept for the rest of the run, so the returned reference stays
  // valid and callers share one vector.
  static const std::vector<EmpRow> rows{
      {"SMITH", "CLERK", 7902, 1980, 12, 17, 800, std::nullopt, 20},
      {"ALLEN", "SALESMAN", 7698, 1981, 2, 20, 1600, 300, 30},
      {"WARD", "SALESMAN", 7698, 1981, 2, 22, 1250, 500, 30},
      {"JONES", "MANAGER", 7839, 1981, 4, 2, 2975, std::nullopt, 20},
      {"MARTIN", "SALESMAN", 7698, 1981, 9, 28, 1250, 1400, 30},
      {"BLAKE", "MANAGER", 7839, 1981, 5, 1, 2850, std::nullopt, 30},
      {"CLARK", "MANAGER", 7839, 1981, 6, 9, 2450, std::nullopt, 10},
      {"SCOTT", "ANALYST", 7566, 1987, 7, 13, 3000, std::nullopt, 20},
      {"KING", "PRESIDENT", std::nullopt, 1981, 11, 17, 5000, std::nullopt, 10},
      {"TURNER", "SALESMAN", 7698, 1981, 9, 8, 1500, 0, 30},
      {"ADAMS", "CLERK", 7788, 1987, 7, 13, 1100, std::nullopt, 20},
      {"JAMES", "CLERK", 7698, 1981, 12, 3, 950, std::nullopt, 30},
      {"FORD", "ANALYST", 7566, 1981, 12, 3, 3000, std::nullopt, 20},
      {"MILLER", "CLERK", 7782, 1982, 1, 23, 1300, std::nullopt, 10}};
  return rows;
}

// An open store with EMPNO, ENAME, JOB, MGR, HIREDATE, SAL, COMM, DEPTNO and
// a column "Full Name" (ENAME and JOB joined by a blank).
class EmpStore {
 public:
  EmpStore() {
    store.AutoInitFields = false;
    empNo = &store.AddField("EMPNO", dtInt32);
    ename = &store.AddField("ENAME", dtString, 10);
    job = &store.AddField("JOB", dtString, 9);
    mgr = &store.AddField("MGR", dtInt32);
    hireDate = &store.AddField("HIREDATE", dtDateTime);
    sal = &store.AddField("SAL", dtFloat);
    comm = &store.AddField("COMM", dtFloat);
    deptNo = &store.AddField("DEPTNO", dtInt32);
    fullName = &store.AddField("Full Name", dtExtString, 30);
    store.Open();
    // The pre-increment starts the numbering at 1, so SMITH gets 1 and MILLER 14.
    int no = 0;
    for (const EmpRow& r : EmpRows()) Append(++no, r);
    store.MoveFirst();
  }
  void Append(int no, const EmpRow& r) {
    TRecordBuffer b = store.AllocRecordBuffer();
    store.InitRecordBuffer(b);
    store.SetInteger(*empNo, b, no);
    store.SetString(*ename, b, r.name);
    store.SetString(*job, b, r.job);
    // Without a manager the field is left as InitRecordBuffer set it, which the tests read as
    // null. COMM below is treated the same way.
    if (r.mgr) store.SetInteger(*mgr, b, *r.mgr);
    store.SetDateTime(*hireDate, b, EncodeDate(r.year, r.month, r.day));
    store.SetFloat(*sal, b, r.sal, true);
    if (r.comm) store.SetFloat(*comm, b, *r.comm, true);
    store.SetInteger(*deptNo, b, r.deptNo);
    store.SetString(*fullName, b, std::string(r.name) + " " + r.job);
    store.AppendRecord(b);
    // Complex fields are released while the buffer through which they are reached still exists;
    // the buffer itself goes last.
    store.FreeComplexFields(b, true);
    store.FreeRecordBuffer(b);
  }

  // EMPNOs of the visible records in list order.
  std::vector<int> VisibleEmpNos() {
    std::vector<int> out;
    // Hidden records stay in the list, so each item has to be asked whether it is visible.
    for (TRowItemHeader* it = store.FirstItem(); it; it = it->Next)
      if (store.IsItemVisible(it)) out.push_back(static_cast<int>(store.GetInteger(*empNo, it->Record())));
    return out;
  }

  // Gives 0 when there is no current item, which cannot be mistaken for a loaded row because those
  // start at 1.
  int CurrentEmpNo() {
    TRowItemHeader* it = store.CurrentItem();
    return it ? static_cast<int>(store.GetInteger(*empNo, it->Record())) : 0;
  }

  // The record of EMPNO `no` (1-based insertion number).
  TRowItemHeader* ItemOf(int no) {
    // Looks at hidden records too, as visibility is not checked, and gives nullptr if the number
    // does not occur.
    for (TRowItemHeader* it = store.FirstItem(); it; it = it->Next)
      if (store.GetInteger(*empNo, it->Record()) == no) return it;
    return nullptr;
  }

  TMemData store;
  TFieldDesc* empNo;
  TFieldDesc* ename;
  TFieldDesc* job;
  TFieldDesc* mgr;
  TFieldDesc* hireDate;
  TFieldDesc* sal;
  TFieldDesc* comm;
  TFieldDesc* deptNo;
  TFieldDesc* fullName;
};

}  // namespace vorn::test
