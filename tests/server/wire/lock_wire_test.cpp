// Two real client connections to the server on the real engine contend for one
// row: the second waits until the first commits, times out with 1222 under
// SET LOCK_TIMEOUT, and one of two crossed transactions is chosen as deadlock
// victim (1205) while the other finishes.
#include <gtest/gtest.h>

#include "server/wire/engine_server.h"
#include "server/wire/tds_test_client.h"

namespace vornsrv::testing {
namespace {

using namespace std::chrono_literals;

// A connection that follows its transaction descriptor, as a client must from TDS 7.2.
class Client {
 public:
  explicit Client(int port) : c_(port) {
    auto t = c_.Login("tester", "pw");
    if (!Find(t, 0xAD)) throw std::runtime_error("login failed");
  }
  std::vector<Token> Batch(const std::string& sql) {
    Send(sql);
    auto r = Reply(10s);
    if (!r) throw std::runtime_error("no response to " + sql);
    return *r;
  }
  void Send(const std::string& sql) { c_.SendBatch(sql, descriptor_); }
  std::optional<std::vector<Token>> Reply(std::chrono::milliseconds timeout) {
    auto m = c_.ReadMessage(timeout);
    if (!m) return std::nullopt;
    auto tokens = c_.Scan(*m);
    for (const auto& t : tokens) {
      if (t.type != 0xE3) continue;
      if (t.envType == 8 && t.body.size() >= 10) {
        descriptor_ = 0;
        for (int i = 0; i < 8; ++i) descriptor_ |= static_cast<std::uint64_t>(t.body[2 + static_cast<std::size_t>(i)]) << (8 * i);
      }
      if (t.envType == 9 || t.envType == 10) descriptor_ = 0;
    }
    return tokens;
  }

 private:
  TdsTestClient c_;
  std::uint64_t descriptor_ = 0;
};

int ErrorNumber(const std::vector<Token>& tokens) {
  const Token* e = Find(tokens, 0xAA);
  return e ? e->number : 0;
}

TEST(LockWire, TwoConnectionsShowBlockingLockTimeoutAndDeadlock) {
  EngineServer server;
  Client a(server.Port()), b(server.Port());
  ASSERT_EQ(ErrorNumber(a.Batch("CREATE TABLE acct (id int PRIMARY KEY, bal int); "
                                "INSERT INTO acct VALUES (1, 100), (2, 200)")), 0);

  // Blocking: b's update of the row a holds answers only after a commits.
  ASSERT_EQ(ErrorNumber(a.Batch("BEGIN TRAN; UPDATE acct SET bal = bal - 10 WHERE id = 1")), 0);
  b.Send("UPDATE acct SET bal = bal + 1 WHERE id = 1");
  EXPECT_FALSE(b.Reply(300ms).has_value());
  ASSERT_EQ(ErrorNumber(a.Batch("COMMIT")), 0);
  auto unblocked = b.Reply(10s);
  ASSERT_TRUE(unblocked.has_value());
  EXPECT_EQ(ErrorNumber(*unblocked), 0);
  EXPECT_EQ(unblocked->back().rowCount, 1u);

  // SET LOCK_TIMEOUT: error 1222, class 16, and the batch goes on.
  ASSERT_EQ(ErrorNumber(a.Batch("BEGIN TRAN; UPDATE acct SET bal = 0 WHERE id = 2")), 0);
  auto timedOut = b.Batch("SET LOCK_TIMEOUT 200; UPDATE acct SET bal = 1 WHERE id = 2; SELECT 1");
  ASSERT_NE(Find(timedOut, 0xAA), nullptr);
  EXPECT_EQ(Find(timedOut, 0xAA)->number, 1222);
  EXPECT_EQ(Find(timedOut, 0xAA)->severity, 16);
  EXPECT_NE(Find(timedOut, 0x81), nullptr);  // the SELECT after it ran

  // Deadlock: a holds row 2 and waits for row 1, which b takes first; b closes the cycle and is the victim.
  ASSERT_EQ(ErrorNumber(b.Batch("SET LOCK_TIMEOUT -1; BEGIN TRAN; UPDATE acct SET bal = bal + 1 WHERE id = 1")), 0);
  a.Send("UPDATE acct SET bal = bal + 1 WHERE id = 1");
  EXPECT_FALSE(a.Reply(300ms).has_value());
  auto victim = b.Batch("UPDATE acct SET bal = bal + 1 WHERE id = 2");
  ASSERT_NE(Find(victim, 0xAA), nullptr);
  EXPECT_EQ(Find(victim, 0xAA)->number, 1205);
  EXPECT_EQ(Find(victim, 0xAA)->severity, 13);
  const Token* rolledBack = nullptr;
  for (const auto& t : victim)
    if (t.type == 0xE3 && t.envType == 10) rolledBack = &t;
  EXPECT_NE(rolledBack, nullptr);  // the victim's transaction is rolled back
  auto survivor = a.Reply(10s);
  ASSERT_TRUE(survivor.has_value());
  EXPECT_EQ(ErrorNumber(*survivor), 0);
  ASSERT_EQ(ErrorNumber(a.Batch("COMMIT")), 0);
  // Row 1: 100 - 10 + 1 (b, committed) + 1 (a); row 2: a's 0; the victim's +1 on row 1 is gone.
  auto check = b.Batch("SET LOCK_TIMEOUT 0; UPDATE acct SET bal = bal WHERE id = 1 AND bal = 92; "
                       "UPDATE acct SET bal = bal WHERE id = 2 AND bal = 0");
  std::vector<std::uint64_t> counts;
  for (const auto& t : check)
    if (t.type == 0xFD && (t.status & 0x10)) counts.push_back(t.rowCount);
  EXPECT_EQ(counts, (std::vector<std::uint64_t>{1, 1}));
}

}  // namespace
}  // namespace vornsrv::testing
