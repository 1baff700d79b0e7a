// TMSTable against the loopback server started in-process, on both TDS versions.
#include <gtest/gtest.h>

#include "components/loopback_ms_connection.h"
#include "components/ms_data_set_updater.h"
#include "components/ms_table.h"
#include "components/ms_update_sql.h"
#include "platform/data/field.h"
#include "platform/database_error.h"
#include "support/loopback_server.h"
#include "tds/tds_error.h"

namespace vorn {
namespace {

// Each test starts from the same three employees on its own server, once per TDS version. The
// table component points to the connection and is declared last, so it is destroyed first, then
// the connection, then the server.
class MSTableServer : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    server_ = std::make_unique<testing::TdsLoopbackServer>(GetParam());
    conn_ = testing::ConnectComponent(*server_);
    conn_->ExecSQL("CREATE TABLE emp (EMPNO int PRIMARY KEY, ENAME varchar(20), JOB varchar(20))");
    conn_->ExecSQL("INSERT INTO emp VALUES (1, 'ADAMS', 'CLERK'), (2, 'KING', 'BOSS'), (3, 'BLAKE', 'CLERK')");
    conn_->ExecSQL("CREATE TABLE [Order Details] (id int PRIMARY KEY)");
    conn_->ExecSQL("INSERT INTO [Order Details] VALUES (7)");
    table_ = std::make_unique<TMSTable>();
    table_->SetConnection(conn_.get());
  }
  std::unique_ptr<testing::TdsLoopbackServer> server_;
  TComponentPtr<TMSConnection> conn_;
  std::unique_ptr<TMSTable> table_;
};

TEST_P(MSTableServer, OpensInOrderAndReopensWhenTheOrderChanges) {
  // The blanks around the name are dropped, as the generated text below shows.
  table_->SetTableName(" dbo.emp ");
  table_->SetOrderFields("JOB, ENAME desc");
  EXPECT_EQ(table_->SQL(), "SELECT * FROM dbo.emp\r\nORDER BY JOB, ENAME DESC\r\n");
  table_->Open();
  EXPECT_EQ(table_->RecordCount(), 3);
  // BOSS sorts before CLERK, so KING comes first.
  EXPECT_EQ(table_->FieldByName("ENAME").AsString(), "KING");
  // Changing the order of an open table runs the new query at once and leaves it open. A new table
  // name closes it instead, as seen below.
  table_->SetOrderFields("ENAME");
  EXPECT_TRUE(table_->Active());
  table_->First();
  EXPECT_EQ(table_->FieldByName("ENAME").AsString(), "ADAMS");

  table_->SetTableName("[Order Details]");
  EXPECT_FALSE(table_->Active());
  // The order by ENAME would carry over to the new table, which has no such column, and make the
  // open fail.
  table_->SetOrderFields("");
  table_->Open();
  EXPECT_EQ(table_->FieldByName("id").AsInteger(), 7);
}

TEST_P(MSTableServer, InjectionShapedNamesAreRefusedAndNothingRuns) {
  table_->SetTableName("emp");
  for (const char* bad : {"emp; DROP TABLE emp", "emp WHERE 1=1 --", "emp) x"}) {
    EXPECT_THROW(table_->SetTableName(bad), EDatabaseError) << bad;
    // A refused name must leave the earlier one in place.
    EXPECT_EQ(table_->TableName(), "emp");
  }
  EXPECT_THROW(table_->SetOrderFields("ENAME; DELETE FROM emp"), EDatabaseError);
  table_->Open();
  // Three rows show that the DELETE never ran and that the refused order isn't part of the query.
  EXPECT_EQ(table_->RecordCount(), 3);

  TMSTable unnamed;
  unnamed.SetConnection(conn_.get());
  try {
    unnamed.Open();
    ADD_FAILURE();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), STableNameNotDefined);
  }
}

TEST_P(MSTableServer, PostedChangesReachTheServer) {
  // Identities run 10, 20, 30, so the two rows below get 10 and 20 and the appended one 30.
  conn_->ExecSQL("CREATE TABLE dept (DEPTNO int IDENTITY(10,10) PRIMARY KEY, DNAME varchar(20), LOC varchar(20))");
  conn_->ExecSQL("INSERT INTO dept (DNAME, LOC) VALUES ('ACCOUNTING', 'NEW YORK'), ('RESEARCH', 'DALLAS')");
  table_->SetTableName("dept");
  table_->SetOrderFields("DEPTNO");
  table_->Open();
  ASSERT_EQ(table_->RecordCount(), 2);

  table_->Edit();
  table_->FieldByName("LOC").SetAsString("BOSTON");
  table_->Post();
  // Asks the server through the connection, as the table's own rows would show the edit even if it
  // had never been sent.
  EXPECT_EQ(conn_->ExecuteSQL("SET :Result = (SELECT COUNT(*) FROM dept WHERE DEPTNO = 10 AND LOC = 'BOSTON')")
                .AsInteger(),
            1);

  table_->Append();
  table_->FieldByName("DNAME").SetAsString("SALES");
  table_->Post();
  // The server's identity is in the row without a refresh.
  EXPECT_EQ(table_->FieldByName("DEPTNO").AsInteger(), 30);
  EXPECT_EQ(conn_->ExecuteSQL("SET :Result = (SELECT COUNT(*) FROM dept WHERE DEPTNO = 30 AND DNAME = 'SALES')")
                .AsInteger(),
            1);

  // Ordered by DEPTNO, the first row is 10. Two rows plus one appended minus this one leaves two.
  table_->First();
  table_->Delete();
  EXPECT_EQ(conn_->ExecuteSQL("SET :Result = (SELECT COUNT(*) FROM dept)").AsInteger(), 2);
  EXPECT_EQ(conn_->ExecuteSQL("SET :Result = (SELECT COUNT(*) FROM dept WHERE DEPTNO = 10)").AsInteger(), 0);
}

TEST_P(MSTableServer, QueryEditsOfAJoinReachTheUpdatingTable) {
  // A query is edited the way a table is: the statements are generated from
  // its own text and the key of the table its fields come from.
  conn_->ExecSQL("CREATE TABLE dept (DEPTNO int PRIMARY KEY, DNAME varchar(20))");
  conn_->ExecSQL("INSERT INTO dept VALUES (10, 'ACCOUNTING')");
  TMSQuery q;
  q.SetConnection(conn_.get());
  // The alias and the parameter must not keep the updater from finding emp and its key EMPNO.
  q.SetSQL("SELECT e.EMPNO, e.ENAME, e.JOB FROM emp e WHERE e.EMPNO > :lo ORDER BY e.EMPNO");
  q.ParamByName("lo").SetAsInteger(1);
  q.Open();
  // With lo = 1, employees 2 and 3 remain, and the cursor stands on 2, the row edited next.
  ASSERT_EQ(q.RecordCount(), 2);
  q.Edit();
  q.FieldByName("JOB").SetAsString("ANALYST");
  q.Post();
  EXPECT_EQ(conn_->ExecuteSQL("SET :Result = (SELECT COUNT(*) FROM emp WHERE EMPNO = 2 AND JOB = 'ANALYST')")
                .AsInteger(),
            1);
  q.Append();
  q.FieldByName("EMPNO").SetAsInteger(9);
  q.FieldByName("ENAME").SetAsString("FORD");
  q.Post();
  // Moves to the appended row 9 and deletes it, so emp is back to its three rows.
  q.Last();
  q.Delete();
  EXPECT_EQ(conn_->ExecuteSQL("SET :Result = (SELECT COUNT(*) FROM emp)").AsInteger(), 3);
  EXPECT_EQ(conn_->ExecuteSQL("SET :Result = (SELECT COUNT(*) FROM emp WHERE EMPNO = 9)").AsInteger(), 0);
}

TEST_P(MSTableServer, StrictUpdateRefusesAnUpdateOfTwoRows) {
  // Without a key, and with two identical rows, no condition on the old values can single out one
  // of them.
  conn_->ExecSQL("CREATE TABLE dup (a int, b varchar(10))");
  conn_->ExecSQL("INSERT INTO dup VALUES (1, 'x'), (1, 'x')");
  table_->SetTableName("dup");
  table_->Open();
  table_->Edit();
  table_->FieldByName("b").SetAsString("y");
  try {
    table_->Post();
    ADD_FAILURE() << "posted";
  } catch (const EDatabaseError& e) {
    // The update matched both rows, and the strict check turns that count into an error.
    EXPECT_STREQ(e.what(), "Update failed. Found 2 records");
  }
  // Gives up the refused edit before the same change is tried with the check off.
  table_->Cancel();
  table_->MSUpdater().StrictUpdate = false;
  table_->Edit();
  table_->FieldByName("b").SetAsString("z");
  EXPECT_NO_THROW(table_->Post());
}

TEST_P(MSTableServer, UserTextsAndTheUpdateObject) {
  conn_->ExecSQL("CREATE TABLE dept (DEPTNO int IDENTITY(10,10) PRIMARY KEY, DNAME varchar(20), LOC varchar(20))");
  conn_->ExecSQL("INSERT INTO dept (DNAME, LOC) VALUES ('ACCOUNTING', 'NEW YORK')");
  table_->SetTableName("dept");
  table_->Open();
  TMSDataSetUpdater& updater = table_->MSUpdater();
  // The new LOC and the old key; the text's own marker names decide.
  updater.SQLUpdate = "UPDATE dept SET LOC = :LOC + '!' WHERE DEPTNO = :OLD_DEPTNO";
  table_->Edit();
  table_->FieldByName("LOC").SetAsString("BOSTON");
  table_->Post();
  // The exclamation mark comes only from the custom text; a generated update would have stored
  // plain BOSTON.
  EXPECT_EQ(conn_->ExecuteSQL("SET :Result = (SELECT COUNT(*) FROM dept WHERE LOC = 'BOSTON!')").AsInteger(), 1);

  TMSUpdateSQL object;
  // The second statement writes to :DEPTNO, so the server's new identity comes back into the field
  // of that name: 20, after the 10 of the first row.
  object.InsertSQL = "INSERT INTO dept (DNAME) VALUES (:DNAME)\r\nSET :DEPTNO = SCOPE_IDENTITY()";
  updater.UpdateObject = &object;
  table_->Append();
  table_->FieldByName("DNAME").SetAsString("SALES");
  table_->Post();
  EXPECT_EQ(table_->FieldByName("DEPTNO").AsInteger(), 20);

  updater.SQLDelete = "DELETE FROM dept WHERE DEPTNO = :OLD_NOPE";
  // OLD_ asks for the old value of a field, and dept has no field NOPE, so the delete fails while
  // its parameters are being filled.
  EXPECT_THROW(table_->Delete(), EDatabaseError);  // "Not found field corresponding parameter OLD_NOPE"
  // The table belongs to the fixture and outlives this local object, so the link is cut before the
  // object goes.
  updater.UpdateObject = nullptr;

  TMSUpdateSQL wrong;
  TMSTable other;
  // An update object can't serve as its own statement object.
  EXPECT_THROW(wrong.SetObject(stInsert, &wrong), EDatabaseError);
  wrong.SetObject(stInsert, &other);
  // This data set already serves as the insert object, so it can't also be the one being updated.
  // The refusal leaves no data set attached, and Apply below fails too.
  EXPECT_THROW(wrong.SetDataSet(&other), EDatabaseError);
  EXPECT_THROW(wrong.Apply(stInsert), EDatabaseError);
}

TEST_P(MSTableServer, PessimisticLockInsideAUserTransaction) {
  // The savepoint's name is built from the component's name, so it is set before the first lock.
  table_->SetName("DeptTable");
  table_->SetTableName("emp");
  table_->SetOrderFields("EMPNO");
  table_->Open();
  table_->MSUpdater().LockMode = TLockMode::lmPessimistic;
  auto other = testing::ConnectComponent(*server_);
  // In milliseconds. Without a limit the second connection would wait for the lock for as long as
  // this test holds it.
  other->ExecSQL("SET LOCK_TIMEOUT 200");
  // Error 1222 is the lock timeout. When the row is free the update goes through and sets JOB to
  // 'X', so a call that returns false also changes the row.
  auto blocked = [&] {
    try {
      other->ExecSQL("UPDATE emp SET JOB = 'X' WHERE EMPNO = 1");
    } catch (const ETDSError& e) {
      return e.ErrorCode() == 1222;
    }
    return false;
  };

  // The user's transaction is open before the edit, so the lock must live inside it, as a
  // savepoint, instead of starting a transaction.
  conn_->StartTransaction();
  table_->Edit();  // savepoint LOCK_DeptTable, row 1 locked
  EXPECT_EQ(table_->MSUpdater().RowLock().SavepointName(), "LOCK_DeptTable");
  EXPECT_TRUE(blocked());
  table_->Cancel();  // back to the savepoint; the user's transaction goes on
  EXPECT_FALSE(table_->MSUpdater().RowLock().Locked());
  EXPECT_TRUE(conn_->InTransaction());

  table_->Edit();
  table_->FieldByName("JOB").SetAsString("MANAGER");
  // Posting ends the edit but not the transaction; the commit is left to the user.
  table_->Post();  // the change stays in the user's transaction
  EXPECT_TRUE(conn_->InTransaction());
  conn_->Commit();
  // Read through the second connection, so it sees what was really committed.
  EXPECT_EQ(other->ExecuteSQL("SET :Result = (SELECT COUNT(*) FROM emp WHERE EMPNO = 1 AND JOB = 'MANAGER')")
                .AsInteger(),
            1);

  // Outside a transaction the lock has its own, committed by the post.
  table_->Edit();
  // No transaction was open after the commit above, so the edit has started this one for its lock.
  EXPECT_TRUE(conn_->InTransaction());
  EXPECT_TRUE(blocked());
  table_->FieldByName("JOB").SetAsString("CLERK");
  table_->Post();
  // The post ended the transaction the edit had started, and with it the lock, so the second
  // connection can update the row.
  EXPECT_FALSE(conn_->InTransaction());
  EXPECT_FALSE(blocked());
}

// Runs each test above twice, for TDS 7.1 and 7.4, with ProfileName supplying the suffix of the
// test names.
INSTANTIATE_TEST_SUITE_P(Profiles, MSTableServer, ::testing::Values("7.1", "7.4"), testing::ProfileName);

}  // namespace
}  // namespace vorn
