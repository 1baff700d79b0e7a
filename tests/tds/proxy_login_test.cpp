// A TDS login through real proxies started on loopback: tinyproxy (HTTP
// CONNECT, open and with Basic) and microsocks (SOCKS 5, open and with a
// password), to the in-process loopback server, plain and with full TLS, then
// a query. A proxy that refuses the credentials fails the login with a
// TDS error that does not show the password. Skipped when a daemon is not
// installed.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "net/fake_peer.h"
#include "net/test_daemon.h"
#include "support/loopback_server.h"
#include "support/peer_check.h"
#include "tds/tds_connector.h"
#include "tds/tds_error.h"

namespace vorn {
namespace {

using testing::Daemon;
using testing::ScratchDir;
using testing::TdsLoopbackServer;

// Starts the proxy on a free port; answers its port (0 when it is not installed).
using ProxyStarter = std::function<int(const ScratchDir&, bool withAuth, std::unique_ptr<Daemon>&)>;

// Returns 0 without touching `daemon` when the program is missing; otherwise writes a config file
// into `dir`, launches the proxy on it and hands the process to the caller. The port is picked
// before the launch, so the caller must still wait for the listener.
int StartTinyproxy(const ScratchDir& dir, bool withAuth, std::unique_ptr<Daemon>& daemon) {
  std::string program = testing::FindProgram("tinyproxy");
  if (program.empty()) return 0;
  int port = testing::FreeLoopbackPort();
  {
    // The inner block closes the stream, so the settings are flushed to disk before the daemon is
    // launched to read them.
    std::ofstream conf(dir.Path() / "tinyproxy.conf");
    conf << "Port " << port << "\nListen 127.0.0.1\nAllow 127.0.0.1\nTimeout 30\nLogLevel Info\n"
         << "MaxClients 16\n";
    if (::geteuid() == 0) conf << "User nobody\nGroup nogroup\n";
    if (withAuth) conf << "BasicAuth kxuser kxpass\n";
  }
  daemon = std::make_unique<Daemon>(
      std::vector<std::string>{program, "-d", "-c", (dir.Path() / "tinyproxy.conf").string()},
      dir.Path() / "log");
  return port;
}

// Needs no config file: address, port and credentials go on the command line. A missing program
// gives 0, as for tinyproxy.
int StartMicrosocks(const ScratchDir& dir, bool withAuth, std::unique_ptr<Daemon>& daemon) {
  std::string program = testing::FindProgram("microsocks");
  if (program.empty()) return 0;
  int port = testing::FreeLoopbackPort();
  std::vector<std::string> argv{program, "-i", "127.0.0.1", "-p", std::to_string(port)};
  if (withAuth) argv.insert(argv.end(), {"-u", "kxuser", "-P", "kxpass"});
  daemon = std::make_unique<Daemon>(argv, dir.Path() / "log");
  return port;
}

struct ProxyCase {
  const char* name;
  ProxyStarter start;
  // svNoSocks takes the login through HTTP CONNECT, svSocks5 through a SOCKS 5 handshake.
  TKxSocksVersion socks;
};

class ProxyLoginTest : public ::testing::TestWithParam<ProxyCase> {};

TEST_P(ProxyLoginTest, LogsInAndQueriesThroughTheProxy) {
  const ProxyCase& c = GetParam();
  // One server serves both rounds, while the proxy is started anew in each because its credentials
  // are fixed at launch.
  TdsLoopbackServer server("7.4");
  for (bool withAuth : {false, true}) {
    SCOPED_TRACE(withAuth ? "with credentials" : "open");
    // Declared before `daemon`, so the process object is destroyed first, while the directory
    // object with its config and log still exists.
    ScratchDir dir;
    std::unique_ptr<Daemon> daemon;
    int proxyPort = c.start(dir, withAuth, daemon);
    VORN_REQUIRE_PEER(proxyPort != 0, c.name << " is not installed");
    ASSERT_TRUE(testing::WaitForListener(proxyPort)) << c.name << " did not start";

    // Both modes reuse the running proxy, with a new connector and so a new tunnel for each.
    for (bool encrypt : {false, true}) {
      SCOPED_TRACE(encrypt ? "TLS" : "login-only TLS");
      TTDSConnectorOwner owner;
      owner.server = "127.0.0.1";
      owner.port = server.Port();
      owner.userName = TdsLoopbackServer::kUser;
      owner.password = TdsLoopbackServer::kPassword;
      owner.encrypt = encrypt;
      owner.trustServerCertificate = true;  // the server's own self-signed certificate
      owner.connectionTimeout = 10;
      owner.proxyOptions.Hostname = "127.0.0.1";
      owner.proxyOptions.Port = proxyPort;
      owner.proxyOptions.SocksVersion = c.socks;
      if (withAuth) {
        owner.proxyOptions.Username = "kxuser";
        owner.proxyOptions.Password = "kxpass";
      }
      TTDS7Connector connector(owner);
      connector.PrepareLoginInfo();
      ASSERT_NO_THROW(connector.Connect());
      EXPECT_TRUE(connector.Protocol().Connected());
      EXPECT_FALSE(connector.ServerName().empty());
      TTDSReporter reporter;
      reporter.info = [](const tds::ServerMessage&) {};
      // FAIL leaves just this callback, not the test: it records the first message's text, and the
      // row count below is still checked.
      reporter.serverMessages = [](const std::vector<tds::ServerMessage>& list) {
        FAIL() << list.front().text;
      };
      EXPECT_EQ(connector.Protocol().ExecuteSql("SELECT 1 UNION ALL SELECT 2", reporter), 2);
      connector.Disconnect();
    }

    // Left out of the open round, because a proxy with no credentials configured has nothing to
    // refuse.
    if (withAuth) {
      // Credentials the proxy refuses: the login fails with the proxy's reason.
      TTDSConnectorOwner owner;
      owner.server = "127.0.0.1";
      owner.port = server.Port();
      owner.userName = TdsLoopbackServer::kUser;
      owner.password = TdsLoopbackServer::kPassword;
      owner.connectionTimeout = 10;
      owner.proxyOptions.Hostname = "127.0.0.1";
      owner.proxyOptions.Port = proxyPort;
      owner.proxyOptions.SocksVersion = c.socks;
      owner.proxyOptions.Username = "kxuser";
      owner.proxyOptions.Password = "not-the-password";
      TTDS7Connector connector(owner);
      connector.PrepareLoginInfo();
      try {
        connector.Connect();
        // ADD_FAILURE does not leave the test, so the transport check after the handler still
        // runs.
        ADD_FAILURE() << "the proxy let a wrong password through";
      } catch (const ETDSError& e) {
        std::string text = e.what();
        // The refusal comes from the proxy, before the server has answered, so there is no server
        // message number and the code stays 0.
        EXPECT_EQ(e.ErrorCode(), 0);
        EXPECT_TRUE(e.IsFatalError());
        EXPECT_EQ(text.find("not-the-password"), std::string::npos) << text;
        // Each proxy kind has its own wording: "HTTP error: 40" matches a status such as 407, and
        // the other text is the SOCKS refusal.
        EXPECT_TRUE(text.find("HTTP error: 40") != std::string::npos ||
                    text.find("Socks access denided") != std::string::npos)
            << text;
      }
      EXPECT_FALSE(connector.Protocol().HasOpenTransport());
    }
  }
}

// The last argument turns the case name into the test's suffix, so a failure names tinyproxy or
// microsocks rather than an index.
INSTANTIATE_TEST_SUITE_P(Proxies, ProxyLoginTest,
                         ::testing::Values(ProxyCase{"tinyproxy", StartTinyproxy, TKxSocksVersion::svNoSocks},
                                           ProxyCase{"microsocks", StartMicrosocks,
                                                     TKxSocksVersion::svSocks5}),
                         [](const ::testing::TestParamInfo<ProxyCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vorn
