// TMSSQL against the loopback server started in-process, on both TDS versions.
#include <gtest/gtest.h>

#include "components/loopback_ms_connection.h"
#include "components/ms_sql.h"
#include "platform/database_error.h"
#include "support/loopback_server.h"
#include "tds/tds_error.h"

namespace vorn {
namespace {

// The suite's parameter is the TDS version given to the server, so each test runs once per version
// on a new server with an empty emp table. The connection is declared after the server and
// therefore destroyed before it.
class MSSQLServer : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    server_ = std::make_unique<testing::TdsLoopbackServer>(GetParam());
    conn_ = testing::ConnectComponent(*server_);
    conn_->ExecSQL("CREATE TABLE emp (EMPNO int PRIMARY KEY, ENAME varchar(20))");
  }
  std::unique_ptr<testing::TdsLoopbackServer> server_;
  TComponentPtr<TMSConnection> conn_;
};

TEST_P(MSSQLServer, ResultParameterParametersMacrosAndEvents) {
  TMSSQL sql;
  sql.SetConnection(conn_.get());
  sql.SetSQL("SET :Result = 1");
  sql.Execute();
  EXPECT_EQ(sql.ParamByName("Result").AsInteger(), 1);

  std::vector<std::string> events;
  // Installed after the first Execute, so the list holds only the events of the two inserts.
  sql.BeforeExecute = [&](TObject&) { events.push_back("before"); };
  sql.AfterExecute = [&](TObject&, bool ok) { events.push_back(ok ? "after ok" : "after failed"); };
  sql.SetSQL("INSERT INTO &tab VALUES (:no, :name)");
  // A table name can't be a parameter, so it is put into the text as a macro.
  sql.MacroByName("tab").SetValue("emp");
  sql.ParamByName("no").SetAsInteger(7);
  sql.ParamByName("name").SetAsString("KING");
  sql.Execute();
  EXPECT_EQ(sql.RowsAffected(), 1);
  // The parameters keep their values between calls, so this inserts key 7 again. AfterExecute must
  // still fire, with false.
  EXPECT_THROW(sql.Execute(), ETDSError);  // the key exists now
  EXPECT_EQ(events, (std::vector<std::string>{"before", "after ok", "before", "after failed"}));
  EXPECT_EQ(conn_->ExecuteSQL("SET :Result = (SELECT COUNT(*) FROM emp)").AsInteger(), 1);

  sql.SetSQL("");
  EXPECT_THROW(sql.Execute(), EDatabaseError);
}

TEST_P(MSSQLServer, ConnectionGoneLeavesNoDanglingLink) {
  auto sql = std::make_unique<TMSSQL>();
  sql->SetConnection(conn_.get());
  sql->SetSQL("SET :Result = 2");
  sql->Execute();
  // The connection goes first while the command still points to it, so the command has to be told
  // and clear its link.
  conn_.reset();
  EXPECT_EQ(sql->Connection(), nullptr);
  EXPECT_THROW(sql->Execute(), EDatabaseError);
}

INSTANTIATE_TEST_SUITE_P(Profiles, MSSQLServer, ::testing::Values("7.1", "7.4"), testing::ProfileName);

}  // namespace
}  // namespace vorn
