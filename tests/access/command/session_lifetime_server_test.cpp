// The sessions of a connection, against the loopback server in-process:
// commands and record sets whose connection goes away (is destroyed or
// closed) while they still have a response pending on its session, and the
// reverse order; attentions the peer never answers; extra sessions set up
// like the main one.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "access/command/tds_command.h"
#include "access/ms_direct_connector.h"
#include "access/ms_sql_connection.h"
#include "access/recordset/tds_record_set.h"
#include "support/fault_proxy.h"
#include "support/loopback_connection.h"
#include "support/loopback_server.h"
#include "tds/tds_protocol.h"

namespace vorn {
namespace {

class SessionLifetime : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new testing::TdsLoopbackServer("7.4");
    auto conn = Connect();
    auto run = [&](const std::string& sql) {
      TTDS7Command cmd;
      cmd.SetConnection(conn.get());
      cmd.SetSQL(sql);
      cmd.Execute();
    };
    run("CREATE TABLE digits (d int)");
    run("INSERT INTO digits VALUES (0),(1),(2),(3),(4),(5),(6),(7),(8),(9)");
    run("CREATE TABLE big (n int PRIMARY KEY)");
    run("INSERT INTO big SELECT a.d + 10 * b.d + 100 * c.d + 1000 * e.d + 10000 * f.d"
        " FROM digits a CROSS JOIN digits b CROSS JOIN digits c CROSS JOIN digits e CROSS JOIN digits f");
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  static std::unique_ptr<TMSSQLConnection> Connect(int port = 0) {
    return testing::ConnectLoopback(port ? port : server_->Port());
  }
  static std::unique_ptr<TTDS7Command> Command(TMSSQLConnection& conn, const std::string& sql) {
    auto cmd = std::make_unique<TTDS7Command>();
    cmd->SetConnection(&conn);
    cmd->SetSQL(sql);
    return cmd;
  }
  static std::unique_ptr<TTDS7RecordSet> OpenNonBlocking(TMSSQLConnection& conn, const std::string& sql) {
    auto rs = std::make_unique<TTDS7RecordSet>();
    rs->Command().SetConnection(&conn);
    rs->SetSQL(sql);
    rs->SetFetchRows(100);
    rs->NonBlocking = true;
    rs->FetchAllRows = true;
    rs->OpenRecordSet();
    return rs;
  }

  static testing::TdsLoopbackServer* server_;
};

testing::TdsLoopbackServer* SessionLifetime::server_ = nullptr;

TEST_F(SessionLifetime, CommandWithAPendingResultOutlivesItsConnection) {
  // With and without a command time-out (whose watchdog would otherwise
  // still hold the freed session).
  for (int timeout : {0, 30}) {
    SCOPED_TRACE(timeout);
    auto conn = Connect();
    auto cmd = Command(*conn, "SELECT n FROM big");
    cmd->SetProp(prCommandTimeout, timeout);
    cmd->Execute();
    ASSERT_TRUE(cmd->HasResultSet());
    conn.reset();
    EXPECT_EQ(cmd->GetConnection(), nullptr);
    EXPECT_FALSE(cmd->HasResultSet());
    EXPECT_EQ(cmd->GetCursorState(), csInactive);
    // Used again without a connection: a clear error, not a crash.
    try {
      cmd->Execute();
      ADD_FAILURE() << "executed without a connection";
    } catch (const ERAError& e) {
      EXPECT_STREQ(e.what(), SConnectionNotDefined);
    }
    cmd->Close();
    cmd.reset();
  }
}

TEST_F(SessionLifetime, PreparedCommandOutlivesItsConnection) {
  auto conn = Connect();
  auto cmd = Command(*conn, "SELECT n FROM big WHERE n < :limit");
  cmd->Params()[0].SetDataType(dtInt32);
  cmd->Params()[0].SetValue(Variant(50000));
  cmd->Prepare();
  cmd->Execute();
  conn.reset();
  EXPECT_FALSE(cmd->GetPrepared());
  cmd.reset();
}

TEST_F(SessionLifetime, CommandDestroyedFirstLeavesTheSessionUsable) {
  auto conn = Connect();
  {
    auto cmd = Command(*conn, "SELECT n FROM big");
    cmd->SetProp(prCommandTimeout, 30);
    cmd->Execute();
    ASSERT_TRUE(cmd->HasResultSet());
  }
  auto count = Command(*conn, "SELECT COUNT(*) FROM big");
  count->Execute();
  EXPECT_TRUE(count->HasResultSet());
  count->FinishResults();
}

TEST_F(SessionLifetime, NonBlockingExecutionOutlivesItsConnection) {
  auto conn = Connect();
  auto cmd = Command(*conn, "WAITFOR DELAY '00:00:10'");
  cmd->SetProp(prNonBlocking, true);
  cmd->Execute();
  auto start = std::chrono::steady_clock::now();
  conn.reset();
  // The running request was stopped, not waited for.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_FALSE(cmd->ExecutingAsync());
  cmd.reset();
}

TEST_F(SessionLifetime, NonBlockingFetchStopsWhenTheConnectionCloses) {
  // Closed, then destroyed: the record set is destroyed last each time.
  for (bool destroy : {false, true}) {
    SCOPED_TRACE(destroy);
    auto conn = Connect();
    auto rs = OpenNonBlocking(*conn, "SELECT n FROM big");
    if (destroy)
      conn.reset();
    else
      conn->Disconnect();
    EXPECT_LT(rs->RecordCount(), 100000);
    rs->CloseRecordSet();
    rs.reset();
    if (conn) {
      // The connection logs in again and serves the next command.
      conn->Connect();
      auto count = Command(*conn, "SELECT COUNT(*) FROM big");
      count->Execute();
      EXPECT_TRUE(count->HasResultSet());
      count->FinishResults();
    }
  }
}

TEST_F(SessionLifetime, ExtraSessionRunsTheSessionSetUp) {
  auto conn = std::make_unique<TMSSQLConnection>();
  conn->SetServer("127.0.0.1");
  conn->SetProp(prPort, server_->Port());
  conn->SetUsername(testing::TdsLoopbackServer::kUser);
  conn->SetPassword(testing::TdsLoopbackServer::kPassword);
  conn->SetProp(prSetLockTimeout, true);
  conn->SetProp(prDefaultLockTimeout, 4321);
  conn->SetProp(prQuotedIdentifier, false);
  conn->Connect();
  auto& main = dynamic_cast<TMSDirectConnector&>(*conn->GetConnector()).TDSConnector();
  auto extra = main.TakeExtraSession();
  extra->Connect();
  std::vector<std::string> row;
  TTDSReporter reporter;
  reporter.serverMessages = [](const std::vector<tds::ServerMessage>& list) {
    throw ETDSError(list.front().text);
  };
  extra->Connector().Protocol().ExecuteSql(
      "SELECT CAST(@@LOCK_TIMEOUT AS varchar(12)), CAST(@@OPTIONS & 256 AS varchar(12))", reporter,
      [&](const tds::Token& token) {
        if (const auto* r = std::get_if<tds::Row>(&token))
          for (const auto& v : r->values) row.emplace_back(v ? std::string(v->begin(), v->end()) : "NULL");
      });
  ASSERT_EQ(row.size(), 2u);
  EXPECT_EQ(row[0], "4321");
  // QUOTED_IDENTIFIER OFF: the option bit is clear, as on the main session.
  EXPECT_EQ(row[1], "0");
  extra.reset();
}

// A peer that stops answering after an attention: the caller waits a bounded
// time (the command time-out), then the transport is closed and the session
// reported lost.
TEST_F(SessionLifetime, UnansweredAttentionClosesTheSessionInBoundedTime) {
  using Clock = std::chrono::steady_clock;
  enum class Way { CommandTimeout, CloseWithPendingResult };
  for (Way way : {Way::CommandTimeout, Way::CloseWithPendingResult}) {
    SCOPED_TRACE(static_cast<int>(way));
    testing::FaultProxy proxy(server_->Port());
    auto conn = Connect(proxy.Port());
    std::unique_ptr<TTDS7Command> cmd;
    std::string error;
    Clock::time_point start;
    if (way == Way::CloseWithPendingResult) {
      cmd = Command(*conn, "SELECT n FROM big");
      cmd->SetProp(prCommandTimeout, 1);
      cmd->Execute();
      ASSERT_TRUE(cmd->HasResultSet());
      proxy.Apply(testing::FaultAction::Blackhole);
      start = Clock::now();
      try {
        cmd->CancelResults();
      } catch (const std::exception& e) {
        error = e.what();
      }
    } else {
      cmd = Command(*conn, "WAITFOR DELAY '00:00:30'");
      // Nothing comes back from the link any more, the attention included.
      proxy.Arm(testing::FaultAction::Blackhole, testing::FaultPoint::BeforeRequest);
      start = Clock::now();
      try {
        cmd->SetProp(prCommandTimeout, 1);
        cmd->Execute();
      } catch (const std::exception& e) {
        error = e.what();
      }
    }
    const auto took = Clock::now() - start;
    EXPECT_EQ(error, SAttentionUnanswered);
    // One second of time-out and one of waiting for the acknowledgement (the
    // default wait without a time-out is a few seconds).
    EXPECT_LT(took, std::chrono::seconds(kAttentionWaitSeconds + 4));
    EXPECT_FALSE(conn->CheckIsValid());
  }
}

}  // namespace
}  // namespace vorn
