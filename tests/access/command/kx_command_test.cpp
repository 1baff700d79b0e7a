#include "access/command/kx_command.h"

#include <gtest/gtest.h>

#include "access/command/ms_sql_command_helper.h"
#include "access/command/sql_command.h"
#include "foundation/sql/ms_parser.h"

namespace vorn {
namespace {

// Records what the batch machinery asks of it; fails the N-th execution.
struct Script {
  std::vector<std::string> log;
  int failAt = -1;
  int executions = 0;
  bool active = false;
};

class ScriptedCommand : public TSqlCommand {
 public:
  explicit ScriptedCommand(Script& script) : script_(script) {}
  std::unique_ptr<TKxCommand> NewCommand() const override {
    return std::make_unique<ScriptedCommand>(script_);
  }
  TSQLParserClass GetParserClass() const override { return kMSParserClass; }
  std::unique_ptr<TSQLInfo> CreateSQLInfo() const override {
    return std::make_unique<TMSSQLInfo>(kMSParserClass);
  }
  bool GetPrepared() const override { return prepared_; }
  void Prepare() override {
    prepared_ = true;
    script_.log.push_back("prepare " + std::to_string(batchIters_));
  }
  void Unprepare() override {
    if (prepared_) script_.log.push_back("unprepare");
    prepared_ = false;
  }
  void Execute() override {
    if (script_.executions++ == script_.failAt) throw ERAError("duplicate key");
    script_.log.push_back("exec " + std::to_string(batchIters_) + "@" + std::to_string(batchOffset_));
    rows_ = batchIters_;
  }
  std::int64_t GetRowsAffected() const override {
    return batchOwner_ ? rows_ : TSqlCommand::GetRowsAffected();
  }
  std::string CreateProcCall(const std::string&, bool) override { return ""; }
  using TSqlCommand::GetBatchIterations;
  using TSqlCommand::MaxBatchRows;

 protected:
  std::string CreateBatchSQL(const std::string& sql, TSQLStatementKind kind, int n) override {
    script_.log.push_back("sql " + std::to_string(n));
    return TMSSQLCommandHelper::CreateBatchSQL(sql, kind, n, paramsInfo_);
  }
  bool BatchTransactionActive() override { return script_.active; }
  void BatchStartTransaction() override {
    script_.active = true;
    script_.log.push_back("begin");
  }
  void BatchCommit() override {
    script_.active = false;
    script_.log.push_back("commit");
  }
  void BatchRollback() override {
    script_.active = false;
    script_.log.push_back("rollback");
  }
  void BatchSavepoint(const std::string& name) override { script_.log.push_back("save " + name); }
  void BatchRollbackToSavepoint(const std::string& name) override {
    script_.log.push_back("rollback to " + name);
  }

 private:
  Script& script_;
  bool prepared_ = false;
  std::int64_t rows_ = 0;
};

struct ParseCase {
  std::string text;
  std::string final;
  std::vector<std::string> names;
  TSQLStatementKind kind;
};

class ParseSql : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseSql, MarkersBecomeQuestionMarks) {
  Script s;
  ScriptedCommand cmd(s);
  const auto& c = GetParam();
  cmd.SetSQL(c.text);
  EXPECT_EQ(cmd.GetSQL(), c.final);
  ASSERT_EQ(cmd.Params().Count(), c.names.size());
  for (std::size_t i = 0; i < c.names.size(); ++i) EXPECT_EQ(cmd.Params()[i].GetName(), c.names[i]);
  EXPECT_EQ(cmd.GetParsedSQLType(), c.kind);
  // Every position points at a "?" of the final text.
  for (const auto& pi : cmd.ParamsInfo()) EXPECT_EQ(cmd.GetSQL()[static_cast<std::size_t>(pi.startPosition - 1)], '?');
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ParseSql,
    ::testing::Values(
        ParseCase{"SELECT 1", "SELECT 1", {}, qtSelectLight},
        ParseCase{"SELECT * FROM t WHERE a = :a AND b = :b", "SELECT * FROM t WHERE a = ? AND b = ?",
                  {"a", "b"}, qtSelect},
        ParseCase{"UPDATE t SET x = :@p", "UPDATE t SET x = ?", {"@p"}, qtUpdate},
        ParseCase{"DELETE FROM t WHERE id = :1abc", "DELETE FROM t WHERE id = ?", {"1abc"}, qtDelete},
        ParseCase{"INSERT INTO t VALUES (:[my p])", "INSERT INTO t VALUES (?)", {"my p"}, qtInsert},
        ParseCase{"SELECT ':x', a FROM t -- :y\nWHERE b = :z", "SELECT ':x', a FROM t -- :y\nWHERE b = ?",
                  {"z"}, qtSelect},
        ParseCase{"SELECT a::b FROM t WHERE c = :c", "SELECT a::b FROM t WHERE c = ?", {"c"}, qtSelect},
        ParseCase{"/* lead */ INSERT INTO t VALUES (:a, :a)", "/* lead */ INSERT INTO t VALUES (?, ?)",
                  {"a", "a"}, qtInsert}));

TEST(KxCommand, SameNameBindsOneDescriptorWithParamCheckOff) {
  Script s;
  ScriptedCommand cmd(s);
  cmd.SetProp(prParamCheck, false);
  auto* a = cmd.AddParamDesc();
  a->SetName("a");
  auto* b = cmd.AddParamDesc();
  b->SetName("b");
  cmd.SetSQL("SELECT :a, :a, :x FROM t");
  ASSERT_EQ(cmd.ParamsInfo().size(), 3u);
  EXPECT_EQ(cmd.ParamsInfo()[0].paramRef, a);
  EXPECT_EQ(cmd.ParamsInfo()[1].paramRef, a);
  // No name matches "x": bound by position to the next unused descriptor.
  EXPECT_EQ(cmd.ParamsInfo()[2].paramRef, b);
}

TEST(SqlCommand, OutAfterMarkerMakesInputOutput) {
  Script s;
  ScriptedCommand cmd(s);
  cmd.SetSQL("EXEC proc :a OUT, :b output, :c");
  EXPECT_EQ(cmd.GetSQL(), "EXEC proc ? OUT, ? output, ?");
  EXPECT_EQ(cmd.Params()[0].GetParamType(), TParamType::ptInputOutput);
  EXPECT_EQ(cmd.Params()[1].GetParamType(), TParamType::ptUnknown);
  EXPECT_EQ(cmd.Params()[2].GetParamType(), TParamType::ptUnknown);
}

TEST(KxCommand, StatementKindsOfTextsWithoutMarkers) {
  Script s;
  ScriptedCommand cmd(s);
  for (auto [text, kind] : std::vector<std::pair<std::string, TSQLStatementKind>>{
           {"select a from t", qtSelect},
           {"SELECT a INTO n FROM t", qtSelectInto},
           {"WITH c AS (SELECT 1 x) SELECT x FROM c", qtSelect},
           {"-- note\nUPDATE t SET a = 1", qtUpdate},
           {"EXEC p", qtUnknown}}) {
    SCOPED_TRACE(text);
    cmd.SetSQL(text);
    EXPECT_EQ(cmd.GetParsedSQLType(), kind);
  }
}

TEST(SqlCommand, BatchChunkSizes) {
  struct Case {
    std::string sql;
    int n;
    int chunk;
  };
  const Case cases[] = {
      {"UPDATE t SET a = :a, b = :b WHERE c = :c", 1000, 500},  // max 666: 5*5*5*2*2
      {"UPDATE t SET a = :a, b = :b WHERE c = :c", 600, 600},
      {"UPDATE t SET a = :a, b = :b WHERE c = :c", 1001, 666},  // 7 is below 666/5
      {"UPDATE t SET a = :a", 2000, 2000},
      {"UPDATE t SET a = :a", 2003, 2000},
      // One VALUES list never carries more than 1000 rows.
      {"INSERT INTO t VALUES (:a)", 2000, 1000},
      {"INSERT INTO t VALUES (:a)", 10000, 625},
      {"INSERT INTO t VALUES (:a, :b)", 1000, 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql + " x" + std::to_string(c.n));
    Script s;
    ScriptedCommand cmd(s);
    cmd.SetSQL(c.sql);
    EXPECT_EQ(cmd.GetBatchIterations(c.n), c.chunk);
  }
}

TEST(MSSQLCommandHelper, BatchTexts) {
  Script s;
  ScriptedCommand cmd(s);
  cmd.SetSQL("  INSERT INTO t (a, b) VALUES (:a, f(:b)) ");
  EXPECT_EQ(TMSSQLCommandHelper::CreateBatchSQL(cmd.GetSQL(), qtInsert, 3, cmd.ParamsInfo()),
            "INSERT INTO t (a, b) VALUES (?, f(?)),(?, f(?)),(?, f(?))");
  cmd.SetSQL("UPDATE t SET a = :a;");
  EXPECT_EQ(TMSSQLCommandHelper::CreateBatchSQL(cmd.GetSQL(), qtUpdate, 2, cmd.ParamsInfo()),
            "UPDATE t SET a = ?;UPDATE t SET a = ?;");
  EXPECT_EQ(TMSSQLCommandHelper::CreateBatchSQL("INSERT INTO t DEFAULT VALUES", qtInsert, 2, {}),
            "INSERT INTO t DEFAULT VALUES;INSERT INTO t DEFAULT VALUES;");
}

class ExecuteBatch : public ::testing::Test {
 protected:
  void SetUp() override {
    cmd.SetSQL("UPDATE t SET a = :a WHERE b = :b AND c = :c");  // 666 rows per chunk at most
    for (std::size_t i = 0; i < cmd.Params().Count(); ++i) cmd.Params()[i].SetArraySize(1000);
  }
  Script s;
  ScriptedCommand cmd{s};
};

TEST_F(ExecuteBatch, SplitBatchRunsInItsOwnTransaction) {
  bool success = false;
  cmd.AfterExecuteProc = [&](bool ok) { success = ok; };
  cmd.ExecuteBatch(1000);
  EXPECT_EQ(s.log, (std::vector<std::string>{"begin", "sql 500", "prepare 500", "exec 500@0", "exec 500@500",
                                             "unprepare", "commit"}));
  EXPECT_EQ(cmd.GetRowsAffected(), 1000);
  EXPECT_EQ(cmd.ParamsProcessed(), 1000);
  EXPECT_TRUE(success);
}

TEST_F(ExecuteBatch, FailedChunkRollsBackTheTransactionItStarted) {
  s.failAt = 1;
  bool success = true;
  cmd.AfterExecuteProc = [&](bool ok) { success = ok; };
  EXPECT_THROW(cmd.ExecuteBatch(1000), ERAError);
  EXPECT_EQ(s.log.back(), "rollback");
  EXPECT_FALSE(s.active);
  EXPECT_FALSE(success);
}

TEST_F(ExecuteBatch, InsideCallersTransactionOnlyItsSavepointIsRolledBack) {
  s.active = true;
  s.failAt = 1;
  EXPECT_THROW(cmd.ExecuteBatch(1000), ERAError);
  ASSERT_GE(s.log.size(), 2u);
  EXPECT_EQ(s.log.front().rfind("save SAVEPOINT_BU_", 0), 0u);
  EXPECT_EQ(s.log.front().size(), std::string("save SAVEPOINT_BU_").size() + 8);
  EXPECT_EQ(s.log.back(), "rollback to " + s.log.front().substr(5));
  EXPECT_TRUE(s.active);  // the caller's transaction stays
}

TEST_F(ExecuteBatch, UnsplitBatchNeedsNoTransaction) {
  cmd.ExecuteBatch(600);
  EXPECT_EQ(s.log, (std::vector<std::string>{"sql 600", "prepare 600", "exec 600@0", "unprepare"}));
}

TEST_F(ExecuteBatch, RejectsWrongKindsAndShortArrays) {
  try {
    cmd.ExecuteBatch(1001);
    FAIL();
  } catch (const ERAError& e) {
    EXPECT_STREQ(e.what(), "Invalid batch parameters count");
  }
  cmd.SetSQL("SELECT * FROM t WHERE a = :a");
  cmd.Params()[0].SetArraySize(10);
  try {
    cmd.ExecuteBatch(10);
    FAIL();
  } catch (const ERAError& e) {
    EXPECT_STREQ(e.what(), "The SQL statement is not allowable for a bulk operation");
  }
}

}  // namespace
}  // namespace vorn
