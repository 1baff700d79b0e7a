// The client against servers that misbehave on a real loopback socket: a
// value that never ends must stop at the session's maximum value size, and
// a server that vanishes in the middle of a row must end the wait through
// TCP keep-alive instead of holding the reader for ever.
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "tds/hostile_server.h"
#include "tds/request_context.h"
#include "tds/tds_connector.h"
#include "tds/tds_error.h"
#include "tds/wire/value_reader.h"

namespace vorn {
namespace {

using testing::Append;
using testing::Bytes;
using testing::HostileServer;
using testing::Packet;
using testing::Ucs2;

class DiscardSink : public tds::RowSink {
 public:
  void OnNull(std::size_t) override {}
  void OnValue(std::size_t, std::span<const std::uint8_t>) override {}
};

// COLMETADATA of one nullable column "notes" of the given TYPE_INFO.
Bytes OneColumn(const Bytes& typeInfo) {
  Bytes t{0x81, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00};  // count 1, UserType, flags
  Append(t, typeInfo);
  t.push_back(5);  // B_VARCHAR name
  Append(t, Ucs2("notes"));
  return t;
}

struct Client {
  TTDSConnectorOwner owner;
  std::unique_ptr<TTDS7Connector> connector;

  explicit Client(int port) {
    owner.server = "127.0.0.1";
    owner.port = port;
    owner.userName = "u";
    owner.password = "p";
    owner.connectionTimeout = 5;
  }
  TTDSProtocol& Connect() {
    connector = std::make_unique<TTDS7Connector>(owner);
    connector->PrepareLoginInfo();
    connector->Connect();
    return connector->Protocol();
  }
};

TEST(HostileServer, AnEndlessValueStopsAtTheMaximumValueSize) {
  constexpr std::uint64_t kLimit = 1u << 20;
  HostileServer server([](HostileServer::Link& link) {
    // nvarchar(max), then a row whose value has no announced length and no end.
    Bytes head = OneColumn({0xE7, 0xFF, 0xFF, 0x09, 0x04, 0xD0, 0x00, 0x34});
    Append(head, {0xD1, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    if (!link.Send(Packet(head, false))) return;
    Bytes chunk{0x58, 0x1B, 0x00, 0x00};  // 7000 bytes
    chunk.resize(4 + 7000, 0x41);
    const Bytes packet = Packet(chunk, false);
    while (link.Send(packet)) {
    }
  });
  Client client(server.Port());
  client.owner.maxValueBytes = kLimit;
  TTDSProtocol& session = client.Connect();
  TTDSRequestContext request(session);
  TTDSReporter reporter;
  request.SendBatch("SELECT notes FROM t");
  ASSERT_TRUE(request.NextResult(reporter));
  DiscardSink sink;
  try {
    request.FetchRow(sink, reporter);
    FAIL() << "the endless value was accepted";
  } catch (const tds::TdsValueTooLarge& e) {
    EXPECT_STREQ(e.what(),
                 "TDS protocol error: a value in column \"notes\" is larger than 1 MB, the most one "
                 "value may take (the maximum value size)");
    EXPECT_FALSE(e.SessionUsable());
  }
  // The session is given up, so the server's sending ends; what it got out
  // is the limit plus what the sockets buffer, not an endless stream.
  EXPECT_FALSE(session.HasOpenTransport());
  for (int i = 0; i < 500 && !server.Finished(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(server.Finished());
  EXPECT_LT(server.ScriptBytes(), kLimit + (32u << 20));
}

// Brings the loopback interface of this network namespace up or down.
bool SetLoopback(bool up) {
  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ::ioctl(s, SIOCGIFFLAGS, &request) == 0;
  if (ok) {
    if (up)
      request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    else
      request.ifr_flags = static_cast<short>(request.ifr_flags & ~IFF_UP);
    ok = ::ioctl(s, SIOCSIFFLAGS, &request) == 0;
  }
  ::close(s);
  return ok;
}

enum ChildResult { kPassed = 0, kNoNamespace = 77, kFailed = 1 };

// In a network namespace of its own, where taking the loopback interface
// down silences the server's side completely (not even its kernel answers
// the keep-alive probes, as with a host that is gone).
int SilentServerChild(int report) {
  auto say = [report](const std::string& text) {
    ssize_t ignored = ::write(report, text.data(), text.size());
    (void)ignored;
  };
  if (::unshare(CLONE_NEWNET) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
    return kNoNamespace;
  if (!SetLoopback(true)) return kNoNamespace;
  ::alarm(60);  // a hang ends the child, and the parent reports it
  std::atomic<bool> release{false};
  HostileServer server([&release](HostileServer::Link& link) {
    // An int column, and a row that stops after two of its four bytes.
    Bytes response = OneColumn({0x38});
    Append(response, {0xD1, 0x2A, 0x00});
    if (!link.Send(Packet(response, false))) return;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  });
  Client client(server.Port());
  client.owner.keepAlive = TKeepAliveOptions{1, 1, 2};
  try {
    TTDSProtocol& session = client.Connect();
    TTDSRequestContext request(session);
    TTDSReporter reporter;
    request.SendBatch("SELECT n FROM t");
    if (!request.NextResult(reporter)) {
      say("no result");
      return kFailed;
    }
    if (!SetLoopback(false)) {
      say("cannot take the loopback interface down");
      return kNoNamespace;
    }
    const auto start = std::chrono::steady_clock::now();
    DiscardSink sink;
    try {
      request.FetchRow(sink, reporter);
      say("the half row was read");
      return kFailed;
    } catch (const ERAError& e) {
      const auto waited = std::chrono::steady_clock::now() - start;
      const std::string text = e.what();
      if (text.rfind("Connection lost", 0) != 0 || e.SessionUsable()) {
        say("unexpected error: " + text);
        return kFailed;
      }
      if (waited > std::chrono::seconds(20)) {
        say("noticed only after " +
            std::to_string(std::chrono::duration_cast<std::chrono::seconds>(waited).count()) + " s");
        return kFailed;
      }
    }
  } catch (const std::exception& e) {
    say(std::string("unexpected error: ") + e.what());
    return kFailed;
  }
  release = true;
  return kPassed;
}

TEST(HostileServer, AServerGoneInTheMiddleOfARowIsNoticedByKeepAlive) {
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipeFds[0]);
    ::_exit(SilentServerChild(pipeFds[1]));
  }
  ::close(pipeFds[1]);
  std::string report;
  char buffer[256];
  for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
    report.append(buffer, static_cast<std::size_t>(n));
  ::close(pipeFds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the client hung or crashed (signal "
                                 << (WIFSIGNALED(status) ? WTERMSIG(status) : 0) << ")";
  if (WEXITSTATUS(status) == kNoNamespace)
    GTEST_SKIP() << "no network namespace of its own can be made here";
  EXPECT_EQ(WEXITSTATUS(status), kPassed) << report;
}

}  // namespace
}  // namespace vorn
