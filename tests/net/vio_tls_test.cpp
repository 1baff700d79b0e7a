// TLS over a TCP transport against a loopback peer that runs the server side
// of the engine over its raw socket.

#include "net/vio_tls.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "net/fake_peer.h"
#include "net/test_certificate.h"
#include "net/vio_tcp.h"
#include "support/thread_state.h"

namespace vorn {
namespace {

using testing::FakePeer;
using testing::PeerConnection;

// The server side: handshake, then echo what arrives until close_notify.
void TlsEchoPeer(PeerConnection& connection) {
  TlsConfig config;
  config.role = TlsRole::Server;
  config.certPem = testing::SelfSignedLocalhost().certPem;
  config.keyPem = testing::SelfSignedLocalhost().keyPem;
  TlsEngine engine(config);
  std::uint8_t buffer[20000];
  auto flush = [&] {
    if (!engine.HasCiphertext()) return;
    auto bytes = engine.TakeCiphertext();
    connection.Send(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  };
  for (;;) {
    ssize_t got = ::recv(connection.Fd(), buffer, sizeof buffer, 0);
    if (got <= 0) return;
    engine.FeedCiphertext(std::span(buffer, static_cast<std::size_t>(got)));
    try {
      if (!engine.Handshake()) {
        flush();
        continue;
      }
    } catch (const TlsException&) {
      flush();
      return;
    }
    flush();
    std::uint8_t plain[20000];
    while (std::size_t n = engine.ReadPlaintext(plain)) engine.WritePlaintext(std::span(plain, n));
    flush();
    if (engine.PeerClosed()) return;
  }
}

std::unique_ptr<TKxVioTls> TlsTo(int port, const std::string& host, bool trust) {
  TlsConfig config;
  config.hostName = host;
  config.trustServerCertificate = trust;
  config.caPem = testing::SelfSignedLocalhost().certPem;
  auto tcp = std::make_unique<TKxVioTcp>(nullptr, TIPVersion::ivIPv4, port, "127.0.0.1", "");
  return std::make_unique<TKxVioTls>(std::move(tcp), config);
}

TEST(VioTls, EchoThroughTheTunnel) {
  FakePeer peer(TlsEchoPeer);
  auto vio = TlsTo(peer.Port(), "localhost", false);
  vio->Connect();
  ASSERT_TRUE(vio->GetConnected());
  std::string big(50000, 'x');
  for (std::size_t i = 0; i < big.size(); i += 13) big[i] = static_cast<char>('a' + i % 26);
  ASSERT_EQ(vio->Write(std::span(reinterpret_cast<const std::uint8_t*>(big.data()), big.size())), big.size());
  std::string back(big.size(), '\0');
  ASSERT_EQ(vio->Read(std::span(reinterpret_cast<std::uint8_t*>(back.data()), back.size())), back.size());
  EXPECT_EQ(back, big);
  vio->Close();
  EXPECT_EQ(peer.Join(), "");
}

TEST(VioTls, ThroughAnHttpProxyTheProxyIsNegotiatedFirst) {
  FakePeer peer([](PeerConnection& connection) {
    connection.ReadUntil("\r\n\r\n");
    connection.Send("HTTP/1.1 200 Connection established\r\n\r\n");
    TlsEchoPeer(connection);
  });
  TProxyOptions proxy;
  proxy.Hostname = "127.0.0.1";
  proxy.Port = peer.Port();
  TlsConfig config;
  config.hostName = "localhost";
  config.caPem = testing::SelfSignedLocalhost().certPem;
  TKxVioTls vio(std::make_unique<TKxVioTcp>(&proxy, TIPVersion::ivIPv4, 1433, "localhost", ""), config);
  vio.Connect();
  std::string text = "over TLS over CONNECT";
  ASSERT_EQ(vio.Write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())), text.size());
  std::string back(text.size(), '\0');
  ASSERT_EQ(vio.Read(std::span(reinterpret_cast<std::uint8_t*>(back.data()), back.size())), back.size());
  EXPECT_EQ(back, text);
  vio.Close();
  EXPECT_EQ(peer.Join(), "");
}

TEST(VioTls, WrongHostNameFailsTheConnectUnlessTrusted) {
  for (bool trust : {false, true}) {
    SCOPED_TRACE(trust);
    FakePeer peer(TlsEchoPeer);
    auto vio = TlsTo(peer.Port(), "db.example", trust);
    if (trust) {
      EXPECT_NO_THROW(vio->Connect());
      EXPECT_TRUE(vio->GetConnected());
    } else {
      try {
        vio->Connect();
        ADD_FAILURE() << "connected";
      } catch (const SocketException& error) {
        EXPECT_NE(std::string(error.what()).find("certificate verify failed"), std::string::npos) << error.what();
      }
      EXPECT_FALSE(vio->GetConnected());
      EXPECT_FALSE(vio->Inner().GetConnected());
    }
    vio->Close();
    peer.Join();
  }
}

TEST(VioTls, CloseFromAnotherThreadWakesABlockedRead) {
  FakePeer peer(TlsEchoPeer);
  auto vio = TlsTo(peer.Port(), "localhost", false);
  vio->Connect();
  testing::BlockingProbe blocked;
  auto reader = std::async(std::launch::async, [&] {
    std::uint8_t byte;
    blocked.Arrive();
    return vio->Read(std::span(&byte, 1));
  });
  EXPECT_TRUE(blocked.WaitUntilBlocked());
  vio->Close();
  ASSERT_EQ(reader.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(reader.get(), 0u);
  peer.Join();
}

TEST(VioTls, PeerThatIsNotTlsFailsCleanly) {
  FakePeer peer([](PeerConnection& connection) {
    connection.Read(5);
    connection.Send("HTTP/1.1 400 Bad Request\r\n\r\n");
  });
  auto vio = TlsTo(peer.Port(), "localhost", false);
  EXPECT_THROW(vio->Connect(), SocketException);
  EXPECT_FALSE(vio->GetConnected());
  peer.Join();
}

}  // namespace
}  // namespace vorn
