// The reports of a real TMSConnection against the loopback server reach the
// monitor's OnSQL and its external receiver, and none of them carries the
// password.
#include <gtest/gtest.h>

#include "components/monitor/monitor_listener.h"
#include "components/monitor/ms_sql_monitor.h"
#include "components/monitor/scopel_client.h"
#include "access/ms_sql_connection.h"
#include "components/ms_connection.h"
#include "support/loopback_server.h"

namespace vorn {
namespace {

// The connection and the monitor live in an inner scope, while the client, the listener and the
// recorded calls outlive it, so everything is checked after both components are gone. Locals end
// in reverse order, so the connection goes before the monitor it reports to.
TEST(SQLMonitorServer, ConnectionReportsReachOnSQLAndReceiver) {
  testing::TdsLoopbackServer server;
  testing::MonitorListener listener;
  TScopel client;
  std::vector<std::pair<std::string, TTraceFlag>> calls;
  {
    auto monitor = MakeComponent<TMSSQLMonitor>();
    monitor->UseScopelClient(&client);
    monitor->ScopelOptions().Port = listener.Port();
    monitor->SetOptions(OptionBit(TMonitorOption::moScopel));
    monitor->SetOnSQL([&](const TObject*, const std::string& text, TTraceFlag flag) { calls.emplace_back(text, flag); });

    auto conn = MakeComponent<TMSConnection>();
    conn->SetName("MSConnection1");
    conn->SetServer("127.0.0.1");
    conn->SetPort(server.Port());
    conn->SetUsername(testing::TdsLoopbackServer::kUser);
    conn->SetPassword(testing::TdsLoopbackServer::kPassword);
    conn->Options().SetTrustServerCertificate(true);
    conn->Connect();
    conn->ExecSQL("CREATE TABLE t (a int)");
    conn->ExecSQL("INSERT INTO t VALUES (:a)", {Variant(5)});
    // This statement goes through the internal connection, and the list below holds just the
    // server's answer "Info Message: hello", not the PRINT text itself.
    conn->InternalConnection()->ExecSQL("PRINT 'hello'");
    // The exception is swallowed because the failure is judged by its reports: the statement text
    // first, then the "Error:" text with the server's message.
    try {
      conn->ExecSQL("SELECT * FROM missing_table");
    } catch (const std::exception&) {
    }
    conn->Disconnect();
    ASSERT_TRUE(client.WaitIdle(std::chrono::seconds(10)));
  }

  const std::string user = testing::TdsLoopbackServer::kUser;
  std::vector<std::string> texts;
  for (auto& [text, flag] : calls) texts.push_back(text);
  const std::string at = user + "@127.0.0.1";
  // A successful statement leaves one text, not one for its start and one for its end. The
  // parameter was given without a direction and is shown as IN/OUT.
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "Connect: " + at,
                       "Info Message: Changed database context to 'master'.: " + at,
                       "Info Message: Changed language setting to us_english.: " + at,
                       "CREATE TABLE t (a int)",
                       "INSERT INTO t VALUES (:a)\r\n:a(Integer,IN/OUT)=5",
                       "Info Message: hello: " + at,
                       "SELECT * FROM missing_table",
                       "Error: Invalid object name 'missing_table'.",
                       "Disconnect: " + at,
                   }));
  // Stops the test on a wrong count, because the checks below index up to calls[7].
  ASSERT_EQ(calls.size(), 9u);
  EXPECT_EQ(calls[0].second, TTraceFlag::tfConnect);
  EXPECT_EQ(calls[1].second, TTraceFlag::tfMisc);
  EXPECT_EQ(calls[3].second, TTraceFlag::tfQExecute);
  EXPECT_EQ(calls[7].second, TTraceFlag::tfError);

  // The receiver saw the same steps; the password is nowhere. The client has
  // sent everything once idle, but the receiver may still be reading it.
  ASSERT_TRUE(listener.WaitForMessages(0, 10));
  auto messages = testing::MonitorListener::WithoutProbes(listener.Messages(0));
  EXPECT_EQ(messages[1].sql, "Username=" + user + "\r\nServer=127.0.0.1");
  bool sawRows = false;
  for (const auto& m : messages) {
    for (const std::string* field : {&m.description, &m.sql, &m.errorText, &m.exeName})
      EXPECT_EQ(field->find(testing::TdsLoopbackServer::kPassword), std::string::npos) << *field;
    // The end event of an execute is the one that carries the row count, here 1 for the single
    // inserted row.
    if (m.type == 5 && m.eventType == 10 && m.rowsAffected == 1) sawRows = true;
  }
  EXPECT_TRUE(sawRows) << "the INSERT's end event carries its row count";
  // The loop above covers the receiver's fields, so the OnSQL texts need their own search.
  for (const std::string& text : texts)
    EXPECT_EQ(text.find(testing::TdsLoopbackServer::kPassword), std::string::npos) << text;
}

}  // namespace
}  // namespace vorn
