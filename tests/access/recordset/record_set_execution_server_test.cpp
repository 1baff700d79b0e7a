// Running a record set's statement: executing without fetching, batches,
// prepared statements, and a response with several results read one after
// the other (with what closing does with the results still to come).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "access/prop_ids.h"
#include "access/recordset/tds_record_set.h"
#include "platform/database_error.h"
#include "support/loopback_connection.h"

namespace vorn {
namespace {

class RecordSetExecution : public ::testing::Test {
 protected:
  void SetUp() override {
    conn_ = testing::ConnectLoopback(server_);
    Exec("CREATE TABLE t (n int PRIMARY KEY, s varchar(10))");
    Exec("INSERT INTO t VALUES (1,'a'),(2,'b'),(3,'c'),(4,'d'),(5,'e')");
  }
  void Exec(const std::string& sql) { testing::ExecSql(*conn_, sql); }
  std::unique_ptr<TTDS7RecordSet> Open(const std::string& sql, int fetchRows, bool fetchAll) {
    auto rs = std::make_unique<TTDS7RecordSet>();
    rs->Command().SetConnection(conn_.get());
    rs->SetSQL(sql);
    rs->SetFetchRows(fetchRows);
    rs->FetchAllRows = fetchAll;
    rs->OpenRecordSet();
    return rs;
  }
  // What the data set does to move on: close keeping the pending results,
  // then ask for the next one.
  static bool MoveToNext(TTDS7RecordSet& rs) {
    rs.SetProp(prKeepPendingResults, true);
    rs.CloseRecordSet();
    rs.SetProp(prKeepPendingResults, false);
    return rs.NextResult();
  }
  static std::vector<std::string> Column(TTDS7RecordSet& rs, const char* name) {
    std::vector<std::string> out;
    const TFieldDesc& f = rs.FieldByName(name);
    for (TRowItemHeader* i = rs.FirstItem(); i; i = i->Next)
      out.push_back(VarToStr(rs.GetFieldAsVariant(f, i->Record())));
    return out;
  }

  testing::TdsLoopbackServer server_;
  std::unique_ptr<TMSSQLConnection> conn_;
};

TEST_F(RecordSetExecution, EachResultOpensInTurnAfterACloseThatKeepsThem) {
  // Fetched to the end, half read, or not read at all: the next result opens
  // with its own fields.
  for (bool fetchAll : {true, false}) {
    SCOPED_TRACE(fetchAll ? "fetched to the end" : "one block of two read");
    auto rs = Open("SELECT n FROM t ORDER BY n; SELECT s, n * 10 AS m FROM t WHERE n > 3 ORDER BY n;"
                   " UPDATE t SET s = s; SELECT COUNT(*) AS c FROM t",
                   2, fetchAll);
    EXPECT_EQ(Column(*rs, "n"), fetchAll ? (std::vector<std::string>{"1", "2", "3", "4", "5"})
                                         : (std::vector<std::string>{"1", "2"}));
    ASSERT_TRUE(MoveToNext(*rs));
    rs->OpenRecordSet();
    ASSERT_NE(rs->FindField("s"), nullptr);
    rs->FetchAll();
    EXPECT_EQ(Column(*rs, "m"), (std::vector<std::string>{"40", "50"}));
    // The UPDATE between has no result: the count comes next.
    ASSERT_TRUE(MoveToNext(*rs));
    rs->OpenRecordSet();
    EXPECT_EQ(Column(*rs, "c"), std::vector<std::string>{"5"});
    EXPECT_FALSE(MoveToNext(*rs));
    Exec("SELECT 1");  // the session is free again
  }
}

TEST_F(RecordSetExecution, AnOrdinaryCloseOrAReopenDropsTheResultsStillToCome) {
  auto rs = Open("SELECT n FROM t; SELECT s FROM t", 2, false);
  rs->CloseRecordSet();
  EXPECT_FALSE(rs->NextResult());
  Exec("SELECT 1");
  // Read to the end of the first result, the second waits; a reopen runs
  // the statement again instead.
  rs = Open("SELECT n FROM t WHERE n < 3; SELECT s FROM t", 10, true);
  EXPECT_EQ(Column(*rs, "n"), (std::vector<std::string>{"1", "2"}));
  rs->ReopenRecordSet();
  EXPECT_EQ(Column(*rs, "n"), (std::vector<std::string>{"1", "2"}));
  // So does running the command again while the second result waits.
  rs->Command().Execute();
  EXPECT_TRUE(rs->TdsCommand().HasResultSet());
  rs->CloseRecordSet();
  Exec("SELECT 1");
}

TEST_F(RecordSetExecution, RunningAgainAfterACloseThatKeptTheResultsDropsThem) {
  // Half read or read to the end: the results kept by the close are not
  // moved to, and running the statement again replaces them.
  for (bool fetchAll : {true, false}) {
    SCOPED_TRACE(fetchAll ? "fetched to the end" : "one block of two read");
    auto rs = Open("SELECT n FROM t ORDER BY n; SELECT s FROM t", 2, fetchAll);
    rs->SetProp(prKeepPendingResults, true);
    rs->CloseRecordSet();
    rs->SetProp(prKeepPendingResults, false);
    rs->Command().Execute();
    EXPECT_TRUE(rs->TdsCommand().HasResultSet());
    rs->CloseRecordSet();
    Exec("SELECT 1");
  }
}

TEST_F(RecordSetExecution, OutputValuesAreReadyOnceTheLastResultEnds) {
  Exec("CREATE PROCEDURE p @total int OUTPUT AS SELECT n FROM t; SELECT @total = SUM(n) FROM t; RETURN 7");
  // By name (all arguments markers), and as statement text because of OUT,
  // where the return status marker is one of the statement's outputs.
  for (const char* sql : {"EXEC :r = p :total", "EXEC :r = p :total OUT"}) {
    SCOPED_TRACE(sql);
    auto rs = std::make_unique<TTDS7RecordSet>();
    rs->Command().SetConnection(conn_.get());
    rs->SetSQL(sql);
    TParamDescs& params = rs->Command().Params();
    params[0].SetParamType(TParamType::ptResult);
    params[0].SetDataType(dtInt32);
    params[1].SetDataType(dtInt32);
    params[1].SetParamType(TParamType::ptInputOutput);
    rs->FetchAllRows = true;
    rs->OpenRecordSet();
    EXPECT_EQ(rs->RecordCount(), 5);
    // Nothing follows the rows but the procedure's end: the values are in
    // without closing.
    EXPECT_EQ(params[1].GetValue(0).AsInteger(), 15);
    EXPECT_EQ(params[0].GetValue(0).AsInteger(), 7);
    EXPECT_FALSE(rs->NextResult());
  }
}

TEST_F(RecordSetExecution, OpeningAStatementWithoutRowsIsRefusedAfterItRan) {
  try {
    Open("UPDATE t SET s = 'z' WHERE n = 1", 10, false);
    ADD_FAILURE() << "opened without rows";
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "SQL statement doesn't return rows");
  }
  auto rs = Open("SELECT s FROM t WHERE n = 1", 10, false);
  EXPECT_EQ(Column(*rs, "s"), std::vector<std::string>{"z"});
}

TEST_F(RecordSetExecution, ExecCommandRunsOnceAndTheNextOpenReadsItsResult) {
  Exec("CREATE TABLE runs (k int)");
  TTDS7RecordSet rs;
  rs.Command().SetConnection(conn_.get());
  rs.SetSQL("INSERT INTO runs VALUES (1); SELECT n FROM t WHERE n < 3 ORDER BY n");
  rs.ExecCommand();
  rs.OpenRecordSet();
  EXPECT_EQ(Column(rs, "n"), (std::vector<std::string>{"1", "2"}));
  rs.CloseRecordSet();
  auto count = Open("SELECT COUNT(*) AS c FROM runs", 10, true);
  EXPECT_EQ(Column(*count, "c"), std::vector<std::string>{"1"});
}

TEST_F(RecordSetExecution, ExecCommandAgainRunsAgainWithTheNewValues) {
  // The first run's result was never opened: the second run replaces it.
  Exec("CREATE TABLE runs (k int)");
  TTDS7RecordSet rs;
  rs.Command().SetConnection(conn_.get());
  rs.SetSQL("INSERT INTO runs VALUES (:k); SELECT n FROM t WHERE n = :k");
  rs.Command().Params()[0].SetDataType(dtInt32);
  rs.Command().Params()[1].SetDataType(dtInt32);
  rs.Command().Params()[0].SetValue(Variant(1));
  rs.Command().Params()[1].SetValue(Variant(1));
  rs.ExecCommand();
  rs.Command().Params()[0].SetValue(Variant(2));
  rs.Command().Params()[1].SetValue(Variant(2));
  rs.ExecCommand();
  rs.FetchAllRows = true;
  rs.OpenRecordSet();
  EXPECT_EQ(Column(rs, "n"), std::vector<std::string>{"2"});
  rs.CloseRecordSet();
  auto count = Open("SELECT COUNT(*) AS c FROM runs", 10, true);
  EXPECT_EQ(Column(*count, "c"), std::vector<std::string>{"2"});
}

TEST_F(RecordSetExecution, ArrayParametersRunAsABatch) {
  TTDS7RecordSet rs;
  rs.Command().SetConnection(conn_.get());
  rs.SetSQL("INSERT INTO t (n, s) VALUES (:n, :s)");
  TParamDescs& params = rs.Command().Params();
  params[0].SetDataType(dtInt32);
  params[1].SetDataType(dtString);
  params[0].SetArraySize(20);
  params[1].SetArraySize(20);
  for (int i = 0; i < 20; ++i) {
    params[0].SetValue(Variant(100 + i), i);
    params[1].SetValue(Variant(std::string("r") + std::to_string(i)), i);
  }
  rs.ExecCommand(15, 5);  // rows 5..19
  auto count = Open("SELECT COUNT(*) AS c, MIN(n) AS lo FROM t WHERE n >= 100", 10, true);
  EXPECT_EQ(Column(*count, "c"), std::vector<std::string>{"15"});
  EXPECT_EQ(Column(*count, "lo"), std::vector<std::string>{"105"});
  // A SELECT cannot run as a batch.
  TTDS7RecordSet select;
  select.Command().SetConnection(conn_.get());
  select.SetSQL("SELECT n FROM t WHERE n = :n");
  select.Command().Params()[0].SetArraySize(2);
  EXPECT_THROW(select.ExecCommand(2, 0), ERAError);
}

TEST_F(RecordSetExecution, PrepareDescribesTheFieldsOfAStatementThatGivesRows) {
  TTDS7RecordSet rs;
  rs.Command().SetConnection(conn_.get());
  rs.SetSQL("SELECT n, s FROM t WHERE n > :n ORDER BY n");
  rs.Command().Params()[0].SetDataType(dtInt32);
  rs.Command().Params()[0].SetValue(Variant(3));
  rs.Prepare();
  ASSERT_TRUE(rs.Prepared());
  // The loopback server describes a prepared SELECT up front on this profile.
  ASSERT_NE(rs.FindField("s"), nullptr);
  rs.OpenRecordSet();
  EXPECT_EQ(Column(rs, "n"), (std::vector<std::string>{"4", "5"}));
  rs.CloseRecordSet();
  rs.Unprepare();
  EXPECT_FALSE(rs.Prepared());
  // A statement that gives no rows is left unprepared.
  TTDS7RecordSet update;
  update.Command().SetConnection(conn_.get());
  update.SetSQL("UPDATE t SET s = s");
  update.Prepare();
  EXPECT_FALSE(update.Prepared());
}

}  // namespace
}  // namespace vorn
