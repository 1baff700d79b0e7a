// Proxy negotiations byte-exact against scripted fake proxies on loopback.

#include "net/proxy_negotiation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/fake_peer.h"
#include "net/socket_exception.h"
#include "net/vio_tcp.h"

namespace vorn {
namespace {

using testing::Bytes;
using testing::FakePeer;
using testing::PeerConnection;

constexpr int kTargetPort = 1433;  // 0x0599

std::string ReadText(TKxVio& vio, std::size_t count) {
  std::string out(count, '\0');
  out.resize(vio.Read(std::span(reinterpret_cast<std::uint8_t*>(out.data()), count)));
  return out;
}

// Connects through the proxy at `proxyPort`; answers the exception text, or
// "" on success (then `vio` is open).
std::string ConnectThrough(TKxVioTcp& vio) {
  try {
    vio.Connect();
    return "";
  } catch (const SocketException& error) {
    return error.what();
  }
}

TEST(HttpConnectRequest, BytesWithAndWithoutCredentials) {
  struct Case {
    const char* user;
    const char* password;
    const char* provider;
    const char* host;
    const char* expected;
  } cases[] = {
      {"", "", "", "db.example", "CONNECT db.example:1433 HTTP/1.0\r\n\r\n"},
      {"", "", "   ", "db.example", "CONNECT db.example:1433 HTTP/1.0\r\n\r\n"},
      {"", "", "VornTest", "db.example", "CONNECT db.example:1433 HTTP/1.0\r\nUser-Agent: VornTest\r\n\r\n"},
      {"user", "p\xC3\xA4ssword", "VornTest", "db.example",
       "CONNECT db.example:1433 HTTP/1.1\r\nHost: db.example:1433\r\nUser-Agent: VornTest\r\n"
       "Proxy-Authorization: Basic dXNlcjpww6Rzc3dvcmQ=\r\n\r\n"},
      {"", "", "", "::1", "CONNECT [::1]:1433 HTTP/1.0\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    TProxyOptions proxy;
    proxy.Username = c.user;
    proxy.Password = c.password;
    EXPECT_EQ(BuildHttpConnectRequest(c.host, kTargetPort, proxy, c.provider), c.expected);
  }
  EXPECT_EQ(EncodeBase64(""), "");
  EXPECT_EQ(EncodeBase64("f"), "Zg==");
  EXPECT_EQ(EncodeBase64("fo"), "Zm8=");
  EXPECT_EQ(EncodeBase64("foobar"), "Zm9vYmFy");
}

struct HttpCase {
  const char* name;
  std::string reply;
  std::string expected;  // "" = open; "*" = any SocketException
  bool slowly = false;
};

TEST(HttpConnectProxy, AnswersTable) {
  const HttpCase cases[] = {
      {"1.1 established", "HTTP/1.1 200 Connection established\r\n\r\n", ""},
      {"1.0 ok", "HTTP/1.0 200 OK\r\n\r\n", ""},
      {"byte by byte", "HTTP/1.1 200 OK\r\nVia: x\r\n\r\n", "", true},
      {"407", "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"x\"\r\n\r\n",
       "HTTP error: 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"x\""},
      {"other 2xx fails", "HTTP/1.1 204 No Content\r\n\r\n", "HTTP error: 204 No Content"},
      {"version", "HTTP/2.0 200 OK\r\n\r\n", "Unknown HTTP version: HTTP/2.0 "},
      {"too large", "HTTP/1.1 200 OK\r\nX: " + std::string(1100, 'a') + "\r\n\r\n", "HTTP response is too large"},
      {"closed early", "HTTP/1.1 200", "*"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string request;
    FakePeer peer([&](PeerConnection& connection) {
      request = connection.ReadUntil("\r\n\r\n");
      if (c.slowly)
        connection.SendSlowly(c.reply);
      else
        connection.Send(c.reply);
    });
    TProxyOptions proxy;
    proxy.Hostname = "127.0.0.1";
    proxy.Port = peer.Port();
    proxy.Username = "kxuser";
    proxy.Password = "kxsecret";
    TKxVioTcp vio(&proxy, TIPVersion::ivIPv4, kTargetPort, "db.example", "");
    std::string result = ConnectThrough(vio);
    peer.Join();
    if (c.expected == "*") {
      EXPECT_NE(result, "");
    } else {
      EXPECT_EQ(result, c.expected);
    }
    EXPECT_EQ(result.find("kxsecret"), std::string::npos);
    EXPECT_EQ(request, BuildHttpConnectRequest("db.example", kTargetPort, proxy, ""));
    EXPECT_EQ(vio.GetConnected(), result.empty());
  }
}

TEST(HttpConnectProxy, TunnelledBytesInTheSameSegmentAreKept) {
  FakePeer peer([](PeerConnection& connection) {
    connection.ReadUntil("\r\n\r\n");
    connection.Send("HTTP/1.1 200 OK\r\n\r\nHELLO");
    connection.Read(4);
  });
  TProxyOptions proxy;
  proxy.Hostname = "127.0.0.1";
  proxy.Port = peer.Port();
  TKxVioTcp vio(&proxy, TIPVersion::ivIPv4, kTargetPort, "db.example", "VornTest");
  ASSERT_EQ(ConnectThrough(vio), "");
  EXPECT_TRUE(vio.WaitForData(0));
  EXPECT_EQ(ReadText(vio, 5), "HELLO");
  std::string ping = "ping";
  vio.Write(std::span(reinterpret_cast<const std::uint8_t*>(ping.data()), ping.size()));
  EXPECT_EQ(peer.Join(), "");
}

TEST(ProxyRequestTexts, ControlCharactersAreRejectedBeforeConnecting) {
  struct Case {
    std::string host;
    std::string user;
    std::string provider;
    TKxSocksVersion version;
  } cases[] = {
      {"db\r\nX-Injected: 1", "", "", TKxSocksVersion::svNoSocks},
      {"db example", "", "", TKxSocksVersion::svNoSocks},
      {"db", "u\r\nX: 1", "", TKxSocksVersion::svNoSocks},
      {"db", "", "agent\nX: 1", TKxSocksVersion::svNoSocks},
      {"db", std::string("u\0x", 3), "", TKxSocksVersion::svSocks4},
      {"db\n", "", "", TKxSocksVersion::svSocks5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    FakePeer peer([](PeerConnection&) {});
    TProxyOptions proxy;
    proxy.Hostname = "127.0.0.1";
    proxy.Port = peer.Port();
    proxy.Username = c.user;
    proxy.SocksVersion = c.version;
    TKxVioTcp vio(&proxy, TIPVersion::ivIPv4, kTargetPort, c.host, c.provider);
    EXPECT_EQ(ConnectThrough(vio), SInvalidProxyRequestText);
    EXPECT_FALSE(peer.Accepted());
  }
}

// A SOCKS exchange: what the proxy expects to read at each step and what it
// answers. The steps after a failure are left out.
struct SocksStep {
  std::vector<std::uint8_t> expect;
  std::vector<std::uint8_t> reply;
};
struct SocksCase {
  const char* name;
  TKxSocksVersion version;
  std::string host;
  std::string user;
  std::string password;
  bool resolveDns;
  std::vector<SocksStep> steps;
  std::string expected;  // "" = open, then "HELLO" must be readable; "*" = any SocketException
  bool slowly = false;
};

std::vector<std::uint8_t> Concat(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

void RunSocksCase(const SocksCase& c) {
  SCOPED_TRACE(c.name);
  std::vector<std::vector<std::uint8_t>> seen;
  FakePeer peer([&](PeerConnection& connection) {
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      std::string got = connection.Read(c.steps[i].expect.size());
      seen.emplace_back(got.begin(), got.end());
      std::string reply(c.steps[i].reply.begin(), c.steps[i].reply.end());
      if (i + 1 == c.steps.size() && c.expected.empty()) reply += "HELLO";
      if (c.slowly)
        connection.SendSlowly(reply);
      else
        connection.Send(reply);
    }
  });
  TProxyOptions proxy;
  proxy.Hostname = "127.0.0.1";
  proxy.Port = peer.Port();
  proxy.SocksVersion = c.version;
  proxy.Username = c.user;
  proxy.Password = c.password;
  proxy.ResolveDNS = c.resolveDns;
  TKxVioTcp vio(&proxy, TIPVersion::ivIPv4, kTargetPort, c.host, "");
  std::string result = ConnectThrough(vio);
  if (c.expected == "*") {
    EXPECT_NE(result, "");
  } else {
    EXPECT_EQ(result, c.expected);
  }
  if (!c.password.empty()) {
    EXPECT_EQ(result.find(c.password), std::string::npos);
  }
  if (result.empty()) {
    EXPECT_EQ(ReadText(vio, 5), "HELLO");
  }
  vio.Close();
  peer.Join();
  ASSERT_EQ(seen.size(), c.steps.size());
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], c.steps[i].expect) << "step " << i;
}

const std::vector<std::uint8_t> kPort1433 = {0x05, 0x99};

TEST(Socks4Proxy, Table) {
  const auto request = Concat({{4, 1}, kPort1433, {10, 1, 2, 3}, Bytes("kx"), {0}});
  const SocksCase cases[] = {
      {"granted", TKxSocksVersion::svSocks4, "10.1.2.3", "kx", "", true,
       {{request, {0, 90, 0, 0, 0, 0, 0, 0}}}, ""},
      {"granted in one-byte pieces", TKxSocksVersion::svSocks4, "10.1.2.3", "kx", "", true,
       {{request, {0, 90, 0, 0, 0, 0, 0, 0}}}, "", true},
      {"rejected", TKxSocksVersion::svSocks4, "10.1.2.3", "kx", "", true,
       {{request, {0, 91, 0, 0, 0, 0, 0, 0}}}, "Socks access denided"},
      {"short reply", TKxSocksVersion::svSocks4, "10.1.2.3", "kx", "", true, {{request, {0, 90, 0}}}, "*"},
      {"host name resolved locally", TKxSocksVersion::svSocks4, "localhost", "", "", true,
       {{Concat({{4, 1}, kPort1433, {127, 0, 0, 1}, {0}}), {0, 90, 0, 0, 0, 0, 0, 0}}}, ""},
  };
  for (const auto& c : cases) RunSocksCase(c);
}

TEST(Socks5Proxy, Table) {
  const std::vector<std::uint8_t> greetNoAuth = {5, 1, 0};
  const std::vector<std::uint8_t> greetAuth = {5, 2, 0, 2};
  const auto auth = Concat({{1, 2}, Bytes("kx"), {6}, Bytes("secret")});
  const auto requestV4 = Concat({{5, 1, 0, 1, 10, 1, 2, 3}, kPort1433});
  const auto requestName = Concat({{5, 1, 0, 3, 10}, Bytes("db.example"), kPort1433});
  const std::vector<std::uint8_t> okV4 = {5, 0, 0, 1, 0, 0, 0, 0, 0, 0};
  const auto okName = Concat({{5, 0, 0, 3, 11}, Bytes("proxy.local"), {0, 0}});
  const auto okV6 = Concat({{5, 0, 0, 4}, std::vector<std::uint8_t>(16, 0), {0, 0}});
  const SocksCase cases[] = {
      {"no auth, IPv4 address", TKxSocksVersion::svSocks5, "10.1.2.3", "", "", true,
       {{greetNoAuth, {5, 0}}, {requestV4, okV4}}, ""},
      {"no auth in one-byte pieces", TKxSocksVersion::svSocks5, "10.1.2.3", "", "", true,
       {{greetNoAuth, {5, 0}}, {requestV4, okV4}}, "", true},
      {"method 255", TKxSocksVersion::svSocks5, "10.1.2.3", "", "", true, {{greetNoAuth, {5, 255}}},
       "Socks access denided"},
      {"wrong version", TKxSocksVersion::svSocks5, "10.1.2.3", "", "", true, {{greetNoAuth, {4, 0}}},
       "Socks access denided"},
      {"password, host name sent as name", TKxSocksVersion::svSocks5, "db.example", "kx", "secret", false,
       {{greetAuth, {5, 2}}, {auth, {1, 0}}, {requestName, okName}}, ""},
      {"password refused", TKxSocksVersion::svSocks5, "db.example", "kx", "secret", false,
       {{greetAuth, {5, 2}}, {auth, {1, 1}}}, "Socks access denided"},
      {"password offered, none needed", TKxSocksVersion::svSocks5, "10.1.2.3", "kx", "secret", false,
       {{greetAuth, {5, 0}}, {requestV4, okV4}}, ""},
      {"resolved locally", TKxSocksVersion::svSocks5, "localhost", "", "", true,
       {{greetNoAuth, {5, 0}}, {Concat({{5, 1, 0, 1, 127, 0, 0, 1}, kPort1433}), okV4}}, ""},
      {"reply code 5", TKxSocksVersion::svSocks5, "10.1.2.3", "", "", true,
       {{greetNoAuth, {5, 0}}, {requestV4, {5, 5, 0, 1, 0, 0, 0, 0, 0, 0}}}, "Socks access denided [5]"},
      {"IPv6 bound address", TKxSocksVersion::svSocks5, "10.1.2.3", "", "", true,
       {{greetNoAuth, {5, 0}}, {requestV4, okV6}}, ""},
      {"unknown address type", TKxSocksVersion::svSocks5, "10.1.2.3", "", "", true,
       {{greetNoAuth, {5, 0}}, {requestV4, {5, 0, 0, 2, 0, 0, 0, 0, 0, 0}}}, "Unknown Socks address type [2]"},
      {"reply cut short", TKxSocksVersion::svSocks5, "10.1.2.3", "", "", true,
       {{greetNoAuth, {5, 0}}, {requestV4, {5, 0, 0, 1, 0}}}, "*"},
  };
  for (const auto& c : cases) RunSocksCase(c);
}

}  // namespace
}  // namespace vorn
