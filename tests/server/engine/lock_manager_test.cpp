// The lock manager alone: the compatibility of modes, how long grants last,
// waits that end in a grant, a timeout, attention or a deadlock.

#include "server/engine/lock_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace vornsrv::test {
namespace {

using namespace std::chrono_literals;
using M = LockMode;
using Outcome = LockManager::Outcome;

TEST(LockModes, CompatibilityAndConversionFollowSqlServer) {
  struct Case {
    M requested, held;
    bool compatible;
  };
  const Case cases[] = {
      {M::S, M::S, true},   {M::S, M::U, true},    {M::U, M::S, true},   {M::U, M::U, false},
      {M::X, M::IS, false}, {M::IX, M::IX, true},  {M::IX, M::S, false}, {M::S, M::IX, false},
      {M::IS, M::SIX, true}, {M::IX, M::SIX, false}, {M::IS, M::X, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(LockModeName(c.requested)) + " against " + LockModeName(c.held));
    EXPECT_EQ(LockCompatible(c.requested, c.held), c.compatible);
  }
  struct Union {
    M a, b, both;
  };
  const Union unions[] = {{M::S, M::IX, M::SIX}, {M::S, M::U, M::U}, {M::IS, M::IX, M::IX},
                          {M::U, M::X, M::X},    {M::None, M::S, M::S}, {M::U, M::IX, M::SIX}};
  for (const auto& u : unions) {
    SCOPED_TRACE(std::string(LockModeName(u.a)) + " with " + LockModeName(u.b));
    EXPECT_EQ(LockUnion(u.a, u.b), u.both);
    EXPECT_EQ(LockUnion(u.b, u.a), u.both);
  }
}

TEST(LockManager, StatementLocksGoFirstAndAHeldLockConvertsOnlyWhenOthersAllow) {
  LockManager m;
  ASSERT_TRUE(m.TryAcquire(1, "row", M::S, LockHold::Statement));
  ASSERT_TRUE(m.TryAcquire(2, "row", M::S, LockHold::Transaction));
  EXPECT_FALSE(m.TryAcquire(1, "row", M::X, LockHold::Transaction));  // 2 shares it
  ASSERT_TRUE(m.TryAcquire(1, "table", M::IX, LockHold::Transaction));
  ASSERT_TRUE(m.TryAcquire(1, "table", M::S, LockHold::Statement));
  EXPECT_EQ(m.Held(1, "table"), M::SIX);
  m.ReleaseStatementLocks(1);
  EXPECT_EQ(m.Held(1, "row"), M::None);
  EXPECT_EQ(m.Held(1, "table"), M::IX);  // the statement's share is gone, the intent stays
  m.ReleaseAll(2);
  EXPECT_TRUE(m.TryAcquire(1, "row", M::X, LockHold::Transaction));
  m.ReleaseAll(1);
  EXPECT_EQ(m.ResourceCount(), 0u);
}

TEST(LockManager, WaitsEndInAGrantATimeoutOrAttention) {
  LockManager m;
  ASSERT_TRUE(m.TryAcquire(1, "k", M::X, LockHold::Transaction));
  EXPECT_EQ(m.Acquire(2, "k", M::S, LockHold::Transaction, 0, nullptr), Outcome::Timeout);
  EXPECT_EQ(m.Acquire(2, "k", M::S, LockHold::Transaction, 50, nullptr), Outcome::Timeout);

  std::atomic<bool> stop{false};
  auto cancelled = std::async(std::launch::async, [&] {
    return m.Acquire(2, "k", M::S, LockHold::Transaction, -1, [&] { return stop.load(); });
  });
  EXPECT_EQ(cancelled.wait_for(100ms), std::future_status::timeout);
  stop = true;
  EXPECT_EQ(cancelled.get(), Outcome::Cancelled);
  EXPECT_EQ(m.Held(2, "k"), M::None);

  auto granted = std::async(std::launch::async, [&] { return m.Acquire(2, "k", M::S, LockHold::Transaction, -1, nullptr); });
  EXPECT_EQ(granted.wait_for(100ms), std::future_status::timeout);
  m.ReleaseAll(1);
  EXPECT_EQ(granted.get(), Outcome::Granted);
  EXPECT_EQ(m.Held(2, "k"), M::S);
}

TEST(LockManager, ALatchIsWaitedForWhateverTheTimeoutUntilItsHolderKeepsItForTheTransaction) {
  LockManager m;
  ASSERT_TRUE(m.TryAcquire(1, "gate", M::X, LockHold::Latch));
  auto waiter = std::async(std::launch::async, [&] { return m.Acquire(2, "gate", M::X, LockHold::Latch, 0, nullptr); });
  EXPECT_EQ(waiter.wait_for(100ms), std::future_status::timeout);  // no timeout against a latch
  m.Release(1, "gate");
  EXPECT_EQ(waiter.get(), Outcome::Granted);
  m.HoldForTransaction(2, "gate");
  EXPECT_EQ(m.Acquire(1, "gate", M::X, LockHold::Latch, 0, nullptr), Outcome::Timeout);
}

TEST(LockManager, TheRequesterClosingACycleIsTheVictimAndTheOthersGoOn) {
  for (int size : {2, 3}) {
    SCOPED_TRACE(std::to_string(size) + " owners");
    LockManager m;
    for (int o = 1; o <= size; ++o) ASSERT_TRUE(m.TryAcquire(o, "r" + std::to_string(o), M::X, LockHold::Transaction));
    // Owner o waits for the resource of owner o + 1; the last one closes the cycle.
    std::vector<std::future<Outcome>> waits;
    for (int o = 1; o < size; ++o)
      waits.push_back(std::async(std::launch::async, [&m, o] {
        return m.Acquire(o, "r" + std::to_string(o + 1), M::X, LockHold::Transaction, -1, nullptr);
      }));
    for (auto& w : waits) EXPECT_EQ(w.wait_for(50ms), std::future_status::timeout);
    EXPECT_EQ(m.Acquire(size, "r1", M::X, LockHold::Transaction, -1, nullptr), Outcome::Deadlock);
    for (auto& w : waits) EXPECT_EQ(w.wait_for(50ms), std::future_status::timeout);  // nobody else gave up
    m.ReleaseAll(size);  // the victim's transaction is rolled back
    for (int o = size - 1; o >= 1; --o) {
      EXPECT_EQ(waits[static_cast<std::size_t>(o - 1)].get(), Outcome::Granted);
      m.ReleaseAll(o);
    }
  }
}

TEST(LockManager, WaitingForSharersIsNoDeadlockUntilTheyWaitBack) {
  LockManager m;
  ASSERT_TRUE(m.TryAcquire(1, "t", M::S, LockHold::Transaction));
  ASSERT_TRUE(m.TryAcquire(2, "t", M::S, LockHold::Transaction));
  // Both convert to X: the classic conversion deadlock.
  auto first = std::async(std::launch::async, [&] { return m.Acquire(1, "t", M::X, LockHold::Transaction, -1, nullptr); });
  EXPECT_EQ(first.wait_for(50ms), std::future_status::timeout);
  EXPECT_EQ(m.Acquire(2, "t", M::X, LockHold::Transaction, -1, nullptr), Outcome::Deadlock);
  m.ReleaseAll(2);
  EXPECT_EQ(first.get(), Outcome::Granted);
  EXPECT_EQ(m.Held(1, "t"), M::X);
}

}  // namespace
}  // namespace vornsrv::test
