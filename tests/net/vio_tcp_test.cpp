// TCP transport against loopback peers: connecting (every address, time-outs,
// cancellation), buffered data and waiting, failures, the receive thread.

#include "net/vio_tcp.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "net/fake_peer.h"
#include "net/io_handler.h"
#include "net/socket_exception.h"
#include "support/thread_state.h"

namespace vorn {
namespace {

using namespace std::chrono_literals;
using testing::EchoServer;
using testing::FakePeer;
using testing::FullListener;
using testing::PeerConnection;

std::string ReadText(TKxVio& vio, std::size_t count) {
  std::string out(count, '\0');
  out.resize(vio.Read(std::span(reinterpret_cast<std::uint8_t*>(out.data()), count)));
  return out;
}

std::size_t WriteText(TKxVio& vio, const std::string& text) {
  return vio.Write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::string ConnectError(TKxVio& vio) {
  try {
    vio.Connect();
    return "";
  } catch (const SocketException& error) {
    return error.what();
  }
}

TEST(VioTcp, ConnectsWritesAndReads) {
  EchoServer echo;
  // Only a timed connect that must look a name up runs on a thread of its own: a timeout of 0
  // or a numeric address connects on the calling thread.
  struct Case {
    const char* host;
    int timeout;
    int threads;
  };
  for (Case c : {Case{"127.0.0.1", 0, 0}, Case{"127.0.0.1", 5, 0}, Case{"localhost", 5, 1}}) {
    SCOPED_TRACE(std::string(c.host) + " " + std::to_string(c.timeout));
    TKxVioTcp vio(nullptr, TIPVersion::ivIPv4, echo.Port(), c.host, "");
    vio.SetConnectionTimeout(c.timeout);
    int threadsBefore = TKxVioTcp::ConnectThreadsStarted();
    vio.Connect();
    EXPECT_EQ(TKxVioTcp::ConnectThreadsStarted() - threadsBefore, c.threads);
    EXPECT_TRUE(vio.GetConnected());
    EXPECT_EQ(vio.RemoteAddress(), "127.0.0.1:" + std::to_string(echo.Port()));
    EXPECT_EQ(WriteText(vio, "ping"), 4u);
    EXPECT_EQ(ReadText(vio, 4), "ping");
    std::string big(100000, 'z');
    EXPECT_EQ(WriteText(vio, big), big.size());
    EXPECT_EQ(ReadText(vio, big.size()), big);
  }
}

TEST(VioTcp, EveryResolvedAddressIsTried) {
  // "localhost" may resolve to ::1 first; the echo server listens on
  // 127.0.0.1 only, so the IPv4 address must be tried as well.
  EchoServer echo;
  TKxVioTcp vio(nullptr, TIPVersion::ivIPBoth, echo.Port(), "localhost", "");
  vio.Connect();
  EXPECT_EQ(WriteText(vio, "x"), 1u);
  EXPECT_EQ(ReadText(vio, 1), "x");
}

TEST(VioTcp, BindAddressIsTheLocalSourceOfAnOutgoingConnection) {
  std::string peerAddress;
  FakePeer peer([&](PeerConnection& connection) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getpeername(connection.Fd(), reinterpret_cast<sockaddr*>(&address), &length);
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    peerAddress = text;
  });
  TKxVioTcp vio(nullptr, TIPVersion::ivIPv4, peer.Port(), "127.0.0.1", "");
  vio.SetBindAddress("127.0.0.2");
  vio.Connect();
  EXPECT_EQ(peer.Join(), "");
  EXPECT_EQ(peerAddress, "127.0.0.2");
}

TEST(VioTcp, EmptyHostMeansLocalhost) {
  EchoServer echo;
  TKxVioTcp vio(nullptr, TIPVersion::ivIPv4, echo.Port(), "", "");
  vio.Connect();
  EXPECT_TRUE(vio.GetConnected());
}

TEST(VioTcp, RefusedConnectionReportsTheSystemError) {
  int port = testing::FreeLoopbackPort();
  TKxVioTcp vio(nullptr, TIPVersion::ivIPv4, port, "127.0.0.1", "");
  EXPECT_FALSE(vio.TryConnect());
  EXPECT_EQ(vio.LastError(), "Cannot connect to server on host '127.0.0.1':\r\nConnection refused.\r\n"
                             "Socket Error Code: 111($6F)");
  EXPECT_EQ(vio.LastErrorCode(), ECONNREFUSED);
  EXPECT_EQ(ConnectError(vio), vio.LastError());
  EXPECT_FALSE(vio.GetConnected());
}

TEST(VioTcp, ConnectTimesOutAgainstAFullListenQueue) {
  FullListener listener;
  TKxVioTcp vio(nullptr, TIPVersion::ivIPv4, listener.Port(), "127.0.0.1", "");
  vio.SetConnectionTimeout(1);
  EXPECT_EQ(ConnectError(vio), "Cannot connect to server on host '127.0.0.1': Connection timed out");
  EXPECT_FALSE(vio.GetConnected());
}

TEST(VioTcp, CloseAbortsAPendingConnectPromptly) {
  for (int timeout : {0, 30}) {
    SCOPED_TRACE(timeout);
    FullListener listener;
    TKxVioTcp vio(nullptr, TIPVersion::ivIPv4, listener.Port(), "127.0.0.1", "");
    vio.SetConnectionTimeout(timeout);
    // Close must end the attempt however far it got; here it waits on the full queue.
    testing::BlockingProbe blocked;
    auto result = std::async(std::launch::async, [&] {
      blocked.Arrive();
      return ConnectError(vio);
    });
    EXPECT_TRUE(blocked.WaitUntilBlocked());
    vio.Close();
    ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(result.get(), SSocketWasAborted);
    EXPECT_FALSE(vio.GetConnected());
  }
}

TEST(VioTcp, HostAndPortCannotChangeWhileConnected) {
  EchoServer echo;
  TKxVioTcp vio(nullptr, TIPVersion::ivIPv4, echo.Port(), "127.0.0.1", "");
  vio.Connect();
  try {
    vio.SetHost("other");
    ADD_FAILURE() << "SetHost did not raise";
  } catch (const SocketException& error) {
    EXPECT_STREQ(error.what(), SCannotChangeHost);
  }
  try {
    vio.SetPort(1);
    ADD_FAILURE() << "SetPort did not raise";
  } catch (const SocketException& error) {
    EXPECT_STREQ(error.what(), SCannotChangePort);
  }
  EXPECT_TRUE(vio.GetConnected());
  EXPECT_EQ(vio.Host(), "127.0.0.1");
  vio.Close();
  vio.SetHost("other");
  EXPECT_EQ(vio.Host(), "other");
}

TEST(VioTcp, WaitForDataSeesBytesAlreadyReadAhead) {
  FakePeer peer([&](PeerConnection& connection) {
    connection.Send("HELLOWORLD");
    connection.WaitForRelease();
  });
  TKxVioTcp vio(nullptr, TIPVersion::ivIPv4, peer.Port(), "127.0.0.1", "");
  vio.Connect();
  EXPECT_EQ(ReadText(vio, 5), "HELLO");
  // The socket is empty now; the rest sits in the read-ahead.
  EXPECT_TRUE(vio.WaitForData(0));
  EXPECT_EQ(vio.GetAvailable(), 5u);
  EXPECT_EQ(ReadText(vio, 5), "WORLD");
  EXPECT_FALSE(vio.WaitForData(0));
  peer.Release();
  EXPECT_EQ(peer.Join(), "");
}

TEST(VioTcp, FailuresAnswerShortCountsWithTheReason) {
  FakePeer peer([](PeerConnection& connection) {
    connection.Send("x");
    // Close with unread data, so the client's writes meet a reset.
    linger hard{1, 0};
    ::setsockopt(connection.Fd(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    connection.Read(1);
  });
  TKxVioTcp vio(nullptr, TIPVersion::ivIPv4, peer.Port(), "127.0.0.1", "");
  vio.Connect();
  EXPECT_EQ(ReadText(vio, 1), "x");
  WriteText(vio, "ab");
  peer.Join();
  // After the reset: end of stream or an error, never a signal.
  std::string chunk(65536, 'c');
  std::size_t written = chunk.size();
  for (int i = 0; i < 50 && written == chunk.size(); ++i) written = WriteText(vio, chunk);
  EXPECT_LT(written, chunk.size());
  EXPECT_NE(vio.LastErrorCode(), 0);
  EXPECT_EQ(vio.LastError().rfind("Error on data writing to the connection:\r\n", 0), 0u) << vio.LastError();
  EXPECT_EQ(ReadText(vio, 1), "");
}

TEST(VioTcp, ReceiveTimeoutEndsABlockedRead) {
  FakePeer peer([](PeerConnection& connection) { connection.WaitForRelease(); });
  TKxVioTcp vio(nullptr, TIPVersion::ivIPv4, peer.Port(), "127.0.0.1", "");
  vio.Connect();
  vio.SetReceiveTimeout(1);
  EXPECT_EQ(ReadText(vio, 1), "");
  EXPECT_EQ(vio.LastErrorCode(), ETIMEDOUT);
  EXPECT_EQ(vio.LastError(), "Error on data reading from the connection:\r\nConnection timed out.\r\n"
                             "Socket Error Code: 110($6E)");
  peer.Release();
  peer.Join();
}

TEST(VioTcp, WriteWithoutSocketReportsInvalidSocket) {
  TKxVioTcp vio;
  EXPECT_EQ(WriteText(vio, "x"), 0u);
  EXPECT_EQ(vio.LastError(), "Error on data writing to the connection: Invalid socket");
  std::uint8_t byte;
  EXPECT_THROW(vio.ReadNoWait(std::span(&byte, 1)), SocketException);
  EXPECT_THROW(vio.WaitForData(0), SocketException);
}

TEST(VioTcp, CloseFiresOnceAndWakesABlockedReader) {
  FakePeer peer([](PeerConnection& connection) { connection.WaitForRelease(); });
  TKxVioTcp vio(nullptr, TIPVersion::ivIPv4, peer.Port(), "127.0.0.1", "");
  vio.Connect();
  std::atomic<int> fired{0};
  vio.SetOnClose([&](TKxVio&) { ++fired; });
  testing::BlockingProbe blocked;
  auto reader = std::async(std::launch::async, [&] {
    blocked.Arrive();
    return ReadText(vio, 1);
  });
  EXPECT_TRUE(blocked.WaitUntilBlocked());
  std::thread other([&] { vio.Close(); });
  vio.Close();
  other.join();
  ASSERT_EQ(reader.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(reader.get(), "");
  EXPECT_EQ(fired.load(), 1);
  EXPECT_FALSE(vio.GetConnected());
  peer.Release();
  peer.Join();
}

TEST(VioReceive, CallbackFiresWhenDataArrivesAndEndReceiveReadsIt) {
  FakePeer peer([&](PeerConnection& connection) {
    connection.WaitForRelease();
    connection.Send("abc");
    connection.ReadToEnd();
  });
  TKxVioTcp vio(nullptr, TIPVersion::ivIPv4, peer.Port(), "127.0.0.1", "");
  vio.Connect();
  std::uint8_t buffer[16];
  std::promise<void> called;
  vio.BeginReceive(std::span(buffer), [&](TKxVio&) { called.set_value(); });
  // A second request while the first is pending is refused.
  EXPECT_THROW(vio.BeginReceive(std::span(buffer), [](TKxVio&) {}), SocketException);
  peer.Release();
  ASSERT_EQ(called.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_EQ(vio.EndReceive(), 3u);
  EXPECT_EQ(std::string(buffer, buffer + 3), "abc");
  EXPECT_THROW(vio.EndReceive(), SocketException);

  // The next round, read from inside the callback.
  std::promise<std::size_t> got;
  vio.BeginReceive(std::span(buffer), [&](TKxVio& sender) { got.set_value(sender.EndReceive()); });
  vio.Close();  // wakes the thread; no callback, no hang
  peer.Join();
}

TEST(VioReceive, PeerCloseEndsTheThreadAndClosesTheTransport) {
  FakePeer peer([](PeerConnection&) {});
  TKxVioTcp vio(nullptr, TIPVersion::ivIPv4, peer.Port(), "127.0.0.1", "");
  vio.Connect();
  std::promise<void> closed;
  vio.SetOnClose([&](TKxVio&) { closed.set_value(); });
  std::uint8_t buffer[4];
  std::atomic<std::size_t> got{99};
  vio.BeginReceive(std::span(buffer), [&](TKxVio& sender) { got = sender.EndReceive(); });
  ASSERT_EQ(closed.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_EQ(got.load(), 0u);
  peer.Join();
}

TEST(VioHandler, ForwardsToTheHandlerAndRefusesAsynchronousReceive) {
  struct Handle : TKxIOHandle {
    std::string data = "xyz";
  };
  struct Handler : TKxIOHandler {
    int disconnects = 0;
    std::unique_ptr<TKxIOHandle> Connect(const std::string& host, int port, TIPVersion, const TSSHOptions&,
                                         const TSSLOptions&, const TProxyOptions&, const THttpOptions&) override {
      EXPECT_EQ(host, "h");
      EXPECT_EQ(port, 7);
      return std::make_unique<Handle>();
    }
    void Disconnect(TKxIOHandle&) override { ++disconnects; }
    std::size_t Read(TKxIOHandle& handle, std::span<std::uint8_t> buffer) override {
      auto& data = static_cast<Handle&>(handle).data;
      std::size_t n = std::min(buffer.size(), data.size());
      std::copy_n(data.begin(), n, buffer.begin());
      data.erase(0, n);
      return n;
    }
    bool WaitForData(TKxIOHandle& handle, int) override { return !static_cast<Handle&>(handle).data.empty(); }
  } handler;
  {
    TKxVioHandler vio("h", TIPVersion::ivIPv4, nullptr, nullptr, nullptr, nullptr, &handler, 7);
    EXPECT_EQ(handler.Clients().size(), 1u);
    EXPECT_FALSE(vio.GetConnected());
    vio.Connect();
    EXPECT_TRUE(vio.GetConnected());
    EXPECT_TRUE(vio.WaitForData(0));
    EXPECT_EQ(ReadText(vio, 3), "xyz");
    std::uint8_t buffer[1];
    EXPECT_THROW(vio.BeginReceive(std::span(buffer), [](TKxVio&) {}), SocketException);
    EXPECT_THROW(vio.EndReceive(), SocketException);
    // The base handler's write is not overridden.
    try {
      WriteText(vio, "a");
      ADD_FAILURE() << "no exception";
    } catch (const Exception& error) {
      EXPECT_STREQ(error.what(), SNotOverriden);
    }
    vio.Close();
    EXPECT_EQ(handler.disconnects, 1);
  }
  EXPECT_TRUE(handler.Clients().empty());
}

}  // namespace
}  // namespace vorn
