#include "access/ms_sql_connection.h"
#include "components/ms_connection.h"

#include <gtest/gtest.h>

#include <optional>

#include "access/fake_connector.h"

namespace vorn {
namespace {

using testing::FakeFactory;
using testing::FakeServer;

class TestConnection : public TMSConnection {
 public:
  explicit TestConnection(TComponent* owner) : TMSConnection(owner) {}
  bool inTransaction = false;
  bool InTransaction() const override { return inTransaction || TMSConnection::InTransaction(); }
};

struct FakeClient : TRAConnectionClient {
  TComponent component;
  bool prevents = false;
  std::vector<bool> changes;
  void ConnectChange(TCustomRAConnection&, bool connected) override { changes.push_back(connected); }
  bool PreventsReconnect(TConnLostCause, TComponent*) const override { return prevents; }
  TComponent* ClientComponent() const override { return const_cast<TComponent*>(&component); }
};

struct Fixture {
  std::shared_ptr<FakeServer> server = std::make_shared<FakeServer>();
  std::vector<std::string> events;
  int onErrorCalls = 0;
  std::vector<int> errorCodes;
  // Last: its destructor disconnects and fires the events above.
  TComponentPtr<TestConnection> conn = MakeComponent<TestConnection>();
  Fixture() {
    conn->SetConnectorFactory(FakeFactory(server));
    conn->SetServer("localhost");
    conn->SetUsername("sa");
    conn->SetPassword("secret");
    conn->BeforeConnect = [this](TObject&) { events.push_back("BeforeConnect"); };
    conn->AfterConnect = [this](TObject&) { events.push_back("AfterConnect"); };
    conn->BeforeDisconnect = [this](TObject&) { events.push_back("BeforeDisconnect"); };
    conn->AfterDisconnect = [this](TObject&) { events.push_back("AfterDisconnect"); };
    conn->OnError = [this](TObject&, const ERAError& e, bool&) {
      ++onErrorCalls;
      errorCodes.push_back(e.ErrorCode());
    };
  }
};

// --- Reconnect rules -----------------------------------------------------

struct ReconnectCase {
  const char* name;
  bool localFailover;
  TConnLostCause cause;
  std::optional<TRetryMode> handlerMode;  // nullopt: no OnConnectionLost handler
  bool fatal = true;
  bool allowFailover = true;
  bool inTransaction = false;
  bool clientPrevents = false;
  bool serverStaysDown = false;
  // Expected.
  bool raised = true;
  int runs = 1;        // times the operation body ran
  int executed = 0;    // times the statement ran on the server
  bool connectedAfter = true;
  int onError = 1;
  int logins = 2;      // login attempts, the first connect included
};

using C = TConnLostCause;
using M = TRetryMode;

const ReconnectCase kReconnectCases[] = {
    // name, failover, cause, handler, fatal, allow, trans, prevents, down,
    //   raised, runs, executed, connected, onError, logins
    {"no failover: silent reconnect, error raised", false, C::clExecute, {}},
    {"non-fatal error keeps the session", true, C::clOpen, {}, false, true, false, false, false,
     true, 1, 0, true, 1, 1},
    {"open is repeated by default", true, C::clOpen, {}, true, true, false, false, false,
     false, 2, 1, true, 0, 2},
    {"apply is reported on a new session by default", true, C::clApply, {}, true, true, false,
     false, false, true, 1, 0, true, 1, 2},
    {"handler repeats an apply", true, C::clApply, M::rmReconnectExecute, true, true, false, false,
     false, false, 2, 1, true, 0, 2},
    {"execute raises by default", true, C::clExecute, {}, true, true, false, false, false,
     true, 1, 0, false, 1, 1},
    {"handler repeats an execute", true, C::clExecute, M::rmReconnectExecute, true, true, false,
     false, false, false, 2, 1, true, 0, 2},
    {"handler reconnects without repeating", true, C::clOpen, M::rmReconnect, true, true, false,
     false, false, true, 1, 0, true, 1, 2},
    {"handler raises", true, C::clApply, M::rmRaise, true, true, false, false, false,
     true, 1, 0, false, 1, 1},
    {"operation forbids failover", true, C::clOpen, {}, true, false, false, false, false,
     true, 1, 0, false, 1, 1},
    {"active transaction is never re-established", true, C::clOpen, {}, true, true, true, false,
     false, true, 1, 0, false, 1, 1},
    {"client holding session state", true, C::clOpen, {}, true, true, false, true, false,
     true, 1, 0, false, 1, 1},
    {"server stays down, no handler: bounded retries", true, C::clOpen, {}, true, true, false,
     false, true, true, 1, 0, false, 1, 1 + TCustomRAConnection::kUnattendedReconnectAttempts},
    {"no failover, reconnect fails: error raised twice to OnError", false, C::clExecute, {}, true,
     true, false, false, true, true, 1, 0, false, 2, 2},
};

class ReconnectRules : public ::testing::TestWithParam<ReconnectCase> {};

TEST_P(ReconnectRules, OutcomeMatches) {
  const ReconnectCase& k = GetParam();
  Fixture f;
  f.conn->RAOptions().LocalFailover = k.localFailover;
  FakeClient client;
  client.prevents = k.clientPrevents;
  f.conn->RegisterClient(&client);
  int lostCalls = 0;
  TConnLostCause seenCause = C::clUnknown;
  if (k.handlerMode) {
    f.conn->OnConnectionLost = [&](TObject&, TComponent*, TConnLostCause cause, TRetryMode& mode) {
      ++lostCalls;
      seenCause = cause;
      mode = *k.handlerMode;
    };
  }
  f.conn->Connect();
  f.conn->inTransaction = k.inTransaction;
  f.server->failText = "OP";
  f.server->failTimes = 1;
  f.server->failFatal = k.fatal;
  if (k.serverStaysDown) f.server->failLogins = -1;

  int runs = 0;
  bool raised = false;
  try {
    f.conn->ExecuteOperation(k.cause, k.allowFailover, [&] {
      ++runs;
      f.conn->InternalConnection()->ExecSQL("OP");
    });
  } catch (const ERAError&) {
    raised = true;
  }
  f.conn->UnRegisterClient(&client);

  EXPECT_EQ(raised, k.raised);
  EXPECT_EQ(runs, k.runs);
  EXPECT_EQ(f.server->Count("OP"), k.executed);  // never sent twice
  EXPECT_EQ(f.conn->GetConnected(), k.connectedAfter);
  EXPECT_EQ(f.onErrorCalls, k.onError);
  EXPECT_EQ(f.server->connectAttempts, k.logins);
  if (k.handlerMode) {
    EXPECT_EQ(lostCalls, 1);
    EXPECT_EQ(seenCause, k.cause);
  }
  if (k.connectedAfter) {
    EXPECT_EQ(f.conn->UsageCount(), 1);
  }
  // A closed connection told its clients.
  if (!k.connectedAfter) {
    ASSERT_FALSE(client.changes.empty());
    EXPECT_FALSE(client.changes.back());
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ReconnectRules, ::testing::ValuesIn(kReconnectCases),
                         [](const auto& info) {
                           std::string name;
                           for (const char* p = info.param.name; *p; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

TEST(ReconnectRulesExtra, HandlerCanStopAServerThatStaysDown) {
  Fixture f;
  f.conn->RAOptions().LocalFailover = true;
  int calls = 0;
  f.conn->OnConnectionLost = [&](TObject&, TComponent*, TConnLostCause, TRetryMode& mode) {
    ++calls;
    if (calls == 6) mode = TRetryMode::rmRaise;  // past the unattended limit
  };
  f.conn->Connect();
  f.server->failText = "OP";
  f.server->failTimes = 1;
  f.server->failLogins = -1;
  EXPECT_THROW(f.conn->ExecuteOperation(C::clOpen, true,
                                        [&] { f.conn->InternalConnection()->ExecSQL("OP"); }),
               ERAError);
  EXPECT_EQ(calls, 6);
  EXPECT_EQ(f.server->connectAttempts, 1 + 5);
  EXPECT_FALSE(f.conn->GetConnected());
  EXPECT_EQ(f.conn->InternalConnection()->ConnectionTimeout(), 15);
}

TEST(ReconnectRulesExtra, ImplicitConnectInDisconnectedModeIsRetried) {
  Fixture f;
  f.conn->RAOptions().LocalFailover = true;
  f.conn->RAOptions().DisconnectedMode = true;
  f.server->failLogins = 1;  // refused once, then accepted
  int runs = 0;
  f.conn->ExecuteOperation(C::clOpen, true, [&] {
    ++runs;
    f.conn->InternalConnection()->ExecSQL("OP");
  });
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(f.server->Count("OP"), 1);
  EXPECT_EQ(f.server->connectAttempts, 2);
  EXPECT_EQ(f.onErrorCalls, 0);
  EXPECT_FALSE(f.conn->GetConnected());  // closed again after its only user
}

TEST(ReconnectRulesExtra, ExplicitConnectIsNeverRetried) {
  Fixture f;
  f.conn->RAOptions().LocalFailover = true;
  f.conn->RAOptions().DisconnectedMode = true;
  f.server->failLogins = 1;
  EXPECT_THROW(f.conn->Connect(), ERAError);
  EXPECT_EQ(f.server->connectAttempts, 1);
  EXPECT_EQ(f.onErrorCalls, 1);
  EXPECT_EQ(f.conn->UsageCount(), 0);
}

// --- Connect, disconnect, usage ------------------------------------------

TEST(MSConnection, ConnectAndDisconnectOnceWithEventsInOrder) {
  Fixture f;
  FakeClient client;
  f.conn->RegisterClient(&client);
  f.conn->SetConnected(true);
  f.conn->SetConnected(true);
  EXPECT_EQ(f.server->connectAttempts, 1);
  EXPECT_EQ(f.conn->UsageCount(), 1);
  f.conn->SetConnected(false);
  f.conn->SetConnected(false);
  EXPECT_EQ(f.events, (std::vector<std::string>{"BeforeConnect", "AfterConnect",
                                                "BeforeDisconnect", "AfterDisconnect"}));
  EXPECT_EQ(client.changes, (std::vector<bool>{true, false}));
  EXPECT_EQ(f.server->disconnects, 1);
  f.conn->UnRegisterClient(&client);
}

TEST(MSConnection, UsageCountAndDisconnectedMode) {
  Fixture f;
  f.conn->RAOptions().DisconnectedMode = true;
  // An implicit connect counts once: the session closes after its only user.
  {
    TConnectionUse use(*f.conn);
    EXPECT_TRUE(f.conn->GetConnected());
    EXPECT_EQ(f.conn->UsageCount(), 1);
    {
      TConnectionUse nested(*f.conn);
      EXPECT_EQ(f.conn->UsageCount(), 2);
    }
    EXPECT_TRUE(f.conn->GetConnected());
  }
  EXPECT_FALSE(f.conn->GetConnected());
  EXPECT_EQ(f.conn->UsageCount(), 0);

  // Unless a transaction is active.
  f.conn->inTransaction = true;
  { TConnectionUse use(*f.conn); }
  EXPECT_TRUE(f.conn->GetConnected());
  f.conn->inTransaction = false;
  f.conn->Disconnect();

  // An explicit connection stays open.
  f.conn->Connect();
  { TConnectionUse use(*f.conn); }
  EXPECT_TRUE(f.conn->GetConnected());
  EXPECT_EQ(f.conn->UsageCount(), 1);
}

TEST(MSConnection, FailedConnectRestoresUsageCount) {
  Fixture f;
  f.server->failLogins = 2;
  f.server->loginErrorFatal = false;
  f.server->loginErrorCode = 18456;
  EXPECT_THROW(f.conn->Connect(), ERAError);
  EXPECT_EQ(f.conn->UsageCount(), 0);
  EXPECT_THROW(TConnectionUse use(*f.conn), ERAError);
  EXPECT_EQ(f.conn->UsageCount(), 0);
  EXPECT_EQ(f.errorCodes, (std::vector<int>{18456, 18456}));
  EXPECT_EQ(f.events, (std::vector<std::string>{"BeforeConnect", "BeforeConnect"}));
}

TEST(MSConnection, SuppressedLoginErrorIsStillAFailedConnect) {
  Fixture f;
  f.server->failLogins = 1;
  f.server->loginErrorFatal = false;
  f.conn->OnError = [](TObject&, const ERAError&, bool& fail) { fail = false; };
  EXPECT_ANY_THROW(f.conn->Connect());
  EXPECT_FALSE(f.conn->GetConnected());
  EXPECT_EQ(f.events, std::vector<std::string>{"BeforeConnect"});
}

TEST(MSConnection, DisconnectEndsEvenWhenAClientKeepsFailing) {
  struct FailingClient : FakeClient {
    int closes = 0;
    void ConnectChange(TCustomRAConnection&, bool connected) override {
      if (connected) return;
      ++closes;
      throw testing::FakeError("session is gone", 0, true);
    }
  } client;
  Fixture f;
  f.conn->Connect();
  f.conn->RegisterClient(&client);
  f.conn->Disconnect();
  EXPECT_FALSE(f.conn->GetConnected());
  EXPECT_EQ(client.closes, TCustomRAConnection::kDisconnectNotifyRounds);
  EXPECT_EQ(f.events.back(), "AfterDisconnect");
  f.conn->UnRegisterClient(&client);
}

TEST(MSConnection, LoginHandlerValuesAreUsed) {
  Fixture f;
  std::vector<std::string> seen;
  f.conn->OnLogin = [&](TCustomRAConnection&, std::vector<std::string>& params) {
    seen = params;
    params = {"PASSWORD=pw2", "USERNAME=bob", "SERVER=otherhost"};
  };
  f.conn->Connect();
  EXPECT_EQ(seen, (std::vector<std::string>{"SERVER=localhost", "USERNAME=sa", "PASSWORD=secret"}));
  EXPECT_EQ(f.conn->Username(), "bob");
  EXPECT_EQ(f.conn->Server(), "otherhost");
  EXPECT_EQ(f.conn->InternalConnection()->Username(), "bob");
  EXPECT_EQ(f.conn->InternalConnection()->Password(), "pw2");
  EXPECT_EQ(f.conn->MSInternalConnection()->Host(), "otherhost");
}

TEST(MSConnection, ConnectDialogCancelled) {
  Fixture f;
  TCustomRAConnection::SetConnectDialogProc([](TCustomRAConnection&) { return false; });
  EXPECT_THROW(f.conn->Connect(), EAbort);
  f.conn->SetDesigning(true);
  try {
    f.conn->Connect();
    FAIL() << "no error";
  } catch (const EDatabaseError& e) {
    EXPECT_NE(std::string(e.what()).find("Cannot connect to database"), std::string::npos);
  }
  f.conn->SetDesigning(false);
  // An internal connection never prompts.
  f.conn->SetPromptLocked(true);
  f.conn->Connect();
  EXPECT_TRUE(f.conn->GetConnected());
  TCustomRAConnection::SetConnectDialogProc(nullptr);
  EXPECT_EQ(f.conn->UsageCount(), 1);
}

TEST(MSConnection, SettingsWhileConnected) {
  Fixture f;
  f.conn->Connect();
  // The database the server chose is read back.
  EXPECT_EQ(f.conn->Database(), "master");
  // Login settings disconnect silently.
  f.conn->SetPort(14330);
  EXPECT_FALSE(f.conn->GetConnected());
  f.conn->Connect();
  Variant port;
  f.conn->InternalConnection()->GetProp(prPort, port);
  EXPECT_EQ(port, Variant(14330));
  // Checked options refuse at run time; allowed ones go to the session.
  try {
    f.conn->Options().SetPacketSize(8192);
    FAIL() << "no error";
  } catch (const EDatabaseError& e) {
    EXPECT_NE(std::string(e.what()).find("Cannot perform this operation on an opened connection"),
              std::string::npos);
  }
  EXPECT_EQ(f.conn->Options().PacketSize(), 4096);
  f.server->executed.clear();
  f.conn->Options().SetQuotedIdentifier(false);
  f.conn->SetDatabase("pubs");
  EXPECT_EQ(f.server->executed, (std::vector<std::string>{"SET QUOTED_IDENTIFIER OFF", "USE [pubs]"}));
  EXPECT_TRUE(f.conn->GetConnected());
}

TEST(MSConnection, SettingsArePushedAtCreation) {
  Fixture f;
  f.conn->SetPort(14330);
  f.conn->SetConnectionTimeout(3);
  f.conn->Options().SetApplicationName("demo");
  f.conn->Options().SetDefaultLockTimeout(0);
  f.conn->Connect();
  TKxConnection& ic = *f.conn->InternalConnection();
  Variant v;
  struct Row {
    TPropId id;
    Variant expected;
  };
  for (const Row& r : {Row{prPort, 14330}, Row{prConnectionTimeout, 3},
                       Row{prApplicationName, "demo"}, Row{prSetLockTimeout, false},
                       Row{prAutoCommit, true}, Row{prAuthentication, 1}, Row{prPassword, "secret"}}) {
    SCOPED_TRACE(std::string(PropName(r.id)));
    ASSERT_TRUE(ic.GetProp(r.id, v));
    EXPECT_EQ(v, r.expected);
  }
}

TEST(MSConnection, InfoMessagesNeverRaise) {
  Fixture f;
  f.server->infoOnConnect = {"Changed language setting to us_english."};
  std::vector<int> codes;
  f.conn->OnInfoMessage = [&](TObject& sender, const ERAError& e) {
    EXPECT_EQ(&sender, f.conn.get());
    codes.push_back(e.ErrorCode());
  };
  f.conn->Connect();
  EXPECT_EQ(codes, std::vector<int>{5701});
  EXPECT_EQ(f.onErrorCalls, 0);
}

}  // namespace
}  // namespace vorn
