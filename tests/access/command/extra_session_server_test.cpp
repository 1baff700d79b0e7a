// Which session a command runs on while another command's result is still
// unread on the connection, against the loopback server started in-process:
// an extra session with prMultipleConnections on (refused inside a
// transaction), the other response read away or the "Object was open" error
// with it off, and the extra session given back (or dropped after a failure)
// once the command's result is finished.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "access/command/tds_command.h"
#include "access/ms_direct_connector.h"
#include "access/ms_sql_connection.h"
#include "access/recordset/tds_record_set.h"
#include "support/loopback_connection.h"
#include "support/loopback_server.h"

namespace vorn {
namespace {

class ExtraSessionServer : public ::testing::Test {
 protected:
  void SetUp() override {
    conn_ = testing::ConnectLoopback(server_);
    Exec("CREATE TABLE n (v int PRIMARY KEY)");
    std::string values;
    for (int i = 1; i <= 100; ++i) values += (i > 1 ? ",(" : "(") + std::to_string(i) + ")";
    Exec("INSERT INTO n VALUES " + values);
  }
  void Exec(const std::string& sql) { testing::ExecSql(*conn_, sql); }
  // A record set that has read its first block of 10 rows and left the rest unread.
  std::unique_ptr<TTDS7RecordSet> OpenPartly(const std::string& sql) {
    auto rs = std::make_unique<TTDS7RecordSet>();
    rs->Command().SetConnection(conn_.get());
    rs->SetSQL(sql);
    rs->SetFetchRows(10);
    rs->OpenRecordSet();
    return rs;
  }
  static TTDS7Command& Cmd(TTDS7RecordSet& rs) { return static_cast<TTDS7Command&>(rs.Command()); }
  static int Int(TTDS7RecordSet& rs, TRowItemHeader* item, const char* field) {
    return rs.GetFieldAsVariant(rs.FieldByName(field), item->Record()).AsInteger();
  }
  TTDS7Connector& Main() {
    return static_cast<TMSDirectConnector*>(conn_->GetConnector())->TDSConnector();
  }
  // Every row of `first` after its first block still arrives, in order.
  static void ExpectRestOfNumbers(TTDS7RecordSet& first) {
    first.FetchAll();
    ASSERT_EQ(first.RecordCount(), 100);
    int expected = 1;
    for (TRowItemHeader* item = first.FirstItem(); item; item = item->Next)
      ASSERT_EQ(Int(first, item, "v"), expected++);
  }

  testing::TdsLoopbackServer server_;
  std::unique_ptr<TMSSQLConnection> conn_;
};

TEST_F(ExtraSessionServer, SecondRecordSetRunsOnAnExtraSessionThatIsKeptAsTheSpare) {
  auto first = OpenPartly("SELECT v, @@SPID AS spid FROM n ORDER BY v");
  EXPECT_FALSE(Cmd(*first).OnExtraSession());
  const int mainSpid = Int(*first, first->FirstItem(), "spid");

  // Still in its first block after opening: the session stays with it.
  auto second = OpenPartly("SELECT v, @@SPID AS spid FROM n WHERE v > 50 ORDER BY v");
  EXPECT_TRUE(Cmd(*second).OnExtraSession());
  const int extraSpid = Int(*second, second->FirstItem(), "spid");
  EXPECT_NE(extraSpid, mainSpid);
  second->FetchAll();
  EXPECT_EQ(second->RecordCount(), 50);
  // Its result finished: the session went back and is kept while the main one is busy.
  EXPECT_FALSE(Cmd(*second).OnExtraSession());
  EXPECT_TRUE(Main().HasSpareSession());

  // A plain command reuses the spare, and leaves it there again.
  TTDS7Command update;
  update.SetConnection(conn_.get());
  update.SetSQL("UPDATE n SET v = v WHERE v = 1");
  update.Execute();
  EXPECT_EQ(update.GetRowsAffected(), 1);
  EXPECT_FALSE(update.OnExtraSession());
  EXPECT_TRUE(Main().HasSpareSession());

  // The first record set reads on undisturbed; once its result ends the spare goes.
  ExpectRestOfNumbers(*first);
  EXPECT_FALSE(Main().HasSpareSession());
  // The main session serves the next command itself.
  auto third = OpenPartly("SELECT @@SPID AS spid");
  EXPECT_FALSE(Cmd(*third).OnExtraSession());
  EXPECT_EQ(Int(*third, third->FirstItem(), "spid"), mainSpid);
}

TEST_F(ExtraSessionServer, AFailedExecutionOnAnExtraSessionIsNotKept) {
  auto first = OpenPartly("SELECT v FROM n ORDER BY v");
  TTDS7Command failing;
  failing.SetConnection(conn_.get());
  failing.SetSQL("INSERT INTO n VALUES (1)");  // a duplicate key
  EXPECT_THROW(failing.Execute(), ERAError);
  EXPECT_FALSE(failing.OnExtraSession());
  EXPECT_FALSE(Main().HasSpareSession());
  // The same command works on the next try, on a fresh extra session.
  failing.SetSQL("SELECT COUNT(*) FROM n");
  failing.Execute();
  EXPECT_TRUE(failing.OnExtraSession());
  failing.FinishResults();
  EXPECT_FALSE(failing.OnExtraSession());
  ExpectRestOfNumbers(*first);
}

TEST_F(ExtraSessionServer, NoExtraSessionInsideATransaction) {
  conn_->GetInternalTransaction().StartTransaction();
  auto first = OpenPartly("SELECT v FROM n ORDER BY v");
  TTDS7Command second;
  second.SetConnection(conn_.get());
  second.SetSQL("SELECT 1");
  try {
    second.Execute();
    FAIL() << "executed on a busy session inside a transaction";
  } catch (const ERAError& e) {
    EXPECT_STREQ(e.what(), SNoNewConnectionInTransaction);
  }
  EXPECT_FALSE(second.OnExtraSession());
  ExpectRestOfNumbers(*first);
  conn_->GetInternalTransaction().Commit();
}

TEST_F(ExtraSessionServer, WithoutMultipleConnectionsAnOpenResultRefusesTheNextCommand) {
  conn_->SetProp(prMultipleConnections, false);
  auto first = OpenPartly("SELECT v FROM n ORDER BY v");
  TTDS7Command second;
  second.SetConnection(conn_.get());
  second.SetSQL("SELECT 1");
  try {
    second.Execute();
    FAIL() << "executed while another record set reads the session";
  } catch (const ERAError& e) {
    EXPECT_STREQ(e.what(), SObjectWasOpen);
  }
  EXPECT_EQ(second.GetCursorState(), csInactive);
  ExpectRestOfNumbers(*first);
  // Fetched to its end: the session is free again.
  second.Execute();
  EXPECT_TRUE(second.HasResultSet());
  second.FinishResults();
}

TEST_F(ExtraSessionServer, WithoutMultipleConnectionsResultsLeftBehindAreReadAway) {
  conn_->SetProp(prMultipleConnections, false);
  // A command whose first result was skipped leaves two further results unread.
  TTDS7Command first;
  first.SetConnection(conn_.get());
  first.SetSQL("SELECT v FROM n; SELECT 2; UPDATE n SET v = v WHERE v <= 3");
  first.Execute();
  ASSERT_TRUE(first.HasResultSet());
  first.RequestContext().SkipResult(first.Reporter());
  ASSERT_TRUE(first.RequestContext().ResponsePending());

  TTDS7Command second;
  second.SetConnection(conn_.get());
  second.SetSQL("UPDATE n SET v = v WHERE v <= 5");
  second.Execute();
  EXPECT_FALSE(second.OnExtraSession());
  EXPECT_EQ(second.GetRowsAffected(), 5);
  // The first command's response was read to its end, its row count kept.
  EXPECT_FALSE(first.RequestContext().ResponsePending());
  EXPECT_EQ(first.RequestContext().RowsAffected(), 100 + 1 + 3);
}

}  // namespace
}  // namespace vorn
