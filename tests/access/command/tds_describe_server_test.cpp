// The describing operations of TTDS7Command against the loopback server
// started in-process: parameters of unknown type, stored procedure
// parameters from the catalog, and the result columns Prepare learns.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "access/command/tds_command.h"
#include "access/ms_sql_connection.h"
#include "support/fault_proxy.h"
#include "support/loopback_connection.h"
#include "support/loopback_server.h"
#include "tds/tds_error.h"

namespace vorn {
namespace {

// Counts the rows of a result and reads the response to its end.
struct CountSink : tds::RowSink {
  void OnNull(std::size_t) override {}
  void OnValue(std::size_t, std::span<const std::uint8_t>) override {}
};

class DescribeServer : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override { Start(GetParam()); }
  void Start(const std::string& profile, bool throughProxy = false) {
    server_ = std::make_unique<testing::TdsLoopbackServer>(profile);
    if (throughProxy) proxy_ = std::make_unique<testing::FaultProxy>(server_->Port());
    conn_ = testing::ConnectLoopback(proxy_ ? proxy_->Port() : server_->Port());
  }
  void TearDown() override {
    conn_.reset();
    proxy_.reset();
    server_.reset();
  }
  std::unique_ptr<TTDS7Command> NewCommand(const std::string& sql) { return testing::NewCommandOn(*conn_, sql); }
  void Exec(const std::string& sql) { testing::ExecSql(*conn_, sql); }
  // Executes and answers how many rows the first result had.
  int RowsOf(TTDS7Command& cmd) {
    cmd.Execute();
    int rows = 0;
    if (cmd.HasResultSet()) {
      CountSink sink;
      while (cmd.RequestContext().FetchRow(sink, cmd.Reporter())) ++rows;
      cmd.FinishResults();
    }
    return rows;
  }
  static std::string Names(const tds::ColMetadata& columns) {
    std::string out;
    for (const auto& c : columns.columns) out += (out.empty() ? "" : ",") + c.name;
    return out;
  }

  std::unique_ptr<testing::TdsLoopbackServer> server_;
  std::unique_ptr<testing::FaultProxy> proxy_;
  std::unique_ptr<TMSSQLConnection> conn_;
};

// 7.4 asks sys.sp_describe_undeclared_parameters; 7.1 and 7.2 read the
// types of the columns the parameters are named after (SET FMTONLY).
TEST_P(DescribeServer, ParameterOfUnknownTypeIsDescribedBeforeTheFirstExecution) {
  Exec("CREATE TABLE t (id int, name nvarchar(30), price decimal(10,2))");
  auto cmd = NewCommand("INSERT INTO t (id, name, price) VALUES (:id, :name, :price)");
  ASSERT_EQ(cmd->Params().Count(), 3u);
  TParamDesc& id = cmd->Params()[0];
  TParamDesc& name = cmd->Params()[1];
  TParamDesc& price = cmd->Params()[2];
  id.SetValue(Variant(5));  // typed by its value only
  name.SetNull(true);       // typed by nothing: the command asks the server
  price.SetDataType(dtCurrency);  // the caller's type stays
  cmd->Execute();
  EXPECT_EQ(cmd->GetRowsAffected(), 1);
  EXPECT_EQ(id.GetDataType(), dtInt32);
  EXPECT_EQ(name.GetDataType(), dtWideString);
  EXPECT_EQ(name.GetSize(), 30);
  EXPECT_EQ(price.GetDataType(), dtCurrency);
  EXPECT_EQ(name.GetParamType(), TParamType::ptInput);
  // Described once: the next execution sends the types it has.
  name.SetValue(Variant("Ada"));
  price.SetValue(Variant(2.5));
  cmd->Execute();
  auto check = NewCommand("SELECT id FROM t WHERE name = 'Ada' AND price = 2.5");
  EXPECT_EQ(RowsOf(*check), 1);
}

TEST_P(DescribeServer, ANullParameterTheServerCannotDescribeIsSentUntyped) {
  // Named after no column (older servers) or found nowhere in the text (7.4):
  // the description answers nothing for it, and the statement still runs.
  Exec("CREATE TABLE t (id int)");
  Exec("INSERT INTO t VALUES (1)");
  auto cmd = NewCommand("SELECT id FROM t WHERE :flag IS NULL");
  cmd->Params()[0].SetNull(true);
  EXPECT_EQ(RowsOf(*cmd), 1);
  auto insert = NewCommand("INSERT INTO t (id) VALUES (:other)");
  insert->Params()[0].SetNull(true);
  insert->Execute();
  EXPECT_EQ(insert->GetRowsAffected(), 1);
}

TEST_P(DescribeServer, FewerDescribedThanParametersRaises) {
  if (std::string(GetParam()) != "7.4") GTEST_SKIP() << "the undeclared-parameter procedure is a 7.4 server's";
  // The server does not look into dynamic SQL, so it finds no parameter.
  auto cmd = NewCommand("EXEC ('SELECT 1' + :a)");
  cmd->SetProp(prDescribeParams, true);
  try {
    cmd->Prepare();
    ADD_FAILURE() << "no error";
  } catch (const ERAError& e) {
    EXPECT_STREQ(e.what(), "Params.Count 1 <> Fields.Count 0");
  }
  EXPECT_FALSE(cmd->GetPrepared());
}

TEST_P(DescribeServer, DescribeParamsNamesColumnsOfTheSelectsTables) {
  Exec("CREATE TABLE c (code varchar(8), born date, weight float)");
  auto cmd = NewCommand("SELECT * FROM c WHERE code = :code AND weight > :weight");
  cmd->SetProp(prDescribeParams, true);
  cmd->Params()[1].SetDataType(dtInt32);  // asked for: every type comes from the server
  cmd->Prepare();
  EXPECT_EQ(cmd->Params()[0].GetDataType(), dtString);
  EXPECT_EQ(cmd->Params()[0].GetSize(), 8);
  EXPECT_EQ(cmd->Params()[1].GetDataType(), dtFloat);
  cmd->Params()[0].SetValue(Variant("x"));
  cmd->Params()[1].SetValue(Variant(1.0));
  EXPECT_EQ(RowsOf(*cmd), 0);
  cmd->Unprepare();
}

TEST_P(DescribeServer, ADescriptionByColumnsThatFailsLeavesTheSessionReturningRows) {
  if (std::string(GetParam()) == "7.4") GTEST_SKIP() << "7.4 asks the undeclared-parameter procedure";
  // The parameter names no column of the table: SET FMTONLY ON ran, the
  // SELECT under it failed; rows come back again afterwards.
  Exec("CREATE TABLE c (code varchar(8))");
  auto cmd = NewCommand("SELECT * FROM c WHERE code = :nothing");
  cmd->SetProp(prDescribeParams, true);
  EXPECT_THROW(cmd->Prepare(), ETDSError);
  auto probe = NewCommand("SELECT 1");
  EXPECT_EQ(RowsOf(*probe), 1);
}

TEST_P(DescribeServer, CreateProcCallDescribesInputsOutputsAndReturnValue) {
  Exec("CREATE PROCEDURE p @a int, @b nvarchar(20) OUTPUT AS BEGIN SET @b = N'seen'; RETURN @a + 1 END");
  auto cmd = NewCommand("");
  EXPECT_EQ(cmd->CreateProcCall("dbo.p", true), "EXEC :RETURN_VALUE = [dbo].[p] :a, :b");
  EXPECT_EQ(cmd->GetSQL(), "EXEC @RETURN_VALUE = [dbo].[p] @a, @b");
  ASSERT_EQ(cmd->Params().Count(), 3u);
  struct Expected {
    const char* name;
    TParamType direction;
    TDataType type;
    int size;
  };
  const Expected expected[] = {{"RETURN_VALUE", TParamType::ptResult, dtInt32, 0},
                               {"a", TParamType::ptInput, dtInt32, 0},
                               {"b", TParamType::ptInputOutput, dtWideString, 20}};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(cmd->Params()[i].GetName(), expected[i].name);
    EXPECT_EQ(cmd->Params()[i].GetParamType(), expected[i].direction);
    EXPECT_EQ(cmd->Params()[i].GetDataType(), expected[i].type);
    EXPECT_EQ(cmd->Params()[i].GetSize(), expected[i].size);
  }
  // The described call runs.
  cmd->SetProp(prIsStoredProc, true);
  cmd->Params().FindParam("a")->SetValue(Variant(41));
  cmd->Execute();
  EXPECT_EQ(cmd->Params().FindParam("RETURN_VALUE")->GetValue().AsInteger(), 42);
  EXPECT_EQ(cmd->Params().FindParam("b")->GetValue().AsString(), "seen");
}

TEST_P(DescribeServer, GroupNumberSelectsTheProcedureOfTheGroup) {
  Exec("CREATE PROCEDURE g;1 @one int AS RETURN 1");
  Exec("CREATE PROCEDURE g;2 @two int, @second int AS RETURN 2");
  auto cmd = NewCommand("");
  EXPECT_EQ(cmd->CreateProcCall("g;2", true), "EXEC :RETURN_VALUE = [g];2 :two, :second");
}

TEST_P(DescribeServer, SystemProcedureIsDescribedAgainInMaster) {
  // Made in master (the login's database), called from another one.
  Exec("CREATE PROCEDURE sp_vorn_probe @x int AS RETURN @x");
  Exec("CREATE PROCEDURE vorn_probe @x int AS RETURN @x");
  Exec("CREATE DATABASE shop");
  conn_->SetDatabase("shop");
  auto cmd = NewCommand("");
  EXPECT_EQ(cmd->CreateProcCall("sp_vorn_probe", true), "EXEC :RETURN_VALUE = [sp_vorn_probe] :x");
  // Only "sp_"/"xp_" names are looked for in master; a database part stops it too.
  EXPECT_EQ(cmd->CreateProcCall("vorn_probe", true), "EXEC [vorn_probe] ");
  EXPECT_EQ(cmd->CreateProcCall("shop..sp_vorn_probe", true), "EXEC [shop]..[sp_vorn_probe] ");
  EXPECT_EQ(cmd->Params().Count(), 0u);
}

TEST_P(DescribeServer, TemporaryProcedureIsDescribedInTempdb) {
  // This server keeps no temporary procedures, so tempdb's catalog answers
  // with none; the call is made there (an unknown database would fail).
  Exec("CREATE DATABASE shop");
  conn_->SetDatabase("shop");
  auto cmd = NewCommand("");
  EXPECT_EQ(cmd->CreateProcCall("#tmp", true), "EXEC [#tmp] ");
  EXPECT_EQ(cmd->Params().Count(), 0u);
  EXPECT_THROW(cmd->CreateProcCall("no_such_db..p", true), ETDSError);
}

TEST_P(DescribeServer, PrepareCallLearnsTheCallsResultColumns) {
  Exec("CREATE TABLE n (v int, s nvarchar(10))");
  Exec("INSERT INTO n VALUES (1, N'a'); INSERT INTO n VALUES (2, N'b'); INSERT INTO n VALUES (3, N'c')");
  Exec("CREATE PROCEDURE q @lim int, @tag nvarchar(5) AS SELECT v, s FROM n WHERE v <= @lim");
  for (const char* text : {"EXEC q :lim, :tag", "{call q(:lim, :tag)}"}) {
    SCOPED_TRACE(text);
    auto cmd = NewCommand(text);
    cmd->Params()[0].SetDataType(dtInt32);
    cmd->Params()[1].SetDataType(dtWideString);
    cmd->Prepare();
    ASSERT_NE(cmd->PreparedColumns(), nullptr);
    EXPECT_EQ(Names(*cmd->PreparedColumns()), "v,s");
    EXPECT_EQ(cmd->GetSQL(), text[0] == '{' ? "{call q(?, ?)}" : "EXEC q ?, ?");
    cmd->Params()[0].SetValue(Variant(2));
    cmd->Params()[1].SetValue(Variant("t"));
    EXPECT_EQ(RowsOf(*cmd), 2);
    cmd->Unprepare();
    EXPECT_EQ(cmd->PreparedColumns(), nullptr);
  }
}

TEST_P(DescribeServer, PrepareCallWhoseDescriptionFailsRaisesAndLeavesTheSessionUsable) {
  Exec("CREATE PROCEDURE bad @x int AS SELECT * FROM no_such_table");
  auto cmd = NewCommand("EXEC bad :x");
  cmd->Params()[0].SetDataType(dtInt32);
  EXPECT_THROW(cmd->Prepare(), ETDSError);
  EXPECT_FALSE(cmd->GetPrepared());
  EXPECT_EQ(cmd->PreparedHandle(), -1);
  auto probe = NewCommand("SELECT 1");
  EXPECT_EQ(RowsOf(*probe), 1);
}

INSTANTIATE_TEST_SUITE_P(Profiles, DescribeServer, ::testing::Values("7.1", "7.2", "7.3B", "7.4"),
                         testing::ProfileName);

// sp_prepare with RETURN_METADATA answers with the select's columns on every
// profile: Prepare learns them in its one request and asks for no description.
class PrepareDescribe : public DescribeServer {
 protected:
  void SetUp() override { Start(GetParam(), true); }
};

TEST_P(PrepareDescribe, SelectColumnsComeWithThePrepare) {
  Exec("CREATE TABLE n (v int, s nvarchar(10))");
  Exec("INSERT INTO n VALUES (1, N'it''s'); INSERT INTO n VALUES (2, N'b')");
  // A quote in the statement and a marker: the text goes in as a literal
  // with its quotes doubled, the markers declared.
  auto cmd = NewCommand("SELECT v, s FROM n WHERE s <> 'it''s' AND v <= :lim");
  cmd->Params()[0].SetDataType(dtInt32);
  const int before = proxy_->RequestsForwarded();
  cmd->Prepare();
  EXPECT_EQ(proxy_->RequestsForwarded() - before, 1);
  ASSERT_NE(cmd->PreparedColumns(), nullptr);
  EXPECT_EQ(Names(*cmd->PreparedColumns()), "v,s");
  EXPECT_EQ(cmd->PreparedColumns()->columns[0].type.type, 0x26);
  cmd->Params()[0].SetValue(Variant(5));
  EXPECT_EQ(RowsOf(*cmd), 1);
  cmd->Unprepare();
}

INSTANTIATE_TEST_SUITE_P(Profiles, PrepareDescribe, ::testing::Values("7.2", "7.3A", "7.3B", "7.4"),
                         testing::ProfileName);

}  // namespace
}  // namespace vorn
