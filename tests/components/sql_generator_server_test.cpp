// Generated statements run on the loopback server: the server's T-SQL covers
// every form the generator writes for a plain table, and the values that
// come back (identity, DML refresh, record count) arrive in the output
// parameters the generator recorded.
#include <gtest/gtest.h>

#include "access/command/tds_command.h"
#include "components/fake_generator_service.h"
#include "support/loopback_connection.h"
#include "support/loopback_server.h"
#include "tds/tds_error.h"

namespace vorn {
namespace {

using testing::Emp;
using testing::FakeService;
using testing::NewRow;

class GeneratorServer : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    server_ = std::make_unique<testing::TdsLoopbackServer>(GetParam());
    conn_ = testing::ConnectLoopback(*server_);
    testing::ExecSql(*conn_, "CREATE TABLE emp (EMPNO int IDENTITY(1,1) PRIMARY KEY, ENAME varchar(20), JOB varchar(20))");
    Emp(s_);
  }
  // Runs `sql`, binding every recorded parameter from the fake's values.
  std::unique_ptr<TTDS7Command> Run(const std::string& sql, const TSQLGenParams& params) {
    auto cmd = testing::NewCommandOn(*conn_, sql);
    for (const TSQLGenParam& p : params) {
      TParamDesc* desc = cmd->Params().FindParam(p.Name);
      EXPECT_NE(desc, nullptr) << p.Name;
      if (desc == nullptr) continue;
      desc->SetDataType(p.Field->DataType() == dtUnknown ? dtInt32 : p.Field->DataType());
      desc->SetSize(20);
      desc->SetParamType(p.ParamType == TGenParamType::ptInputOutput ? TParamType::ptInputOutput
                                                                     : TParamType::ptInput);
      desc->SetValue(p.Old ? s_.OldValue(*p.Field) : s_.NewValue(*p.Field));
    }
    cmd->Execute();
    return cmd;
  }
  Variant Out(TTDS7Command& cmd, const std::string& name) { return cmd.Params().FindParam(name)->GetValue(); }

  std::unique_ptr<testing::TdsLoopbackServer> server_;
  std::unique_ptr<TMSSQLConnection> conn_;
  FakeService s_;
};

TEST_P(GeneratorServer, InsertUpdateDeleteRoundTrip) {
  TCustomMSSQLGenerator g(s_);
  g.DMLRefresh = true;
  NewRow(s_);
  std::string sql = g.Generate(stInsert);
  auto insert = Run(sql, g.Params());
  // The assigning SELECT may count its row as well (SQL Server does), so the
  // sum is 1 or 2; a StrictUpdate check of a DML refresh text must look at
  // the DML statement's own count.
  EXPECT_GE(insert->GetRowsAffected(), 1) << sql;
  // The new identity and the written values come back without a second query.
  EXPECT_EQ(Out(*insert, "EMPNO").AsInteger(), 1);
  EXPECT_EQ(VarToStr(Out(*insert, "ENAME")), "KING");

  s_.oldValues = {{&s_.F("EMPNO"), 1}, {&s_.F("ENAME"), "KING"}, {&s_.F("JOB"), "BOSS"}};
  s_.newValues = {{&s_.F("JOB"), "CLERK"}};
  sql = g.Generate(stUpdate);
  auto update = Run(sql, g.Params());
  EXPECT_GE(update->GetRowsAffected(), 1) << sql;
  EXPECT_EQ(VarToStr(Out(*update, "JOB")), "CLERK");

  g.DMLRefresh = false;
  s_.newValues.clear();
  s_.oldValues[&s_.F("JOB")] = "CLERK";
  sql = g.Generate(stLock);
  EXPECT_NO_THROW(Run(sql, g.Params())) << sql;
  sql = g.Generate(stRefresh);
  EXPECT_NO_THROW(Run(sql, g.Params())) << sql;
  sql = g.Generate(stDelete);
  EXPECT_EQ(Run(sql, g.Params())->GetRowsAffected(), 1) << sql;
}

TEST_P(GeneratorServer, DefaultValuesInsertAndRecordCountInParameter) {
  TCustomMSSQLGenerator g(s_);
  s_.oldValues.clear();
  std::string sql = g.Generate(stInsert);
  ASSERT_EQ(sql, "INSERT INTO emp DEFAULT VALUES\r\nSET :EMPNO = SCOPE_IDENTITY()");
  EXPECT_EQ(Out(*Run(sql, g.Params()), "EMPNO").AsInteger(), 1);
  Run(sql, g.Params());

  s_.sql = "SELECT * FROM emp WHERE EMPNO > 0 ORDER BY ENAME";
  sql = g.Generate(stRecCount);
  ASSERT_TRUE(g.RecCountInParam());
  auto cmd = testing::NewCommandOn(*conn_, sql);
  cmd->Params().FindParam("PCOUNT")->SetDataType(dtInt32);
  cmd->Params().FindParam("PCOUNT")->SetParamType(TParamType::ptOutput);
  cmd->Execute();
  EXPECT_EQ(cmd->Params().FindParam("PCOUNT")->GetValue().AsInteger(), 2);
}

TEST_P(GeneratorServer, RowLockBlocksASecondSessionUntilItsTimeOut) {
  testing::ExecSql(*conn_, "INSERT INTO emp (ENAME, JOB) VALUES ('SMITH', 'CLERK')");
  s_.oldValues[&s_.F("EMPNO")] = 1;
  TCustomMSSQLGenerator g(s_);
  std::string lock = g.Generate(stLock);
  testing::ExecSql(*conn_, "BEGIN TRANSACTION");
  Run(lock, g.Params());

  auto other = testing::ConnectLoopback(*server_);
  testing::ExecSql(*other, TRASQLGenerator::LockTimeoutSQL(200));
  auto cmd = testing::NewCommandOn(*other, lock);
  cmd->Params().FindParam("Old_EMPNO")->SetDataType(dtInt32);
  cmd->Params().FindParam("Old_EMPNO")->SetValue(1);
  try {
    cmd->Execute();
    ADD_FAILURE() << "the second session was not blocked";
  } catch (const ETDSError& e) {
    EXPECT_EQ(e.ErrorCode(), 1222);
  }
  testing::ExecSql(*conn_, "COMMIT");
  auto again = testing::NewCommandOn(*other, lock);
  again->Params().FindParam("Old_EMPNO")->SetDataType(dtInt32);
  again->Params().FindParam("Old_EMPNO")->SetValue(1);
  EXPECT_NO_THROW(again->Execute());
}

INSTANTIATE_TEST_SUITE_P(Profiles, GeneratorServer, ::testing::Values("7.1", "7.4"), testing::ProfileName);

}  // namespace
}  // namespace vorn
