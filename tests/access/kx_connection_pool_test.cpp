// The pool with a fake internal connection and a fake clock: ring order,
// taken and busy accounting, lifetime, invalidation and clearing, the sweep
// (probing, eight-pass ageing, surplus closing, a full ring), pool removal,
// and many threads taking and giving back.
#include "access/kx_connection_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/sql_monitor_hook.h"
#include "access/ms_connection_pool.h"

namespace vorn {
namespace {

// Exercises the connection pool and its manager without a database: a fake connection answers
// connect, probe and reset from flags in a shared FakeLog and counts the calls there. FakeManager
// builds pools that read a hand-moved clock, so ages are exact. The pool tests take connections
// through the manager, hand them back with ReturnToPool and compare these counters with the pool's
// own idle, taken and total numbers. Pool settings must be in place before the first take, since
// that creates the pool. The last tests need no pool: they check which key fields decide equality
// and what the key's text contains.
struct FakeLog {
  std::atomic<int> created{0};
  std::atomic<int> destroyed{0};
  std::atomic<int> connects{0};
  std::atomic<int> probes{0};
  std::atomic<int> resets{0};
  std::atomic<bool> probeResult{true};
  std::atomic<bool> resetResult{true};
  std::atomic<bool> failConnect{false};
};

class FakePooledConnection : public TKxConnection {
 public:
  // Keeps only a reference, so the log must outlive every connection, including those still idle
  // in a pool when the manager goes.
  explicit FakePooledConnection(FakeLog& log) : log_(log) { ++log_.created; }
  ~FakePooledConnection() override { ++log_.destroyed; }
  void Connect() override {
    // Throws before connected_ is set and before the count, so a failed login shows up in created
    // but not in connects.
    if (log_.failConnect) throw ERAError("Login failed for user 'u'", 18456);
    connected_ = true;
    ++log_.connects;
  }
  void Disconnect() override { connected_ = false; }
  void ExecSQL(const std::string&) override {}
  bool CheckIsValid() override {
    ++log_.probes;
    // Validity is recomputed on each probe, and a connection that never connected fails whatever
    // probeResult says.
    isValid_ = connected_ && log_.probeResult;
    return isValid_;
  }
  bool ResetSession() override {
    ++log_.resets;
    // A successful reset leaves isValid_ as it was, so it cannot revive a connection already
    // marked invalid.
    if (!log_.resetResult) isValid_ = false;
    return isValid_;
  }

 private:
  FakeLog& log_;
};

class FakeKey : public TKxConnectionParameters {
 public:
  // Copies the whole key, so a test may go on changing its own key without touching the one a pool
  // holds.
  std::unique_ptr<TKxConnectionParameters> Clone() const override { return std::make_unique<FakeKey>(*this); }
};

class FakePool : public TKxLocalConnectionPool {
 public:
  FakePool(TKxConnectionPoolManager& m, std::unique_ptr<TKxConnectionParameters> key, FakeLog& log)
      : TKxLocalConnectionPool(m, std::move(key)), log_(log) {}

 protected:
  std::unique_ptr<TKxConnection> CreateNewConnection() override {
    return std::make_unique<FakePooledConnection>(log_);
  }

 private:
  FakeLog& log_;
};

// Milliseconds that a test moves by hand.
struct FakeClock {
  std::atomic<std::uint64_t> now{1000};
  TPoolClock Get() {
    // The returned function captures this clock by pointer, so the clock must outlive the pools
    // that were given it.
    return [this] { return now.load(); };
  }
};

class FakeManager : public TKxConnectionPoolManager {
 public:
  // Fixture tests leave the period at zero and run their sweeps by hand; the PoolThread tests pass
  // a real period.
  FakeManager(FakeLog& log, FakeClock& clock, std::chrono::milliseconds period = std::chrono::milliseconds(0))
      : TKxConnectionPoolManager(period), log_(log), clock_(clock) {}
  // Shutdown has to run here, while this class's override and references still exist. Once the
  // base destructor runs, a virtual call no longer reaches CreateConnectionPool below.
  ~FakeManager() override { Shutdown(); }
  // Copied into a pool when it is created. Changing it later has no effect on an existing pool,
  // which needs SetBusyTimeout itself.
  std::chrono::milliseconds busyTimeout{2000};

 protected:
  std::shared_ptr<TKxConnectionPool> CreateConnectionPool(const TKxConnectionParameters& key) override {
    auto pool = std::make_shared<FakePool>(*this, key.Clone(), log_);
    pool->SetClock(clock_.Get());
    pool->SetBusyTimeout(busyTimeout);
    return pool;
  }

 private:
  FakeLog& log_;
  FakeClock& clock_;
};

struct PoolFixture : ::testing::Test {
  FakeLog log;
  FakeClock clock;
  // Declared after log and clock because members are destroyed in reverse order: the manager and
  // its pools go first, while both are still there to be used.
  FakeManager manager{log, clock};
  FakeKey key;

  void SetUp() override {
    key.Server = "srv";
    key.Username = "u";
    key.Password = "p";
    key.Pooling.MaxPoolSize = 4;
  }
  // Uses the key as it stands at the call, so a test that edits a field that counts in key
  // equality between two takes would reach a second pool.
  std::unique_ptr<TKxConnection> Take() { return manager.GetConnection(key, nullptr); }
  // Call it after a take with the same key, as it only looks a pool up. The cast holds because
  // CreateConnectionPool makes nothing but FakePool, and the reference is good only while the
  // manager keeps the pool.
  TKxLocalConnectionPool& Pool() {
    auto p = manager.FindPool(key);
    EXPECT_TRUE(p);
    return static_cast<TKxLocalConnectionPool&>(*p);
  }
};

// Two of three connections go back, a before b, and the next two takes must yield them in that
// order. A last-in, first-out pool would hand out b first.
TEST_F(PoolFixture, ReusesInRingOrderAfterAReset) {
  auto a = Take();
  auto b = Take();
  auto c = Take();
  TKxConnection* pa = a.get();
  TKxConnection* pb = b.get();
  EXPECT_EQ(log.created, 3);
  EXPECT_TRUE(TKxConnection::ReturnToPool(std::move(a)));
  EXPECT_TRUE(TKxConnection::ReturnToPool(std::move(b)));
  EXPECT_EQ(log.resets, 2);
  EXPECT_EQ(Pool().IdleCount(), 2);
  EXPECT_EQ(Pool().TakenCount(), 1);
  // Total is idle plus taken: 2 + 1 = 3.
  EXPECT_EQ(Pool().GetTotalConnectionsCount(), 3);
  // First returned, first handed out again; no new login.
  auto again = Take();
  EXPECT_EQ(again.get(), pa);
  EXPECT_EQ(Take().get(), pb);
  EXPECT_EQ(log.created, 3);
  EXPECT_EQ(log.connects, 3);
  TKxConnection::ReturnToPool(std::move(c));
  TKxConnection::ReturnToPool(std::move(again));
}

TEST_F(PoolFixture, ReturnClearsEveryCallbackOfTheComponent) {
  auto a = Take();
  TComponent owner;
  a->OnError = [](const ERAError&, bool&, bool&, bool&, int, TConnLostCause&) {};
  a->OnInfoMessage = [](const ERAError&) {};
  a->OnReconnectError = [] {};
  a->OnReconnectSuccess = [] {};
  // The owner is a plain pointer. Left in place, it would dangle if the component died while the
  // connection sat idle in the pool.
  a->SetOwnerComponent(&owner);
  TKxConnection* raw = a.get();
  TKxConnection::ReturnToPool(std::move(a));
  auto same = Take();
  // Without this check the ones below could pass on a brand-new connection, which has no callbacks
  // to clear.
  ASSERT_EQ(same.get(), raw);
  EXPECT_FALSE(same->OnError);
  EXPECT_FALSE(same->OnInfoMessage);
  EXPECT_FALSE(same->OnReconnectError);
  EXPECT_FALSE(same->OnReconnectSuccess);
  EXPECT_EQ(same->OwnerComponent(), nullptr);
  TKxConnection::ReturnToPool(std::move(same));
}

TEST_F(PoolFixture, FullPoolWaitsThenFailsAndAReturnedSlotIsReused) {
  key.Pooling.MaxPoolSize = 2;
  manager.busyTimeout = std::chrono::milliseconds(100);
  auto a = Take();
  auto b = Take();
  try {
    // Both slots are taken, so this waits out the 100 ms and throws. The fake clock stands still
    // meanwhile, so the wait cannot depend on it.
    Take();
    FAIL() << "a third connection was handed out";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), SMaxConnectionsReached);
  }
  // A return frees the slot a waiting request needs.
  Pool().SetBusyTimeout(std::chrono::seconds(10));
  std::unique_ptr<TKxConnection> c;
  // The thread may ask before or after the return on the next line. Either order must succeed, so
  // no synchronisation is needed, and the 10 s limit leaves room for a slow machine.
  std::thread requester([&] { c = manager.GetConnection(key, nullptr); });
  TKxConnection::ReturnToPool(std::move(a));
  // The join also makes the thread's write to c visible here.
  requester.join();
  EXPECT_NE(c, nullptr);
  EXPECT_EQ(Pool().TakenCount(), 2);
  TKxConnection::ReturnToPool(std::move(b));
  TKxConnection::ReturnToPool(std::move(c));
  EXPECT_EQ(Pool().TakenCount(), 0);
}

// With a single slot, one leaked slot is enough to make the next Take time out after 50 ms and
// throw, so each round tests the one before it.
TEST_F(PoolFixture, InvalidOrUnresettableConnectionIsDestroyedAndItsSlotFreed) {
  key.Pooling.MaxPoolSize = 1;
  manager.busyTimeout = std::chrono::milliseconds(50);
  for (int round = 0; round < 3; ++round) {
    auto c = Take();
    c->SetIsValid(false);  // a fatal error on it
    EXPECT_FALSE(TKxConnection::ReturnToPool(std::move(c)));
  }
  log.resetResult = false;
  // This connection is valid when it goes back; only the failing reset condemns it.
  EXPECT_FALSE(TKxConnection::ReturnToPool(Take()));
  // Every slot came back: the pool is not exhausted.
  EXPECT_EQ(Pool().GetTotalConnectionsCount(), 0);
  // Three marked invalid in the loop plus one that could not be reset.
  EXPECT_EQ(log.destroyed, 4);
  log.resetResult = true;
  EXPECT_TRUE(TKxConnection::ReturnToPool(Take()));
}

TEST_F(PoolFixture, FailedLoginFreesTheSlotAndReachesTheRequestersCallback) {
  key.Pooling.MaxPoolSize = 1;
  log.failConnect = true;
  // The connection object is built before Connect throws, so the pool has to give up both the
  // object and the slot reserved for it.
  EXPECT_THROW(Take(), ERAError);
  EXPECT_EQ(Pool().TakenCount(), 0);
  log.failConnect = false;
  int calls = 0;
  // The single slot must be free again for this to succeed. The callback handed in here has to end
  // up as the connection's OnError.
  auto c = manager.GetConnection(key, [&](const ERAError&, bool&, bool&, bool&, int, TConnLostCause&) { ++calls; });
  ASSERT_TRUE(c->OnError);
  bool fail = true, reconnect = false, reexecute = false;
  TConnLostCause cause{};
  // The arguments only fill the signature; what counts is that the call arrives at the requester's
  // lambda once.
  c->OnError(ERAError("x"), fail, reconnect, reexecute, 0, cause);
  EXPECT_EQ(calls, 1);
  TKxConnection::ReturnToPool(std::move(c));
}

// Both connections log in at the same clock value. The first goes back at age 999, below the limit
// of 1000, and is kept; the second at 999 + 2 = 1001 and is destroyed. The names refer to the age
// on return.
TEST_F(PoolFixture, LifetimeCountsFromTheConnect) {
  key.Pooling.ConnectionLifetime = 1000;
  auto young = Take();
  auto old = Take();
  clock.now += 999;
  EXPECT_TRUE(TKxConnection::ReturnToPool(std::move(young)));
  clock.now += 2;
  EXPECT_FALSE(TKxConnection::ReturnToPool(std::move(old)));
}

TEST_F(PoolFixture, InvalidatedPoolProbesBeforeReuseAndClearedPoolDestroys) {
  key.Pooling.MaxPoolSize = 2;
  auto a = Take();
  TKxConnection* pa = a.get();
  TKxConnection::ReturnToPool(std::move(a));
  EXPECT_EQ(log.probes, 0);

  // Invalidation closes nothing at once. It makes the pool distrust connections made before it, so
  // the next take probes the idle one and, as the probe passes, still hands out the same object.
  Pool().InvalidatePool();
  auto b = Take();
  EXPECT_EQ(b.get(), pa);
  EXPECT_EQ(log.probes, 1);
  // A handed-out connection is probed when it comes back.
  Pool().InvalidatePool();
  TKxConnection::ReturnToPool(std::move(b));
  EXPECT_EQ(log.probes, 2);

  // A dead idle connection is replaced by a new login, without an error.
  Pool().InvalidatePool();
  log.probeResult = false;
  auto c = Take();
  EXPECT_NE(c.get(), nullptr);
  // The first connection failed its probe and this is its replacement. Taken stays at 1, so the
  // dead one left no slot behind.
  EXPECT_EQ(log.created, 2);
  EXPECT_EQ(Pool().TakenCount(), 1);
  log.probeResult = true;
  TKxConnection::ReturnToPool(std::move(c));

  // Cleared: destroyed at the next take, unprobed; handed-out ones on return.
  int probes = log.probes;
  // Reuses the idle connection. The take after it finds the ring empty and logs in a third one, so
  // one is out and one is idle when the pool is cleared.
  auto held = Take();
  auto idle = Take();
  TKxConnection::ReturnToPool(std::move(idle));
  Pool().ClearPool();
  auto d = Take();
  EXPECT_EQ(log.probes, probes);
  // Logins so far: a, its replacement c, idle, and now d. The cleared idle connection was not
  // reused.
  EXPECT_EQ(log.created, 4);
  EXPECT_FALSE(TKxConnection::ReturnToPool(std::move(held)));
  TKxConnection::ReturnToPool(std::move(d));
}

TEST_F(PoolFixture, SweepKeepsAFullRingAndAgesItOutAfterEightPasses) {
  key.Pooling.MaxPoolSize = 1;
  key.Pooling.MinPoolSize = 5;  // the surplus rule never closes it
  manager.busyTimeout = std::chrono::milliseconds(50);
  // One connection fills the one-slot ring, so each sweep has to put it back with no spare room.
  TKxConnection::ReturnToPool(Take());
  auto& pool = Pool();
  for (int pass = 1; pass <= 8; ++pass) {
    pool.Sweep();
    ASSERT_EQ(pool.IdleCount(), 1) << "pass " << pass;
    // A kept connection gives its sweep slot back.
    ASSERT_EQ(pool.TakenCount(), 0) << "pass " << pass;
  }
  // Idle since before the pass before: probed on every pass from the second.
  EXPECT_EQ(log.probes, 7);
  // Idle through eight passes: the ninth closes it.
  pool.Sweep();
  // A MinPoolSize of 5 does not protect it: the minimum limits the surplus rule, not ageing.
  EXPECT_EQ(pool.IdleCount(), 0);
  EXPECT_EQ(pool.GetTotalConnectionsCount(), 0);
  EXPECT_EQ(log.destroyed, 1);
  // The slot is free: a request does not wait.
  EXPECT_NO_THROW(TKxConnection::ReturnToPool(Take()));
}

// The division is integral, so any surplus from 10 to 17 gives 2, for example (16 + 6) / 8 = 2.
// The first pass closes nothing and each later one closes two. Four passes are too few for ageing
// to interfere.
TEST_F(PoolFixture, SweepClosesAboutAnEighthOfTheSurplusPerPass) {
  key.Pooling.MaxPoolSize = 16;
  std::vector<std::unique_ptr<TKxConnection>> all;
  // All 16 must be held at once. Returning each before the next take would reuse one connection
  // and never fill the ring.
  for (int i = 0; i < 16; ++i) all.push_back(Take());
  for (auto& c : all) TKxConnection::ReturnToPool(std::move(c));
  auto& pool = Pool();
  std::vector<int> idle;
  for (int pass = 0; pass < 4; ++pass) {
    pool.Sweep();
    idle.push_back(pool.IdleCount());
  }
  // toClose = (surplus + 6) / 8 with surplus = idle - MinPoolSize - toClose.
  EXPECT_EQ(idle, (std::vector<int>{16, 14, 12, 10}));
  EXPECT_EQ(pool.TakenCount(), 0);
}

TEST_F(PoolFixture, SweepDestroysWhatFailsItsProbe) {
  TKxConnection::ReturnToPool(Take());
  auto& pool = Pool();
  pool.Sweep();  // returned since the last pass: not probed
  EXPECT_EQ(log.probes, 0);
  log.probeResult = false;
  pool.Sweep();
  EXPECT_EQ(pool.IdleCount(), 0);
  // A connection closed by the sweep must release the slot the sweep held for it, or the pool
  // would shrink for good.
  EXPECT_EQ(pool.TakenCount(), 0);
}

// The monitor's sink: pool reports as "message[. Pool has n connection(s)]"
// followed by the key text, if any.
struct Reports : ISQLMonitorSink {
  // Guards texts, since reports can come from the manager's sweep thread as well as from the test.
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::string> texts;
  Reports() { sqlmonitor::Install(*this); }
  // Removes the sink in the destructor body, before the mutex and the list are destroyed, so that
  // no later report is directed at them.
  ~Reports() override { sqlmonitor::Remove(*this); }
  void Report(const TMonitorReport& r, std::uint32_t&) override {
    if (r.Event != TMonitorEvent::mePool) return;
    std::string text(r.Message);
    // A negative PoolCount means the report has no count, so that part is left out.
    if (r.PoolCount >= 0) text += ". Pool has " + std::to_string(r.PoolCount) + " connection(s)";
    text += std::string(r.SQL);
    std::lock_guard g(lock);
    texts.push_back(text);
    changed.notify_all();
  }
  int Count(const std::string& prefix) {
    std::lock_guard g(lock);
    int n = 0;
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test; the comparison adds 1 or 0.
    for (auto& t : texts) n += t.rfind(prefix, 0) == 0;
    return n;
  }
  bool WaitFor(const std::string& prefix, std::chrono::milliseconds limit) {
    std::unique_lock g(lock);
    // The predicate is checked before the first wait, so a report that came earlier is not missed.
    // On timeout the result is its final value, false.
    return changed.wait_for(g, limit, [&] {
      for (auto& t : texts)
        if (t.rfind(prefix, 0) == 0) return true;
      return false;
    });
  }
};

TEST_F(PoolFixture, EqualKeysShareAPoolAndAnEmptyUnusedPoolIsRemovedOnce) {
  Reports reports;
  FakeKey other = key;
  other.Server = "SRV";  // server names compare in any case
  auto a = Take();
  auto b = manager.GetConnection(other, nullptr);
  EXPECT_EQ(manager.PoolCount(), 1);
  other.Password = "P";  // passwords do not
  auto c = manager.GetConnection(other, nullptr);
  EXPECT_EQ(manager.PoolCount(), 2);
  // Marked invalid so that the returns destroy them and leave both pools empty, which is what lets
  // the sweep remove the pools.
  for (auto* conn : {&a, &b, &c}) (*conn)->SetIsValid(false);
  for (auto* conn : {&a, &b, &c}) TKxConnection::ReturnToPool(std::move(*conn));
  manager.SweepPass();
  EXPECT_EQ(manager.PoolCount(), 0);
  EXPECT_EQ(reports.Count("Connection pool created"), 2);
  EXPECT_EQ(reports.Count("Connection pool destroyed"), 2);
  // When a goes back, b is still out of the same pool, yet the report says 0: the count leaves out
  // connections that are handed out.
  EXPECT_EQ(reports.Count("Connection destroyed in pool. Pool has 0 connection(s)"), 3);
  // No report carries the password.
  for (auto& t : reports.texts) EXPECT_EQ(t.find("=p\r"), std::string::npos) << t;
}

TEST(PoolThread, ValidationThreadSweepsAndRemovesEmptyPools) {
  // Declared before the manager so that it is installed before the first pool exists and outlives
  // the sweep thread's last report.
  Reports reports;
  FakeLog log;
  FakeClock clock;
  FakeManager manager(log, clock, std::chrono::milliseconds(20));
  FakeKey key;
  key.Server = "s";
  auto c = manager.GetConnection(key, nullptr);
  c->SetIsValid(false);
  TKxConnection::ReturnToPool(std::move(c));
  EXPECT_TRUE(reports.WaitFor("Connection pool destroyed", std::chrono::seconds(10)));
  // Read right after the report, so the pool must have left the manager's list by then.
  EXPECT_EQ(manager.PoolCount(), 0);
}

TEST(PoolThread, ManyThreadsTakeAndGiveBackWithinTheLimit) {
  FakeLog log;
  FakeClock clock;
  // A 5 ms period makes sweeps overlap the 8 x 200 takes, so sweeping and taking compete for the
  // same three slots.
  FakeManager manager(log, clock, std::chrono::milliseconds(5));
  manager.busyTimeout = std::chrono::seconds(30);
  FakeKey key;
  key.Pooling.MaxPoolSize = 3;
  std::atomic<int> inUse{0};
  std::atomic<int> maxInUse{0};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        try {
          auto c = manager.GetConnection(key, nullptr);
          int now = ++inUse;
          int seen = maxInUse.load();
          // Raises the maximum without a lock. A failed exchange reloads seen, and the loop ends
          // once the value is stored or another thread has stored one at least as high.
          while (now > seen && !maxInUse.compare_exchange_weak(seen, now)) {
          }
          // Must come before the return. Otherwise another thread could take the freed slot and
          // push the count to 4 although the pool kept its limit.
          --inUse;
          TKxConnection::ReturnToPool(std::move(c));
        } catch (...) {
          // An exception leaving a thread function would end the whole program, so it is counted
          // instead.
          ++failures;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  EXPECT_LE(maxInUse, 3);
  auto pool = manager.FindPool(key);
  // The sweep thread may already have removed the pool if it was empty, so finding none is a valid
  // outcome.
  if (pool) {
    EXPECT_EQ(pool->TakenCount(), 0);
    EXPECT_LE(pool->GetTotalConnectionsCount(), 3);
  }
  // Counts live objects directly, which also covers connections of a pool that was removed and
  // created again.
  EXPECT_LE(log.created - log.destroyed, 3);
}

struct KeyCase {
  const char* name;
  // Applied to a clone of the base key, so each case differs from the base in one field.
  std::function<void(TMSConnectionParameters&)> change;
  bool equal;
};

TEST(MSConnectionParameters, EqualityByField) {
  const KeyCase cases[] = {
      {"ServerCase", [](auto& k) { k.Server = "SRV"; }, true},
      {"UserCase", [](auto& k) { k.Username = "SA"; }, true},
      {"DatabaseCase", [](auto& k) { k.Database = "DB"; }, true},
      {"AppNameCase", [](auto& k) { k.ApplicationName = "APP"; }, true},
      {"PasswordCase", [](auto& k) { k.Password = "Secret"; }, false},
      {"AccessTokenCase", [](auto& k) { k.AccessToken = "TOKEN"; }, false},
      {"Port", [](auto& k) { k.Port = 1444; }, false},
      {"MaxPoolSize", [](auto& k) { k.Pooling.MaxPoolSize = 5; }, false},
      {"PoolId", [](auto& k) { k.Pooling.PoolId = 2; }, false},
      {"IsolationLevel", [](auto& k) { k.IsolationLevel = TIsolationLevel::ilSnapshot; }, false},
      {"QuotedIdentifier", [](auto& k) { k.QuotedIdentifier = false; }, false},
      {"LockTimeout", [](auto& k) { k.DefaultLockTimeout = 5000; }, false},
      {"HttpPassword", [](auto& k) { k.HttpOptions.Password = "x"; }, false},
      {"ProxyPort", [](auto& k) { k.ProxyOptions.Port = 8080; }, false},
      {"NativeClientVersionUnusedByProvider", [](auto& k) { k.NativeClientVersion = TNativeClientVersion::nc2012; }, true},
      {"ConnectionTimeoutIsNotIdentity", [](auto& k) { k.ConnectionTimeout = 99; }, true},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    TMSConnectionParameters a;
    // The text values are lower case so that a case can vary the letter case alone, such as
    // "secret" against "Secret".
    a.Server = "srv";
    a.Username = "sa";
    a.Password = "secret";
    a.Database = "db";
    a.ApplicationName = "app";
    a.AccessToken = "token";
    auto b = a.Clone();
    c.change(static_cast<TMSConnectionParameters&>(*b));
    EXPECT_EQ(a.Equals(*b), c.equal);
    // Equality has to hold in both directions, whichever key does the comparing.
    EXPECT_EQ(b->Equals(a), c.equal);
  }
}

TEST(MSConnectionParameters, KeyTextHasNoPassword) {
  TMSConnectionParameters k;
  k.Server = "srv";
  k.Username = "sa";
  k.Password = "secret";
  k.Database = "db";
  // Filled in declaration order: pool id, minimum, maximum, lifetime, validation.
  k.Pooling = {7, 1, 9, 500, true};
  // Compares the entire text, so any extra field, a password included, fails the test.
  EXPECT_EQ(k.AsString(),
            "Username=sa\rServer=srv\rDatabase=db\r"
            "PoolId=7\rMinPoolSize=1\rMaxPoolSize=9\rConnectionLifeTime=500\rValidate=True\r");
}

}  // namespace
}  // namespace vorn
