// TMSStoredProc against the loopback server started in-process, on both TDS versions.
#include <gtest/gtest.h>

#include "components/loopback_ms_connection.h"
#include "components/ms_stored_proc.h"
#include "platform/data/field.h"
#include "platform/database_error.h"
#include "support/loopback_server.h"

namespace vorn {
namespace {

// The two rows take identities 1 and 2, so the next insert gets 3. One procedure covers an output
// parameter and a return value, the other a result set. Each test runs once per TDS version on its
// own server.
class MSStoredProcServer : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    server_ = std::make_unique<testing::TdsLoopbackServer>(GetParam());
    conn_ = testing::ConnectComponent(*server_);
    conn_->ExecSQL("CREATE TABLE emp (EMPNO int IDENTITY(1,1) PRIMARY KEY, ENAME varchar(20), JOB varchar(20))");
    conn_->ExecSQL("INSERT INTO emp (ENAME, JOB) VALUES ('ADAMS', 'CLERK'), ('KING', 'BOSS')");
    conn_->ExecSQL(
        "CREATE PROCEDURE VORN_InsertEmp @ENAME varchar(20), @JOB varchar(20), @EMPNO int OUTPUT AS "
        "BEGIN INSERT INTO emp (ENAME, JOB) VALUES (@ENAME, @JOB); SET @EMPNO = SCOPE_IDENTITY(); RETURN 5 END");
    conn_->ExecSQL("CREATE PROCEDURE VORN_Emps @job varchar(20) AS SELECT EMPNO, ENAME FROM emp WHERE JOB = @job");
  }
  std::unique_ptr<testing::TdsLoopbackServer> server_;
  TComponentPtr<TMSConnection> conn_;
};

TEST_P(MSStoredProcServer, DescribedParametersOutputAndReturnValue) {
  TMSStoredProc proc;
  proc.SetConnection(conn_.get());
  proc.SetStoredProcName("dbo.VORN_InsertEmp");
  // The call is built from the server's description of the procedure: the return value first, then
  // the parameters in declared order without their @, with each part of the name in brackets.
  EXPECT_EQ(proc.SQL(), "EXEC :RETURN_VALUE = [dbo].[VORN_InsertEmp] :ENAME, :JOB, :EMPNO");
  ASSERT_EQ(proc.Params().Count(), 4);
  EXPECT_EQ(proc.Params()[0].ParamType, ptResult);
  // An OUTPUT parameter in T-SQL also takes a value in, so it is described as input and output.
  EXPECT_EQ(proc.Params()[3].ParamType, ptInputOutput);
  proc.ParamByName("ENAME").SetAsString("SCOTT");
  proc.ParamByName("JOB").SetAsString("ANALYST");
  proc.ExecProc();
  // EMPNO was never set here; 3 is the new row's identity, brought back by the call. The 5 below
  // comes from the RETURN statement.
  EXPECT_EQ(proc.ParamByName("EMPNO").AsInteger(), 3);
  EXPECT_EQ(proc.ParamByName("RETURN_VALUE").AsInteger(), 5);
}

TEST_P(MSStoredProcServer, OpensTheProceduresRowsAndRefusesOtherNames) {
  TMSStoredProc proc;
  proc.SetConnection(conn_.get());
  // A second statement, an argument and a suffix after the semicolon that isn't a number: none of
  // these is a procedure name.
  for (const char* bad : {"VORN_Emps; DROP TABLE emp", "VORN_Emps 'x'", "VORN_Emps;x"})
    EXPECT_THROW(proc.SetStoredProcName(bad), EDatabaseError) << bad;
  // The refused names left nothing behind, so the object still has no procedure to open.
  try {
    proc.Open();
    ADD_FAILURE();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), SStoredProcNotDefined);
  }
  proc.SetStoredProcName("VORN_Emps");
  proc.ParamByName("job").SetAsString("BOSS");
  proc.Open();
  EXPECT_EQ(proc.RecordCount(), 1);
  EXPECT_EQ(proc.FieldByName("ENAME").AsString(), "KING");
  proc.Close();

  // Assigned while disconnected: the name only; the call text waits for the open.
  TMSStoredProc copy;
  copy.SetStoredProcName("VORN_Emps");
  EXPECT_EQ(copy.SQL(), "");
  copy.SetConnection(conn_.get());
  // Opening has to fetch the description and build the call first, since SQL was still empty.
  copy.Open();
  // A comparison with NULL is never true in the procedure's WHERE, so no row comes back.
  EXPECT_EQ(copy.RecordCount(), 0);  // job Null
}

INSTANTIATE_TEST_SUITE_P(Profiles, MSStoredProcServer, ::testing::Values("7.1", "7.4"), testing::ProfileName);

}  // namespace
}  // namespace vorn
