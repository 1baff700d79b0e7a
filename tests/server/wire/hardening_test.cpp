// What a hostile client can do to the server without a crash: hold connections
// open without logging in, trickle the login, flood requests without reading
// the answers, guess passwords, and forge log lines through a login name.
#include <gtest/gtest.h>
#include <fcntl.h>

#include <atomic>
#include <deque>
#include <thread>

#include "server/app/log.h"
#include "server/app/login_throttle.h"
#include "server/app/server.h"
#include "server/wire/fake_engine.h"
#include "server/wire/tds_test_client.h"

namespace vornsrv::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A TCP connection to the server that sends nothing (or what the test says).
int RawConnect(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

class HardeningTest : public ::testing::Test {
 protected:
  void StartServer(ServerOptions o) {
    o.port = 0;
    o.encryption = EncryptionSetting::NotSup;
    server_ = std::make_unique<Server>(o, engine_, UserStore(std::map<std::string, std::string>{{"tester", "pw"}}));
    server_->Start();
  }
  bool LogsIn() {
    try {
      TdsTestClient c(server_->Port());
      auto t = c.Login("tester", "pw");
      return Find(t, 0xAD) != nullptr;
    } catch (const std::exception&) {
      return false;
    }
  }
  FakeEngine engine_;
  std::unique_ptr<Server> server_;
};

TEST_F(HardeningTest, HalfOpenConnectionsCannotKeepARealLoginOut) {
  ServerOptions o;
  o.maxConnections = 40;
  o.maxUnauthenticated = 16;
  StartServer(o);
  // Logged-in clients keep their slots through all of this.
  std::vector<std::unique_ptr<TdsTestClient>> clients;
  for (int i = 0; i < 4; ++i) {
    clients.push_back(std::make_unique<TdsTestClient>(server_->Port()));
    ASSERT_NE(Find(clients.back()->Login("tester", "pw"), 0xAD), nullptr);
  }
  // A PRELOGIN without TLS: the first step of a login, after which the flood stalls.
  const Buf prelogin = {0x12, 0x01, 0x00, 0x1B, 0, 0, 1, 0, 0x00, 0, 11, 0, 6, 0x01, 0, 17, 0, 1, 0xFF,
                        1,    0,    0,    0,    0, 0, 2};
  struct Flood {
    const char* name;
    bool sendsPrelogin;
  };
  for (const Flood& flood : {Flood{"connections that send nothing", false}, Flood{"logins that stall", true}}) {
    SCOPED_TRACE(flood.name);
    std::atomic<bool> stop{false};
    std::atomic<int> opened{0};
    std::thread attacker([&] {
      std::deque<int> held;
      while (!stop) {
        int fd = RawConnect(server_->Port());
        if (fd >= 0) {
          if (flood.sendsPrelogin) ::send(fd, prelogin.data(), prelogin.size(), MSG_NOSIGNAL);
          held.push_back(fd);
          ++opened;
        }
        if (held.size() > 300) {
          ::close(held.front());
          held.pop_front();
        }
        // A flood comes from other machines: pacing it (still thousands of
        // connections a second) keeps this thread from taking the CPU that
        // the server and the real logins of this process need on a small host.
        std::this_thread::sleep_for(200us);
      }
      for (int fd : held) ::close(fd);
    });
    while (opened < 200) std::this_thread::sleep_for(1ms);
    int ok = 0;
    for (int i = 0; i < 5; ++i) ok += LogsIn();
    EXPECT_EQ(ok, 5);
    EXPECT_LE(server_->UnauthenticatedCount(), o.maxUnauthenticated);
    stop = true;
    attacker.join();
  }
  for (auto& c : clients) EXPECT_EQ(c->Batch("stream 1").back().rowCount, 1u);
}

TEST_F(HardeningTest, LoginDeadlineCountsFromAcceptNotFromTheLastByte) {
  ServerOptions o;
  o.loginTimeoutSeconds = 1;
  StartServer(o);
  int fd = RawConnect(server_->Port());
  ASSERT_GE(fd, 0);
  // A PRELOGIN header trickled one byte at a time, never completed.
  const std::uint8_t header[] = {0x12, 0x01, 0x00, 0xFF, 0, 0, 1, 0};
  auto started = Clock::now();
  bool closed = false;
  for (int i = 0; Clock::now() - started < 10s; ++i) {
    std::uint8_t b = header[i % 8];
    if (::send(fd, &b, 1, MSG_NOSIGNAL) != 1) {
      closed = true;
      break;
    }
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 200) == 1) {
      char c;
      if (::recv(fd, &c, 1, 0) <= 0) {
        closed = true;
        break;
      }
    }
  }
  ::close(fd);
  EXPECT_TRUE(closed);
  EXPECT_LT(Clock::now() - started, 8s);
}

TEST_F(HardeningTest, PipelinedRequestsAreHeldBackAndAttentionStillGetsThrough) {
  ServerOptions o;
  o.maxQueuedRequests = 4;
  StartServer(o);
  {
    // Behind a long wait, requests are sent and no answer is read: the server
    // stops reading once its queue is full, so our sends soon block.
    TdsTestClient c(server_->Port());
    c.Login("tester", "pw");
    c.SendBatch("waitfor");
    Buf batch = {0x01, 0x01, 0x7F, 0xF8, 0, 0, 1, 0};  // a 32,760-byte SQL batch packet
    Buf h = c.AllHeaders(0);
    batch.insert(batch.end(), h.begin(), h.end());
    batch.resize(0x7FF8, 'x');
    batch[batch.size() - 1] = 0;
    int fd = c.Fd();
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    // Sends until half a second passes without progress (or far more than
    // the server should ever hold for one connection has gone).
    std::size_t sent = 0;
    constexpr std::size_t kEnough = 256u << 20;
    int stalls = 0;
    while (sent < kEnough && stalls < 50) {
      std::size_t at = sent % batch.size();
      ssize_t n = ::send(fd, batch.data() + at, batch.size() - at, MSG_NOSIGNAL);
      if (n > 0) {
        sent += static_cast<std::size_t>(n);
        stalls = 0;
      } else {
        ++stalls;
        std::this_thread::sleep_for(10ms);
      }
    }
    EXPECT_LT(sent, 64u << 20) << "the server kept reading requests it had no room for";
    // The client goes away abruptly (a FIN would wait behind the unread requests).
    linger reset{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  }
  // A client that floods requests behind a response it does not read, then
  // goes away: the connection ends (its reader is not left waiting for room).
  {
    TdsTestClient c(server_->Port());
    c.Login("tester", "pw");
    c.SendBatch("stream 100000000");
    for (int i = 0; i < 64; ++i) c.SendBatch("stream 1");
  }
  auto deadline = Clock::now() + 20s;
  while (server_->ConnectionCount() > 0 && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(server_->ConnectionCount(), 0u);

  // A client that pipelines a few requests and then cancels gets its
  // acknowledgement, and the session goes on.
  TdsTestClient c(server_->Port());
  c.Login("tester", "pw");
  c.SendBatch("waitfor");
  c.SendBatch("stream 1");
  c.SendBatch("stream 1");
  std::this_thread::sleep_for(50ms);
  c.SendAttention();
  bool acknowledged = false;
  for (int i = 0; i < 4 && !acknowledged; ++i) {
    auto r = c.ReadMessage(10s);
    ASSERT_TRUE(r);
    auto t = c.Scan(*r);
    acknowledged = t.size() == 1 && t[0].status == 0x20;
  }
  EXPECT_TRUE(acknowledged);
  EXPECT_EQ(c.Batch("stream 2").back().rowCount, 2u);
}

TEST(LoginThrottle, DelaysGrowPerAddressAndQueueParallelTries) {
  LoginThrottleOptions o;
  o.firstDelay = 100ms;
  o.maxDelay = 1s;
  o.forgetAfter = 60s;
  o.maxAddresses = 3;
  LoginThrottle t(o);
  const auto t0 = Clock::now();
  EXPECT_EQ(t.Reserve("a", t0), t0);  // no failure yet: no wait
  t.Failed("a", t0);
  // After failures the next turn moves out, doubling up to the ceiling.
  Clock::time_point now = t0, turn;
  std::vector<Clock::duration> waits;
  for (int i = 0; i < 6; ++i) {
    turn = t.Reserve("a", now);
    waits.push_back(turn - now);
    now = turn;
    t.Failed("a", now);
  }
  for (std::size_t i = 1; i < waits.size(); ++i) EXPECT_GE(waits[i], waits[i - 1]);
  EXPECT_GE(waits[0], 100ms);
  EXPECT_LE(waits.back(), 2 * o.maxDelay);
  // Other addresses are not slowed down.
  EXPECT_EQ(t.Reserve("b", now), now);
  // Tries that arrive together wait one after another.
  Clock::time_point first = t.Reserve("a", now), second = t.Reserve("a", now);
  EXPECT_GT(second, first);
  // A quiet address is forgotten.
  Clock::time_point later = now + 10min;
  EXPECT_EQ(t.Reserve("a", later), later);
  // At most maxAddresses are remembered.
  for (int i = 0; i < 10; ++i) t.Failed("x" + std::to_string(i), later + std::chrono::seconds(i));
  EXPECT_LE(t.Tracked(), 3u);
  EXPECT_GT(t.Reserve("x9", later + 9s), later + 9s);  // the newest is kept

  EXPECT_EQ(LoginThrottle::SourceKey("127.0.0.1"), "127.0.0.1");
  EXPECT_EQ(LoginThrottle::SourceKey("::ffff:10.1.2.3"), "10.1.2.3");
  EXPECT_EQ(LoginThrottle::SourceKey("2001:db8:1:2:aaaa::1"), LoginThrottle::SourceKey("2001:db8:1:2:bbbb::7"));
  EXPECT_NE(LoginThrottle::SourceKey("2001:db8:1:2::1"), LoginThrottle::SourceKey("2001:db8:1:3::1"));
}

TEST_F(HardeningTest, FailedLoginsSlowDownTheNextTriesFromTheAddress) {
  ServerOptions o;
  o.loginThrottle.firstDelay = 300ms;
  StartServer(o);
  std::vector<Clock::duration> took;
  for (int i = 0; i < 3; ++i) {
    TdsTestClient c(server_->Port());
    auto started = Clock::now();
    auto t = c.Login("tester", "wrong");
    took.push_back(Clock::now() - started);
    ASSERT_NE(Find(t, 0xAA), nullptr);
  }
  EXPECT_GE(took[1], 250ms);  // counted from the failure, a moment before the answer arrived
  EXPECT_GE(took[2], 500ms);
  // The right password still gets in, after its turn.
  EXPECT_TRUE(LogsIn());
}

TEST(Log, ControlCharactersAreEscaped) {
  struct Case {
    std::string in, out;
  };
  for (const auto& c : {Case{"plain 'text' \xC3\xA9", "plain 'text' \xC3\xA9"}, Case{"a\nb\r\tc", "a\\nb\\r\\tc"},
                        Case{std::string("nul\0esc\x1B[2J del\x7F", 16), "nul\\x00esc\\x1B[2J del\\x7F"},
                        Case{"csi\xC2\x9B" "31m nel\xC2\x85", "csi\\u009B31m nel\\u0085"}}) {
    SCOPED_TRACE(c.out);
    EXPECT_EQ(EscapeForLog(c.in), c.out);
  }
}

TEST_F(HardeningTest, ALoginNameCannotForgeALogLine) {
  StartServer({});
  SetLogLevel(LogLevel::Info);
  ::testing::internal::CaptureStderr();
  {
    TdsTestClient c(server_->Port());
    c.Login("x'\nvornserver warn: forged", "pw");
  }
  server_.reset();  // every connection has ended and logged
  std::string log = ::testing::internal::GetCapturedStderr();
  SetLogLevel(LogLevel::Warn);
  EXPECT_NE(log.find("x'\\nvornserver warn: forged"), std::string::npos) << log;
  EXPECT_EQ(log.find("\nvornserver warn: forged"), std::string::npos) << log;
}

}  // namespace
}  // namespace vornsrv::testing
