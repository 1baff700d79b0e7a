// The fault proxy against a tiny TDS echo server: each fault point lets the
// request and its answer through exactly as far as it promises.
#include "support/fault_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace vorn::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

// One TDS packet: type, status (EOM when last), length, spid, id, window.
Bytes Packet(std::uint8_t type, bool eom, const Bytes& payload) {
  Bytes p{type, static_cast<std::uint8_t>(eom ? 1 : 0), 0, 0, 0, 0, 1, 0};
  std::size_t length = p.size() + payload.size();
  p[2] = static_cast<std::uint8_t>(length >> 8);
  p[3] = static_cast<std::uint8_t>(length);
  p.insert(p.end(), payload.begin(), payload.end());
  return p;
}

int Listen(int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(fd, 4);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

int ConnectTo(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads what arrives within `ms`: the bytes, and whether the peer ended the
// stream (FIN or RST) in that time.
struct Received {
  Bytes bytes;
  bool ended = false;
};
Received ReadFor(int fd, int ms) {
  Received r;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return r;
    std::uint8_t buf[4096];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      r.ended = true;
      return r;
    }
    r.bytes.insert(r.bytes.end(), buf, buf + n);
    ms = 100;
  }
}

// Answers every client message with one EOM packet carrying the message's
// payload, and counts the packets it saw.
class EchoServer {
 public:
  EchoServer() {
    listen_ = Listen(port_);
    thread_ = std::thread([this] {
      for (;;) {
        int fd = ::accept(listen_, nullptr, nullptr);
        if (fd < 0 || stop_) {
          if (fd >= 0) ::close(fd);
          return;
        }
        Bytes message;
        for (;;) {
          std::uint8_t header[8];
          if (::recv(fd, header, 8, MSG_WAITALL) != 8) break;
          std::size_t length = (std::size_t{header[2]} << 8) | header[3];
          Bytes payload(length - 8);
          if (!payload.empty() && ::recv(fd, payload.data(), payload.size(), MSG_WAITALL) !=
                                      static_cast<ssize_t>(payload.size()))
            break;
          ++seen_;
          message.insert(message.end(), payload.begin(), payload.end());
          if ((header[1] & 1) == 0) continue;
          Bytes answer = Packet(4, true, message);
          message.clear();
          ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
        }
        ::close(fd);
      }
    });
  }
  ~EchoServer() {
    stop_ = true;
    ::shutdown(listen_, SHUT_RDWR);
    ::close(listen_);
    int fd = ConnectTo(port_);
    if (fd >= 0) ::close(fd);
    thread_.join();
  }
  int Port() const { return port_; }
  int Seen() const { return seen_; }

 private:
  int listen_ = -1;
  int port_ = 0;
  std::atomic<int> seen_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct PointCase {
  const char* name;
  FaultPoint point;
  int serverSees;  // packets of the broken request that reach the server
  bool clientGetsAnswer;
};

class FaultProxyPoints : public ::testing::TestWithParam<PointCase> {};

TEST_P(FaultProxyPoints, RequestAndAnswerGoAsFarAsPromised) {
  const PointCase& c = GetParam();
  EchoServer server;
  FaultProxy proxy(server.Port());
  int fd = ConnectTo(proxy.Port());
  ASSERT_GE(fd, 0);
  // A pre-login message is never counted; the first batch is.
  Bytes prelogin = Packet(18, true, {9});
  ::send(fd, prelogin.data(), prelogin.size(), 0);
  EXPECT_EQ(ReadFor(fd, 2000).bytes, Packet(4, true, {9}));
  // The second batch breaks; it is sent in two packets.
  proxy.Arm(FaultAction::Reset, c.point, 2);
  Bytes first = Packet(1, true, {1});
  ::send(fd, first.data(), first.size(), 0);
  EXPECT_EQ(ReadFor(fd, 2000).bytes, Packet(4, true, {1}));
  Bytes second = Packet(1, false, {2});
  Bytes rest = Packet(1, true, {3});
  second.insert(second.end(), rest.begin(), rest.end());
  ::send(fd, second.data(), second.size(), MSG_NOSIGNAL);
  ASSERT_TRUE(proxy.WaitFired());
  Received r = ReadFor(fd, 2000);
  EXPECT_TRUE(r.ended);
  EXPECT_EQ(!r.bytes.empty(), c.clientGetsAnswer);
  EXPECT_EQ(server.Seen(), 2 + c.serverSees);
  EXPECT_EQ(proxy.RequestsForwarded(), 1 + (c.serverSees > 0 ? 1 : 0));
  ::close(fd);
}

INSTANTIATE_TEST_SUITE_P(
    Points, FaultProxyPoints,
    ::testing::Values(PointCase{"BeforeRequest", FaultPoint::BeforeRequest, 0, false},
                      PointCase{"AfterRequest", FaultPoint::AfterRequest, 2, false},
                      PointCase{"AfterResponse", FaultPoint::AfterResponse, 2, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FaultProxy, ImmediateFaultsAndRefusals) {
  EchoServer server;
  FaultProxy proxy(server.Port());
  Bytes batch = Packet(1, true, {7});

  // Close: the client sees the end of the stream.
  int fd = ConnectTo(proxy.Port());
  ::send(fd, batch.data(), batch.size(), 0);
  ASSERT_EQ(ReadFor(fd, 2000).bytes, Packet(4, true, {7}));
  proxy.Apply(FaultAction::Close);
  EXPECT_TRUE(ReadFor(fd, 2000).ended);
  ::close(fd);

  // Black hole: the socket stays open and nothing comes back.
  fd = ConnectTo(proxy.Port());
  ::send(fd, batch.data(), batch.size(), 0);
  ASSERT_FALSE(ReadFor(fd, 2000).bytes.empty());
  proxy.Apply(FaultAction::Blackhole);
  ::send(fd, batch.data(), batch.size(), MSG_NOSIGNAL);
  Received r = ReadFor(fd, 300);
  EXPECT_TRUE(r.bytes.empty());
  EXPECT_FALSE(r.ended);
  // A later reset ends the black hole too.
  proxy.Apply(FaultAction::Reset);
  EXPECT_TRUE(ReadFor(fd, 2000).ended);
  ::close(fd);

  // Refusals.
  proxy.SetRefuse(RefuseMode::CloseListener);
  EXPECT_LT(ConnectTo(proxy.Port()), 0);
  proxy.SetRefuse(RefuseMode::ResetOnAccept);
  fd = ConnectTo(proxy.Port());
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(ReadFor(fd, 2000).ended);
  ::close(fd);
  proxy.SetRefuse(RefuseMode::Accept);
  fd = ConnectTo(proxy.Port());
  ASSERT_GE(fd, 0);
  ::send(fd, batch.data(), batch.size(), 0);
  EXPECT_EQ(ReadFor(fd, 2000).bytes, Packet(4, true, {7}));
  ::close(fd);
  EXPECT_EQ(proxy.AcceptedCount(), 4);
}

}  // namespace
}  // namespace vorn::testing
