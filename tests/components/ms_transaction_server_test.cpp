// Transactions against the loopback server, on the oldest protocol (SQL text)
// and the newest (transaction-manager requests): visibility to another
// session, savepoints, the isolation level as the server applies it, the
// close on destruction, the transaction component's rules, and a start
// repeated after the session was lost on the way.
#include <gtest/gtest.h>

#include "component_server_fixture.h"
#include "components/ms_transaction.h"
#include "tds/tds_error.h"

namespace vorn {
namespace {

using testing::ComponentServer;
using testing::Scalar;

class Transactions : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    server_ = std::make_unique<ComponentServer>(GetParam());
    server_->Admin("CREATE TABLE tx (id INT)");
    a_ = server_->Connection();
    a_->Connect();
  }
  void TearDown() override {
    a_.reset();
    server_.reset();
  }
  std::int64_t Rows() { return server_->Admin("SELECT COUNT(*) FROM tx"); }

  std::unique_ptr<ComponentServer> server_;
  TComponentPtr<TMSConnection> a_;
};

TEST_P(Transactions, CommitAndRollbackAsAnotherSessionSeesThem) {
  std::vector<std::string> events;
  TRATransaction& t = a_->InternalTransaction();
  t.OnStart = [&](TObject&) { events.push_back("start"); };
  t.OnCommit = [&](TObject&) { events.push_back("commit"); };
  t.OnRollback = [&](TObject&) { events.push_back("rollback"); };

  a_->StartTransaction();
  EXPECT_TRUE(a_->InTransaction());
  EXPECT_EQ(Scalar(*a_, "@@TRANCOUNT"), 1);
  a_->ExecSQL("INSERT INTO tx VALUES (1)");
  a_->Rollback();
  EXPECT_FALSE(a_->InTransaction());
  EXPECT_EQ(Rows(), 0);

  a_->StartTransaction();
  a_->ExecSQL("INSERT INTO tx VALUES (2)");
  a_->Commit();
  EXPECT_EQ(Rows(), 1);
  EXPECT_EQ(Scalar(*a_, "@@TRANCOUNT"), 0);
  EXPECT_EQ(events, (std::vector<std::string>{"start", "rollback", "start", "commit"}));
}

TEST_P(Transactions, SavepointsRollBackPartOfTheWork) {
  a_->StartTransaction();
  a_->ExecSQL("INSERT INTO tx VALUES (1)");
  a_->Savepoint("sp1");
  a_->ExecSQL("INSERT INTO tx VALUES (2)");
  a_->RollbackToSavepoint("sp1");
  EXPECT_TRUE(a_->InTransaction());
  a_->Commit();
  EXPECT_EQ(Rows(), 1);
  EXPECT_EQ(server_->Admin("SELECT MAX(id) FROM tx"), 1);
}

TEST_P(Transactions, StateAndUnsupportedOperationsRaiseTheirMessages) {
  auto expectMessage = [](const std::function<void()>& op, const std::string& message) {
    try {
      op();
      ADD_FAILURE() << "no error, expected " << message;
    } catch (const ERAError& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  };
  expectMessage([&] { a_->Commit(); }, STransactionInactive);
  expectMessage([&] { a_->CommitRetaining(); }, STransactionInactive);
  a_->StartTransaction();
  expectMessage([&] { a_->StartTransaction(); }, STransactionActive);
  expectMessage([&] { a_->ReleaseSavepoint("sp"); }, SOperationNotSupported);
  expectMessage([&] { a_->RollbackRetaining(); }, SOperationNotSupported);
  expectMessage([&] { a_->SetIsolationLevel(TIsolationLevel::ilIsolated); }, STransactionActive);
  a_->Rollback();
  // Savepoints never connect a disconnected-mode connection.
  auto d = server_->Connection();
  d->RAOptions().DisconnectedMode = true;
  expectMessage([&] { d->Savepoint("sp"); }, SConnectionInTransactionNotActive);
  // Start does, and the session lives as long as the transaction.
  d->StartTransaction();
  EXPECT_TRUE(d->GetConnected());
  d->Commit();
  EXPECT_FALSE(d->GetConnected());
}

// Serializable reads hold a table lock to the end of the transaction, so a
// second session's insert times out; read committed ones do not.
TEST_P(Transactions, IsolationLevelSetBeforeStartIsWhatTheServerApplies) {
  auto b = server_->Connection();
  b->Options().SetDefaultLockTimeout(200);
  b->Connect();
  a_->SetIsolationLevel(TIsolationLevel::ilIsolated);
  a_->StartTransaction();
  a_->ExecSQL("SELECT COUNT(*) FROM tx");
  try {
    b->ExecSQL("INSERT INTO tx VALUES (1)");
    ADD_FAILURE() << "the insert did not wait for the serializable reader";
  } catch (const ETDSError& e) {
    EXPECT_EQ(e.ErrorCode(), 1222);
  }
  a_->Commit();
  b->ExecSQL("INSERT INTO tx VALUES (1)");

  a_->SetIsolationLevel(TIsolationLevel::ilReadCommitted);
  a_->StartTransaction();
  a_->ExecSQL("SELECT COUNT(*) FROM tx");
  EXPECT_NO_THROW(b->ExecSQL("INSERT INTO tx VALUES (2)"));
  a_->Commit();
  EXPECT_EQ(Rows(), 2);
}

// What the session view reports for the session is the level the transaction asked for.
TEST_P(Transactions, IsolationLevelSetOnTheTransactionIsWhatTheSessionViewReports) {
  auto t = MakeComponent<TMSTransaction>();
  t->SetTransactionType(TTransactionType::ttLocal);
  t->AddConnection(a_.get());
  const std::string level =
      "(SELECT transaction_isolation_level FROM sys.dm_exec_sessions WHERE session_id = @@SPID)";
  struct Case {
    TIsolationLevel level;
    int reported;
  };
  for (Case c : {Case{TIsolationLevel::ilReadUnCommitted, 1}, Case{TIsolationLevel::ilReadCommitted, 2},
                 Case{TIsolationLevel::ilRepeatableRead, 3}, Case{TIsolationLevel::ilIsolated, 4},
                 Case{TIsolationLevel::ilSnapshot, 5}}) {
    SCOPED_TRACE(c.reported);
    t->SetIsolationLevel(c.level);
    t->StartTransaction();
    EXPECT_EQ(Scalar(*a_, level), c.reported);
    t->Commit();
  }
}

TEST_P(Transactions, ConnectionDestroyedInsideATransactionRollsItBack) {
  a_->StartTransaction();
  a_->ExecSQL("INSERT INTO tx VALUES (1)");
  a_.reset();
  EXPECT_EQ(Rows(), 0);
}

TEST_P(Transactions, TransactionComponentRules) {
  auto t = MakeComponent<TMSTransaction>();
  t->AddConnection(a_.get());
  // Created distributed: no coordinator on this platform.
  try {
    t->StartTransaction();
    ADD_FAILURE() << "a distributed transaction started";
  } catch (const ERAError& e) {
    EXPECT_STREQ(e.what(), SDTCTransactionsNotSupported);
  }
  t->SetTransactionType(TTransactionType::ttLocal);
  t->StartTransaction();
  a_->ExecSQL("INSERT INTO tx VALUES (1)");
  EXPECT_TRUE(a_->InTransaction());
  // A second connection ends the local transaction first (rollback by default).
  auto b = server_->Connection();
  b->Connect();
  t->AddConnection(b.get());
  EXPECT_FALSE(t->Active());
  EXPECT_EQ(Rows(), 0);
  try {
    t->StartTransaction();
    ADD_FAILURE() << "a local transaction started on two sessions";
  } catch (const ERAError& e) {
    EXPECT_STREQ(e.what(), SMoreThanOneConnectionInTransaction);
  }
  t->RemoveConnection(b.get());
  t->SetDefaultCloseAction(TKxTransactionAction::taCommit);
  t->StartTransaction();
  a_->ExecSQL("INSERT INTO tx VALUES (2)");
  // Disconnecting closes it with its close action.
  a_->Disconnect();
  EXPECT_EQ(Rows(), 1);
  // The connection's default transaction is the one it delegates to.
  a_->Connect();
  a_->SetDefaultTransaction(t.get());
  a_->StartTransaction();
  EXPECT_TRUE(t->Active());
  a_->Rollback();
  t.reset();
  EXPECT_EQ(a_->DefaultTransaction(), nullptr);
  EXPECT_EQ(a_->Transactions().size(), 1u);
}

// A data set with cached updates: its changes are INSERT statements, sent
// on ApplyUpdates unless already applied.
struct CachedInserts : TRACachedUpdatesClient {
  TComponent component;
  TCustomMSConnection* connection = nullptr;
  std::vector<std::string> pending;
  std::size_t applied = 0;  // entries of `pending` marked applied
  bool failApply = false;
  bool autoCommit = true;
  bool autoCommitDuringApply = true;
  int commits = 0, restores = 0;
  TRATransaction* transaction = nullptr;

  TComponent* UpdatesComponent() const override { return const_cast<TComponent*>(&component); }
  TCustomRAConnection* UpdatesConnection() const override { return connection; }
  bool UpdatesActive() const override { return true; }
  TRATransaction* UpdatesTransaction() const override { return transaction; }
  bool UpdatesAutoCommit() const override { return autoCommit; }
  void SetUpdatesAutoCommit(bool value) override { autoCommit = value; }
  void ApplyUpdates() override {
    autoCommitDuringApply = autoCommit;
    for (; applied < pending.size(); ++applied) connection->ExecSQL(pending[applied]);
    if (failApply) throw ERAError("apply failed");
  }
  void CommitUpdates() override {
    ++commits;
    pending.clear();
    applied = 0;
  }
  void RestoreUpdates() override {
    ++restores;
    applied = 0;
  }
};

TEST_P(Transactions, ConnectionApplyUpdatesIsAllOrNothing) {
  CachedInserts first, second;
  for (CachedInserts* ds : {&first, &second}) {
    ds->connection = a_.get();
    ds->transaction = &a_->InternalTransaction();
  }
  first.component.SetName("First");
  first.pending = {"INSERT INTO tx VALUES (1)"};
  second.pending = {"INSERT INTO tx VALUES (2)"};
  second.failApply = true;
  EXPECT_THROW(a_->ApplyUpdates({&first, &second}), ERAError);
  // Rolled back, and the first data set's applied change is pending again:
  // a later apply sends it instead of dropping it.
  EXPECT_EQ(Rows(), 0);
  EXPECT_FALSE(a_->InTransaction());
  EXPECT_EQ(first.applied, 0u);
  EXPECT_EQ(first.commits, 0);

  second.failApply = false;
  a_->ApplyUpdates({&first, &second});
  EXPECT_EQ(Rows(), 2);
  EXPECT_FALSE(first.autoCommitDuringApply);
  EXPECT_TRUE(first.autoCommit);
  EXPECT_EQ(first.commits, 1);
  EXPECT_EQ(second.commits, 1);

  // A data set of another connection, or one without a transaction.
  auto other = server_->Connection();
  other->SetName("Other");
  a_->SetName("Main");
  first.connection = other.get();
  try {
    a_->ApplyUpdates({&first});
    ADD_FAILURE() << "a foreign data set was applied";
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Cannot update, First is not owned by Main");
  }
  first.connection = a_.get();
  first.transaction = nullptr;
  try {
    a_->ApplyUpdates({&first});
    ADD_FAILURE() << "a data set without a transaction was applied";
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), STransactionNotAssigned);
  }
}

INSTANTIATE_TEST_SUITE_P(Profiles, Transactions, ::testing::Values("7.1", "7.4"),
                         [](const auto& info) { return std::string(info.param) == "7.1" ? "Tds71" : "Tds74"; });

// The session breaks before the transaction's begin reaches the server: with
// local failover the connection comes back and the start is made again, once.
TEST(TransactionFailover, StartLostBeforeTheServerIsRepeatedOnANewSession) {
  ComponentServer server;
  server.Admin("CREATE TABLE tx (id INT)");
  auto c = server.Connection(true);
  c->RAOptions().LocalFailover = true;
  std::vector<TConnLostCause> causes;
  c->OnConnectionLost = [&](TObject&, TComponent*, TConnLostCause cause, TRetryMode&) { causes.push_back(cause); };
  c->Connect();
  ASSERT_EQ(server.Proxy().AcceptedCount(), 1);
  server.Proxy().Arm(testing::FaultAction::Reset, testing::FaultPoint::BeforeRequest);
  c->StartTransaction();
  EXPECT_TRUE(server.Proxy().Fired());
  EXPECT_EQ(server.Proxy().AcceptedCount(), 2);
  EXPECT_EQ(causes, std::vector<TConnLostCause>{TConnLostCause::clTransStart});
  EXPECT_TRUE(c->InTransaction());
  EXPECT_EQ(Scalar(*c, "@@TRANCOUNT"), 1);
  c->ExecSQL("INSERT INTO tx VALUES (1)");
  c->Commit();
  EXPECT_EQ(server.Admin("SELECT COUNT(*) FROM tx"), 1);
}

}  // namespace
}  // namespace vorn
