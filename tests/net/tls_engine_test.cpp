// The TLS engine handshaking against itself in server mode, in memory.

#include "net/tls_engine.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "net/test_certificate.h"

namespace vorn {
namespace {

using testing::SelfSignedLocalhost;

TlsConfig ServerConfig() {
  TlsConfig config;
  config.role = TlsRole::Server;
  config.certPem = SelfSignedLocalhost().certPem;
  config.keyPem = SelfSignedLocalhost().keyPem;
  return config;
}

// Moves ciphertext both ways until both sides are done; the first failure
// (from either side) propagates.
void Pump(TlsEngine& client, TlsEngine& server) {
  for (int round = 0; round < 20; ++round) {
    bool clientDone = client.Handshake();
    if (client.HasCiphertext()) server.FeedCiphertext(client.TakeCiphertext());
    bool serverDone = server.Handshake();
    if (server.HasCiphertext()) client.FeedCiphertext(server.TakeCiphertext());
    if (clientDone && serverDone && !client.HasCiphertext() && !server.HasCiphertext()) return;
  }
  FAIL() << "the handshake did not finish";
}

std::string Transfer(TlsEngine& from, TlsEngine& to, const std::string& text) {
  from.WritePlaintext(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  to.FeedCiphertext(from.TakeCiphertext());
  std::string out;
  std::uint8_t buffer[4096];
  while (std::size_t got = to.ReadPlaintext(buffer)) out.append(buffer, buffer + got);
  return out;
}

TEST(TlsEngine, CertificateAndHostNameChecks) {
  struct Case {
    const char* name;
    std::string host;
    bool trust;
    bool withCa;
    bool passes;
  } cases[] = {
      {"host name matches", "localhost", false, true, true},
      {"IP address matches", "127.0.0.1", false, true, true},
      {"wrong host name", "db.example", false, true, false},
      {"wrong IP address", "127.0.0.2", false, true, false},
      {"wrong host name, trusted", "db.example", true, true, true},
      {"unknown issuer", "localhost", false, false, false},
      {"unknown issuer, trusted", "localhost", true, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TlsConfig clientConfig;
    clientConfig.hostName = c.host;
    clientConfig.trustServerCertificate = c.trust;
    if (c.withCa) clientConfig.caPem = SelfSignedLocalhost().certPem;
    TlsEngine client(clientConfig);
    TlsEngine server(ServerConfig());
    if (c.passes) {
      Pump(client, server);
      EXPECT_TRUE(client.HandshakeComplete());
      EXPECT_EQ(Transfer(client, server, "select 1"), "select 1");
    } else {
      try {
        Pump(client, server);
        ADD_FAILURE() << "the handshake passed";
      } catch (const TlsException& error) {
        EXPECT_NE(std::string(error.what()).find("certificate verify failed"), std::string::npos) << error.what();
      }
      EXPECT_FALSE(client.HandshakeComplete());
    }
  }
}

TEST(TlsEngine, DataBothWaysAndCloseNotify) {
  TlsConfig clientConfig;
  clientConfig.hostName = "localhost";
  clientConfig.caPem = SelfSignedLocalhost().certPem;
  TlsEngine client(clientConfig);
  TlsEngine server(ServerConfig());
  Pump(client, server);
  std::string big(100000, 'q');
  for (std::size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>('a' + i % 26);
  EXPECT_EQ(Transfer(client, server, big), big);
  EXPECT_EQ(Transfer(server, client, "reply"), "reply");

  server.Shutdown();
  client.FeedCiphertext(server.TakeCiphertext());
  std::uint8_t buffer[16];
  EXPECT_EQ(client.ReadPlaintext(buffer), 0u);
  EXPECT_TRUE(client.PeerClosed());
}

TEST(TlsEngine, TamperedRecordRaises) {
  TlsConfig clientConfig;
  clientConfig.trustServerCertificate = true;
  TlsEngine client(clientConfig);
  TlsEngine server(ServerConfig());
  Pump(client, server);
  std::string text = "payload";
  client.WritePlaintext(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  std::vector<std::uint8_t> record = client.TakeCiphertext();
  record.back() ^= 0x01;
  server.FeedCiphertext(record);
  std::uint8_t buffer[16];
  EXPECT_THROW(server.ReadPlaintext(buffer), TlsException);
}

TEST(TlsEngine, BadConfigurationRaises) {
  TlsConfig config;
  config.caFile = "/nonexistent/ca.pem";
  EXPECT_THROW(TlsEngine{config}, TlsException);
  TlsConfig server;
  server.role = TlsRole::Server;
  server.certPem = "not a certificate";
  EXPECT_THROW(TlsEngine{server}, TlsException);
}

// Contexts are kept between connects; a CA file written again is read again.
TEST(TlsEngine, ACaFileWrittenAgainIsReadAgain) {
  char pattern[] = "/tmp/vorn-tls-ca-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::filesystem::path dir = pattern;
  const std::string file = (dir / "ca.pem").string();
  auto write = [&](const std::string& text) { std::ofstream(file, std::ios::trunc) << text; };
  TlsConfig config;
  config.hostName = "localhost";
  config.caFile = file;

  write(SelfSignedLocalhost().certPem);
  for (int connect = 0; connect < 2; ++connect) {
    TlsEngine client(config);
    TlsEngine server(ServerConfig());
    Pump(client, server);
    EXPECT_TRUE(client.HandshakeComplete());
  }
  write("no certificate here\n");
  EXPECT_THROW(TlsEngine{config}, TlsException);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vorn
