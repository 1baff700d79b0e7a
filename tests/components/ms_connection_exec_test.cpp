// ExecSQL, ExecuteSQL(Named), ExecuteProc(Named) and SPID of TMSConnection
// against the loopback server started in-process.
#include <gtest/gtest.h>

#include <map>

#include "access/ms_sql_connection.h"
#include "components/ms_connection.h"
#include "support/loopback_server.h"
#include "tds/tds_error.h"

namespace vorn {
namespace {

constexpr const char* kUser = testing::TdsLoopbackServer::kUser;
constexpr const char* kPassword = testing::TdsLoopbackServer::kPassword;

class MSConnectionExec : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    server_ = std::make_unique<testing::TdsLoopbackServer>(GetParam());
    conn_ = MakeComponent<TMSConnection>();
    conn_->SetServer("127.0.0.1");
    conn_->SetPort(server_->Port());
    conn_->SetUsername(kUser);
    conn_->SetPassword(kPassword);
    conn_->Options().SetTrustServerCertificate(true);
    conn_->Connect();
  }
  void TearDown() override {
    conn_.reset();
    server_.reset();
  }
  std::unique_ptr<testing::TdsLoopbackServer> server_;
  TComponentPtr<TMSConnection> conn_;
};

TEST_P(MSConnectionExec, ExecuteSqlReturnsTheResultParameter) {
  EXPECT_EQ(conn_->ExecuteSQL("SET :Result = :a * 2", {Variant(), Variant(21)}).AsInteger(), 42);
  EXPECT_TRUE(conn_->ExecSQL("CREATE TABLE t (a int)").IsNull());
  EXPECT_TRUE(conn_->ExecSQL("INSERT INTO t VALUES (:a)", {Variant(std::int16_t{5})}).IsNull());
  // Rows a statement returns are read away; the session stays usable.
  EXPECT_TRUE(conn_->ExecSQL("SELECT a FROM t").IsNull());
  EXPECT_EQ(conn_->ExecuteSQLNamed("SET :Result = (SELECT COUNT(*) FROM t WHERE a = :v)",
                                   {Variant("v"), Variant(5)})
                .AsInteger(),
            1);
}

TEST_P(MSConnectionExec, SpidIsReadOnce) {
  int spid = conn_->SPID();
  EXPECT_GT(spid, 0);
  EXPECT_EQ(conn_->SPID(), spid);
}

TEST_P(MSConnectionExec, NamedArraysAreChecked) {
  for (const auto& bad : std::vector<std::vector<Variant>>{{Variant("a")}, {Variant(1), Variant(2)}}) {
    try {
      conn_->ExecuteSQLNamed("SELECT 1", bad);
      FAIL();
    } catch (const ERAError& e) {
      EXPECT_STREQ(e.what(),
                   "Invalid Params array. Valid format: <Name1>,<Value1>[,<Name2>,<Value2>[...]]");
    }
  }
  EXPECT_TRUE(conn_->ExecuteSQLNamed("SELECT 1", {Variant::Null()}).IsNull());
}

TEST_P(MSConnectionExec, ExecuteProcReturnsItsStatus) {
  conn_->ExecSQL("CREATE TABLE log (v int)");
  conn_->ExecSQL("CREATE PROCEDURE addlog @v int, @w int = 10 AS "
                 "BEGIN INSERT INTO log VALUES (@v + @w); RETURN @v END");
  EXPECT_EQ(conn_->ExecuteProc("addlog", {Variant(3)}).AsInteger(), 3);
  EXPECT_EQ(conn_->ExecuteProcNamed("addlog", {Variant("@w"), Variant(1), Variant("v"), Variant(4)})
                .AsInteger(),
            4);
  EXPECT_EQ(conn_->ExecuteSQL("SET :Result = (SELECT SUM(v) FROM log)").AsInteger(), 13 + 5);
  EXPECT_THROW(conn_->ExecuteProc("no_such_proc"), ETDSError);
}

INSTANTIATE_TEST_SUITE_P(Profiles, MSConnectionExec, ::testing::Values("7.1", "7.4"), testing::ProfileName);

}  // namespace
}  // namespace vorn
