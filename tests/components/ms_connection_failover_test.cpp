// The reconnect rules of TMSConnection on real sessions: the loopback server
// started in-process, reached through a fault proxy that breaks the TCP
// connection while idle, before a request reaches the server, or after the
// server ran it. Every case checks the rows the server holds afterwards, so a
// statement that is lost or sent twice shows.
#include <gtest/gtest.h>

#include <future>
#include <map>
#include <optional>

#include "access/ms_sql_connection.h"
#include "components/ms_connection.h"
#include "foundation/base/suppressed_error.h"
#include "server/app/server.h"
#include "server/engine/engine.h"
#include "server/engine/recording_sink.h"
#include "support/fault_proxy.h"
#include "tds/tds_error.h"

namespace vorn {
namespace {

using testing::FaultAction;
using testing::FaultPoint;
using testing::FaultProxy;
using testing::RefuseMode;
using C = TConnLostCause;
using M = TRetryMode;

constexpr const char* kUser = "tester";
constexpr const char* kPassword = "Secret1!";
constexpr const char* kInsert = "INSERT INTO failover_rows VALUES (1)";
constexpr int kTimeoutSeconds = 2;

// A data set with rows still pending on the server: a transparent reconnect
// would lose them, so it withdraws the reconnect.
struct PendingRowsClient : TRAConnectionClient {
  TComponent component;
  std::vector<bool> changes;
  void ConnectChange(TCustomRAConnection&, bool connected) override { changes.push_back(connected); }
  bool PreventsReconnect(TConnLostCause, TComponent*) const override { return true; }
  TComponent* ClientComponent() const override { return const_cast<TComponent*>(&component); }
};

class Failover : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_ = vornsrv::CreateEngine(vornsrv::EngineOptions{});
    vornsrv::ServerOptions o;
    o.port = 0;
    server_ = std::make_unique<vornsrv::Server>(
        o, *engine_, vornsrv::UserStore(std::map<std::string, std::string>{{kUser, kPassword}}));
    server_->Start();
    vornsrv::LoginInfo login;
    login.user = kUser;
    admin_ = engine_->OpenSession(login);
    Admin("CREATE TABLE failover_rows (id INT)");
    proxy_ = std::make_unique<FaultProxy>(server_->Port());

    conn_ = MakeComponent<TMSConnection>();
    conn_->SetServer("127.0.0.1");
    conn_->SetPort(proxy_->Port());
    conn_->SetUsername(kUser);
    conn_->SetPassword(kPassword);
    conn_->SetConnectionTimeout(kTimeoutSeconds);
    conn_->Options().SetTrustServerCertificate(true);
    conn_->OnError = [this](TObject&, const ERAError& e, bool&) {
      ++onError_;
      lastError_ = e.what();
      lastErrorSessionUsable_ = e.SessionUsable();
    };
    conn_->AfterDisconnect = [this](TObject&) { ++afterDisconnect_; };
  }
  void TearDown() override {
    conn_.reset();
    proxy_.reset();
    admin_->Close();
    admin_.reset();
    server_.reset();
  }

  void Admin(const std::string& sql) {
    vornsrv::test::RecordingSink sink;
    admin_->ExecuteBatch(sql, sink);
    ASSERT_EQ(sink.FirstError(), nullptr) << sink.FirstError()->text;
  }
  std::int64_t Rows() {
    vornsrv::test::RecordingSink sink;
    admin_->ExecuteBatch("SELECT COUNT(*) FROM failover_rows", sink);
    EXPECT_EQ(sink.FirstError(), nullptr);
    return sink.results.at(0).rows.at(0).at(0).i;
  }
  void Insert() { conn_->InternalConnection()->ExecSQL(kInsert); }

  // Runs `body` as an operation of `cause`; answers whether it raised. An
  // operation that is still running after 20 s has hung: the proxy then
  // resets everything so the test can end.
  bool RunOperation(C cause, const std::function<void()>& body, int* runs = nullptr) {
    auto done = std::async(std::launch::async, [&] {
      try {
        conn_->ExecuteOperation(cause, true, [&] {
          if (runs) ++*runs;
          body();
        });
        return false;
      } catch (const ERAError&) {
        return true;
      }
    });
    if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << "the operation hung";
      proxy_->SetRefuse(RefuseMode::ResetOnAccept);
      proxy_->Apply(FaultAction::Reset);
    }
    return done.get();
  }

  std::unique_ptr<vornsrv::Engine> engine_;
  std::unique_ptr<vornsrv::Server> server_;
  std::unique_ptr<vornsrv::Session> admin_;
  std::unique_ptr<FaultProxy> proxy_;
  TComponentPtr<TMSConnection> conn_;
  int onError_ = 0;
  std::string lastError_;
  bool lastErrorSessionUsable_ = true;
  int afterDisconnect_ = 0;
};

// --- The decision table on a real session --------------------------------

enum class When { Idle, BeforeRequest, AfterRequest };

struct FailoverCase {
  const char* name;
  bool localFailover;
  C cause;
  std::optional<M> handlerMode;  // nullopt: no OnConnectionLost handler
  When when;
  FaultAction action;
  // Expected.
  bool raised;
  std::int64_t rows;  // rows the INSERT left on the server
  bool connectedAfter;
  int onError;
  int accepted;  // connections the proxy accepted, the first included
};

const FailoverCase kCases[] = {
    // Without local failover a lost session comes back at once, and the error
    // is still raised; the statement ran as far as the fault let it.
    {"idle reset", false, C::clExecute, {}, When::Idle, FaultAction::Reset, true, 0, true, 1, 2},
    {"idle close", false, C::clExecute, {}, When::Idle, FaultAction::Close, true, 0, true, 1, 2},
    {"reset before the request", false, C::clExecute, {}, When::BeforeRequest, FaultAction::Reset,
     true, 0, true, 1, 2},
    {"close after the server ran it", false, C::clExecute, {}, When::AfterRequest,
     FaultAction::Close, true, 1, true, 1, 2},
    // Local failover: an open is repeated on the new session.
    {"open repeated", true, C::clOpen, {}, When::BeforeRequest, FaultAction::Reset, false, 1, true,
     0, 2},
    {"open repeated after idle loss", true, C::clOpen, {}, When::Idle, FaultAction::Close, false, 1,
     true, 0, 2},
    // An execute is not, unless the handler asks.
    {"execute raises", true, C::clExecute, {}, When::BeforeRequest, FaultAction::Reset, true, 0,
     false, 1, 1},
    {"handler repeats execute", true, C::clExecute, M::rmReconnectExecute, When::BeforeRequest,
     FaultAction::Reset, false, 1, true, 0, 2},
    {"handler only reconnects", true, C::clExecute, M::rmReconnect, When::BeforeRequest,
     FaultAction::Reset, true, 0, true, 1, 2},
    {"handler raises", true, C::clOpen, M::rmRaise, When::BeforeRequest, FaultAction::Reset, true,
     0, false, 1, 1},
    // Applying a posted row: whether the server ran it cannot be known, so by
    // default it is reported failed on a new session, never applied twice.
    {"apply lost before the server", true, C::clApply, {}, When::BeforeRequest, FaultAction::Reset,
     true, 0, true, 1, 2},
    {"apply lost after the server ran it", true, C::clApply, {}, When::AfterRequest,
     FaultAction::Reset, true, 1, true, 1, 2},
    {"apply closed after the server ran it", true, C::clApply, {}, When::AfterRequest,
     FaultAction::Close, true, 1, true, 1, 2},
    // Bad bytes from the server break the session like a lost connection:
    // the error callback hears of it, the session is made again, and an open
    // is repeated on the new one.
    {"protocol error after the server ran it", false, C::clExecute, {}, When::AfterRequest,
     FaultAction::Garble, true, 1, true, 1, 2},
    {"open repeated after a protocol error", true, C::clOpen, {}, When::BeforeRequest,
     FaultAction::Garble, false, 1, true, 0, 2},
};

void PrintTo(const FailoverCase& c, std::ostream* os) { *os << c.name; }

class FailoverTable : public Failover, public ::testing::WithParamInterface<FailoverCase> {};

TEST_P(FailoverTable, OutcomeMatches) {
  const FailoverCase& k = GetParam();
  conn_->RAOptions().LocalFailover = k.localFailover;
  int lostCalls = 0;
  C seenCause = C::clUnknown;
  if (k.handlerMode) {
    conn_->OnConnectionLost = [&](TObject&, TComponent*, C cause, M& mode) {
      ++lostCalls;
      seenCause = cause;
      mode = *k.handlerMode;
    };
  }
  conn_->Connect();
  if (k.when == When::Idle)
    proxy_->Apply(k.action);
  else
    proxy_->Arm(k.action,
                k.when == When::BeforeRequest ? FaultPoint::BeforeRequest : FaultPoint::AfterRequest);

  bool raised = RunOperation(k.cause, [&] { Insert(); });

  EXPECT_EQ(raised, k.raised);
  EXPECT_EQ(Rows(), k.rows);
  EXPECT_EQ(conn_->GetConnected(), k.connectedAfter);
  EXPECT_EQ(onError_, k.onError);
  if (onError_ > 0) {
    EXPECT_FALSE(lastErrorSessionUsable_) << lastError_;
    if (k.action == FaultAction::Garble) {
      EXPECT_NE(lastError_.find("TDS protocol error"), std::string::npos) << lastError_;
    }
  }
  EXPECT_EQ(proxy_->AcceptedCount(), k.accepted);
  if (k.handlerMode) {
    EXPECT_EQ(lostCalls, 1);
    EXPECT_EQ(seenCause, k.cause);
  }
  if (k.connectedAfter) {
    // A new session (the proxy counted it), and it works.
    EXPECT_EQ(conn_->UsageCount(), 1);
    Insert();
    EXPECT_EQ(Rows(), k.rows + 1);
  } else {
    EXPECT_EQ(afterDisconnect_, 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, FailoverTable, ::testing::ValuesIn(kCases), [](const auto& info) {
  std::string name;
  for (const char* p = info.param.name; *p; ++p)
    name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return name;
});

// --- The rest of the table -------------------------------------------------

TEST_F(Failover, BlackHoleEndsByTheTimeout) {
  conn_->Connect();
  proxy_->Apply(FaultAction::Blackhole);
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(RunOperation(C::clExecute, [&] { Insert(); }));
  auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_LT(elapsed, std::chrono::seconds(3 * kTimeoutSeconds));
  EXPECT_EQ(Rows(), 0);
  // The silent session was given up and a new one made.
  EXPECT_TRUE(conn_->GetConnected());
  EXPECT_EQ(proxy_->AcceptedCount(), 2);
  Insert();
  EXPECT_EQ(Rows(), 1);
}

TEST_F(Failover, LoginIntoABlackHoleEndsByTheTimeout) {
  proxy_->SetRefuse(RefuseMode::BlackholeOnAccept);
  auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(conn_->Connect(), ERAError);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3 * kTimeoutSeconds));
  EXPECT_FALSE(conn_->GetConnected());
  EXPECT_EQ(conn_->UsageCount(), 0);
}

TEST_F(Failover, NoFailoverAndServerStaysDown) {
  conn_->Connect();
  proxy_->SetRefuse(RefuseMode::CloseListener);
  proxy_->Apply(FaultAction::Reset);
  // The failed reconnect attempt is not raised from the attempt itself, but
  // it is not silent either.
  std::mutex lock;
  std::vector<std::string> suppressed;
  auto previous = SetSuppressedErrorHook([&](const char* where, const std::string& message) {
    std::lock_guard guard(lock);
    suppressed.push_back(std::string(where) + ": " + message);
  });
  EXPECT_TRUE(RunOperation(C::clExecute, [&] { Insert(); }));
  SetSuppressedErrorHook(previous);
  {
    std::lock_guard guard(lock);
    EXPECT_TRUE(std::any_of(suppressed.begin(), suppressed.end(), [](const std::string& s) {
      return s.rfind("TKxConnection::ProcessError: ", 0) == 0;
    })) << ::testing::PrintToString(suppressed);
  }
  EXPECT_FALSE(conn_->GetConnected());
  EXPECT_EQ(afterDisconnect_, 1);
  EXPECT_EQ(onError_, 2);  // the lost session, then the failed reconnect
  EXPECT_EQ(Rows(), 0);
  // The server is back: an explicit connect works.
  proxy_->SetRefuse(RefuseMode::Accept);
  conn_->Connect();
  Insert();
  EXPECT_EQ(Rows(), 1);
}

TEST_F(Failover, ServerStaysDownWithoutHandlerEndsAfterAFewAttempts) {
  conn_->RAOptions().LocalFailover = true;
  conn_->Connect();
  proxy_->SetRefuse(RefuseMode::ResetOnAccept);
  proxy_->Apply(FaultAction::Reset);
  int runs = 0;
  EXPECT_TRUE(RunOperation(C::clOpen, [&] { Insert(); }, &runs));
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(conn_->GetConnected());
  EXPECT_EQ(proxy_->AcceptedCount(), 1 + TCustomRAConnection::kUnattendedReconnectAttempts);
  EXPECT_EQ(conn_->InternalConnection()->ConnectionTimeout(), kTimeoutSeconds);
  EXPECT_EQ(Rows(), 0);
}

TEST_F(Failover, HandlerDecidesWhenToStopRetrying) {
  conn_->RAOptions().LocalFailover = true;
  int calls = 0;
  conn_->OnConnectionLost = [&](TObject&, TComponent*, C, M& mode) {
    if (++calls == 6) mode = M::rmRaise;  // past the unattended limit
  };
  conn_->Connect();
  proxy_->SetRefuse(RefuseMode::ResetOnAccept);
  proxy_->Apply(FaultAction::Reset);
  EXPECT_TRUE(RunOperation(C::clOpen, [&] { Insert(); }));
  EXPECT_EQ(calls, 6);
  EXPECT_EQ(proxy_->AcceptedCount(), 1 + 5);
  EXPECT_FALSE(conn_->GetConnected());
  EXPECT_EQ(conn_->InternalConnection()->ConnectionTimeout(), kTimeoutSeconds);
}

TEST_F(Failover, HandlerWaitsForTheServer) {
  // The handler is called before every attempt: it can wait for the server to
  // come back, and the open then runs once on the new session.
  conn_->RAOptions().LocalFailover = true;
  conn_->OnConnectionLost = [&](TObject&, TComponent*, C, M&) {
    if (proxy_->AcceptedCount() == 3) proxy_->SetRefuse(RefuseMode::Accept);
  };
  conn_->Connect();
  proxy_->SetRefuse(RefuseMode::ResetOnAccept);
  proxy_->Apply(FaultAction::Close);
  int runs = 0;
  EXPECT_FALSE(RunOperation(C::clOpen, [&] { Insert(); }, &runs));
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(Rows(), 1);
  EXPECT_EQ(proxy_->AcceptedCount(), 4);
  EXPECT_EQ(onError_, 0);
}

TEST_F(Failover, OpenResultsWithdrawTheReconnect) {
  conn_->RAOptions().LocalFailover = true;
  conn_->Connect();
  PendingRowsClient client;
  conn_->RegisterClient(&client);
  proxy_->Arm(FaultAction::Reset, FaultPoint::BeforeRequest);
  EXPECT_TRUE(RunOperation(C::clOpen, [&] { Insert(); }));
  conn_->UnRegisterClient(&client);
  EXPECT_FALSE(conn_->GetConnected());
  EXPECT_EQ(proxy_->AcceptedCount(), 1);
  ASSERT_FALSE(client.changes.empty());
  EXPECT_FALSE(client.changes.back());  // the data set was closed
  EXPECT_EQ(Rows(), 0);
}

TEST_F(Failover, ImplicitConnectIsRetriedAndCountedOnce) {
  conn_->RAOptions().LocalFailover = true;
  conn_->RAOptions().DisconnectedMode = true;
  proxy_->SetRefuse(RefuseMode::ResetOnAccept, 1);  // the first login fails
  int runs = 0;
  EXPECT_FALSE(RunOperation(C::clOpen, [&] { Insert(); }, &runs));
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(Rows(), 1);
  EXPECT_EQ(proxy_->AcceptedCount(), 2);
  EXPECT_EQ(onError_, 0);
  // Closed again after its only user.
  EXPECT_FALSE(conn_->GetConnected());
  EXPECT_EQ(conn_->UsageCount(), 0);
}

TEST_F(Failover, ExplicitConnectIsNotRetried) {
  conn_->RAOptions().LocalFailover = true;
  conn_->RAOptions().DisconnectedMode = true;
  proxy_->SetRefuse(RefuseMode::ResetOnAccept, 1);
  EXPECT_THROW(conn_->Connect(), ERAError);
  EXPECT_EQ(proxy_->AcceptedCount(), 1);
  EXPECT_EQ(conn_->UsageCount(), 0);
  conn_->Connect();
  EXPECT_TRUE(conn_->GetConnected());
}

TEST_F(Failover, LostTransactionIsNeverReestablished) {
  // Its work went with the session: a new session must not carry on as if
  // the transaction were still there.
  for (bool localFailover : {false, true}) {
    SCOPED_TRACE(localFailover ? "local failover" : "no failover");
    conn_->RAOptions().LocalFailover = localFailover;
    afterDisconnect_ = 0;
    int accepted = proxy_->AcceptedCount();
    conn_->Connect();
    TKxTransaction& transaction = conn_->InternalConnection()->GetInternalTransaction();
    transaction.StartTransaction();
    EXPECT_TRUE(conn_->InTransaction());
    Insert();
    proxy_->Arm(FaultAction::Reset, FaultPoint::BeforeRequest);
    EXPECT_TRUE(RunOperation(C::clOpen, [&] { Insert(); }));
    EXPECT_FALSE(conn_->GetConnected());
    EXPECT_FALSE(conn_->InTransaction());
    EXPECT_EQ(afterDisconnect_, 1);
    EXPECT_EQ(proxy_->AcceptedCount(), accepted + 1);
    EXPECT_EQ(Rows(), 0);
  }
}

TEST_F(Failover, CommittedTransactionSurvivesALaterLoss) {
  conn_->Connect();
  TKxTransaction& transaction = conn_->InternalConnection()->GetInternalTransaction();
  transaction.StartTransaction();
  Insert();
  transaction.Commit();
  proxy_->Apply(FaultAction::Reset);
  EXPECT_TRUE(RunOperation(C::clExecute, [&] { Insert(); }));
  EXPECT_TRUE(conn_->GetConnected());
  EXPECT_EQ(Rows(), 1);
}

TEST_F(Failover, EncryptedSessionComesBackAfterAReset) {
  conn_->Options().SetEncrypt(true);
  conn_->Connect();
  proxy_->Apply(FaultAction::Reset);
  EXPECT_TRUE(RunOperation(C::clExecute, [&] { Insert(); }));
  EXPECT_TRUE(conn_->GetConnected());
  EXPECT_EQ(proxy_->AcceptedCount(), 2);
  Insert();
  EXPECT_EQ(Rows(), 1);
}

TEST_F(Failover, NonFatalServerErrorKeepsTheSession) {
  conn_->RAOptions().LocalFailover = true;
  conn_->Connect();
  EXPECT_TRUE(RunOperation(C::clOpen, [&] {
    conn_->InternalConnection()->ExecSQL("RAISERROR('not fatal', 16, 1)");
  }));
  EXPECT_TRUE(conn_->GetConnected());
  EXPECT_EQ(proxy_->AcceptedCount(), 1);
  EXPECT_EQ(onError_, 1);
}

}  // namespace
}  // namespace vorn
