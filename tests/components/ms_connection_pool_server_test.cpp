// Pooled TMSConnection against the loopback server, through the fault proxy
// (its accept count shows which connects logged in): reuse without a login,
// a session reset on return (database, SET options, temporary tables),
// invalid connections destroyed, lifetime, validation replacing a dead idle
// connection, and separate pools for different settings.
#include <gtest/gtest.h>

#include <thread>

#include "access/ms_connection_pool.h"
#include "component_server_fixture.h"
#include "tds/tds_error.h"

namespace vorn {
namespace {

using testing::ComponentServer;
using testing::Scalar;
using testing::TextIs;

class PooledConnection : public ::testing::Test {
 protected:
  TComponentPtr<TMSConnection> Pooled() {
    auto c = server_.Connection(true);
    c->SetPooling(true);
    c->SetPoolManager(&manager_);
    c->OnError = [this](TObject&, const ERAError&, bool&) { ++errors_; };
    return c;
  }
  int Logins() { return server_.Proxy().AcceptedCount(); }

  ComponentServer server_;
  // A manager of this test only, without a validation thread.
  TMSConnectionPoolManager manager_{std::chrono::milliseconds(0)};
  int errors_ = 0;
};

TEST_F(PooledConnection, ReconnectReusesTheSessionWithoutALogin) {
  auto c = Pooled();
  c->Connect();
  EXPECT_EQ(c->Database(), "master");
  c->Disconnect();
  c->Connect();
  EXPECT_EQ(Logins(), 1);
  // Another component with the same settings (server name in another case)
  // takes it too.
  c->Disconnect();
  auto d = Pooled();
  d->SetServer("127.0.0.1");
  d->Connect();
  EXPECT_EQ(Logins(), 1);
  EXPECT_EQ(Scalar(*d, "1"), 1);
  EXPECT_EQ(manager_.PoolCount(), 1);
}

TEST_F(PooledConnection, ReturnedSessionIsAsANewLoginLeftIt) {
  auto c = Pooled();
  c->Options().SetDefaultLockTimeout(3000);
  c->Options().SetQuotedIdentifier(false);
  c->Connect();
  c->ExecSQL("CREATE TABLE #scratch (a INT)");
  c->ExecSQL("SET LOCK_TIMEOUT 5");
  c->ExecSQL("SET QUOTED_IDENTIFIER ON");
  c->SetDatabase("tempdb");
  c->StartTransaction();
  c->Disconnect();

  auto d = Pooled();
  d->Options().SetDefaultLockTimeout(3000);
  d->Options().SetQuotedIdentifier(false);
  d->Connect();
  EXPECT_EQ(Logins(), 1);
  EXPECT_EQ(d->Database(), "master");
  EXPECT_TRUE(TextIs(*d, "DB_NAME()", "master"));
  EXPECT_EQ(Scalar(*d, "@@LOCK_TIMEOUT"), 3000);
  EXPECT_EQ(Scalar(*d, "@@OPTIONS") & 256, 0);  // QUOTED_IDENTIFIER as the settings say
  EXPECT_EQ(Scalar(*d, "@@TRANCOUNT"), 0);
  EXPECT_THROW(d->ExecSQL("SELECT a FROM #scratch"), ETDSError);
}

TEST_F(PooledConnection, ConnectionBrokenByAnErrorIsDestroyedAndFreesItsSlot) {
  auto c = Pooled();
  c->PoolingOptions().MaxPoolSize = 1;
  c->Connect();
  server_.Proxy().SetRefuse(testing::RefuseMode::CloseListener);
  server_.Proxy().Apply(testing::FaultAction::Reset);
  EXPECT_THROW(c->ExecSQL("SELECT 1"), ERAError);
  EXPECT_FALSE(c->GetConnected());
  EXPECT_GE(errors_, 1);
  server_.Proxy().SetRefuse(testing::RefuseMode::Accept);
  // With one slot, a leaked one would make this wait and fail.
  c->Connect();
  EXPECT_EQ(Logins(), 2);
  EXPECT_EQ(Scalar(*c, "1"), 1);
}

TEST_F(PooledConnection, ConnectionOlderThanItsLifetimeIsNotReused) {
  auto c = Pooled();
  c->PoolingOptions().ConnectionLifetime = 1;  // milliseconds
  c->Connect();
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  c->Disconnect();
  c->Connect();
  EXPECT_EQ(Logins(), 2);
}

TEST_F(PooledConnection, ValidationReplacesADeadIdleConnectionSilently) {
  auto c = Pooled();
  c->PoolingOptions().Validate = true;
  c->Connect();
  c->Disconnect();
  server_.Proxy().Apply(testing::FaultAction::Reset);  // the idle session dies
  c->Connect();
  EXPECT_EQ(Logins(), 2);
  EXPECT_EQ(errors_, 0);
  EXPECT_EQ(Scalar(*c, "1"), 1);
}

TEST_F(PooledConnection, DifferentSettingsUseDifferentPools) {
  auto a = Pooled();
  a->Options().SetApplicationName("first");
  auto b = Pooled();
  b->Options().SetApplicationName("second");
  a->Connect();
  b->Connect();
  EXPECT_EQ(manager_.PoolCount(), 2);
  EXPECT_TRUE(TextIs(*a, "APP_NAME()", "first"));
  EXPECT_TRUE(TextIs(*b, "APP_NAME()", "second"));
  // Turning pooling off gives the connection back; the next is the
  // component's own.
  a->SetPooling(false);
  EXPECT_FALSE(a->GetConnected());
  a->Connect();
  EXPECT_EQ(a->InternalConnection()->Pool(), nullptr);
}

}  // namespace
}  // namespace vorn
