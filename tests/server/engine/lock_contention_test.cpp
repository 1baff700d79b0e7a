// Sessions contending for rows and tables through the engine: who waits for
// whom, LOCK_TIMEOUT (1222), deadlock victims (1205), table hints, schema
// changes inside a transaction, attention during a wait, and rolled-back work
// that leaves no trace.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <random>
#include <thread>

#include "server/engine/engine.h"
#include "server/engine/recording_sink.h"
#include "server/engine/types.h"
#include "support/thread_state.h"

namespace vornsrv::test {
namespace {

using namespace std::chrono_literals;

struct Conn {
  std::unique_ptr<Session> s;

  RecordingSink Run(const std::string& sql) {
    RecordingSink sink;
    s->ExecuteBatch(sql, sink);
    return sink;
  }
  void Ok(const std::string& sql) {
    auto sink = Run(sql);
    EXPECT_EQ(sink.FirstError(), nullptr) << sql << ": " << (sink.FirstError() ? sink.FirstError()->text : "");
  }
  int ErrorOf(const std::string& sql) {
    auto sink = Run(sql);
    return sink.FirstError() ? sink.FirstError()->number : 0;
  }
  std::int64_t Int(const std::string& sql) {
    auto sink = Run(sql);
    EXPECT_EQ(sink.FirstError(), nullptr) << sql << ": " << (sink.FirstError() ? sink.FirstError()->text : "");
    if (sink.results.empty() || sink.results.back().rows.empty()) return -1;
    return sink.results.back().rows[0][0].i;
  }
};

// A sink whose attention flag may be raised from another thread.
class AttentionSink : public RecordingSink {
 public:
  bool Cancelled() const override { return stop.load(); }
  std::atomic<bool> stop{false};
};

std::future<RecordingSink> Async(Conn& c, const std::string& sql) {
  return std::async(std::launch::async, [&c, sql] { return c.Run(sql); });
}

// True when the statement is still waiting a moment later.
bool Waiting(std::future<RecordingSink>& f) { return f.wait_for(300ms) == std::future_status::timeout; }

class LockContention : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_ = CreateEngine(EngineOptions{});
    a = Open();
    b = Open();
    a.Ok("CREATE TABLE acct (id int PRIMARY KEY, bal int NOT NULL); "
         "INSERT INTO acct VALUES (1, 100), (2, 200), (3, 300)");
  }
  Conn Open() {
    LoginInfo login;
    login.user = "u";
    return Conn{engine_->OpenSession(login)};
  }
  std::int64_t Balance(int id) { return Open().Int("SELECT bal FROM acct WHERE id = " + std::to_string(id)); }

  std::unique_ptr<Engine> engine_;
  Conn a, b;
};

TEST_F(LockContention, DifferentRowsProceedAndTheSameRowWaitsForCommit) {
  a.Ok("BEGIN TRAN; UPDATE acct SET bal = bal + 1 WHERE id = 1");
  // Another row of the same table, and a new key: no wait at all.
  b.Ok("SET LOCK_TIMEOUT 0; BEGIN TRAN; UPDATE acct SET bal = bal + 1 WHERE id = 2; "
       "INSERT INTO acct VALUES (4, 400); COMMIT");
  // Readers see committed data and do not wait for the writer.
  EXPECT_EQ(b.Int("SELECT bal FROM acct WHERE id = 1"), 100);
  EXPECT_EQ(a.Int("SELECT bal FROM acct WHERE id = 1"), 101);  // the writer sees its own work
  auto blocked = Async(b, "SET LOCK_TIMEOUT -1; UPDATE acct SET bal = bal + 10 WHERE id = 1");
  EXPECT_TRUE(Waiting(blocked));
  a.Ok("COMMIT");
  auto done = blocked.get();
  EXPECT_EQ(done.FirstError(), nullptr);
  ASSERT_FALSE(done.dones.empty());
  EXPECT_EQ(done.dones.back().rowCount, 1u);
  EXPECT_EQ(Balance(1), 111);  // the waiting update read the committed value: nothing lost
  EXPECT_EQ(Balance(2), 201);
  EXPECT_EQ(Balance(4), 400);
}

TEST_F(LockContention, LockTimeoutEndsTheStatementAndKeepsTheTransaction) {
  a.Ok("BEGIN TRAN; DELETE FROM acct WHERE id = 3");
  b.Ok("BEGIN TRAN; UPDATE acct SET bal = 0 WHERE id = 2");
  for (int timeout : {0, 150}) {
    SCOPED_TRACE(timeout);
    auto sink = b.Run("SET LOCK_TIMEOUT " + std::to_string(timeout) +
                      "; UPDATE acct SET bal = 1 WHERE id = 3; SELECT @@TRANCOUNT, @@LOCK_TIMEOUT");
    ASSERT_NE(sink.FirstError(), nullptr);
    EXPECT_EQ(sink.FirstError()->number, 1222);
    EXPECT_EQ(sink.FirstError()->severity, 16);
    EXPECT_EQ(sink.FirstError()->text, "Lock request time out period exceeded.");
    ASSERT_EQ(sink.results.size(), 1u);  // the batch went on
    EXPECT_EQ(sink.results[0].rows[0][0].i, 1);
    EXPECT_EQ(sink.results[0].rows[0][1].i, timeout);
  }
  b.Ok("COMMIT");
  a.Ok("ROLLBACK");
  EXPECT_EQ(Balance(2), 0);
  EXPECT_EQ(Balance(3), 300);
}

TEST_F(LockContention, DeadlockVictimIsRolledBackAndTheOtherGoesOn) {
  std::int64_t bSpid = b.Int("SELECT @@SPID");
  a.Ok("BEGIN TRAN; UPDATE acct SET bal = bal + 1 WHERE id = 1");
  b.Ok("BEGIN TRAN; UPDATE acct SET bal = bal + 1 WHERE id = 2");
  auto aWaits = Async(a, "UPDATE acct SET bal = bal + 1 WHERE id = 2");
  EXPECT_TRUE(Waiting(aWaits));
  auto victim = b.Run("UPDATE acct SET bal = bal + 1 WHERE id = 1; SELECT 1");
  ASSERT_NE(victim.FirstError(), nullptr);
  EXPECT_EQ(victim.FirstError()->number, 1205);
  EXPECT_EQ(victim.FirstError()->severity, 13);
  EXPECT_EQ(victim.FirstError()->text,
            "Transaction (Process ID " + std::to_string(bSpid) +
                ") was deadlocked on lock resources with another process and has been chosen as the deadlock victim. "
                "Rerun the transaction.");
  EXPECT_TRUE(victim.results.empty());  // the batch is aborted
  EXPECT_TRUE(std::any_of(victim.events.begin(), victim.events.end(),
                          [](const std::string& e) { return e.rfind("rollback ", 0) == 0; }));
  EXPECT_EQ(b.Int("SELECT @@TRANCOUNT"), 0);
  auto survivor = aWaits.get();
  EXPECT_EQ(survivor.FirstError(), nullptr);
  a.Ok("COMMIT");
  EXPECT_EQ(Balance(1), 101);
  EXPECT_EQ(Balance(2), 201);  // the victim's +1 is gone, the survivor's is there
}

TEST_F(LockContention, RolledBackWorkLeavesNoTraceAndCommittedWorkSurvivesInterleaving) {
  a.Ok("CREATE TABLE heap (v int)");
  a.Ok("BEGIN TRAN; INSERT INTO heap VALUES (1); INSERT INTO acct VALUES (10, 1); "
       "UPDATE acct SET bal = 0 WHERE id = 1; DELETE FROM acct WHERE id = 2");
  b.Ok("INSERT INTO heap VALUES (2)");  // may take the place the uncommitted row had
  EXPECT_EQ(a.Int("SELECT SUM(v) FROM heap"), 3);
  a.Ok("SAVE TRAN s; INSERT INTO heap VALUES (5); DELETE FROM acct WHERE id = 3; ROLLBACK TRAN s");
  EXPECT_EQ(a.Int("SELECT SUM(v) FROM heap"), 3);
  EXPECT_EQ(a.Int("SELECT COUNT(*) FROM acct"), 3);  // 1, 3 and 10
  a.Ok("ROLLBACK");
  EXPECT_EQ(b.Int("SELECT SUM(v) FROM heap"), 2);
  EXPECT_EQ(b.Int("SELECT COUNT(*) FROM acct"), 3);
  EXPECT_EQ(Balance(1), 100);
  EXPECT_EQ(Balance(2), 200);

  a.Ok("BEGIN TRAN; INSERT INTO heap VALUES (7); UPDATE heap SET v = v + 100 WHERE v = 7; "
       "UPDATE acct SET id = 5 WHERE id = 1");  // a key that moves
  b.Ok("INSERT INTO heap VALUES (8)");
  EXPECT_EQ(b.ErrorOf("SET LOCK_TIMEOUT 0; INSERT INTO acct VALUES (5, 0)"), 1222);  // the new key is taken
  a.Ok("UPDATE acct SET bal = bal + 1 WHERE id = 5");
  a.Ok("COMMIT");
  EXPECT_EQ(Balance(5), 101);
  EXPECT_EQ(b.Int("SELECT COUNT(*) FROM acct WHERE id = 1"), 0);
  EXPECT_EQ(b.Int("SELECT SUM(v) FROM heap"), 2 + 107 + 8);
  EXPECT_EQ(b.Int("SELECT COUNT(*) FROM heap"), 3);
}

TEST_F(LockContention, IdentityValuesAreNeverHandedOutTwice) {
  a.Ok("CREATE TABLE seq (id int IDENTITY(1, 1), who char(1))");
  a.Ok("BEGIN TRAN; INSERT INTO seq (who) VALUES ('a')");
  b.Ok("INSERT INTO seq (who) VALUES ('b')");
  a.Ok("INSERT INTO seq (who) VALUES ('a')");
  b.Ok("BEGIN TRAN; INSERT INTO seq (who) VALUES ('b'); ROLLBACK");  // its value is spent, not reused
  b.Ok("INSERT INTO seq (who) VALUES ('b')");
  a.Ok("COMMIT");
  EXPECT_EQ(b.Int("SELECT COUNT(*) FROM seq"), 4);
  EXPECT_EQ(b.Int("SELECT COUNT(DISTINCT id) FROM seq"), 4);
  EXPECT_EQ(b.Int("SELECT MAX(id) FROM seq"), 5);
  b.Ok("INSERT INTO seq (who) VALUES ('b')");
  EXPECT_EQ(b.Int("SELECT MAX(id) FROM seq"), 6);
}

TEST_F(LockContention, TableHintsLockWhatTheyRead) {
  struct Case {
    const char* holder;     // runs inside an open transaction
    const char* contender;  // runs with LOCK_TIMEOUT 0
    bool blocked;
  };
  const Case cases[] = {
      {"SELECT * FROM acct WITH (UPDLOCK) WHERE id = 1", "SELECT * FROM acct WITH (UPDLOCK) WHERE id = 1", true},
      {"SELECT * FROM acct WITH (UPDLOCK) WHERE id = 1", "SELECT * FROM acct WHERE id = 1", false},
      {"SELECT * FROM acct WITH (UPDLOCK) WHERE id = 1", "UPDATE acct SET bal = 5 WHERE id = 1", true},
      {"SELECT * FROM acct WITH (UPDLOCK, ROWLOCK) WHERE id = 1", "UPDATE acct SET bal = 5 WHERE id = 2", false},
      {"SELECT * FROM acct a WITH (XLOCK) WHERE a.id = 1", "SELECT * FROM acct WITH (REPEATABLEREAD) WHERE id = 1", true},
      {"SELECT * FROM acct WITH (XLOCK) WHERE id = 1", "SELECT * FROM acct WITH (NOLOCK) WHERE id = 1", false},
      {"SELECT * FROM acct WITH (HOLDLOCK) WHERE id = 1", "INSERT INTO acct VALUES (9, 9)", true},
      {"SELECT * FROM acct WITH (HOLDLOCK) WHERE id = 1", "SELECT * FROM acct WITH (HOLDLOCK)", false},
      {"SELECT * FROM acct WITH (TABLOCKX) WHERE id = 1", "UPDATE acct SET bal = 1 WHERE id = 3", true},
      {"UPDATE acct WITH (TABLOCK) SET bal = 1 WHERE id = 1", "SELECT * FROM acct WITH (UPDLOCK) WHERE id = 3", true},
      {"SELECT * FROM acct WHERE id = 1", "UPDATE acct SET bal = 1 WHERE id = 1", false},
      {"UPDATE acct SET bal = 1 WHERE id = 1", "SELECT * FROM acct WHERE id = 1", false},
      {"UPDATE acct SET bal = 1 WHERE id = 1", "SELECT * FROM acct WITH (UPDLOCK) WHERE id = 1", true},
      {"SET TRANSACTION ISOLATION LEVEL REPEATABLE READ; SELECT * FROM acct WHERE id = 1",
       "UPDATE acct SET bal = 1 WHERE id = 1", true},
      {"SET TRANSACTION ISOLATION LEVEL REPEATABLE READ; SELECT * FROM acct WHERE id = 1",
       "UPDATE acct SET bal = 1 WHERE id = 2", false},
      {"SET TRANSACTION ISOLATION LEVEL SERIALIZABLE; SELECT * FROM acct WHERE id = 1",
       "DELETE FROM acct WHERE id = 3", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.holder) + " / " + c.contender);
    Conn holder = Open(), contender = Open();
    holder.Ok(std::string("BEGIN TRAN; ") + c.holder);
    int error = contender.ErrorOf(std::string("SET LOCK_TIMEOUT 0; ") + c.contender);
    EXPECT_EQ(error, c.blocked ? 1222 : 0);
    holder.Ok("ROLLBACK");
    EXPECT_EQ(Open().ErrorOf(std::string("SET LOCK_TIMEOUT 0; BEGIN TRAN; ") + c.contender + "; ROLLBACK"), 0);
  }
}

TEST_F(LockContention, AReferencedParentKeyStaysUntilTheReferencingTransactionEnds) {
  a.Ok("CREATE TABLE line (id int PRIMARY KEY, acct int NOT NULL REFERENCES acct(id))");
  a.Ok("BEGIN TRAN; INSERT INTO line VALUES (1, 2)");
  EXPECT_EQ(b.ErrorOf("SET LOCK_TIMEOUT 0; DELETE FROM acct WHERE id = 2"), 1222);
  EXPECT_EQ(b.ErrorOf("SET LOCK_TIMEOUT 0; UPDATE acct SET id = 20 WHERE id = 2"), 1222);
  b.Ok("SET LOCK_TIMEOUT 0; UPDATE acct SET bal = 7 WHERE id = 2");  // other columns stay writable
  a.Ok("COMMIT");
  EXPECT_EQ(b.ErrorOf("DELETE FROM acct WHERE id = 2"), 547);  // now the reference is there to see
}

TEST_F(LockContention, SchemaChangesInATransactionHoldOtherWritersUntilItEnds) {
  a.Ok("BEGIN TRAN; UPDATE acct SET bal = 5 WHERE id = 1; SAVE TRAN s; CREATE TABLE t2 (id int PRIMARY KEY); "
       "INSERT INTO t2 VALUES (1)");
  EXPECT_EQ(a.Int("SELECT COUNT(*) FROM t2"), 1);
  EXPECT_EQ(b.ErrorOf("SET LOCK_TIMEOUT 100; UPDATE acct SET bal = 8 WHERE id = 2"), 1222);
  EXPECT_EQ(b.Int("SELECT bal FROM acct WHERE id = 1"), 100);  // readers go on
  a.Ok("ROLLBACK TRAN s");                                      // back to before the table existed
  EXPECT_EQ(a.ErrorOf("SELECT * FROM t2"), 208);
  EXPECT_EQ(a.Int("SELECT bal FROM acct WHERE id = 1"), 5);
  a.Ok("CREATE TABLE t3 (id int); INSERT INTO t3 VALUES (3); SAVE TRAN s2; INSERT INTO t3 VALUES (4); ROLLBACK TRAN s2");
  a.Ok("COMMIT");
  EXPECT_EQ(b.Int("SELECT SUM(id) FROM t3"), 3);
  EXPECT_EQ(Balance(1), 5);

  a.Ok("BEGIN TRAN; CREATE TABLE t4 (id int); INSERT INTO t4 VALUES (1); UPDATE acct SET bal = 6 WHERE id = 1; ROLLBACK");
  EXPECT_EQ(b.ErrorOf("SELECT * FROM t4"), 208);
  EXPECT_EQ(Balance(1), 5);
  b.Ok("SET LOCK_TIMEOUT 0; UPDATE acct SET bal = 8 WHERE id = 2");  // nothing is held any more
}

TEST_F(LockContention, RemoteProcedureCallsWriteInsideTheTransaction) {
  auto call = [&](const std::string& sql) {
    std::vector<RpcParam> params(1);
    params[0].type = MakeType(SqlType::NVarChar, 4000);
    params[0].value.null = false;
    params[0].value.s = sql;
    RecordingSink sink;
    std::int32_t status = -1;
    a.s->ExecuteRpc("sp_executesql", params, sink, status);
    EXPECT_EQ(sink.FirstError(), nullptr) << (sink.FirstError() ? sink.FirstError()->text : "");
  };
  a.Ok("BEGIN TRAN");
  call("UPDATE acct SET bal = bal + 1 WHERE id = 1; UPDATE acct SET bal = bal + 1 WHERE id = 1");
  call("INSERT INTO acct VALUES (7, 7)");
  EXPECT_EQ(b.ErrorOf("SET LOCK_TIMEOUT 0; UPDATE acct SET bal = 0 WHERE id = 1"), 1222);
  b.Ok("SET LOCK_TIMEOUT 0; UPDATE acct SET bal = 0 WHERE id = 2");  // the gate is not kept after the call
  EXPECT_EQ(b.Int("SELECT COUNT(*) FROM acct"), 3);
  a.Ok("COMMIT");
  EXPECT_EQ(Balance(1), 102);
  EXPECT_EQ(Balance(7), 7);
}

// A transaction's view stays open between its requests (so a long transaction does
// not replay its changes before each one) until another session needs the writer gate:
// that session closes the idle view itself, and the idle transaction goes on, or ends
// however it ends, with nothing lost or leaked. Without the hand-back the other
// session's writes below would wait for ever.
TEST_F(LockContention, AnIdleTransactionHandsTheWriterGateBack) {
  a.Ok("CREATE TABLE seq (id int IDENTITY(1, 1), who char(1))");
  enum class End { Commit, Rollback, Disconnect };
  int round = 0;
  for (End end : {End::Commit, End::Rollback, End::Disconnect}) {
    SCOPED_TRACE(static_cast<int>(end));
    a.Ok("UPDATE acct SET bal = id * 100; DELETE FROM seq");
    Conn x = Open();
    x.Ok("BEGIN TRAN; INSERT INTO seq (who) VALUES ('x'); UPDATE acct SET bal = bal + 1 WHERE id = 1");
    // Autocommit writes and a transaction begun and committed through the transaction manager.
    b.Ok("SET LOCK_TIMEOUT 0; UPDATE acct SET bal = bal + 2 WHERE id = 2; INSERT INTO seq (who) VALUES ('b')");
    // The list of databases lives in the master file the idle view has written to.
    const std::string db = "idle" + std::to_string(round);
    b.Ok("CREATE DATABASE " + db + "; DROP DATABASE " + db);
    RecordingSink tm;
    b.s->TmBegin(IsolationLevel::Unchanged, "", tm);
    b.Ok("UPDATE acct SET bal = bal + 2 WHERE id = 2");
    x.Ok("UPDATE acct SET bal = bal + 1 WHERE id = 3");  // takes the gate back from b's idle transaction
    EXPECT_EQ(x.Int("SELECT SUM(bal) FROM acct"), 101 + 202 + 301);
    EXPECT_EQ(b.Int("SELECT SUM(bal) FROM acct"), 100 + 204 + 300);
    b.s->TmCommit("", false, tm);
    EXPECT_EQ(tm.FirstError(), nullptr);
    x.Ok("INSERT INTO seq (who) VALUES ('x')");
    EXPECT_EQ(Open().Int("SELECT SUM(bal) FROM acct"), 100 + 204 + 300);  // readers see committed rows only
    switch (end) {
      case End::Commit: x.Ok("COMMIT"); break;
      case End::Rollback: x.Ok("ROLLBACK"); break;
      case End::Disconnect: x.s.reset(); break;
    }
    const bool kept = end == End::Commit;
    EXPECT_EQ(Balance(1), kept ? 101 : 100);
    EXPECT_EQ(Balance(2), 204);
    EXPECT_EQ(Balance(3), kept ? 301 : 300);
    EXPECT_EQ(b.Int("SELECT COUNT(*) FROM seq"), kept ? 3 : 1);
    b.Ok("SET LOCK_TIMEOUT 0; INSERT INTO seq (who) VALUES ('b')");  // nothing held any more
    EXPECT_EQ(b.Int("SELECT COUNT(DISTINCT id) FROM seq"), b.Int("SELECT COUNT(*) FROM seq"));
    // Identity values the idle transaction took stay spent whoever closed its view: four
    // values per round (x, b, x, b), whatever became of x's rows.
    EXPECT_EQ(b.Int("SELECT MAX(id) FROM seq"), 4 * ++round);
  }
}

// A write that meets a duplicate key held by another session's open transaction (the
// row deleted, or its key moved away, but not committed) waits for that transaction:
// after a commit the key is free, after a rollback it is a duplicate again.
TEST_F(LockContention, ADuplicateKeyHeldByAnOpenTransactionWaitsForItsOutcome) {
  a.Ok("CREATE TABLE tag (id int PRIMARY KEY, name varchar(20) NOT NULL UNIQUE)");
  struct Case {
    const char* holder;  // inside an open transaction
    const char* writer;  // waits for it
    const char* end;
    int error;  // the writer's, once the holder has ended
  };
  const Case cases[] = {
      {"DELETE FROM acct WHERE id = 3", "INSERT INTO acct VALUES (3, 33)", "COMMIT", 0},
      {"DELETE FROM acct WHERE id = 3", "INSERT INTO acct VALUES (3, 33)", "ROLLBACK", 2627},
      {"UPDATE acct SET id = 30 WHERE id = 3", "INSERT INTO acct VALUES (3, 33)", "COMMIT", 0},
      {"UPDATE acct SET id = 30 WHERE id = 3", "UPDATE acct SET id = 3 WHERE id = 2", "COMMIT", 0},
      {"UPDATE acct SET bal = 0 WHERE id = 3", "INSERT INTO acct VALUES (3, 33)", "COMMIT", 2627},
      {"DELETE FROM tag WHERE name = 'Red'", "INSERT INTO tag VALUES (9, 'RED ')", "COMMIT", 0},
      {"DELETE FROM tag WHERE name = 'Red'", "UPDATE tag SET name = 'red' WHERE id = 2", "ROLLBACK", 2627},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.holder) + " / " + c.writer + " / " + c.end);
    a.Ok("DELETE FROM acct; INSERT INTO acct VALUES (1, 100), (2, 200), (3, 300); "
         "DELETE FROM tag; INSERT INTO tag VALUES (1, 'Red'), (2, 'Blue')");
    Conn holder = Open();
    holder.Ok(std::string("BEGIN TRAN; ") + c.holder);
    auto writer = Async(b, std::string("SET LOCK_TIMEOUT -1; ") + c.writer);
    EXPECT_TRUE(Waiting(writer));
    holder.Ok(c.end);
    auto done = writer.get();
    EXPECT_EQ(done.FirstError() ? done.FirstError()->number : 0, c.error);
  }
  EXPECT_EQ(b.Int("SELECT COUNT(*) FROM tag WHERE name = 'red'"), 1);  // the last case left 'Red' alone

  // LOCK_TIMEOUT bounds the wait and ends only the statement; the key stays the holder's.
  a.Ok("DELETE FROM acct; INSERT INTO acct VALUES (1, 100), (2, 200), (3, 300)");
  a.Ok("BEGIN TRAN; DELETE FROM acct WHERE id = 3");
  auto sink = b.Run("BEGIN TRAN; SET LOCK_TIMEOUT 100; INSERT INTO acct VALUES (3, 33); SELECT @@TRANCOUNT");
  ASSERT_NE(sink.FirstError(), nullptr);
  EXPECT_EQ(sink.FirstError()->number, 1222);
  ASSERT_EQ(sink.results.size(), 1u);
  EXPECT_EQ(sink.results[0].rows[0][0].i, 1);
  b.Ok("COMMIT");
  a.Ok("COMMIT");
  b.Ok("INSERT INTO acct VALUES (3, 33)");
  EXPECT_EQ(Balance(3), 33);
}

TEST_F(LockContention, AttentionInterruptsALockWait) {
  a.Ok("BEGIN TRAN; UPDATE acct SET bal = 1 WHERE id = 1");
  AttentionSink sink;
  ::vorn::testing::BlockingProbe blocked;
  std::thread waiter([&] {
    blocked.Arrive();
    b.s->ExecuteBatch("UPDATE acct SET bal = 2 WHERE id = 1", sink);
  });
  EXPECT_TRUE(blocked.WaitUntilBlocked());  // in the lock wait: a's update holds the row
  sink.stop = true;
  waiter.join();
  EXPECT_EQ(sink.FirstError(), nullptr);  // no 1222: the wait was cancelled, not timed out
  EXPECT_EQ(b.Int("SELECT bal FROM acct WHERE id = 2"), 200);  // the session is usable
  a.Ok("COMMIT");
  EXPECT_EQ(Balance(1), 1);
}

TEST_F(LockContention, ConcurrentTransfersLoseNothing) {
  constexpr int kSessions = 4, kTransfers = 15;
  std::atomic<int> deadlocks{0}, failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kSessions; ++t) {
    threads.emplace_back([&, t] {
      Conn c = Open();
      std::mt19937 rng(static_cast<unsigned>(t));
      for (int i = 0; i < kTransfers; ++i) {
        int from = 1 + static_cast<int>(rng() % 3), to = 1 + static_cast<int>(rng() % 3);
        std::string sql = "BEGIN TRAN; UPDATE acct SET bal = bal - 1 WHERE id = " + std::to_string(from) +
                          "; UPDATE acct SET bal = bal + 1 WHERE id = " + std::to_string(to) + "; COMMIT";
        for (;;) {
          auto sink = c.Run(sql);
          if (!sink.FirstError()) break;
          if (sink.FirstError()->number == 1205) {
            ++deadlocks;
            continue;  // the victim reruns its transaction
          }
          if (++failures == 1) ADD_FAILURE() << sink.FirstError()->number << " " << sink.FirstError()->text;
          break;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(a.Int("SELECT SUM(bal) FROM acct"), 600);
  EXPECT_EQ(a.Int("SELECT @@TRANCOUNT"), 0);
}

}  // namespace
}  // namespace vornsrv::test
