// Extra sessions against the loopback server: a session taken while the main
// session is still reading a response logs in with the main session's login
// (its password although the owner's copy was wiped, its current database),
// runs its own statements, is kept as the one spare while the main session
// stays busy and reused from there, and is freed once the main session is
// idle, invalid, superfluous or disconnected. Pooled sessions go back to
// their pool.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "support/loopback_server.h"
#include "tds/tds_connector.h"
#include "tds/tds_error.h"

namespace vorn {
namespace {

using testing::TdsLoopbackServer;

class Owner : public TTDSConnectorOwner {
 public:
  void InfoMessage(const ETDSError& info) override { infos.push_back(info.ErrorCode()); }
  std::optional<TTDSClientAlias> LookupAlias(const std::string&) override { return std::nullopt; }
  std::unique_ptr<TTDSExtraSession> PooledExtraSession() override {
    return pool ? pool() : nullptr;
  }
  std::vector<int> infos;
  std::function<std::unique_ptr<TTDSExtraSession>()> pool;
};

TTDSReporter Strict() {
  TTDSReporter r;
  r.info = [](const tds::ServerMessage&) {};
  r.serverMessages = [](const std::vector<tds::ServerMessage>& list) { FAIL() << list.front().text; };
  return r;
}

class ExtraSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    owner_.server = "127.0.0.1";
    owner_.port = server_.Port();
    owner_.userName = TdsLoopbackServer::kUser;
    owner_.password = TdsLoopbackServer::kPassword;
    owner_.multipleConnections = true;
    main_ = std::make_unique<TTDS7Connector>(owner_);
    main_->PrepareLoginInfo();
    // As the internal connection does: the owner's copy of the password is
    // wiped once the login record holds it.
    owner_.password.clear();
    main_->Connect();
  }
  // Runs `whileBusy` while the main session is in the middle of reading a
  // two-row response, so it has pending results.
  void WhileMainIsBusy(const std::function<void()>& whileBusy) {
    bool ran = false;
    main_->Protocol().ExecuteSql("SELECT 1 UNION ALL SELECT 2", Strict(), [&](const tds::Token&) {
      if (ran) return;
      ran = true;
      ASSERT_TRUE(main_->Protocol().HasPendingResults());
      whileBusy();
    });
    EXPECT_TRUE(ran);
  }
  // Takes an extra session and logs it in, as a command does.
  std::unique_ptr<TTDSExtraSession> Take() {
    auto session = main_->TakeExtraSession();
    EXPECT_NE(session, nullptr);
    session->Connect();
    session->secondary = true;
    return session;
  }

  TdsLoopbackServer server_;
  Owner owner_;
  std::unique_ptr<TTDS7Connector> main_;
};

TEST_F(ExtraSessionTest, SpareIsKeptWhileBusyReusedAndFreedWhenIdle) {
  main_->SetDatabase("tempdb");
  owner_.infos.clear();
  TTDSExtraSession* first = nullptr;
  WhileMainIsBusy([&] {
    auto session = Take();
    first = session.get();
    TTDSProtocol& p = session->Connector().Protocol();
    ASSERT_TRUE(p.Connected());
    EXPECT_NE(&p, &main_->Protocol());
    // The main session's current database, not the one it logged in to.
    EXPECT_EQ(p.Database(), "tempdb");
    EXPECT_EQ(p.ExecuteSql("SELECT 1 UNION ALL SELECT 2 UNION ALL SELECT 3", Strict()), 3);
    main_->GiveBackExtraSession(std::move(session));
    EXPECT_TRUE(main_->HasSpareSession());

    // The next command gets the spare, already logged in.
    auto again = Take();
    EXPECT_EQ(again.get(), first);
    EXPECT_FALSE(main_->HasSpareSession());
    // Two at once: the second is a new session.
    auto second = Take();
    EXPECT_NE(second.get(), first);
    EXPECT_TRUE(second->Connector().Protocol().Connected());
    main_->GiveBackExtraSession(std::move(again));
    // One spare at most: the second given back is freed.
    main_->GiveBackExtraSession(std::move(second));
    EXPECT_TRUE(main_->HasSpareSession());
  });
  // The extra session's login messages reached the main owner.
  EXPECT_NE(std::find(owner_.infos.begin(), owner_.infos.end(), 5701), owner_.infos.end());
  // The main session is idle again: the spare goes.
  main_->ReleaseSpareIfIdle();
  EXPECT_FALSE(main_->HasSpareSession());
  // The main session is unaffected.
  EXPECT_EQ(main_->Protocol().ExecuteSql("SELECT 1", Strict()), 1);
}

TEST_F(ExtraSessionTest, InvalidOrUnneededSessionsAreNotKept) {
  WhileMainIsBusy([&] {
    // Marked invalid by a command whose execution failed.
    auto failed = Take();
    failed->MarkInvalid();
    main_->GiveBackExtraSession(std::move(failed));
    EXPECT_FALSE(main_->HasSpareSession());
    // Still reading results of its own: not reusable until they are read.
    auto busy = Take();
    EXPECT_TRUE(busy->IsValid());
    busy->Connector().Protocol().ExecuteSql("SELECT 1 UNION ALL SELECT 2", Strict(),
                                            [&](const tds::Token&) { EXPECT_FALSE(busy->IsValid()); });
    EXPECT_TRUE(busy->IsValid());
    // Its connection lost: not reusable either.
    busy->Connector().Disconnect();
    EXPECT_FALSE(busy->IsValid());
    main_->GiveBackExtraSession(std::move(busy));
    EXPECT_FALSE(main_->HasSpareSession());
    main_->GiveBackExtraSession(nullptr);  // nothing to give back: no effect
  });
  // Given back while the main session is idle: freed at once.
  auto late = Take();
  main_->GiveBackExtraSession(std::move(late));
  EXPECT_FALSE(main_->HasSpareSession());
}

TEST_F(ExtraSessionTest, DisconnectFreesTheSpare) {
  WhileMainIsBusy([&] {
    main_->GiveBackExtraSession(Take());
    EXPECT_TRUE(main_->HasSpareSession());
  });
  main_->Disconnect();
  EXPECT_FALSE(main_->HasSpareSession());
}

// A session from the owner's pool goes back to the pool, never into the spare.
class PooledSession : public TTDSExtraSession {
 public:
  PooledSession(TTDSConnectorOwner& owner, int& returned) : connector_(owner), returned_(returned) {}
  void Connect() override {}
  TTDSConnector& Connector() override { return connector_; }
  bool BelongsToPool() const override { return true; }
  void ReturnToPool() override { ++returned_; }

 private:
  TTDS7Connector connector_;
  int& returned_;
};

TEST_F(ExtraSessionTest, PooledSessionsGoBackToThePool) {
  Owner poolOwner;
  int returned = 0;
  owner_.pool = [&] { return std::make_unique<PooledSession>(poolOwner, returned); };
  WhileMainIsBusy([&] {
    auto session = main_->TakeExtraSession();
    EXPECT_TRUE(session->BelongsToPool());
    main_->GiveBackExtraSession(std::move(session));
    EXPECT_EQ(returned, 1);
    EXPECT_FALSE(main_->HasSpareSession());
  });
}

}  // namespace
}  // namespace vorn
