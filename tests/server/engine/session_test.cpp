// Sessions seen from the wire layer's side: DONE tokens, transaction events,
// result metadata, browse mode, cancellation, logins and persistence.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "server/engine/engine.h"
#include "server/engine/types.h"
#include "server/engine/recording_sink.h"
#include "server/engine/tester_session.h"

namespace vornsrv::test {
namespace {

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_ = CreateEngine(EngineOptions{});
    session_ = OpenTesterSession(*engine_);
  }
  RecordingSink Run(const std::string& sql, Session* s = nullptr) {
    RecordingSink sink;
    (s ? s : session_.get())->ExecuteBatch(sql, sink);
    return sink;
  }
  std::unique_ptr<Engine> engine_;
  std::unique_ptr<Session> session_;
};

TEST_F(SessionTest, DonePerStatementWithCountCommandAndMoreFlags) {
  Run("CREATE TABLE t (id int PRIMARY KEY, v int)");
  // The same statements on a table and on a table variable (which the DECLARE gives no DONE).
  for (std::string target : {"t", "@t"}) {
    SCOPED_TRACE(target);
    auto sink = Run(std::string(target == "t" ? "" : "DECLARE @t TABLE (id int PRIMARY KEY, v int); ") + "INSERT INTO " + target +
                    " VALUES (1, 1), (2, 2); SELECT * FROM " + target + "; UPDATE " + target +
                    " SET v = 5 WHERE id = 1; DELETE FROM " + target + "; SET NOCOUNT ON; SELECT 1; SET NOCOUNT OFF");
    const std::size_t first = target == "t" ? 0 : 1;  // this server answers a DECLARE with a DONE
    ASSERT_EQ(sink.dones.size(), first + 7);
    struct Want {
      std::uint16_t cmd;
      bool count;
      std::uint64_t rows;
    } want[] = {{0xC3, true, 2}, {0xC1, true, 2}, {0xC5, true, 1}, {0xC4, true, 2}, {0xE2, false, 0}, {0xC1, false, 0}};
    for (std::size_t i = 0; i < 6; ++i) {
      SCOPED_TRACE(i);
      const DoneInfo& d = sink.dones[first + i];
      EXPECT_EQ(d.curCmd, want[i].cmd);
      EXPECT_EQ(d.count, want[i].count);
      EXPECT_EQ(d.rowCount, want[i].rows);
      EXPECT_TRUE(d.more);
      EXPECT_FALSE(d.error);
    }
    EXPECT_FALSE(sink.dones.back().more);
  }
}

TEST_F(SessionTest, ErrorSetsDoneErrorAndStatementErrorsLetTheBatchGoOn) {
  Run("CREATE TABLE t (id int PRIMARY KEY)");
  auto sink = Run("INSERT INTO t VALUES (1); INSERT INTO t VALUES (1); SELECT COUNT(*) FROM t");
  ASSERT_EQ(sink.dones.size(), 3u);
  EXPECT_FALSE(sink.dones[0].error);
  EXPECT_TRUE(sink.dones[1].error);
  EXPECT_FALSE(sink.dones[1].count);
  ASSERT_EQ(sink.results.size(), 1u);
  EXPECT_EQ(sink.results[0].rows[0][0].i, 1);
  ASSERT_EQ(sink.messages.size(), 2u);
  EXPECT_EQ(sink.messages[0].number, 2627);
  EXPECT_EQ(sink.messages[0].severity, 14);
  EXPECT_EQ(sink.messages[1].number, 3621);
  EXPECT_EQ(sink.messages[1].severity, 0);

  // a batch-aborting error (208) stops the batch: nothing after it runs
  auto aborted = Run("SELECT 1; SELECT * FROM nope; SELECT 2");
  EXPECT_EQ(aborted.results.size(), 1u);
  ASSERT_EQ(aborted.dones.size(), 2u);
  EXPECT_TRUE(aborted.dones[1].error);
  EXPECT_FALSE(aborted.dones[1].more);

  // a syntax error runs nothing at all
  auto syntax = Run("INSERT INTO t VALUES (7); SELECT FROM");
  EXPECT_TRUE(syntax.results.empty());
  EXPECT_EQ(Run("SELECT COUNT(*) FROM t WHERE id = 7").results[0].rows[0][0].i, 0);
}

TEST_F(SessionTest, TransactionEventsAndInXact) {
  Run("CREATE TABLE t (id int)");
  auto sink = Run("BEGIN TRAN; INSERT INTO t VALUES (1); SAVE TRAN s; ROLLBACK TRAN s; COMMIT");
  ASSERT_GE(sink.events.size(), 2u);
  std::string begin = sink.events[0];
  ASSERT_EQ(begin.rfind("begin ", 0), 0u);
  std::string descriptor = begin.substr(6);
  std::vector<std::string> tx;
  for (const auto& e : sink.events)
    if (e.rfind("begin", 0) == 0 || e.rfind("commit", 0) == 0 || e.rfind("rollback", 0) == 0) tx.push_back(e);
  EXPECT_EQ(tx, (std::vector<std::string>{"begin " + descriptor, "commit " + descriptor}));
  EXPECT_TRUE(sink.dones[1].inXact);
  EXPECT_FALSE(sink.dones.back().inXact);
  EXPECT_EQ(session_->TransactionDescriptor(), 0u);

  RecordingSink tm;
  session_->TmBegin(IsolationLevel::ReadCommitted, "", tm);
  EXPECT_EQ(session_->TranCount(), 1);
  EXPECT_NE(session_->TransactionDescriptor(), 0u);
  Run("INSERT INTO t VALUES (2)");
  RecordingSink rb;
  session_->TmRollback("", false, rb);
  EXPECT_EQ(session_->TranCount(), 0);
  ASSERT_FALSE(rb.events.empty());
  EXPECT_EQ(rb.events[0].rfind("rollback ", 0), 0u);
  EXPECT_EQ(Run("SELECT COUNT(*) FROM t").results[0].rows[0][0].i, 1);

  RecordingSink bad;
  session_->TmCommit("", false, bad);
  ASSERT_NE(bad.FirstError(), nullptr);
  EXPECT_EQ(bad.FirstError()->number, 3902);
}

TEST_F(SessionTest, ColumnMetadataFollowsTheCatalog) {
  Run("CREATE TABLE m (id int IDENTITY PRIMARY KEY, name nvarchar(20) NOT NULL, price decimal(9,3) NULL)");
  auto sink = Run("SELECT id, name, price, price * 2 AS twice, COUNT(*) OVER_NOT_USED FROM m GROUP BY id, name, price");
  ASSERT_EQ(sink.results.size(), 1u);
  const auto& c = sink.results[0].columns;
  ASSERT_EQ(c.size(), 5u);
  EXPECT_TRUE(c[0].identity);
  EXPECT_FALSE(c[0].nullable);
  EXPECT_FALSE(c[0].updatable);
  EXPECT_EQ(c[0].baseTable, "dbo.m");
  EXPECT_EQ(c[1].type.type, SqlType::NVarChar);
  EXPECT_EQ(c[1].type.length, 20);
  EXPECT_FALSE(c[1].nullable);
  EXPECT_TRUE(c[1].updatable);
  EXPECT_EQ(c[2].type.precision, 9);
  EXPECT_EQ(c[2].type.scale, 3);
  EXPECT_TRUE(c[2].nullable);
  EXPECT_EQ(c[3].name, "twice");
  EXPECT_TRUE(c[3].expression);
  EXPECT_EQ(c[3].type.precision, 20);  // decimal(9,3) * int(10,0): precision 9 + 10 + 1, scale 3
  EXPECT_EQ(c[4].name, "OVER_NOT_USED");
  EXPECT_EQ(c[4].type.type, SqlType::Int);
}

TEST_F(SessionTest, BrowseModeAppendsHiddenKeyColumns) {
  Run("CREATE TABLE b (k1 int NOT NULL, k2 varchar(3) NOT NULL, v int, CONSTRAINT PK_b PRIMARY KEY (k1, k2)); INSERT INTO b VALUES (1, 'x', 10)");
  auto plain = Run("SELECT v FROM b");
  EXPECT_EQ(plain.results[0].columns.size(), 1u);
  auto sink = Run("SET NO_BROWSETABLE ON; SELECT v, k2 FROM b ORDER BY v");
  ASSERT_EQ(sink.results.size(), 1u);
  const auto& rs = sink.results[0];
  ASSERT_EQ(rs.columns.size(), 3u);
  EXPECT_FALSE(rs.columns[0].hidden);
  EXPECT_TRUE(rs.columns[1].key);
  EXPECT_FALSE(rs.columns[1].hidden);
  EXPECT_EQ(rs.columns[2].name, "k1");
  EXPECT_TRUE(rs.columns[2].hidden);
  EXPECT_TRUE(rs.columns[2].key);
  EXPECT_EQ(rs.columns[2].baseTable, "dbo.b");
  ASSERT_EQ(rs.rows.size(), 1u);
  EXPECT_EQ(rs.rows[0][2].i, 1);
  EXPECT_EQ(rs.orderBy, (std::vector<std::uint16_t>{1}));
}

// Browse mode follows the session's NO_BROWSETABLE setting as each statement
// runs (and FOR BROWSE on its own query), never the words of the batch.
TEST_F(SessionTest, BrowseModeIsReportedPerResultSet) {
  Run("CREATE TABLE b (k1 int NOT NULL, k2 varchar(3) NOT NULL, v int, CONSTRAINT PK_b PRIMARY KEY (k1, k2)); INSERT INTO b VALUES (1, 'x', 10)");
  struct Case {
    const char* sql;
    std::vector<bool> browse;  // per result set
  } cases[] = {
      {"-- SET NO_BROWSETABLE ON\nSELECT v FROM b", {false}},
      {"/* SET NO_BROWSETABLE ON */ SELECT v FROM b", {false}},
      {"SELECT 'SET NO_BROWSETABLE ON' AS s, v FROM b", {false}},
      {"SELECT v AS NO_BROWSETABLE FROM b", {false}},
      {"SET NO_BROWSETABLE ON; SELECT v FROM b; SET NO_BROWSETABLE OFF; SELECT v FROM b", {true, false}},
      {"SELECT v FROM b WHERE 'x' <> 'FOR BROWSE'; SELECT v FROM b FOR BROWSE; SELECT v FROM b", {false, true, false}},
      // The setting outlives its batch, and a comment does not turn it off.
      {"SET NO_BROWSETABLE ON", {}},
      {"/* SET NO_BROWSETABLE OFF */ SELECT v FROM b", {true}},
      {"SET NO_BROWSETABLE OFF", {}},
      {"SELECT v FROM b", {false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    auto sink = Run(c.sql);
    ASSERT_EQ(sink.FirstError(), nullptr) << sink.FirstError()->text;
    ASSERT_EQ(sink.results.size(), c.browse.size());
    for (std::size_t i = 0; i < c.browse.size(); ++i) {
      SCOPED_TRACE(i);
      const auto& rs = sink.results[i];
      EXPECT_EQ(rs.browse, c.browse[i]);
      // In browse mode the key columns come along, hidden.
      bool hiddenKeys = rs.columns.size() >= 2 && rs.columns.back().hidden && rs.columns.back().key;
      EXPECT_EQ(hiddenKeys, c.browse[i]);
    }
  }
}

TEST_F(SessionTest, CancelStopsStreamingAndSendsNothingMore) {
  Run("CREATE TABLE big (i int); DECLARE @i int = 0; WHILE @i < 200 BEGIN INSERT INTO big VALUES (@i); SET @i += 1 END");
  RecordingSink sink;
  sink.cancelAfterRows = 10;
  session_->ExecuteBatch("SELECT * FROM big; SELECT 1", sink);
  EXPECT_EQ(sink.results.size(), 1u);
  EXPECT_EQ(sink.results[0].rows.size(), 10u);
  EXPECT_TRUE(sink.dones.empty());

  RecordingSink wait;
  wait.cancelSleep = true;
  session_->ExecuteBatch("SELECT 1; WAITFOR DELAY '00:00:02.500'; SELECT 2", wait);
  EXPECT_EQ(wait.slept, std::chrono::milliseconds(2500));
  EXPECT_EQ(wait.results.size(), 1u);
  // the DONE of the statement before the delay went out before the wait
  ASSERT_EQ(wait.dones.size(), 1u);
  EXPECT_TRUE(wait.dones[0].more);

  // the session is still usable afterwards
  EXPECT_EQ(Run("SELECT COUNT(*) FROM big").results[0].rows[0][0].i, 200);
}

TEST_F(SessionTest, UnknownDatabaseRefusesTheLogin) {
  LoginInfo login;
  login.user = "sa";
  login.database = "nowhere";
  try {
    engine_->OpenSession(login);
    FAIL() << "login accepted";
  } catch (const LoginRefused& e) {
    ASSERT_EQ(e.messages.size(), 2u);
    EXPECT_EQ(e.messages[0].number, 4060);
    EXPECT_EQ(e.messages[0].severity, 11);
    EXPECT_EQ(e.messages[1].number, 18456);
    EXPECT_EQ(e.messages[1].text, "Login failed for user 'sa'.");
  }
}

TEST_F(SessionTest, UseChangesDatabaseWithEventAndMessage) {
  Run("CREATE DATABASE other");
  auto sink = Run("USE other");
  ASSERT_EQ(sink.messages.size(), 1u);
  EXPECT_EQ(sink.messages[0].number, 5701);
  EXPECT_EQ(sink.events[0], "database master -> other");
  EXPECT_EQ(session_->Database(), "other");
}

// A reset before a pooled session is reused: what a fresh login of the same user would see,
// whatever the session did before (database, SET options, #tables, open transaction, handles).
TEST_F(SessionTest, ResetToLoginLeavesTheSessionAsAFreshLogin) {
  Run("CREATE DATABASE other; CREATE TABLE t (id INT PRIMARY KEY)");
  const std::string state =
      "SELECT DB_NAME(), @@TRANCOUNT, @@LOCK_TIMEOUT, login_name, database_id, transaction_isolation_level, "
      "lock_timeout, quoted_identifier, ansi_nulls FROM sys.dm_exec_sessions WHERE session_id = @@SPID";
  auto show = [&](Session* s) {
    auto sink = Run(state, s);
    EXPECT_EQ(sink.FirstError(), nullptr) << sink.FirstError()->text;
    std::string out;
    for (const auto& v : sink.results.at(0).rows.at(0)) out += (v.null ? "NULL" : v.s.empty() ? std::to_string(v.i) : v.s) + "|";
    return out;
  };
  const std::string fresh = show(nullptr);

  auto prep = std::vector<RpcParam>(3);
  prep[0].type = MakeType(SqlType::Int);
  prep[0].output = true;
  for (int i : {1, 2}) {
    prep[i].type = MakeType(SqlType::NVarChar, kMaxLength);
    prep[i].value.null = false;
  }
  prep[2].value.s = "SELECT 1";
  std::int32_t status = 0;
  RecordingSink prepared;
  session_->ExecuteRpc("sp_prepare", prep, prepared, status);
  ASSERT_EQ(prepared.FirstError(), nullptr);

  auto dirty = Run("BEGIN TRAN; INSERT INTO t VALUES (1); USE other; CREATE TABLE #tmp (x INT); SET LOCK_TIMEOUT 5; "
                   "SET QUOTED_IDENTIFIER OFF; SET ANSI_NULLS OFF; SET TRANSACTION ISOLATION LEVEL SERIALIZABLE");
  ASSERT_EQ(dirty.FirstError(), nullptr) << dirty.FirstError()->text;
  ASSERT_NE(show(nullptr), fresh);

  const int spid = Run("SELECT @@SPID").results.at(0).rows.at(0).at(0).i;
  ASSERT_TRUE(session_->ResetToLogin());
  EXPECT_EQ(session_->Database(), "master");
  EXPECT_EQ(session_->TranCount(), 0);
  EXPECT_EQ(show(nullptr), fresh);
  EXPECT_EQ(Run("SELECT @@SPID").results.at(0).rows.at(0).at(0).i, spid);
  EXPECT_EQ(Run("SELECT * FROM #tmp").FirstError()->number, 208);
  auto again = Run("CREATE TABLE #tmp (y INT); SELECT y FROM #tmp");  // the name is free again
  EXPECT_EQ(again.FirstError(), nullptr) << again.FirstError()->text;

  std::vector<RpcParam> exec(1);
  exec[0].type = MakeType(SqlType::Int);
  exec[0].value.null = false;
  exec[0].value.i = prep[0].value.i;
  RecordingSink executed;
  session_->ExecuteRpc("sp_execute", exec, executed, status);
  EXPECT_NE(executed.FirstError(), nullptr);  // the handle went with the reset

  // The rolled-back insert left neither a row nor a lock behind.
  auto other = OpenTesterSession(*engine_);
  auto insert = Run("SET LOCK_TIMEOUT 0; INSERT INTO t VALUES (1); SELECT COUNT(*) FROM t", other.get());
  EXPECT_EQ(insert.FirstError(), nullptr) << insert.FirstError()->text;
  EXPECT_EQ(insert.results.at(0).rows.at(0).at(0).i, 1);
  // Two sessions, two rows in the session view; a closed one leaves it.
  EXPECT_EQ(Run("SELECT COUNT(*) FROM sys.dm_exec_sessions").results.at(0).rows.at(0).at(0).i, 2);
  other->Close();
  EXPECT_EQ(Run("SELECT COUNT(*) FROM sys.dm_exec_sessions").results.at(0).rows.at(0).at(0).i, 1);
}

TEST(EnginePersistence, FilesKeepDatabasesAndRowsAcrossEngines) {
  auto dir = std::filesystem::temp_directory_path() / ("vorn-engine-test-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  EngineOptions options;
  options.dataDir = dir.string();
  LoginInfo login;
  login.user = "u";
  {
    auto engine = CreateEngine(options);
    auto s = engine->OpenSession(login);
    RecordingSink sink;
    s->ExecuteBatch("CREATE DATABASE [my db/..]; USE [my db/..]; CREATE TABLE t (d decimal(38,2)); INSERT INTO t VALUES (12345678901234567890123456789012345.67)", sink);
    ASSERT_EQ(sink.FirstError(), nullptr) << sink.FirstError()->text;
  }
  // the odd database name stayed inside the data directory
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) EXPECT_EQ(e.path().parent_path(), dir);
  {
    auto engine = CreateEngine(options);
    login.database = "my db/..";
    auto s = engine->OpenSession(login);
    RecordingSink sink;
    s->ExecuteBatch("SELECT d FROM t", sink);
    ASSERT_EQ(sink.FirstError(), nullptr);
    EXPECT_EQ(FormatDecimal(sink.results[0].rows[0][0].dec, 2), "12345678901234567890123456789012345.67");
  }
  std::filesystem::remove_all(dir);
}

TEST(EnginePersistence, RowVersionsKeepGrowingAcrossEngines) {
  auto dir = std::filesystem::temp_directory_path() / ("vorn-rowversion-test-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  EngineOptions options;
  options.dataDir = dir.string();
  LoginInfo login;
  login.user = "u";
  auto lastVersion = [&](const char* batch) {
    auto engine = CreateEngine(options);
    auto s = engine->OpenSession(login);
    RecordingSink sink;
    s->ExecuteBatch(batch, sink);
    EXPECT_EQ(sink.FirstError(), nullptr) << sink.FirstError()->text;
    return sink.results.back().rows.back()[0].s;
  };
  std::string first = lastVersion(
      "CREATE TABLE v (id int, rv rowversion); INSERT INTO v (id) VALUES (1); SELECT rv FROM v ORDER BY id");
  // a new engine on the same files hands out a larger value, never one already stored
  std::string second = lastVersion("INSERT INTO v (id) VALUES (2); SELECT rv FROM v ORDER BY id");
  ASSERT_EQ(first.size(), 8u);
  ASSERT_EQ(second.size(), 8u);
  EXPECT_GT(second, first);  // big-endian bytes compare like the numbers
  // a damaged mark is refused rather than restarting the counter from the beginning
  { std::ofstream(dir / "rowversion.hwm") << "12x\n"; }
  EXPECT_ANY_THROW(CreateEngine(options));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vornsrv::test

namespace vornsrv::test {
namespace {

Value Text(const std::string& s) {
  Value v;
  v.null = false;
  v.s = s;
  return v;
}

TEST_F(SessionTest, ExecuteSqlRpcBindsParametersAndReturnsOutputs) {
  Run("CREATE TABLE r (id int PRIMARY KEY, name nvarchar(10))");
  std::vector<RpcParam> params(4);
  params[0].type = MakeType(SqlType::NVarChar, 4000);
  params[0].value = Text("INSERT INTO r VALUES (@id, @name); SELECT @n = COUNT(*) FROM r; SELECT name FROM r");
  params[1].type = MakeType(SqlType::NVarChar, 4000);
  params[1].value = Text("@id int, @name nvarchar(10), @n int OUTPUT");
  params[2].name = "@id";
  params[2].type = MakeType(SqlType::Int);
  params[2].value.null = false;
  params[2].value.i = 7;
  params[3].name = "@name";
  params[3].type = MakeType(SqlType::NVarChar, 10);
  params[3].value = Text("seven");
  RpcParam out;
  out.name = "@n";
  out.type = MakeType(SqlType::Int);
  out.output = true;
  params.push_back(out);
  RecordingSink sink;
  std::int32_t status = -1;
  session_->ExecuteRpc("sp_executesql", params, sink, status);
  ASSERT_EQ(sink.FirstError(), nullptr) << sink.FirstError()->text;
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(params[4].value.null);
  EXPECT_EQ(params[4].value.i, 1);
  ASSERT_EQ(sink.results.size(), 1u);
  EXPECT_EQ(sink.results[0].rows[0][0].s, "seven");
  ASSERT_EQ(sink.dones.size(), 3u);
  for (const auto& d : sink.dones) {
    EXPECT_EQ(d.kind, DoneInfo::Kind::DoneInProc);
    EXPECT_TRUE(d.more);
  }
  RecordingSink unknown;
  session_->ExecuteRpc("sp_nothing", params, unknown, status);
  ASSERT_NE(unknown.FirstError(), nullptr);
  EXPECT_EQ(unknown.FirstError()->number, 2812);
}

// EXEC in a batch: the procedure's statements end with DONEINPROC, then its
// return status and a DONEPROC (the last token when EXEC ends the batch); a
// statement after it is back to DONE.
TEST_F(SessionTest, ExecInABatchReportsDoneInProcReturnStatusAndDoneProc) {
  Run("CREATE TABLE t (id int)");
  Run("CREATE PROCEDURE p @n int AS BEGIN INSERT INTO t VALUES (@n); SELECT id FROM t; RETURN 5 END");
  auto sink = Run("EXEC p 1");
  ASSERT_EQ(sink.FirstError(), nullptr) << sink.FirstError()->text;
  std::vector<std::string> want = {"done", "columns", "done", "returnstatus 5", "done"};
  EXPECT_EQ(sink.events, want);
  ASSERT_EQ(sink.dones.size(), 3u);
  EXPECT_EQ(sink.dones[0].kind, DoneInfo::Kind::DoneInProc);
  EXPECT_TRUE(sink.dones[0].count);
  EXPECT_EQ(sink.dones[0].curCmd, 0xC3);
  EXPECT_EQ(sink.dones[1].kind, DoneInfo::Kind::DoneInProc);
  EXPECT_TRUE(sink.dones[1].more);
  EXPECT_EQ(sink.dones[2].kind, DoneInfo::Kind::DoneProc);
  EXPECT_EQ(sink.dones[2].curCmd, 0xE0);
  EXPECT_FALSE(sink.dones[2].more);

  auto after = Run("EXEC p 2; SELECT 1");
  ASSERT_EQ(after.dones.size(), 4u);
  EXPECT_EQ(after.dones[2].kind, DoneInfo::Kind::DoneProc);
  EXPECT_TRUE(after.dones[2].more);
  EXPECT_EQ(after.dones[3].kind, DoneInfo::Kind::Done);

  // sp_executesql in a batch reports like a procedure.
  auto dynamic = Run("EXEC sp_executesql N'SELECT 1'");
  EXPECT_EQ(dynamic.events, (std::vector<std::string>{"columns", "done", "returnstatus 0", "done"}));
  ASSERT_EQ(dynamic.dones.size(), 2u);
  EXPECT_EQ(dynamic.dones[0].kind, DoneInfo::Kind::DoneInProc);
  EXPECT_EQ(dynamic.dones[1].kind, DoneInfo::Kind::DoneProc);

  // Messages from inside carry the procedure's name.
  Run("CREATE PROCEDURE noisy AS PRINT 'hi'");
  auto noisy = Run("EXEC noisy");
  ASSERT_EQ(noisy.messages.size(), 1u);
  EXPECT_EQ(noisy.messages[0].procName, "noisy");
}

// A remote call of a user procedure by any spelling of its name: output
// parameters come back with the formal parameter's type, the default flag
// takes the declared default, and the return status is the RETURN value.
TEST_F(SessionTest, RpcCallsAStoredProcedureByItsNameForms) {
  Run("CREATE PROCEDURE [my proc] @a int, @b int = 10, @out nvarchar(20) OUTPUT AS BEGIN "
      "SET @out = CAST(@a + @b AS nvarchar(20)); RETURN @a END");
  Run("CREATE PROCEDURE [my proc];2 AS RETURN 2");
  auto intParam = [](const char* name, std::int64_t v) {
    RpcParam p;
    p.name = name;
    p.type = MakeType(SqlType::Int);
    p.value.null = false;
    p.value.i = v;
    return p;
  };
  for (const char* name : {"[my proc]", "dbo.[my proc]", "[master].[dbo].[my proc];1"}) {
    SCOPED_TRACE(name);
    std::vector<RpcParam> params = {intParam("@a", 3), intParam("@b", 0), {}};
    params[1].useDefault = true;
    params[2].name = "@out";
    params[2].type = MakeType(SqlType::VarChar, 1);
    params[2].output = true;
    RecordingSink sink;
    std::int32_t status = -1;
    session_->ExecuteRpc(name, params, sink, status);
    ASSERT_EQ(sink.FirstError(), nullptr) << sink.FirstError()->text;
    EXPECT_EQ(status, 3);
    EXPECT_EQ(params[2].type.type, SqlType::NVarChar);
    EXPECT_EQ(params[2].value.s, "13");
  }
  std::vector<RpcParam> none;
  RecordingSink two;
  std::int32_t status = -1;
  session_->ExecuteRpc("[my proc];2", none, two, status);
  EXPECT_EQ(status, 2);
  RecordingSink missing;
  session_->ExecuteRpc("[my proc]", none, missing, status);
  ASSERT_NE(missing.FirstError(), nullptr);
  EXPECT_EQ(missing.FirstError()->number, 201);
  EXPECT_TRUE(missing.dones.back().error);
}

// sp_prepare / sp_execute / sp_unprepare keep statements per session by handle;
// sp_prepexec prepares and runs at once; a declared parameter left out is refused.
TEST_F(SessionTest, PreparedStatementHandles) {
  auto text = [](const std::string& s) {
    RpcParam p;
    p.type = MakeType(SqlType::NVarChar, kMaxLength);
    p.value.null = false;
    p.value.s = s;
    return p;
  };
  auto intParam = [](std::int64_t v, bool output = false) {
    RpcParam p;
    p.type = MakeType(SqlType::Int);
    p.value.null = output;
    p.value.i = v;
    p.output = output;
    return p;
  };
  std::int32_t status = 0;
  std::vector<RpcParam> prep = {intParam(0, true), text("@x int"), text("SELECT @x * 2")};
  RecordingSink s1;
  session_->ExecuteRpc("sp_prepare", prep, s1, status);
  ASSERT_EQ(s1.FirstError(), nullptr) << s1.FirstError()->text;
  ASSERT_FALSE(prep[0].value.null);
  std::int64_t handle = prep[0].value.i;

  EXPECT_TRUE(s1.results.empty());  // no metadata unless asked for

  // options 1 (RETURN_METADATA): the columns, without running the statement.
  std::vector<RpcParam> described = {intParam(0, true), text("@x int"), text("SELECT @x * 2 AS twice, name FROM sys.tables"),
                                     intParam(1)};
  RecordingSink s0;
  session_->ExecuteRpc("sp_prepare", described, s0, status);
  ASSERT_EQ(s0.FirstError(), nullptr) << s0.FirstError()->text;
  ASSERT_EQ(s0.results.size(), 1u);
  ASSERT_EQ(s0.results[0].columns.size(), 2u);
  EXPECT_EQ(s0.results[0].columns[0].name, "twice");
  EXPECT_TRUE(s0.results[0].rows.empty());
  EXPECT_NE(described[0].value.i, handle);

  std::vector<RpcParam> exec = {intParam(handle), intParam(21)};
  RecordingSink s2;
  session_->ExecuteRpc("sp_execute", exec, s2, status);
  ASSERT_EQ(s2.FirstError(), nullptr) << s2.FirstError()->text;
  EXPECT_EQ(s2.results.at(0).rows.at(0).at(0).i, 42);

  std::vector<RpcParam> prepexec = {intParam(0, true), text("@y int"), text("SELECT @y + 1"), intParam(1)};
  RecordingSink s3;
  session_->ExecuteRpc("sp_prepexec", prepexec, s3, status);
  ASSERT_EQ(s3.FirstError(), nullptr) << s3.FirstError()->text;
  EXPECT_EQ(s3.results.at(0).rows.at(0).at(0).i, 2);
  EXPECT_NE(prepexec[0].value.i, handle);

  std::vector<RpcParam> noValue = {intParam(handle)};
  RecordingSink s4;
  session_->ExecuteRpc("sp_execute", noValue, s4, status);
  ASSERT_NE(s4.FirstError(), nullptr);
  EXPECT_EQ(s4.FirstError()->number, 8178);
  EXPECT_TRUE(s4.results.empty());

  std::vector<RpcParam> unprep = {intParam(handle)};
  RecordingSink s5;
  session_->ExecuteRpc("sp_unprepare", unprep, s5, status);
  EXPECT_EQ(s5.FirstError(), nullptr);
  RecordingSink s6;
  session_->ExecuteRpc("sp_execute", exec, s6, status);
  ASSERT_NE(s6.FirstError(), nullptr);
  EXPECT_EQ(s6.FirstError()->number, 8179);

  // Handles belong to their session.
  auto other = OpenTesterSession(*engine_);
  std::vector<RpcParam> foreign = {intParam(prepexec[0].value.i), intParam(1)};
  RecordingSink s7;
  other->ExecuteRpc("sp_execute", foreign, s7, status);
  ASSERT_NE(s7.FirstError(), nullptr);
  EXPECT_EQ(s7.FirstError()->number, 8179);
}

}  // namespace
}  // namespace vornsrv::test
