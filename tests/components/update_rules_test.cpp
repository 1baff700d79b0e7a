#include "components/update_rules.h"

#include <gtest/gtest.h>

#include <set>

#include "platform/database_error.h"

namespace vorn {
namespace {

std::string MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EDatabaseError& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(UpdateText, Precedence) {
  TUpdateTextSources s;
  s.FinalSQL = "SELECT * FROM emp WHERE DEPTNO = 10";
  s.Generated = [] { return std::string("generated"); };
  s.RefreshText = [] { return std::string("SELECT * FROM emp WHERE EMPNO = :EMPNO"); };

  EXPECT_EQ(ChooseUpdateText(stUpdate, s).SQL, "generated");
  EXPECT_FALSE(ChooseUpdateText(stUpdate, s).UserText);

  s.DataSetSQL = "UPDATE emp SET ENAME = :ENAME WHERE EMPNO = :OLD_EMPNO";
  EXPECT_EQ(ChooseUpdateText(stUpdate, s).SQL, s.DataSetSQL);
  EXPECT_TRUE(ChooseUpdateText(stUpdate, s).UserText);

  s.ObjectSQL = "UPDATE emp SET JOB = :JOB WHERE EMPNO = :OLD_EMPNO";
  EXPECT_EQ(ChooseUpdateText(stUpdate, s).SQL, *s.ObjectSQL);
  s.ObjectSQL = "  ";
  EXPECT_EQ(MessageOf([&] { ChooseUpdateText(stUpdate, s); }), SUpdateObjectEmptySQL);
}

TEST(UpdateText, RefreshWhereAndLockForShorthands) {
  TUpdateTextSources s;
  s.FinalSQL = "SELECT * FROM emp WHERE DEPTNO = 10";
  s.RefreshText = [] { return std::string("SELECT * FROM emp WHERE EMPNO = :EMPNO"); };
  s.DataSetSQL = "WHERE EMPNO = :EMPNO OR EMPNO = :OLD_EMPNO";
  // The OR stays inside its parentheses: the query's own condition still applies.
  EXPECT_EQ(ChooseUpdateText(stRefresh, s).SQL,
            "SELECT * FROM emp WHERE (DEPTNO = 10) AND (EMPNO = :EMPNO OR EMPNO = :OLD_EMPNO) ");
  s.DataSetSQL = "FOR UPDATE";
  EXPECT_EQ(ChooseUpdateText(stLock, s).SQL, "SELECT * FROM emp WHERE EMPNO = :EMPNO\r\nFOR UPDATE");
  s.DataSetSQL = "WHEREVER";  // not the shorthand
  EXPECT_EQ(ChooseUpdateText(stRefresh, s).SQL, "WHEREVER");
}

TEST(UserParams, BindingRules) {
  std::set<std::string> fields{"EMPNO", "ENAME", "OLD_X"};
  TParamLookup lookup;
  lookup.HasField = [&](const std::string& n) { return fields.count(n) > 0; };
  lookup.HasMasterField = [](const std::string& n) { return n == "DEPTNO"; };
  lookup.FieldByNumber = [](int n) { return n == 2 ? std::string("ENAME") : std::string(); };
  lookup.HasDataSetParam = [](const std::string& n) { return n == "since"; };
  struct Case {
    const char* name;
    TParamSource source;
    const char* target;
  } cases[] = {
      {"ENAME", TParamSource::psField, "ENAME"},
      {"OLD_EMPNO", TParamSource::psOldField, "EMPNO"},
      {"old_EMPNO", TParamSource::psOldField, "EMPNO"},
      {"OLD_X", TParamSource::psField, "OLD_X"},  // a field of the full name wins
      {"MAS_DEPTNO", TParamSource::psMasterField, "DEPTNO"},
      {"2", TParamSource::psField, "ENAME"},
      {"since", TParamSource::psDataSetParam, "since"},
      {"RETURN_VALUE", TParamSource::psResult, "RETURN_VALUE"},
      {"NewIdentity", TParamSource::psOutput, "NewIdentity"},
  };
  for (const Case& c : cases) {
    TParamBinding b = BindUserParam(c.name, lookup);
    EXPECT_EQ(b.Source, c.source) << c.name;
    EXPECT_EQ(b.Name, c.target) << c.name;
  }
  EXPECT_EQ(MessageOf([&] { BindUserParam("NOPE", lookup); }), "Not found field corresponding parameter NOPE");
  EXPECT_EQ(MessageOf([&] { BindUserParam("9", lookup); }), "Not found field corresponding parameter 9");
}

TEST(RowCounts, StrictUpdate) {
  EXPECT_EQ(MessageOf([] { CheckRowsAffected(stUpdate, 2, true); }), "Update failed. Found 2 records");
  EXPECT_EQ(MessageOf([] { CheckRowsAffected(stDelete, 0, true); }), "Update failed. Found 0 records");
  EXPECT_EQ(MessageOf([] { CheckRowsAffected(stLock, 0, true); }), SRecordChanged);
  EXPECT_EQ(MessageOf([] { CheckRowsAffected(stUpdate, -1, true); }), "(no error)");  // SET NOCOUNT ON
  EXPECT_EQ(MessageOf([] { CheckRowsAffected(stUpdate, 2, false); }), "(no error)");
  EXPECT_EQ(MessageOf([] { CheckReturnedRows(3, true); }), "Refresh failed. Found 3 records");
  EXPECT_EQ(MessageOf([] { CheckReturnedRows(0, false); }), "(no error)");
}

class FakeTransaction : public TLockTransaction {
 public:
  bool active = false;
  bool failRollback = false;
  std::vector<std::string> log;
  bool Active() const override { return active; }
  void Start() override {
    active = true;
    log.push_back("start");
  }
  void Commit() override {
    active = false;
    log.push_back("commit");
  }
  void Rollback() override {
    if (failRollback) throw EDatabaseError("link lost");
    active = false;
    log.push_back("rollback");
  }
  void Savepoint(const std::string& n) override { log.push_back("save " + n); }
  void RollbackToSavepoint(const std::string& n) override { log.push_back("rollback to " + n); }
};

TEST(RowLock, PostAndCancelInsideAndOutsideAUserTransaction) {
  struct Case {
    bool userTransaction;
    bool cached;
    bool post;
    std::vector<std::string> log;
    bool activeAfter;
  } cases[] = {
      // Inside the user's transaction a post keeps the change: no rollback to the savepoint.
      {true, false, true, {"save LOCK_Q"}, true},
      {true, false, false, {"save LOCK_Q", "rollback to LOCK_Q"}, true},
      {true, true, false, {"save LOCK_CU_Q", "rollback to LOCK_CU_Q"}, true},
      {false, false, true, {"start", "commit"}, false},
      {false, false, false, {"start", "rollback"}, false},
  };
  for (const Case& c : cases) {
    FakeTransaction t;
    t.active = c.userTransaction;
    TRowLock lock(t);
    lock.Begin("Q", c.cached);
    lock.Begin("Q", c.cached);  // already locked: nothing more
    EXPECT_TRUE(lock.Locked());
    c.post ? lock.Posted() : lock.Release();
    EXPECT_FALSE(lock.Locked());
    EXPECT_EQ(t.log, c.log) << c.userTransaction << c.cached << c.post;
    EXPECT_EQ(t.active, c.activeAfter);
    lock.Release();  // nothing left to release
    EXPECT_EQ(t.log, c.log);
  }
}

TEST(RowLock, QuietReleaseSwallowsTheCleanUpError) {
  FakeTransaction t;
  TRowLock lock(t);
  lock.Begin("Q", false);
  t.failRollback = true;
  lock.ReleaseQuietly();
  EXPECT_FALSE(lock.Locked());
}

}  // namespace
}  // namespace vorn
