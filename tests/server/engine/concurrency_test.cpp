// Many sessions at once: isolation of uncommitted work, rollback without a trace,
// and fifty concurrent writers that lose nothing.

#include <gtest/gtest.h>

#include <thread>

#include "server/engine/engine.h"
#include "server/engine/recording_sink.h"

namespace vornsrv::test {
namespace {

std::int64_t Count(Session& s, const std::string& sql) {
  RecordingSink sink;
  s.ExecuteBatch(sql, sink);
  EXPECT_EQ(sink.FirstError(), nullptr) << (sink.FirstError() ? sink.FirstError()->text : "");
  return sink.results.empty() ? -1 : sink.results[0].rows[0][0].i;
}

void Exec(Session& s, const std::string& sql) {
  RecordingSink sink;
  s.ExecuteBatch(sql, sink);
  EXPECT_EQ(sink.FirstError(), nullptr) << sql << ": " << (sink.FirstError() ? sink.FirstError()->text : "");
}

TEST(Concurrency, UncommittedWorkIsInvisibleAndRollbackLeavesNoTrace) {
  auto engine = CreateEngine(EngineOptions{});
  LoginInfo login;
  login.user = "u";
  auto a = engine->OpenSession(login);
  auto b = engine->OpenSession(login);
  Exec(*a, "CREATE TABLE t (id int PRIMARY KEY, v varchar(10))");
  Exec(*a, "BEGIN TRAN; INSERT INTO t VALUES (1, 'a')");
  EXPECT_EQ(Count(*a, "SELECT COUNT(*) FROM t"), 1);
  EXPECT_EQ(Count(*b, "SELECT COUNT(*) FROM t"), 0);
  // a writer of the same key meets the open transaction's lock and times out with 1222
  RecordingSink blocked;
  b->ExecuteBatch("SET LOCK_TIMEOUT 100; INSERT INTO t VALUES (1, 'b')", blocked);
  ASSERT_NE(blocked.FirstError(), nullptr);
  EXPECT_EQ(blocked.FirstError()->number, 1222);
  Exec(*a, "ROLLBACK");
  EXPECT_EQ(Count(*a, "SELECT COUNT(*) FROM t"), 0);
  EXPECT_EQ(Count(*b, "SELECT COUNT(*) FROM t"), 0);
  Exec(*b, "INSERT INTO t VALUES (2, 'b')");
  EXPECT_EQ(Count(*a, "SELECT COUNT(*) FROM t"), 1);
  // closing a session rolls back what it left open
  Exec(*a, "BEGIN TRAN; DELETE FROM t");
  a->Close();
  EXPECT_EQ(Count(*b, "SELECT COUNT(*) FROM t"), 1);
}

TEST(Concurrency, FiftySessionsWriteAndReadTogether) {
  auto engine = CreateEngine(EngineOptions{});
  LoginInfo login;
  login.user = "u";
  {
    auto setup = engine->OpenSession(login);
    Exec(*setup, "CREATE TABLE log (id int IDENTITY PRIMARY KEY, session int NOT NULL, n int NOT NULL)");
  }
  constexpr int kSessions = 50, kRows = 20;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int s = 0; s < kSessions; ++s) {
    threads.emplace_back([&, s] {
      auto session = engine->OpenSession(login);
      for (int i = 0; i < kRows; ++i) {
        RecordingSink sink;
        session->ExecuteBatch("INSERT INTO log (session, n) VALUES (" + std::to_string(s) + ", " + std::to_string(i) +
                                  "); SELECT COUNT(*) FROM log WHERE session = " + std::to_string(s),
                              sink);
        if (sink.FirstError() || sink.results.empty() || sink.results[0].rows[0][0].i != i + 1) {
          if (++failures == 1 && sink.FirstError()) ADD_FAILURE() << sink.FirstError()->number << " " << sink.FirstError()->text;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  auto check = engine->OpenSession(login);
  EXPECT_EQ(Count(*check, "SELECT COUNT(DISTINCT id) FROM log"), kSessions * kRows);
}

}  // namespace
}  // namespace vornsrv::test
