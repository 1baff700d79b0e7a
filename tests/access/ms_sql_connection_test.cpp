#include "access/ms_sql_connection.h"

#include <gtest/gtest.h>

#include "access/fail_over.h"
#include "access/fake_connector.h"
#include "platform/exception_clone.h"

namespace vorn {
namespace {

using testing::FakeFactory;
using testing::FakeServer;

struct Fixture {
  std::shared_ptr<FakeServer> server = std::make_shared<FakeServer>();
  std::unique_ptr<TMSSQLConnection> conn = std::make_unique<TMSSQLConnection>();
  Fixture() { conn->SetConnectorFactory(FakeFactory(server)); }
};

Variant Get(const TKxConnection& c, TPropId id) {
  Variant v;
  EXPECT_TRUE(c.GetProp(id, v)) << PropName(id);
  return v;
}

TEST(MSSQLConnectionProps, DefaultsRoundTripsAndUnknownIds) {
  TMSSQLConnection c;
  struct Row {
    TPropId id;
    Variant def;
    Variant other;
  };
  const Row rows[] = {
      {prUsername, "", "sa"},
      {prServer, "", "db1\\inst"},
      {prConnectionTimeout, 15, 3},
      {prAutoCommit, false, true},
      {prIsolationLevel, 0, 4},
      {prDatabase, "", "pubs"},
      {prPort, 1433, 14330},
      {prMultipleConnections, true, false},
      {prUuidWithBraces, true, false},
      {prProxyResolveDNS, true, false},
      {prProxySocksVersion, 0, 2},
      {prIPVersion, 0, 2},
      {prAuthentication, 1, 0},
      {prQuotedIdentifier, true, false},
      {prEncrypt, false, true},
      {prPacketSize, 4096, 8192},
      {prApplicationName, "", "demo"},
      {prAutoTranslate, true, false},
      {prProvider, 0, 4},
      {prMultipleActiveResultSets, false, true},
      {prTrustServerCertificate, false, true},
      {prDefaultLockTimeout, 2000, 500},
      {prSetLockTimeout, false, true},
      {prForceCreateDatabase, true, false},
      {prApplicationIntent, 0, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(PropName(r.id)));
    EXPECT_EQ(Get(c, r.id), r.def);
    EXPECT_TRUE(c.SetProp(r.id, r.other));
    EXPECT_EQ(Get(c, r.id), r.other);
  }
  EXPECT_EQ(Get(c, prMaxStringSize), Variant(0));

  // Set-only identifiers are accepted but cannot be read; identifiers of other
  // classes and unknown numbers answer false and leave the value Empty.
  for (TPropId id : {prConvertLineBreaks, prDisconnectedMode, prEnableBCD, prEnableFMTBCD,
                     prKeepWideMemos}) {
    SCOPED_TRACE(std::string(PropName(id)));
    EXPECT_TRUE(c.SetProp(id, true));
    Variant v = 1;
    EXPECT_FALSE(c.GetProp(id, v));
    EXPECT_TRUE(v.IsEmpty());
  }
  EXPECT_TRUE(c.SetProp(1055, 1));  // an option only the OLE DB path reads
  for (TPropId id : {prFetchRows, prRowsAffected, 9999}) {
    Variant v = 1;
    EXPECT_FALSE(c.SetProp(id, 1));
    EXPECT_FALSE(c.GetProp(id, v));
    EXPECT_TRUE(v.IsEmpty());
  }
}

TEST(MSSQLConnectionProps, OutOfRangeValuesRaise) {
  TMSSQLConnection c;
  try {
    c.SetProp(prIsolationLevel, 7);
    FAIL() << "no error";
  } catch (const ERAError& e) {
    EXPECT_STREQ(e.what(), "Unsupported transaction isolation level");
  }
  EXPECT_THROW(c.SetProp(prProvider, 9), EConvertError);
  EXPECT_THROW(c.SetProp(prPort, "not a number"), EConvertError);
  EXPECT_EQ(Get(c, prProvider), Variant(0));
}

TEST(MSSQLConnection, ServerSplitsAtFirstBackslash) {
  struct Case {
    const char* server;
    const char* host;
    const char* instance;
  };
  for (const Case& k : {Case{"db1\\inst", "db1", "inst"}, Case{"db1", "db1", ""},
                        Case{"\\inst", "", "inst"}, Case{"h\\i\\x", "h", "i\\x"}, Case{"", "", ""}}) {
    SCOPED_TRACE(k.server);
    TMSSQLConnection c;
    c.SetProp(prServer, k.server);
    EXPECT_EQ(c.Host(), k.host);
    EXPECT_EQ(c.InstanceName(), k.instance);
    EXPECT_EQ(Get(c, prServer), Variant(k.server));
  }
}

TEST(MSSQLConnection, SessionSetupBatch) {
  struct Case {
    const char* name;
    bool quotedIdentifier;
    int lockTimeout;  // 0: SET LOCK_TIMEOUT off
    int connectionLevel;
    int transactionLevel;
    int engineEdition;
    const char* batch;  // "" when nothing is sent
  };
  const Case cases[] = {
      {"defaults", true, 0, 0, 0, 3, "SET NO_BROWSETABLE ON;\r"},
      {"serverless skips browse mode", true, 0, 0, 0, 11, ""},
      {"quoted identifier off", false, 0, 0, 0, 3,
       "SET NO_BROWSETABLE ON;\rSET QUOTED_IDENTIFIER OFF;\r"},
      {"lock timeout", true, 2000, 0, 0, 3, "SET NO_BROWSETABLE ON;\rSET LOCK_TIMEOUT 2000;\r"},
      {"connection level", true, 0, 4, 0, 3,
       "SET NO_BROWSETABLE ON;\rSET TRANSACTION ISOLATION LEVEL SNAPSHOT;\r"},
      {"transaction level adopted", true, 0, 0, 3, 2,
       "SET NO_BROWSETABLE ON;\rSET TRANSACTION ISOLATION LEVEL SERIALIZABLE;\r"},
      {"analytics skips isolation", true, 0, 1, 0, 6, "SET NO_BROWSETABLE ON;\r"},
      {"everything", false, 500, 2, 0, 3,
       "SET NO_BROWSETABLE ON;\rSET QUOTED_IDENTIFIER OFF;\rSET LOCK_TIMEOUT 500;\r"
       "SET TRANSACTION ISOLATION LEVEL REPEATABLE READ;\r"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Fixture f;
    f.server->engineEdition = k.engineEdition;
    f.conn->SetProp(prQuotedIdentifier, k.quotedIdentifier);
    f.conn->SetProp(prSetLockTimeout, k.lockTimeout > 0);
    if (k.lockTimeout > 0) f.conn->SetProp(prDefaultLockTimeout, k.lockTimeout);
    f.conn->SetProp(prIsolationLevel, k.connectionLevel);
    f.conn->GetInternalTransaction().SetProp(prIsolationLevel, k.transactionLevel);
    f.conn->Connect();
    std::vector<std::string> expected{SEditionQuery};
    if (*k.batch != 0) expected.push_back(k.batch);
    EXPECT_EQ(f.server->executed, expected);
    EXPECT_EQ(f.conn->EngineEdition(), k.engineEdition);  // read once per connect
    EXPECT_EQ(f.server->Count(SEditionQuery), 1);
  }
}

TEST(MSSQLConnection, SettingsSentWhileConnectedOnlyOnChange) {
  Fixture f;
  f.conn->Connect();
  f.server->executed.clear();
  f.conn->SetProp(prQuotedIdentifier, true);  // unchanged
  f.conn->SetProp(prQuotedIdentifier, false);
  f.conn->SetProp(prIsolationLevel, 2);
  EXPECT_EQ(f.server->executed,
            (std::vector<std::string>{"SET QUOTED_IDENTIFIER OFF",
                                      "SET TRANSACTION ISOLATION LEVEL REPEATABLE READ"}));
}

TEST(MSSQLConnection, DatabaseSwitch) {
  Fixture f;
  f.server->refusedDatabases = {"missing"};
  f.conn->Connect();
  // The server's database is reported when none was asked for.
  EXPECT_EQ(Get(*f.conn, prDatabase), Variant("master"));
  f.conn->SetProp(prDatabase, "pubs");
  EXPECT_EQ(f.server->executed.back(), "USE [pubs]");
  EXPECT_EQ(Get(*f.conn, prDatabase), Variant("pubs"));
  try {
    f.conn->SetProp(prDatabase, "");
    FAIL() << "no error";
  } catch (const ERAError& e) {
    EXPECT_STREQ(e.what(), "Changing database name to default value is not allowed");
  }
  // A name the server refused is not kept.
  EXPECT_THROW(f.conn->SetProp(prDatabase, "missing"), ERAError);
  EXPECT_EQ(f.conn->Database(), "pubs");
  EXPECT_EQ(Get(*f.conn, prDatabase), Variant("pubs"));
  f.conn->Disconnect();
  EXPECT_TRUE(f.conn->SetProp(prDatabase, ""));
}

TEST(MSSQLConnection, FailedConnectLeavesNoSession) {
  // Login refused: disconnected, configuration intact, the callback saw it.
  Fixture f;
  f.server->failLogins = 1;
  f.server->loginErrorFatal = false;
  f.server->loginErrorCode = 18456;
  int callbacks = 0;
  f.conn->OnError = [&](const ERAError& e, bool&, bool&, bool&, int, TConnLostCause&) {
    ++callbacks;
    EXPECT_EQ(e.ErrorCode(), 18456);
  };
  f.conn->SetProp(prUsername, "sa");
  EXPECT_THROW(f.conn->Connect(), ERAError);
  EXPECT_FALSE(f.conn->GetConnected());
  EXPECT_EQ(callbacks, 1);
  EXPECT_EQ(Get(*f.conn, prUsername), Variant("sa"));

  // Session set-up refused after a successful login: the logged-in session is
  // closed too, so "not connected" is the truth.
  Fixture g;
  g.server->failText = "SET NO_BROWSETABLE ON;\r";
  g.server->failTimes = 1;
  g.server->failFatal = false;
  EXPECT_THROW(g.conn->Connect(), ERAError);
  EXPECT_FALSE(g.conn->GetConnected());
  EXPECT_FALSE(g.conn->GetConnector()->Connected());
  g.conn->Connect();
  EXPECT_TRUE(g.conn->GetConnected());
}

TEST(MSSQLConnection, OleDbProvidersAreNotAvailable) {
  for (TMSProvider p : {TMSProvider::prSQL, TMSProvider::prNativeClient, TMSProvider::prCompact,
                        TMSProvider::prMSOLEDB}) {
    Fixture f;
    f.conn->SetProp(prProvider, static_cast<int>(p));
    try {
      f.conn->Connect();
      FAIL() << "connected with provider " << static_cast<int>(p);
    } catch (const ERAError& e) {
      EXPECT_STREQ(e.what(), SProviderNotAvailable);
    }
    EXPECT_EQ(f.server->connectAttempts, 0);
  }
  Fixture f;  // prAuto is the direct client
  f.conn->Connect();
  EXPECT_TRUE(f.conn->GetConnected());
}

TEST(MSSQLConnection, InfoMessagesReachCallbackAndNeverRaise) {
  Fixture f;
  f.server->infoOnConnect = {"Changed database context to 'master'."};
  std::vector<std::string> seen;
  f.conn->OnInfoMessage = [&](const ERAError& m) { seen.push_back(m.what()); };
  f.conn->Connect();
  EXPECT_EQ(seen, std::vector<std::string>{"Changed database context to 'master'."});
}

TEST(MSSQLConnection, LastInsertIdIsExact) {
  Fixture f;
  f.conn->Connect();
  EXPECT_EQ(Get(*f.conn, prLastInsertId), Variant(std::int64_t{9007199254740993}));
}

TEST(MSSQLConnection, SecondHandleOutlivesItsSource) {
  auto server = std::make_shared<FakeServer>();
  auto source = std::make_unique<TMSSQLConnection>();
  source->SetConnectorFactory(FakeFactory(server));
  source->Connect();
  TMSSQLConnection second;
  second.AssignConnect(source.get());
  EXPECT_TRUE(second.GetConnected());
  second.ExecSQL("SELECT 2");
  second.Disconnect();  // never closes the shared session
  EXPECT_EQ(server->disconnects, 0);
  EXPECT_TRUE(source->GetConnector()->Connected());
  second.Connect();
  source.reset();
  EXPECT_THROW(second.ExecSQL("SELECT 3"), ERAError);
  EXPECT_EQ(server->Count("SELECT 3"), 0);
}

// --- ProcessError --------------------------------------------------------

struct LoopFixture : Fixture {
  LoopFixture() {
    conn->Connect();
    server->failText = "OP";
    server->failTimes = 1;
  }
};

TEST(MSSQLConnectionProcessError, RetriesUntilCallbackStops) {
  for (bool disconnectThrows : {false, true}) {
    SCOPED_TRACE(disconnectThrows);
    LoopFixture f;
    f.server->failLogins = -1;  // the server stays down
    f.server->disconnectThrows = disconnectThrows;
    f.server->timeoutAtDisconnect.clear();
    std::vector<int> attempts;
    f.conn->OnError = [&](const ERAError&, bool&, bool& reconnect, bool&, int attempt,
                          TConnLostCause&) {
      attempts.push_back(attempt);
      reconnect = attempt < 3;
    };
    int reconnectErrors = 0;
    bool connectedDuringCallback = false;
    f.conn->OnReconnectError = [&] {
      ++reconnectErrors;
      connectedDuringCallback = f.conn->GetConnected();
    };
    EXPECT_THROW(f.conn->ExecSQL("OP"), ERAError);
    EXPECT_EQ(attempts, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(reconnectErrors, 1);
    EXPECT_TRUE(connectedDuringCallback);
    EXPECT_FALSE(f.conn->GetConnected());
    // The timeout is 1 second only around the first disconnect.
    ASSERT_FALSE(f.server->timeoutAtDisconnect.empty());
    EXPECT_EQ(f.server->timeoutAtDisconnect.front(), 1);
    EXPECT_EQ(f.conn->ConnectionTimeout(), 15);
    EXPECT_FALSE(f.conn->InError());
  }
}

TEST(MSSQLConnectionProcessError, ReconnectWithReexecuteRaisesFailOver) {
  LoopFixture f;
  int successes = 0;
  f.conn->OnReconnectSuccess = [&] { ++successes; };
  f.conn->OnError = [&](const ERAError&, bool& fail, bool& reconnect, bool& reexecute, int,
                        TConnLostCause& cause) {
    reconnect = true;
    reexecute = true;
    fail = false;
    cause = TConnLostCause::clRefresh;
  };
  try {
    f.conn->ExecSQL("OP");
    FAIL() << "no EFailOver";
  } catch (const EFailOver& e) {
    EXPECT_EQ(e.ConnLostCause(), TConnLostCause::clRefresh);
  }
  EXPECT_EQ(successes, 1);
  EXPECT_TRUE(f.conn->GetConnected());
  EXPECT_EQ(f.server->connectAttempts, 2);
  f.conn->ExecSQL("OP");  // the caller repeats; it runs once
  EXPECT_EQ(f.server->Count("OP"), 1);
}

TEST(MSSQLConnectionProcessError, WithoutCallbackTheErrorIsRaisedAsIs) {
  LoopFixture f;
  f.server->failFatal = false;
  try {
    f.conn->ExecSQL("OP");
    FAIL() << "no error";
  } catch (const ERAError& e) {
    EXPECT_EQ(e.ErrorCode(), 208);
  }
  EXPECT_EQ(f.server->connectAttempts, 1);
  EXPECT_TRUE(f.conn->GetConnected());
}

TEST(MSSQLConnectionProcessError, CheckIsValidSwallowsAndClears) {
  LoopFixture f;
  f.server->failText = "/* Check connection */";
  f.server->failTimes = 0;
  EXPECT_TRUE(f.conn->CheckIsValid());
  f.server->failTimes = 1;
  EXPECT_FALSE(f.conn->CheckIsValid());
}

}  // namespace
}  // namespace vorn

namespace vorn {
namespace {

TEST(EFailOverClone, KeepsTypeAndCauseAcrossThreads) {
  std::exception_ptr clone =
      CloneException(std::make_exception_ptr(EFailOver(TConnLostCause::clApply)));
  try {
    std::rethrow_exception(clone);
  } catch (const EFailOver& e) {
    EXPECT_EQ(e.ConnLostCause(), TConnLostCause::clApply);
  } catch (...) {
    FAIL() << "the clone lost its type";
  }
}

}  // namespace
}  // namespace vorn
