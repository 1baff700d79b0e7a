// TMSQuery against the loopback server started in-process, on both TDS versions.
#include <gtest/gtest.h>

#include "components/ms_connection.h"
#include "components/query/ms_query.h"
#include "platform/data/data_source.h"
#include "platform/data/field.h"
#include "support/loopback_server.h"

namespace vorn {
namespace {

// Gives each test its own server, a connected session and a filled table t, so changes made by one
// test don't reach the next. The test parameter is the TDS version handed to the server.
class MSQueryServer : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    server_ = std::make_unique<testing::TdsLoopbackServer>(GetParam());
    conn_ = Connect();
    conn_->ExecSQL("CREATE TABLE t (id int PRIMARY KEY, name varchar(20), grp int)");
    std::string insert = "INSERT INTO t VALUES ";
    // Ids run from 1 to 100 and grp is id modulo 3, except that multiples of ten get NULL. That
    // leaves 30 rows for each of the groups 0, 1 and 2, and 10 rows with NULL; the counts expected
    // in the tests below rest on this.
    for (int i = 1; i <= 100; ++i)
      insert += (i > 1 ? "," : "") + ("(" + std::to_string(i) + ", 'n" + std::to_string(i) + "', ") +
                (i % 10 == 0 ? "NULL" : std::to_string(i % 3)) + ")";
    conn_->ExecSQL(insert);
  }
  // Opens a further session on the same server at each call, which lets a test change data behind
  // the back of conn_.
  TComponentPtr<TMSConnection> Connect() {
    auto c = MakeComponent<TMSConnection>();
    c->SetServer("127.0.0.1");
    c->SetPort(server_->Port());
    c->SetUsername(testing::TdsLoopbackServer::kUser);
    c->SetPassword(testing::TdsLoopbackServer::kPassword);
    c->Options().SetTrustServerCertificate(true);
    c->Connect();
    return c;
  }
  // The query comes back closed, so parameters, macros and options can still be set before Open.
  std::unique_ptr<TMSQuery> Query(const std::string& sql) {
    auto q = std::make_unique<TMSQuery>();
    q->SetConnection(conn_.get());
    q->SetSQL(sql);
    return q;
  }
  // Declared before conn_ because members are destroyed in reverse order: the connection goes
  // first, while its server still exists.
  std::unique_ptr<testing::TdsLoopbackServer> server_;
  TComponentPtr<TMSConnection> conn_;
};

TEST_P(MSQueryServer, FetchAllAndFetchBlocks) {
  auto q = Query("SELECT id, name FROM t WHERE id <= :n ORDER BY id");
  q->ParamByName("n").SetValue(Variant(100));
  // Taken before the open, so the checks below measure only what this query adds to the usage
  // count.
  const int baseUsage = conn_->UsageCount();
  q->Open();
  EXPECT_EQ(q->RecordCount(), 100);
  EXPECT_TRUE(q->IsFetched());
  EXPECT_EQ(conn_->UsageCount(), baseUsage);  // everything read: the use ended
  q->Close();

  q->SetFetchAll(false);
  q->SetFetchRows(10);
  int fetches = 0;
  // Open makes the first fetch itself, so requests one to three bring 3 x 10 = 30 rows and the
  // fourth sets cancel.
  q->BeforeFetch = [&](TDataSet&, bool& cancel) { cancel = ++fetches > 3; };
  q->Open();
  EXPECT_FALSE(q->IsFetched());
  EXPECT_EQ(q->RecordCount(), 10);
  int walked = 0;
  for (q->First(); !q->Eof(); q->Next()) ++walked;
  // The fourth request was cancelled: the rows fetched so far stay.
  EXPECT_EQ(walked, 30);
  EXPECT_EQ(q->FieldByName("id").AsInteger(), 30);
  EXPECT_EQ(conn_->UsageCount(), baseUsage + 1);  // rows wait on the server
  q->Close();
  EXPECT_EQ(conn_->UsageCount(), baseUsage);

  // The server counts the rows not fetched yet.
  q->BeforeFetch = nullptr;
  // With blocks of 10 and no FetchAll, a count of 100 right after Open can't come from the rows
  // read so far.
  q->Options().QueryRecCount = true;
  q->Open();
  EXPECT_EQ(q->RecordCount(), 100);
  // FetchAll on an open data set reads the rest.
  q->SetFetchAll(true);
  EXPECT_TRUE(q->IsFetched());
  EXPECT_EQ(q->RecordCount(), 100);
}

TEST_P(MSQueryServer, FailingFilterKeepsTheOldOne) {
  auto q = Query("SELECT id FROM t");
  q->SetFilterSQL("id = 5 OR id = 6");
  q->Open();
  EXPECT_EQ(q->RecordCount(), 2);
  // The data set is open, so the new condition is tried at once and the setter itself throws. The
  // old text has to be back afterwards, or the next Open would fail as well.
  EXPECT_THROW(q->SetFilterSQL("no_such_column = 1"), EDatabaseError);
  EXPECT_EQ(q->FilterSQL(), "id = 5 OR id = 6");
  q->Open();
  EXPECT_EQ(q->RecordCount(), 2);
}

TEST_P(MSQueryServer, ExecuteAndOutputParameters) {
  auto q = Query("UPDATE t SET name = :v WHERE grp = :g");
  q->ParamByName("v").SetValue(Variant("x"));
  q->ParamByName("g").SetValue(Variant(1));
  q->Execute();
  EXPECT_EQ(q->RowsAffected(), 30);
  EXPECT_FALSE(q->Active());
  auto out = Query("SET :r = (SELECT COUNT(*) FROM t WHERE name = :v)");
  // r receives its value from the server, so the direction has to allow output; with no value
  // assigned to derive a type from, the type is set by hand.
  out->ParamByName("r").ParamType = ptInputOutput;
  out->ParamByName("r").SetDataType(ftInteger);
  out->ParamByName("v").SetValue(Variant("x"));
  out->Execute();
  // Counts the rows the first statement renamed to x, so it depends on that update having run.
  EXPECT_EQ(out->ParamByName("r").Value().AsInteger(), 30);
  // A statement with rows opens the data set.
  auto sel = Query("SELECT id FROM t WHERE id < 4");
  sel->Execute();
  EXPECT_TRUE(sel->Active());
  EXPECT_EQ(sel->RecordCount(), 3);
}

TEST_P(MSQueryServer, MacrosAndParametersReferencedTwice) {
  // Both :k markers share one parameter: with 7 assigned once, the rows 7 and 8 match.
  auto q = Query("SELECT id FROM &TAB WHERE id = :k OR id = :k + 1");
  q->MacroByName("TAB").SetValue("t");
  q->ParamByName("k").SetValue(Variant(7));
  q->Open();
  EXPECT_EQ(q->RecordCount(), 2);
}

// A delay timer the test fires by hand.
class ManualTimer : public TDelayTimer {
 public:
  explicit ManualTimer(std::function<void()>* slot) : slot_(slot) {}
  // A second Start overwrites the waiting callback, so quick repeated starts leave a single one to
  // fire. The interval is ignored.
  void Start(std::uint32_t, std::function<void()> onFire) override { *slot_ = std::move(onFire); }
  void Stop() override { *slot_ = nullptr; }
  // An empty slot means stopped; there is no separate flag that could disagree with it.
  bool Running() const override { return static_cast<bool>(*slot_); }

 private:
  std::function<void()>* slot_;
};

TEST_P(MSQueryServer, DetailRequeriesOnceAfterQuickMasterMoves) {
  conn_->ExecSQL("CREATE TABLE g (grp int)");
  conn_->ExecSQL("INSERT INTO g VALUES (0), (1), (2), (NULL)");
  auto master = Query("SELECT grp FROM g");
  master->Open();
  TDataSource source;
  source.SetDataSet(master.get());
  auto detail = Query("SELECT id, grp FROM t");
  std::function<void()> pending;
  detail->DelayTimerFactory = [&] { return std::make_unique<ManualTimer>(&pending); };
  detail->DetailDelay = 50;
  detail->SetMasterSource(&source);
  detail->SetMasterFields("grp");
  detail->SetDetailFields("grp");
  int opens = 0;
  detail->BeforeOpen = [&](TDataSet&) { ++opens; };
  detail->Open();
  EXPECT_EQ(detail->RecordCount(), 30);  // grp 0: ids 3, 6, ... 99 without the tens
  // Forgets the first open, so that only requeries caused by the master's moves are counted.
  opens = 0;
  // Two moves take the master from group 0 over 1 to 2. With the delay set they may only arm the
  // timer, and the detail still holds its old rows.
  master->Next();
  master->Next();
  ASSERT_TRUE(pending);
  EXPECT_EQ(opens, 0);
  // A copy is called because the callback may stop or restart the timer, which would replace the
  // function in the slot while it runs.
  auto fire = pending;
  fire();
  EXPECT_EQ(opens, 1);
  EXPECT_EQ(detail->RecordCount(), 30);  // grp 2
  detail->First();
  // Groups 0 and 2 both have 30 rows, so the count alone would not show that the detail moved on.
  EXPECT_EQ(detail->FieldByName("grp").AsInteger(), 2);
  // The nullable form: a Null master value selects the detail rows with Null.
  detail->Close();
  detail->Options().MasterFieldsNullable = true;
  // Without a delay the requery happens during the master's move, so no timer has to be fired
  // here.
  detail->DetailDelay = 0;
  detail->Open();
  master->Last();
  ASSERT_TRUE(master->FieldByName("grp").IsNull());
  // The ten rows are the ids divisible by ten; a plain equality with NULL would select none.
  EXPECT_EQ(detail->RecordCount(), 10);
}

TEST_P(MSQueryServer, AutoRefreshSeesAnotherSessionsChange) {
  auto q = Query("SELECT id FROM t WHERE grp = 1");
  q->Open();
  EXPECT_EQ(q->RecordCount(), 30);
  auto other = Connect();
  // Id 1 belongs to group 1, which takes the count from 30 to 29.
  other->ExecSQL("DELETE FROM t WHERE id = 1");
  // Calls the refresh step directly, so the test doesn't wait for an interval to pass.
  q->AutoRefreshTick();
  EXPECT_EQ(q->RecordCount(), 29);
}

TEST_P(MSQueryServer, DisconnectedModeKeepsTheRows) {
  conn_->Disconnect();
  conn_->RAOptions().DisconnectedMode = true;
  auto q = Query("SELECT id FROM t");
  // Reading in blocks leaves rows on the server after Open, which is what keeps the implicit
  // connection up until the walk reaches the end.
  q->SetFetchAll(false);
  q->Open();  // an implicit connect
  EXPECT_TRUE(conn_->GetConnected());
  while (!q->Eof()) q->Next();
  EXPECT_EQ(q->RecordCount(), 100);
  EXPECT_FALSE(conn_->GetConnected());  // the last row read ended the use
  EXPECT_TRUE(q->Active());
}

TEST_P(MSQueryServer, AggregatesLeaveNullsOut) {
  auto q = Query("SELECT id, grp FROM t WHERE id <= 12");  // grp of id 10 is Null
  q->Open();
  TAggregates& aggs = q->Aggregates();
  struct Case {
    const char* name;
    const char* expression;
    double value;
  };
  // grp over ids 1..12 without 10: 1 2 0 1 2 0 1 2 0 2 0 (sum 11, 11 values).
  const std::vector<Case> cases = {{"s", "SUM(grp)", 11},     {"a", "avg( grp )", 1},
                                   {"c", "COUNT(grp)", 11},   {"n", "COUNT(*)", 12},
                                   {"lo", "MIN(grp)", 0},     {"hi", "MAX(grp * 10)", 20}};
  // COUNT(grp) gives 11 and COUNT(*) 12, because only the former skips the Null of id 10. The
  // average is 11 / 11 = 1; dividing by the 12 rows would give less.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expression);
    TAggregate& a = aggs.Add(c.name);
    a.SetExpression(c.expression);
    a.SetActive(true);
    ASSERT_FALSE(a.Value().IsNull());
    EXPECT_DOUBLE_EQ(a.Value().AsDouble(), c.value);
  }
  // Added as "s" and found as "S": names are compared without regard to case, which is also why
  // adding "S" below is a duplicate.
  EXPECT_EQ(aggs.Find("S")->Expression(), "SUM(grp)");
  // In turn: no parentheses, no closing one, an unknown function and an empty argument. The setter
  // refuses them at once, not when the value is computed.
  for (const char* bad : {"SUMgrp", "SUM(grp", "TOTAL(grp)", "AVG()"}) {
    SCOPED_TRACE(bad);
    try {
      aggs.Find("s")->SetExpression(bad);
      FAIL();
    } catch (const EDatabaseError& e) {
      EXPECT_STREQ(e.what(), "Illegal aggregate expression");
    }
  }
  try {
    aggs.Add("S");
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "The Aggregate with the name \"S\" already exists");
  }
  // A refresh keeps the position the walk started from.
  q->First();
  q->Next();
  // Computing walks the rows, so the cursor has to be put back on id 2 afterwards.
  aggs.Recalculate();
  EXPECT_EQ(q->FieldByName("id").AsInteger(), 2);
}

TEST_P(MSQueryServer, NonBlockingOpenClosedMidwayLeavesTheSessionUsable) {
  conn_->ExecSQL("CREATE TABLE d (v int)");
  conn_->ExecSQL("INSERT INTO d VALUES (0),(1),(2),(3),(4),(5),(6),(7),(8),(9)");
  conn_->ExecSQL("CREATE TABLE big (id int, name varchar(30))");
  // Five copies of the ten digits give 10 to the fifth, or 100000 rows, with ids from 0 to 99999.
  conn_->ExecSQL("INSERT INTO big SELECT a.v + 10 * b.v + 100 * c.v + 1000 * e.v + 10000 * f.v, 'row' "
                 "FROM d a CROSS JOIN d b CROSS JOIN d c CROSS JOIN d e CROSS JOIN d f");
  auto q = Query("SELECT id, name FROM big");
  q->Options().NonBlocking = true;
  q->Open();
  q->Next();
  // After a single move most of the result is normally still unread. Close has to deal with the
  // remainder, or the next statement on this session would run into it.
  q->Close();
  // The session answers the next statement.
  auto after = Query("SELECT COUNT(*) AS n FROM big");
  after->Open();
  EXPECT_EQ(after->FieldByName("n").AsInteger(), 100000);
  q->Open();
  q->Close();
}

TEST_P(MSQueryServer, NewRecordsTakeTheServersColumnDefaults) {
  conn_->ExecSQL("CREATE TABLE dv (id int, qty int DEFAULT 5, price float DEFAULT -1.5, note varchar(10) "
                 "DEFAULT 'it''s', made datetime DEFAULT GETDATE(), calc int DEFAULT (2 + 3) * 4, "
                 "guid uniqueidentifier DEFAULT NEWSEQUENTIALID())");
  auto q = Query("SELECT * FROM dv");
  // Set before Open, since the default expressions are already on the fields once the data set is
  // open.
  q->Options().DefaultValues = true;
  q->Open();
  EXPECT_FALSE(q->FieldByName("qty").DefaultExpression.empty());
  // The new record is filled from the defaults here, before anything is posted; Cancel at the end
  // drops it again.
  q->Append();
  EXPECT_EQ(q->FieldByName("qty").AsInteger(), 5);
  EXPECT_DOUBLE_EQ(q->FieldByName("price").AsFloat(), -1.5);
  EXPECT_EQ(q->FieldByName("note").AsString(), "it's");
  EXPECT_EQ(q->FieldByName("calc").AsInteger(), 20);  // evaluated by the server
  EXPECT_FALSE(q->FieldByName("made").IsNull());
  EXPECT_TRUE(q->FieldByName("guid").IsNull());      // left to the server
  EXPECT_TRUE(q->FieldByName("id").IsNull());
  q->Cancel();
}

TEST_P(MSQueryServer, MonitorSeesPrepareAndExecuteWithParameters) {
  struct Sink : ISQLMonitorSink {
    std::vector<std::string> lines;
    void Report(const TMonitorReport& r, std::uint32_t&) override {
      std::string line = std::to_string(static_cast<int>(r.Event)) + (r.Before ? " before " : " after ") +
                         std::string(r.SQL);
      if (r.Params)
        for (const auto& p : *r.Params) line += " " + p.Name + "=" + VarToStr(p.Value);
      // Only reports about data sets are kept, so those from other kinds of objects can't disturb
      // the exact comparison at the end.
      if (r.ObjectType == TMonitorObjectType::otDataSet) lines.push_back(line);
    }
  } sink;
  ASSERT_TRUE(sqlmonitor::Install(sink));
  auto q = Query("SELECT id FROM t WHERE id = :id");
  q->ParamByName("id").SetValue(Variant(3));
  // Preparing explicitly gives prepare and execute their own pairs of reports.
  q->Prepare();
  q->Open();
  q->Close();
  q->Unprepare();
  // Comes after Unprepare so that its reports are still recorded, and before sink goes out of
  // scope.
  sqlmonitor::Remove(sink);
  const std::string text = "SELECT id FROM t WHERE id = :id";
  const auto ev = [](TMonitorEvent e) { return std::to_string(static_cast<int>(e)); };
  std::vector<std::string> expected;
  // Three events, each reported before and after, make six lines; Close adds none.
  for (TMonitorEvent e : {TMonitorEvent::mePrepare, TMonitorEvent::meExecute, TMonitorEvent::meUnprepare})
    for (const char* when : {" before ", " after "}) expected.push_back(ev(e) + when + text + " id=3");
  EXPECT_EQ(sink.lines, expected);
}

// Runs the whole set of tests once per protocol version.
INSTANTIATE_TEST_SUITE_P(Profiles, MSQueryServer, ::testing::Values("7.1", "7.4"), testing::ProfileName);

}  // namespace
}  // namespace vorn
