// The TCP transport through real proxies: tinyproxy (HTTP CONNECT, with and
// without Basic) and microsocks (SOCKS 5, with and without a password). Each
// daemon runs in the foreground on a free loopback port with a private
// configuration and is killed afterwards; the target behind it is an
// in-process echo server. Skipped when the daemon is not installed.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "net/fake_peer.h"
#include "net/socket_exception.h"
#include "net/vio_tcp.h"
#include "support/peer_check.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string FindProgram(const std::string& name) {
  for (const char* dir : {"/usr/bin", "/usr/sbin", "/usr/local/bin", "/usr/local/sbin"}) {
    fs::path path = fs::path(dir) / name;
    if (::access(path.c_str(), X_OK) == 0) return path;
  }
  return {};
}

// A daemon started in the foreground; stopped and reaped on destruction.
class Daemon {
 public:
  Daemon(const std::vector<std::string>& argv, const fs::path& log) {
    pid_ = ::fork();
    if (pid_ == 0) {
      std::FILE* out = std::freopen(log.c_str(), "w", stdout);
      if (out != nullptr) ::dup2(::fileno(stdout), 2);
      std::vector<char*> args;
      for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
      args.push_back(nullptr);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
  }
  ~Daemon() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 50; ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(20ms);
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_ = -1;
};

// Waits until something accepts connections on the port.
bool WaitForListener(int port) {
  for (int i = 0; i < 250; ++i) {
    TKxVioTcp probe(nullptr, TIPVersion::ivIPv4, port, "127.0.0.1", "");
    if (probe.TryConnect()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (fs::temp_directory_path() / "vorn-net-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
    fs::permissions(path_, fs::perms::all);  // the daemons may drop to nobody
  }
  ~ScratchDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
};

// Connects through the proxy to the echo server and checks a round trip;
// answers the exception text, "" when it worked.
std::string RoundTrip(const TProxyOptions& proxy, const std::string& host, int port) {
  TKxVioTcp vio(&proxy, TIPVersion::ivIPv4, port, host, "VornTest");
  vio.SetConnectionTimeout(5);
  vio.SetReceiveTimeout(5);
  try {
    vio.Connect();
  } catch (const SocketException& error) {
    return error.what();
  }
  std::string text = "through the proxy";
  if (vio.Write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())) != text.size())
    return "write failed: " + vio.LastError();
  std::string back(text.size(), '\0');
  back.resize(vio.Read(std::span(reinterpret_cast<std::uint8_t*>(back.data()), back.size())));
  return back == text ? "" : "echo mismatch: " + back;
}

bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

TEST(TinyproxyInterop, HttpConnectWithAndWithoutBasic) {
  std::string program = FindProgram("tinyproxy");
  VORN_REQUIRE_PEER(!program.empty(), "tinyproxy is not installed");
  testing::EchoServer echo;
  for (bool withAuth : {false, true}) {
    SCOPED_TRACE(withAuth ? "BasicAuth" : "open");
    ScratchDir dir;
    int port = testing::FreeLoopbackPort();
    {
      std::ofstream conf(dir.Path() / "tinyproxy.conf");
      conf << "Port " << port << "\nListen 127.0.0.1\nAllow 127.0.0.1\nTimeout 30\nLogLevel Info\n"
           << "MaxClients 16\n";
      if (::geteuid() == 0) conf << "User nobody\nGroup nogroup\n";
      if (withAuth) conf << "BasicAuth kxuser kxpass\n";
    }
    Daemon daemon({program, "-d", "-c", (dir.Path() / "tinyproxy.conf").string()}, dir.Path() / "log");
    ASSERT_TRUE(WaitForListener(port)) << "tinyproxy did not start";

    TProxyOptions proxy;
    proxy.Hostname = "127.0.0.1";
    proxy.Port = port;
    if (withAuth) {
      std::string missing = RoundTrip(proxy, "127.0.0.1", echo.Port());
      EXPECT_TRUE(StartsWith(missing, "HTTP error: 407")) << missing;
      proxy.Username = "kxuser";
      proxy.Password = "wrong";
      // tinyproxy 1.11 answers bad credentials with 401 rather than 407.
      std::string wrong = RoundTrip(proxy, "127.0.0.1", echo.Port());
      EXPECT_TRUE(StartsWith(wrong, "HTTP error: 407") || StartsWith(wrong, "HTTP error: 401")) << wrong;
      EXPECT_EQ(wrong.find("wrong"), std::string::npos);
      proxy.Password = "kxpass";
    }
    EXPECT_EQ(RoundTrip(proxy, "127.0.0.1", echo.Port()), "");
    EXPECT_EQ(RoundTrip(proxy, "localhost", echo.Port()), "");
  }
}

TEST(MicrosocksInterop, Socks5WithAndWithoutPassword) {
  std::string program = FindProgram("microsocks");
  VORN_REQUIRE_PEER(!program.empty(), "microsocks is not installed");
  testing::EchoServer echo;
  for (bool withAuth : {false, true}) {
    SCOPED_TRACE(withAuth ? "password" : "open");
    ScratchDir dir;
    int port = testing::FreeLoopbackPort();
    std::vector<std::string> argv{program, "-i", "127.0.0.1", "-p", std::to_string(port)};
    if (withAuth) argv.insert(argv.end(), {"-u", "kxuser", "-P", "kxpass"});
    Daemon daemon(argv, dir.Path() / "log");
    ASSERT_TRUE(WaitForListener(port)) << "microsocks did not start";

    TProxyOptions proxy;
    proxy.Hostname = "127.0.0.1";
    proxy.Port = port;
    proxy.SocksVersion = TKxSocksVersion::svSocks5;
    if (withAuth) {
      // Offering only "no authentication" to a server that needs a password: method 255.
      EXPECT_EQ(RoundTrip(proxy, "127.0.0.1", echo.Port()), "Socks access denided");
      proxy.Username = "kxuser";
      proxy.Password = "wrong";
      std::string wrong = RoundTrip(proxy, "127.0.0.1", echo.Port());
      EXPECT_EQ(wrong, "Socks access denided");
      proxy.Password = "kxpass";
    }
    EXPECT_EQ(RoundTrip(proxy, "127.0.0.1", echo.Port()), "");
    // The host name sent to the proxy (address type 3) and resolved locally.
    proxy.ResolveDNS = false;
    EXPECT_EQ(RoundTrip(proxy, "localhost", echo.Port()), "");
    proxy.ResolveDNS = true;
    EXPECT_EQ(RoundTrip(proxy, "localhost", echo.Port()), "");
    // A closed port behind the proxy: reply code 5 (connection refused).
    EXPECT_EQ(RoundTrip(proxy, "127.0.0.1", testing::FreeLoopbackPort()), "Socks access denided [5]");
  }
}

}  // namespace
}  // namespace vorn
