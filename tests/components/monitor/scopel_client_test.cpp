/*
 * Tests the monitor client from two sides. The first part encodes single messages and compares
 * them with bytes written out by hand, which pins the wire format independently of any decoder.
 * The second part runs TScopel against an in-process listener that decodes what arrives and keeps
 * a message list per connection. Reports are queued and sent on another thread, so the tests wait
 * on the listener or on WaitIdle before they look at results. Message counts leave out probes but
 * include the startup message, which comes first on each connection.
 */
#include "components/monitor/scopel_client.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <thread>

#include "components/monitor/monitor_listener.h"
#include "components/monitor/scopel_messages.h"

namespace vorn {
namespace {

using testing::MonitorListener;
using Bytes = std::vector<std::uint8_t>;

// ---- Byte format, against hand-built bytes --------------------------------

struct GoldenCase {
  // Becomes part of the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  // A factory and not a message: gtest copies its parameters, and a unique_ptr member would make
  // the case impossible to copy.
  std::function<std::unique_ptr<TMonitorMessage>()> make;
  Bytes bytes;
};

class MonitorWireGolden : public ::testing::TestWithParam<GoldenCase> {};

// In the expected bytes an integer takes four bytes, highest first, and a string is a four-byte
// length followed by its UTF-8 bytes with no terminator.
TEST_P(MonitorWireGolden, EncodesExactBytes) {
  EXPECT_EQ(EncodeMonitorMessage(*GetParam().make()), GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, MonitorWireGolden,
    ::testing::Values(
        GoldenCase{"EventWithNonAsciiDescription",
                   [] {
                     auto m = std::make_unique<TEventMessage>();
                     m->ProcessId = 0x01020304;
                     m->EventType = 1;
                     // One character but two bytes: the length written is 2, so it counts bytes.
                     m->Description = "\xC3\xA9";  // é
                     return m;
                   },
                   {0, 0, 0, 1,              // type 1
                    1, 2, 3, 4,              // process id
                    0, 0, 0, 1,              // event type
                    0, 0, 0, 2, 0xC3, 0xA9}},  // "é": length 2, UTF-8
        GoldenCase{"StartupWithEmptyDescription",
                   [] {
                     // The description is left unset to show that an empty string still takes its
                     // four length bytes, with the program name straight after it.
                     auto m = std::make_unique<TStartupMessage>();
                     m->ProcessId = 7;
                     m->ExeName = "ab";
                     return m;
                   },
                   {0, 0, 0, 2, 0, 0, 0, 7,
                    0, 0, 0, 0,              // event type 0
                    0, 0, 0, 0,              // empty description: the length alone
                    0, 0, 0, 2, 'a', 'b'}},
        GoldenCase{"StartWithoutParameters",
                   [] {
                     auto m = std::make_unique<TEventStartMessage>();
                     m->ProcessId = 1;
                     m->EventType = 10;
                     m->Description = "d";
                     m->EventNumber = 5;
                     // A tick count with the top bit set has to go out as an unsigned value,
                     // unchanged: FF FF FF FE.
                     m->StartTime = 0xFFFFFFFE;
                     m->ObjectId = 0xA1B2C3D4;
                     m->ObjectName = "Q";
                     m->ObjectType = 4;
                     m->ObjectTypeName = "T";
                     m->ParentId = 2;
                     // The empty parent names and the unset parameters are still written, as zero
                     // lengths and zero counts, so the fields after them keep their place.
                     m->ParentName = "";
                     m->ParentType = 1;
                     m->ParentTypeName = "";
                     m->SQL = "s";
                     return m;
                   },
                   {0, 0, 0, 4, 0, 0, 0, 1, 0, 0, 0, 10, 0, 0, 0, 1, 'd',
                    0, 0, 0, 5,                    // event number
                    0xFF, 0xFF, 0xFF, 0xFE,        // start tick
                    0xA1, 0xB2, 0xC3, 0xD4,        // object id
                    0, 0, 0, 1, 'Q', 0, 0, 0, 4, 0, 0, 0, 1, 'T',
                    0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0,  // parent id, "", type, ""
                    0, 0, 0, 1, 's',
                    0, 0, 0, 0,                    // parameter count
                    0, 0, 0, 0}},                  // call-stack count
        GoldenCase{"EndWithParameter",
                   [] {
                     auto m = std::make_unique<TEventEndMessage>();
                     m->ProcessId = 1;
                     m->EventType = 10;
                     m->EventNumber = 3;
                     m->EndTime = 9;
                     // The flag travels as a full four-byte integer, 1 for true.
                     m->Failed = true;
                     m->ErrorText = "e";
                     m->Params = {{"P", "String[1]", "IN", "'x'"}};
                     // 258 is 256 + 2, written 0, 0, 1, 2; a value with two non-zero bytes would
                     // expose a wrong byte order. It follows the parameters directly, as an end
                     // message has no call-stack count.
                     m->RowsAffected = 258;
                     return m;
                   },
                   {0, 0, 0, 5, 0, 0, 0, 1, 0, 0, 0, 10, 0, 0, 0, 0,
                    0, 0, 0, 3, 0, 0, 0, 9,
                    0, 0, 0, 1,                    // failed
                    0, 0, 0, 1, 'e',
                    0, 0, 0, 1,                    // one parameter: four strings
                    0, 0, 0, 1, 'P', 0, 0, 0, 9, 'S', 't', 'r', 'i', 'n', 'g', '[', '1', ']',
                    0, 0, 0, 2, 'I', 'N', 0, 0, 0, 3, '\'', 'x', '\'',
                    0, 0, 1, 2}}),                 // rows affected 258
    [](const auto& info) { return std::string(info.param.name); });

// ---- The client against a listener -----------------------------------------

TScopelSettings SettingsFor(int port, int reconnect = 5000, int send = 1000) {
  // `reconnect` is in milliseconds. The long default keeps a second connection attempt out of
  // tests that are not about reconnecting.
  return TScopelSettings{"127.0.0.1", port, reconnect, send};
}

// The event number is left unset because ReportStart assigns it and returns it. The statement goes
// into both the description and the SQL, so a message is about twice as large as its text.
std::unique_ptr<TEventStartMessage> StartMessage(const std::string& sql) {
  auto m = std::make_unique<TEventStartMessage>();
  m->EventType = 10;
  m->Description = "SQL Execute: " + sql;
  m->SQL = sql;
  m->ObjectName = "Query1";
  return m;
}

// Carries no event number; the one passed to ReportEnd ties it to its start message.
std::unique_ptr<TEventEndMessage> EndMessage() {
  auto m = std::make_unique<TEventEndMessage>();
  m->EventType = 10;
  m->RowsAffected = 3;
  return m;
}

TEST(MonitorWireClient, ConnectionLifeCycle) {
  MonitorListener listener;
  {
    TScopel client;
    client.SetSettings(SettingsFor(listener.Port()));
    client.SetCaption("VORN");
    client.Start();
    std::uint32_t number = client.ReportStart(StartMessage("select 1"));
    client.ReportEnd(EndMessage(), number);
    // Startup, start and end have arrived; waiting here means the release below is the only
    // message still to come.
    ASSERT_TRUE(listener.WaitForMessages(0, 3));
    client.Release();
    ASSERT_TRUE(listener.WaitForMessages(0, 4));
    ASSERT_TRUE(client.WaitIdle(std::chrono::seconds(5)));
  }
  // Both lists come from one snapshot: `all` keeps the probes for the order check at the end,
  // `messages` leaves them out.
  auto all = listener.Messages(0);
  auto messages = MonitorListener::WithoutProbes(all);
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[0].type, 2);
  // The caption set above is put in front of the fixed text.
  EXPECT_EQ(messages[0].description, "VORN monitoring is started");
  EXPECT_EQ(messages[0].processId, static_cast<std::int32_t>(::getpid()));
  EXPECT_FALSE(messages[0].exeName.empty());
  EXPECT_EQ(messages[1].type, 4);
  EXPECT_EQ(messages[1].sql, "select 1");
  EXPECT_EQ(messages[1].objectName, "Query1");
  EXPECT_EQ(messages[2].type, 5);
  // The number returned by ReportStart links the two halves of the event.
  EXPECT_EQ(messages[2].eventNumber, messages[1].eventNumber);
  EXPECT_EQ(messages[2].rowsAffected, 3);
  EXPECT_EQ(messages[3].type, 1);
  EXPECT_EQ(messages[3].eventType, 1);
  EXPECT_EQ(messages[3].description, "VORN monitoring is finished");
  // The startup message opens the connection; two probes go before each later
  // message, one before the release message.
  std::vector<int> types;
  for (auto& m : all) types.push_back(m.type);
  // Read in groups: 2 is the startup, 6 6 4 the start, 6 6 5 the end, and 6 1 the release.
  EXPECT_EQ(types, (std::vector<int>{2, 6, 6, 4, 6, 6, 5, 6, 1}));
  // The connection is closed after the release message.
  EXPECT_EQ(listener.Connections(), 1u);
}

TEST(MonitorWireClient, LargeMessageIsSentInPieces) {
  MonitorListener listener;
  // Larger than the listener's 65536-byte read buffer, so the message has to be put together from
  // several reads. The two-byte character at the end makes the length 100002 bytes for 100001
  // characters.
  std::string sql(100000, 'x');
  sql += "\xC3\xA9";
  TScopel client;
  client.SetSettings(SettingsFor(listener.Port()));
  client.Start();
  auto m = StartMessage(sql);
  m->Params = {{"P", "Memo", "IN", std::string(40000, 'y')}};
  client.ReportStart(std::move(m));
  ASSERT_TRUE(listener.WaitForMessages(0, 2));
  auto messages = MonitorListener::WithoutProbes(listener.Messages(0));
  EXPECT_EQ(messages[1].sql, sql);
  ASSERT_EQ(messages[1].params.size(), 1u);
  EXPECT_EQ(messages[1].params[0].value, std::string(40000, 'y'));
}

TEST(MonitorWireClient, ReleaseIsNotSentWithoutConnection) {
  MonitorListener listener;
  TScopel client;
  client.SetSettings(SettingsFor(listener.Port()));
  client.Release();
  ASSERT_TRUE(client.WaitIdle(std::chrono::seconds(5)));
  // A release without a connection counts as dropped.
  EXPECT_EQ(client.Dropped(), 1u);
  // It did not make the client connect.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(listener.Connections(), 0u);
}

TEST(MonitorWireClient, ReconnectsAfterReceiverRestartWithStartupFirst) {
  MonitorListener listener;
  TScopel client;
  // A reconnect time of 0 lets the client connect again at once; with the default the second
  // message could be held back and dropped.
  client.SetSettings(SettingsFor(listener.Port(), 0));
  client.Start();
  client.ReportStart(StartMessage("one"));
  ASSERT_TRUE(listener.WaitForMessages(0, 2));
  // Stop closes the accepted socket and Start binds the same port again. The listener keeps its
  // earlier message lists, so the new connection has index 1.
  listener.Stop();
  listener.Start();
  // The dead connection is found by the probes; the message goes on a new one.
  client.ReportStart(StartMessage("two"));
  ASSERT_TRUE(listener.WaitForMessages(1, 2));
  auto messages = MonitorListener::WithoutProbes(listener.Messages(1));
  // Start was called once, yet the new connection opens with a startup message again, so the
  // restarted receiver learns who is reporting.
  EXPECT_EQ(messages[0].type, 2);
  EXPECT_EQ(messages[1].sql, "two");
}

TEST(MonitorWireClient, FailedConnectIsRetriedOnlyAfterReconnectTimeout) {
  // Started only to obtain a free port; once it is stopped, a connection to that port is refused.
  MonitorListener listener;
  const int port = listener.Port();
  listener.Stop();
  TScopel client;
  client.SetSettings(SettingsFor(port, 400));
  client.Start();
  ASSERT_TRUE(client.WaitIdle(std::chrono::seconds(5)));
  // The startup message is the one dropped, and its failed connection attempt begins the 400 ms
  // wait.
  EXPECT_EQ(client.Dropped(), 1u);
  // Within the reconnect timeout a listening receiver is not tried.
  listener.Start();
  client.ReportStart(StartMessage("throttled"));
  ASSERT_TRUE(client.WaitIdle(std::chrono::seconds(5)));
  EXPECT_EQ(client.Dropped(), 2u);
  EXPECT_EQ(listener.Connections(), 0u);
  // 500 ms is longer than the 400 ms reconnect time, so the next report may try to connect again.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  client.ReportStart(StartMessage("delivered"));
  ASSERT_TRUE(listener.WaitForMessages(0, 2));
  auto messages = MonitorListener::WithoutProbes(listener.Messages(0));
  // The first startup message was lost, but the new connection still begins with one.
  EXPECT_EQ(messages[0].type, 2);
  EXPECT_EQ(messages[1].sql, "delivered");
}

// A receiver that stops reading: the queue holds 1000 messages and drops the
// rest without making callers wait, and the client still shuts down.
TEST(MonitorWireClient, FullQueueDropsAndShutdownDoesNotHang) {
  // This listener accepts but never reads, and asks for a small receive buffer so that it fills
  // quickly. The client is declared after it and so is destroyed first, while the peer still
  // hangs; the test finishing at all is the shutdown check.
  MonitorListener listener(false);
  TScopel client;
  client.SetSettings(SettingsFor(listener.Port(), 5000, 1000));
  // Enough bytes to fill the socket buffers, so the sending thread blocks.
  for (int i = 0; i < 64; ++i) client.ReportStart(StartMessage(std::string(200000, 'z')));
  // Gives the sending thread time to get stuck. It is well below the send timeout of 1000, so the
  // thread is still blocked while the small messages are queued.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  for (int i = 0; i < 1500; ++i) client.ReportStart(StartMessage("small"));
  EXPECT_LE(client.Pending(), 1000u);
  // Even an empty queue could take only 1000 of the 1500 small messages, which leaves at least 500
  // dropped.
  EXPECT_GE(client.Dropped(), 500u);
}

TEST(MonitorWireClient, EventNumbersAreUniqueAcrossThreads) {
  TScopel client;
  // The long reconnect time means that after the first failed attempt the other messages are
  // dropped without trying to connect. Numbers are handed out all the same.
  client.SetSettings(SettingsFor(1, 60000));  // nothing listens: messages are dropped
  std::vector<std::vector<std::uint32_t>> numbers(4);
  std::vector<std::thread> threads;
  // Each thread writes only to its own list, and the outer vector is not resized meanwhile, so the
  // lists need no lock.
  for (auto& list : numbers)
    threads.emplace_back([&client, &list] {
      for (int i = 0; i < 200; ++i) list.push_back(client.ReportStart(StartMessage("x")));
    });
  for (auto& t : threads) t.join();
  std::set<std::uint32_t> all;
  for (auto& list : numbers) {
    // Within one thread a later report gets a higher number, whatever the other threads do in
    // between.
    EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
    all.insert(list.begin(), list.end());
  }
  // Four threads with 200 reports each: 800 distinct values show there are no duplicates, and the
  // bounds 1 and 800 then show there are no gaps.
  EXPECT_EQ(all.size(), 800u);
  EXPECT_EQ(*all.begin(), 1u);
  EXPECT_EQ(*all.rbegin(), 800u);
}

TEST(MonitorWireClient, EndWithoutNumberTakesTheLastOne) {
  MonitorListener listener;
  TScopel client;
  client.SetSettings(SettingsFor(listener.Port()));
  client.Start();
  client.ReportStart(StartMessage("a"));
  std::uint32_t last = client.ReportStart(StartMessage("b"));
  // Zero means "no number given", and the client fills in the one it assigned last, here that of
  // "b".
  client.ReportEnd(EndMessage(), 0);
  ASSERT_TRUE(listener.WaitForMessages(0, 4));
  auto messages = MonitorListener::WithoutProbes(listener.Messages(0));
  // Index 3 is the end message, after the startup, "a" and "b".
  EXPECT_EQ(messages[3].type, 5);
  EXPECT_EQ(messages[3].eventNumber, last);
}

}  // namespace
}  // namespace vorn
