// The SQL monitor with fake reporting components: report texts, identity,
// parameter texts, trace flags, the first-monitor rule, the debug window
// gating and the events sent to the external receiver.
#include "components/monitor/ms_sql_monitor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "components/monitor/monitor_listener.h"
#include "components/monitor/monitor_text.h"
#include "components/monitor/scopel_client.h"
#include "foundation/encoding/content_hash.h"

namespace vorn {
namespace {

using E = TMonitorEvent;
using OT = TMonitorObjectType;

// Supplies a name and a class for the reports without any database behind it. The class name
// itself is part of the results: the receiver test expects "FakeConnection" as the object type
// name, so renaming the class breaks it.
class FakeConnection : public TComponent {
 public:
  using TComponent::TComponent;
};
// Stands for the reporting object whose parent is the connection. Its class name shows in the
// display name of an unnamed object, "FakeQuery ($...)", which a test compares literally.
class FakeQuery : public TComponent {
 public:
  using TComponent::TComponent;
};

// The text with every "$" + eight hexadecimal digits shown as "$XXXXXXXX".
std::string MaskNumbers(std::string text) {
  // The replacement has the same length as what it replaces, so positions stay valid, and the
  // search goes on one character past the dollar sign. "Q$0012ABCD;" becomes "Q$XXXXXXXX;".
  for (std::size_t at = text.find('$'); at != std::string::npos; at = text.find('$', at + 1)) {
    // A dollar sign and eight digits take nine characters. "$1234567" has only eight, so it is
    // left alone and the inner loop never reads past the end.
    bool hex = at + 9 <= text.size();
    // Lower-case digits do not count as hexadecimal here. A number written as "$0012abcd" would
    // stay unmasked and fail the comparison, which pins the upper-case form.
    for (std::size_t i = at + 1; hex && i < at + 9; ++i)
      hex = (text[i] >= '0' && text[i] <= '9') || (text[i] >= 'A' && text[i] <= 'F');
    if (hex) text.replace(at + 1, 8, "XXXXXXXX");
  }
  return text;
}

// One delivery to OnSQL. The sender is a borrowed pointer, good for comparing while the fixture's
// components live.
struct Call {
  const TObject* sender;
  std::string text;
  TTraceFlag flag;
};

// A monitor that records OnSQL; external output off unless a test wants it.
struct Fixture {
  Fixture() {
    conn->SetName("MSConnection1");
    query->SetName("Query1");
    // With moCustom the debug window is limited to components that have Debug set, so ordinary
    // reports in these tests open none.
    monitor->SetOptions(OptionBit(TMonitorOption::moDialog) | OptionBit(TMonitorOption::moCustom));
    // The handler keeps the address of this fixture, so a Fixture must not be copied or moved: the
    // handler would go on writing into the old one.
    monitor->SetOnSQL([this](const TObject* sender, const std::string& text, TTraceFlag flag) {
      calls.push_back({sender, text, flag});
    });
  }
  // Reports `r` as a before/after pair (or once for the single events).
  void Pair(TMonitorReport r) {
    // Both halves pass the same variable, which ties the end to its start: the receiver test finds
    // equal event numbers on the two. The report is taken by value, so the caller's Before stays
    // as it was and the report can be used again.
    std::uint32_t number = 0;
    r.Before = true;
    sqlmonitor::Report(r, number);
    r.Before = false;
    sqlmonitor::Report(r, number);
  }
  // Members are destroyed in reverse order, so the monitor goes before the two components whose
  // reports it receives.
  TComponentPtr<FakeConnection> conn = MakeComponent<FakeConnection>();
  TComponentPtr<FakeQuery> query = MakeComponent<FakeQuery>();
  TComponentPtr<TMSSQLMonitor> monitor = MakeComponent<TMSSQLMonitor>();
  std::vector<Call> calls;
};

// User and Server give the "sa@db1" that ends the connection texts. The object is a plain pointer
// into the fixture, so the report must not outlive it.
TMonitorReport ByConnection(const Fixture& f, E event) {
  return {.Event = event, .Object = f.conn.get(), .ObjectType = OT::otConnection, .User = "sa", .Server = "db1"};
}

// The SQL is a view, not a copy. The callers pass literals, which live long enough; a temporary
// string would dangle once the report is used later.
TMonitorReport ByQuery(const Fixture& f, E event, std::string_view sql) {
  return {.Event = event,
          .Object = f.query.get(),
          .ObjectType = OT::otDataSet,
          .Parent = f.conn.get(),
          .ParentType = OT::otConnection,
          .SQL = sql};
}

// The report is built by a function because it points at components that do not exist until the
// test body creates its Fixture. A case with one text is an event that reaches OnSQL for only one
// half of the pair.
struct TextCase {
  const char* name;
  std::function<TMonitorReport(const Fixture&)> report;
  std::vector<std::string> texts;  // OnSQL texts for the before/after pair
  TTraceFlag flag;
};

class MonitorReportTexts : public ::testing::TestWithParam<TextCase> {};

TEST_P(MonitorReportTexts, ReachOnSQL) {
  Fixture f;
  // Sets the low thirteen bits, which adds the destruction and pool reports that the default flags
  // leave out. Without them those cases would record nothing.
  TTraceFlags all = 0x1FFF;
  f.monitor->SetTraceFlags(all);
  f.Pair(GetParam().report(f));
  std::vector<std::string> texts;
  for (const Call& c : f.calls) {
    texts.push_back(c.text);
    EXPECT_EQ(c.flag, GetParam().flag);
  }
  // Compares the whole list, so an extra delivery fails as surely as a missing one.
  EXPECT_EQ(texts, GetParam().texts);
}

// Kept at namespace scope because a report holds only its address. The type carries no length of
// its own; the text "String[3]" takes the 3 from the value "abc".
const std::vector<TMonitorParam> kParams = {
    {.Name = "P", .TypeName = "String", .Direction = TMonitorParamDirection::pdInput,
     .Kind = TMonitorValueKind::vkString, .Value = Variant("abc")}};

INSTANTIATE_TEST_SUITE_P(
    Hooks, MonitorReportTexts,
    ::testing::Values(
        TextCase{"Prepare", [](const Fixture& f) { return ByQuery(f, E::mePrepare, "select 1"); },
                 {"Prepare: select 1"}, TTraceFlag::tfQPrepare},
        TextCase{"Unprepare", [](const Fixture& f) { return ByQuery(f, E::meUnprepare, "select 1"); },
                 {"Unprepare: select 1"}, TTraceFlag::tfQPrepare},
        TextCase{"ExecuteWithParams",
                 [](const Fixture& f) {
                   auto r = ByQuery(f, E::meExecute, "select :P");
                   r.Params = &kParams;
                   return r;
                 },
                 {"select :P\r\n:P(String[3],IN)='abc'"}, TTraceFlag::tfQExecute},
        TextCase{"Connect", [](const Fixture& f) { return ByConnection(f, E::meConnect); }, {"Connect: sa@db1"},
                 TTraceFlag::tfConnect},
        TextCase{"Disconnect", [](const Fixture& f) { return ByConnection(f, E::meDisconnect); },
                 {"Disconnect: sa@db1"}, TTraceFlag::tfConnect},
        TextCase{"StartByConnection", [](const Fixture& f) { return ByConnection(f, E::meTransactionStart); },
                 {"Start: sa@db1"}, TTraceFlag::tfTransact},
        TextCase{"CommitByTransaction",
                 [](const Fixture& f) {
                   // User and Server are still filled in, yet the text ends after "Commit: ". The
                   // object type decides: the same fields on a connection give "Start: sa@db1".
                   auto r = ByConnection(f, E::meCommit);
                   r.ObjectType = OT::otTransaction;
                   return r;
                 },
                 {"Commit: "}, TTraceFlag::tfTransact},
        TextCase{"Rollback", [](const Fixture& f) { return ByConnection(f, E::meRollback); },
                 {"Rollback: sa@db1"}, TTraceFlag::tfTransact},
        // Savepoint hooks reach OnSQL before and after.
        TextCase{"Savepoint",
                 [](const Fixture& f) {
                   // The savepoint text names the savepoint and ends with a blank; the user and
                   // server are not added. Both halves of the pair arrive, hence two equal texts.
                   auto r = ByConnection(f, E::meSavepoint);
                   r.Name = "S1";
                   return r;
                 },
                 {"Savepoint S1 ", "Savepoint S1 "}, TTraceFlag::tfTransact},
        TextCase{"RollbackToSavepoint",
                 [](const Fixture& f) {
                   auto r = ByConnection(f, E::meRollbackToSavepoint);
                   r.Name = "S1";
                   return r;
                 },
                 {"Rollback to savepoint S1 ", "Rollback to savepoint S1 "}, TTraceFlag::tfTransact},
        TextCase{"ReleaseSavepoint",
                 [](const Fixture& f) {
                   auto r = ByConnection(f, E::meReleaseSavepoint);
                   r.Name = "S1";
                   return r;
                 },
                 {"Release savepoint S1 ", "Release savepoint S1 "}, TTraceFlag::tfTransact},
        TextCase{"CommitRetaining", [](const Fixture& f) { return ByConnection(f, E::meCommitRetaining); },
                 {"CommitRetaining: "}, TTraceFlag::tfTransact},
        TextCase{"RollbackRetaining", [](const Fixture& f) { return ByConnection(f, E::meRollbackRetaining); },
                 {"RollbackRetaining: "}, TTraceFlag::tfTransact},
        // Single reports: delivered once each (the test reports them twice).
        TextCase{"Error",
                 [](const Fixture& f) {
                   auto r = ByConnection(f, E::meError);
                   r.Message = "Invalid object name 'x'";
                   return r;
                 },
                 {"Error: Invalid object name 'x'", "Error: Invalid object name 'x'"}, TTraceFlag::tfError},
        TextCase{"Info",
                 [](const Fixture& f) {
                   // An info message gets the user and server appended, while the error case
                   // above, built from the same connection report, ends with its message.
                   auto r = ByConnection(f, E::meInfoMessage);
                   r.Message = "hello";
                   return r;
                 },
                 {"Info Message: hello: sa@db1", "Info Message: hello: sa@db1"}, TTraceFlag::tfMisc},
        TextCase{"ObjectDestroyed", [](const Fixture& f) { return ByConnection(f, E::meObjectDestroyed); },
                 {"Object destroyed: MSConnection1", "Object destroyed: MSConnection1"},
                 TTraceFlag::tfObjDestroy},
        TextCase{"PoolWithCount",
                 [](const Fixture& f) {
                   // Built without the helper because a pool report needs no user or server. The
                   // count of 2 is added to the message as ". Pool has 2 connection(s)".
                   TMonitorReport r{.Event = E::mePool, .Object = f.conn.get(), .ObjectType = OT::otPool};
                   r.Message = "Connection taken from pool";
                   r.PoolCount = 2;
                   return r;
                 },
                 {"Connection taken from pool. Pool has 2 connection(s)",
                  "Connection taken from pool. Pool has 2 connection(s)"},
                 TTraceFlag::tfPool}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SQLMonitorText, HandledIdentityNamesObjectAndConnection) {
  Fixture f;
  TMonitorReport r = ByQuery(f, E::meExecute, "select 1");
  r.Operation = "Refresh";
  // Calls the text functions directly, without going through a report, so the monitor's options
  // play no part in this result.
  const std::string text = MonitorReportText(r, MonitorIdentity(r));
  // The numbers depend on addresses and so change from run to run; masking leaves the fixed part.
  // The object comes first and its parent connection second.
  EXPECT_EQ(MaskNumbers(text), "SQL Execute [Refresh] [Query1$XXXXXXXX; MSConnection1$XXXXXXXX] : select 1");
  // The number of a named component is the hash of its address and name.
  const auto address = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(f.query.get()));
  // The cast keeps the low 32 bits, so an address 0x00007FF612345678 counts as 0x12345678. The
  // name is appended to that number's text before hashing, so the same object gets another number
  // once renamed.
  EXPECT_EQ(MonitorObjectId(f.query.get()), ContentHash(Hex8(address) + "Query1"));
  // An unnamed object shows its class and its address.
  FakeQuery unnamed;
  EXPECT_EQ(MonitorDisplayName(&unnamed), "FakeQuery ($" + Hex8(MonitorObjectId(&unnamed)) + ")");
  // With moHandled the identity reaches OnSQL texts.
  f.monitor->SetOptions(f.monitor->Options() | OptionBit(TMonitorOption::moHandled));
  f.Pair(ByConnection(f, E::meConnect));
  ASSERT_EQ(f.calls.size(), 1u);
  // In OnSQL texts the identity follows the report text and ends with a blank. A connection report
  // has no parent, so one name stands in the brackets.
  EXPECT_EQ(MaskNumbers(f.calls[0].text), "Connect: sa@db1 [MSConnection1$XXXXXXXX] ");
}

TEST(SQLMonitorText, ParameterLines) {
  using K = TMonitorValueKind;
  using D = TMonitorParamDirection;
  struct Case {
    TMonitorParam param;
    std::string line;
  };
  // Each row pins one rule. Lengths count characters, not bytes: the accented text is 3 long
  // though its UTF-8 form takes 5 bytes. A null shows length 0, and an array shows its count
  // instead of values. BlobSize decides for the memo, 70000 against a value of one character,
  // while the byte value gives its own size of 4. Without a direction the comma goes too, and the
  // empty last case has no "=" part.
  const std::vector<Case> cases = {
      {{.Name = "P", .TypeName = "String", .Direction = D::pdInput, .Kind = K::vkString, .Value = Variant("abc")},
       ":P(String[3],IN)='abc'"},
      {{.Name = "P", .TypeName = "String", .Direction = D::pdInput, .Kind = K::vkString, .Value = Variant::Null()},
       ":P(String[0],IN)=<NULL>"},
      {{.Name = "W", .TypeName = "WideString", .Direction = D::pdInputOutput, .Kind = K::vkString,
        .Value = Variant(u"\u00e9t\u00e9")},
       ":W(WideString[3],IN/OUT)='\xC3\xA9t\xC3\xA9'"},
      {{.Name = "A", .TypeName = "Integer", .Direction = D::pdInput, .IsArray = true, .ArrayCount = 5},
       ":A(Integer,IN)=<ARRAY[5]>"},
      {{.Name = "S", .TypeName = "String", .Kind = K::vkString, .IsArray = true, .ArrayCount = 2},
       ":S(String)=<ARRAY[2]>"},
      {{.Name = "B", .TypeName = "VarBytes", .Direction = D::pdOutput, .Kind = K::vkBytes,
        .Value = Variant(TBytes{1, 2, 3, 4})},
       ":B(VarBytes,OUT)=<BLOB:4>"},
      {{.Name = "M", .TypeName = "Memo", .Kind = K::vkBlob, .Value = Variant("x"), .BlobSize = 70000},
       ":M(Memo)=<BLOB:70000>"},
      {{.Name = "C", .TypeName = "Cursor", .Direction = D::pdOutput, .Kind = K::vkCursor, .Value = Variant(0)},
       ":C(Cursor,OUT)=<CURSOR>"},
      {{.Name = "R", .TypeName = "Integer", .Direction = D::pdResult, .Value = Variant(42)},
       ":R(Integer,RESULT)=42"},
      {{.Name = "U", .Direction = D::pdUnknown, .Value = Variant("")}, ":U()"},
  };
  std::vector<TMonitorParam> all;
  std::string joined;
  for (const Case& c : cases) {
    // Formats the parameter alone first, so a wrong line is reported by itself before the joined
    // text is compared.
    std::vector<TMonitorParam> one{c.param};
    EXPECT_EQ(MonitorParamText(&one), c.line);
    all.push_back(c.param);
    // In the full list each line ends with a blank and a line break, which a single parameter's
    // text does not show because of the trimming.
    joined += c.line + " \r\n";
  }
  // Cuts the last blank, carriage return and line feed, the three characters added after the final
  // line. The list of cases is not empty, so the size cannot go below zero.
  joined.resize(joined.size() - 3);  // the whole text is trimmed at its end
  EXPECT_EQ(MonitorParamText(&all), joined);
}

TEST(SQLMonitor, TraceFlagsFilterReports) {
  Fixture f;
  // The default flags leave out destruction and pool reports.
  EXPECT_EQ(f.monitor->TraceFlags(), 1643);
  // The default 1643 is 1024+512+64+32+8+2+1. Neither of these two reports has its bit in that
  // sum, so the call list must stay empty.
  sqlmonitor::Report(ByConnection(f, E::meObjectDestroyed));
  sqlmonitor::Report({.Event = E::mePool, .Object = f.conn.get(), .Message = "Connection pool created"});
  EXPECT_TRUE(f.calls.empty());
  // Without tfParams the parameter text is not appended.
  f.monitor->SetTraceFlags(1643 & ~TraceBit(TTraceFlag::tfParams));
  auto r = ByQuery(f, E::meExecute, "select :P");
  // The parameters are still attached, so their absence from the text comes from the missing flag
  // and not from the report.
  r.Params = &kParams;
  f.Pair(r);
  ASSERT_EQ(f.calls.size(), 1u);
  EXPECT_EQ(f.calls[0].text, "select :P");
  EXPECT_EQ(f.calls[0].sender, f.query.get());
  // Without tfQExecute nothing is reported.
  f.monitor->SetTraceFlags(TraceBit(TTraceFlag::tfConnect));
  f.Pair(r);
  // The count is still the 1 from the step before, so the second pair added nothing.
  EXPECT_EQ(f.calls.size(), 1u);
}

TEST(SQLMonitor, FirstMonitorWinsAndNoneTakesOver) {
  Fixture f;
  // Created while the fixture's monitor exists, so it comes second and stays passive although it
  // has a handler.
  auto second = MakeComponent<TMSSQLMonitor>();
  int secondCalls = 0;
  second->SetOnSQL([&](const TObject*, const std::string&, TTraceFlag) { ++secondCalls; });
  EXPECT_TRUE(f.monitor->IsActiveMonitor());
  EXPECT_FALSE(second->IsActiveMonitor());
  f.Pair(ByConnection(f, E::meConnect));
  EXPECT_EQ(f.calls.size(), 1u);
  // Ending the first monitor does not promote the second one: afterwards no monitor is active,
  // even though one still exists.
  f.monitor.reset();
  EXPECT_FALSE(sqlmonitor::Active());
  // The helper talks to the global report function and not to the fixture's monitor, so it can be
  // called after the reset.
  f.Pair(ByConnection(f, E::meConnect));
  EXPECT_EQ(secondCalls, 0);
}

TEST(SQLMonitor, InactiveMonitorReportsNothing) {
  Fixture f;
  f.monitor->SetActive(false);
  f.Pair(ByConnection(f, E::meConnect));
  EXPECT_TRUE(f.calls.empty());
  f.monitor->SetActive(true);
  f.Pair(ByConnection(f, E::meConnect));
  // One call and not two: what was reported while the monitor was inactive is dropped, not kept
  // for later.
  EXPECT_EQ(f.calls.size(), 1u);
}

TEST(SQLMonitor, DebugWindowGating) {
  // The window hook set next is global and writes here by reference, so it has to be removed
  // before this vector goes out of scope.
  std::vector<std::string> shown;
  sqlmonitor::SetDebugWindowProc(
      [&](const TMonitorReport& r, std::string_view operation) { shown.push_back(std::string(operation) + ":" + std::string(r.SQL)); });
  {
    Fixture f;  // moDialog + moCustom
    auto r = ByQuery(f, E::meExecute, "q1");
    f.Pair(r);
    EXPECT_TRUE(shown.empty()) << "moCustom shows only components with Debug";
    r.Debug = true;
    f.Pair(r);
    // One entry for a whole pair: the window is shown for the first half only. Without an
    // Operation the event's own word "Execute" is passed.
    EXPECT_EQ(shown, std::vector<std::string>{"Execute:q1"});
    // Dropping moCustom lifts the Debug condition, so the reports below open the window with Debug
    // off.
    f.monitor->SetOptions(OptionBit(TMonitorOption::moDialog));
    r.Debug = false;
    r.Operation = "Refresh";
    f.Pair(r);
    f.Pair(ByQuery(f, E::mePrepare, "q2"));
    f.Pair(ByConnection(f, E::meConnect));  // never for a connect
    // With Operation set, "Refresh" takes the place of "Execute". The connect pair leaves no
    // entry.
    EXPECT_EQ(shown, (std::vector<std::string>{"Execute:q1", "Refresh:q1", "Prepare:q2"}));
    // A worker thread's report never opens the window.
    r.Debug = true;
    // The join comes before the vectors are read, so the main thread and the worker never touch
    // them at the same time.
    std::thread([&] { f.Pair(r); }).join();
    EXPECT_EQ(shown.size(), 3u);
    // Six pairs were reported: plain, Debug, Refresh, Prepare, connect and the worker's. Each
    // gives OnSQL one call, whether or not the window opened.
    EXPECT_EQ(f.calls.size(), 6u) << "OnSQL still hears the worker";
  }
  // Without a monitor a component with Debug still shows the window, before only.
  shown.clear();
  FakeQuery q;
  // Before is not set and the first call still opens the window, so a new report starts as the
  // "before" half.
  TMonitorReport r{.Event = E::meUnprepare, .Object = &q, .ObjectType = OT::otDataSet, .Debug = true, .SQL = "q3"};
  std::uint32_t number = 0;
  sqlmonitor::Report(r, number);
  r.Before = false;
  sqlmonitor::Report(r, number);
  EXPECT_EQ(shown, std::vector<std::string>{"Unprepare:q3"});
  // Takes the hook out again, since later tests in this process would otherwise call a lambda
  // whose vector is gone.
  sqlmonitor::SetDebugWindowProc(nullptr);
}

// What reaches the external receiver for each kind of report.
TEST(SQLMonitor, ExternalEvents) {
  // The listener and the client are declared outside the scope so that they outlive the monitor,
  // whose end sends the last of the expected messages.
  testing::MonitorListener listener;
  TScopel client;
  {
    Fixture f;
    f.monitor->UseScopelClient(&client);
    // The client and port are in place before moScopel switches the external output on.
    f.monitor->ScopelOptions().Port = listener.Port();
    f.monitor->SetOptions(OptionBit(TMonitorOption::moScopel));
    f.monitor->SetTraceFlags(0x1FFF);

    // The order of the reports fixes the indexes used below: 0 is the start message, 1 and 2 the
    // connect, 3 and 4 the execute, 5 the error, 6 and 7 the destruction, 8 the finish.
    f.Pair(ByConnection(f, E::meConnect));
    auto exec = ByQuery(f, E::meExecute, "select :P");
    exec.Params = &kParams;
    exec.Operation = "Refresh";
    // The pair is written out because the row count belongs to the second half only; the helper
    // would send the same fields twice.
    std::uint32_t number = 0;
    sqlmonitor::Report(exec, number);
    exec.Before = false;
    exec.RowsAffected = 7;
    sqlmonitor::Report(exec, number);
    auto error = ByConnection(f, E::meError);
    error.Message = "boom";
    sqlmonitor::Report(error);
    // This report does have the connection as its parent, which makes the empty parent name
    // checked below a result of the event kind.
    sqlmonitor::Report(ByQuery(f, E::meObjectDestroyed, ""));
    ASSERT_TRUE(client.WaitIdle(std::chrono::seconds(10)));
  }  // the monitor's end releases the client
  // Waits outside the scope because the ninth message is sent only when the monitor ends.
  ASSERT_TRUE(listener.WaitForMessages(0, 9));
  auto m = testing::MonitorListener::WithoutProbes(listener.Messages(0));
  // Must stop the test on a mismatch, as the lines below index up to m[8].
  ASSERT_EQ(m.size(), 9u);
  EXPECT_EQ(m[0].type, 2);
  EXPECT_EQ(m[0].description, "VORN monitoring is started");
  // Connect: the SQL field names user and server, never a password.
  EXPECT_EQ(m[1].type, 4);
  EXPECT_EQ(m[1].eventType, 2);
  EXPECT_EQ(m[1].sql, "Username=sa\r\nServer=db1");
  EXPECT_EQ(m[1].objectName, "MSConnection1");
  EXPECT_EQ(m[1].objectType, 1);
  EXPECT_EQ(m[1].objectTypeName, "FakeConnection");
  EXPECT_EQ(m[2].type, 5);
  // The receiver pairs an end with its start through this number, so both must be equal.
  EXPECT_EQ(m[2].eventNumber, m[1].eventNumber);
  // Execute: the description leaves out the operation and adds the parameters.
  EXPECT_EQ(m[3].eventType, 10);
  EXPECT_EQ(m[3].description, "SQL Execute: select :P\r\n:P(String[3],IN)='abc'");
  EXPECT_EQ(m[3].sql, "select :P");
  EXPECT_EQ(m[3].parentName, "MSConnection1");
  EXPECT_EQ(m[3].parentType, 1);
  ASSERT_EQ(m[3].params.size(), 1u);
  EXPECT_EQ(m[3].params[0].type, "String[3]");
  EXPECT_EQ(m[3].params[0].value, "'abc'");
  EXPECT_EQ(m[4].type, 5);
  EXPECT_EQ(m[4].rowsAffected, 7);
  EXPECT_FALSE(m[4].failed);
  // An error is one failed end event, of the last event started.
  EXPECT_EQ(m[5].type, 5);
  EXPECT_EQ(m[5].eventType, 16);
  EXPECT_TRUE(m[5].failed);
  EXPECT_EQ(m[5].errorText, "boom");
  EXPECT_EQ(m[5].eventNumber, m[3].eventNumber);
  // Destruction: a start event without parent, then its end.
  EXPECT_EQ(m[6].eventType, 14);
  EXPECT_EQ(m[6].parentName, "");
  EXPECT_EQ(m[7].type, 5);
  EXPECT_EQ(m[7].eventNumber, m[6].eventNumber);
  EXPECT_EQ(m[8].description, "VORN monitoring is finished");
}

// Worker threads report while the owner destroys the monitor: reports either
// reach it whole or not at all, and destruction waits for those in flight.
TEST(SQLMonitorThreaded, DestroyWhileWorkersReport) {
  // The outcome depends on thread timing, so one pass proves little; each round builds a new
  // monitor and new workers.
  for (int round = 0; round < 20; ++round) {
    FakeConnection conn;
    auto monitor = MakeComponent<TMSSQLMonitor>();
    monitor->SetOptions(0);
    // Counts handlers that are running at the moment; it is raised on entry and lowered on exit.
    std::atomic<int> inHandler{0};
    std::atomic<bool> destroyed{false};
    monitor->SetOnSQL([&](const TObject*, const std::string&, TTraceFlag) {
      ++inHandler;
      if (destroyed.load()) ADD_FAILURE() << "report reached a destroyed monitor";
      --inHandler;
    });
    std::atomic<bool> stop{false};
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t)
      workers.emplace_back([&] {
        while (!stop.load()) {
          TMonitorReport r{.Event = E::meConnect, .Object = &conn, .ObjectType = OT::otConnection};
          // Each worker has its own number variable, so the threads share no report state.
          std::uint32_t number = 0;
          sqlmonitor::Report(r, number);
        }
      });
    // Gives the workers time to be in the middle of reports when the monitor is destroyed.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // The reset has to block until running handlers have returned. The flag is set right after it,
    // so a handler that is still running or starts later sees it and records a failure.
    monitor.reset();
    destroyed.store(true);
    EXPECT_EQ(inHandler.load(), 0);
    // The workers are stopped only now, so they also report for a while with no monitor present.
    stop.store(true);
    // Joining is needed before the round ends: the workers use locals of this round, and
    // destroying a thread that was not joined terminates the program.
    for (auto& w : workers) w.join();
  }
}

}  // namespace
}  // namespace vorn
