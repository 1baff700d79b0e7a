// Server enumeration: the name rules, and the browser round trip against the
// loopback server's own browser responder on 127.0.0.1 (never a broadcast).

#include "access/ms_server_enumerator.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/settings_file.h"
#include "server/app/browser_responder.h"
#include "tds/instance_resolver.h"

namespace vorn {
namespace {

using Names = std::vector<std::string>;

std::unique_ptr<vornsrv::BrowserResponder> Responder(const std::string& server, const std::string& instance,
                                                     int tcpPort) {
  vornsrv::BrowserOptions o;
  o.udpPort = 0;
  o.serverName = server;
  o.instanceName = instance;
  o.tcpPort = tcpPort;
  auto r = std::make_unique<vornsrv::BrowserResponder>(o);
  r->Start();
  return r;
}

// The enumerator with only loopback targets and no alias source.
TMSServerEnumerator LoopbackEnumerator(std::vector<TBrowserTarget> targets) {
  TMSServerEnumerator e;
  e.SetBrowserTargets(std::move(targets));
  e.SetReceiveTimeoutMs(100);
  e.SetUseAliases(false);
  return e;
}

TEST(ServerEnumerator, NamesAndOrder) {
  struct Case {
    const char *server, *instance, *name;
  };
  for (const Case& c : {Case{"HOST1", "MSSQLSERVER", "HOST1"}, Case{"host1", "mssqlserver", "HOST1"},
                        Case{"HOST1", "SQLEXPRESS", "HOST1\\SQLEXPRESS"},
                        Case{"host1", "sqlExpress", "HOST1\\SQLEXPRESS"}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TMSServerEnumerator::NameOf(c.server, c.instance), c.name);
  }
  Names list{"host1", "B", "HOST1", "a", "Host1\\X"};
  TMSServerEnumerator::SortUnique(list);
  EXPECT_EQ(list, (Names{"a", "B", "host1", "Host1\\X"}));
}

TEST(ServerEnumerator, GathersEveryResponderOnceAcrossRounds) {
  auto plain = Responder("127.0.0.1", "MSSQLSERVER", 14330);
  auto named = Responder("localhost", "SqlExpress", 14331);
  auto e = LoopbackEnumerator({{"127.0.0.1", plain->Port()}, {"127.0.0.1", named->Port()}});
  Names list{"left over"};
  e.GetServerList(list);
  EXPECT_EQ(list, (Names{"127.0.0.1", "LOCALHOST\\SQLEXPRESS"}));
  EXPECT_EQ(plain->RequestCount(), TMSServerEnumerator::kBrowserRounds);
  EXPECT_EQ(named->RequestCount(), TMSServerEnumerator::kBrowserRounds);
}

TEST(ServerEnumerator, CompactProviderSendsNothing) {
  auto plain = Responder("127.0.0.1", "MSSQLSERVER", 14330);
  auto e = LoopbackEnumerator({{"127.0.0.1", plain->Port()}});
  ASSERT_TRUE(e.SetProp(prProvider, static_cast<int>(TMSProvider::prCompact)));
  Names list{"x"};
  e.GetServerList(list);
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(plain->RequestCount(), 0);
  EXPECT_FALSE(e.SetProp(prPort, 1));
}

TEST(ServerEnumerator, SilentTargetEndsAfterThreeWaits) {
  // A port nobody listens on any more, and a host that does not resolve.
  auto gone = Responder("127.0.0.1", "MSSQLSERVER", 1);
  int port = gone->Port();
  gone->Stop();
  auto e = LoopbackEnumerator({{"127.0.0.1", port}, {"no-such-host.invalid", 1434}});
  auto start = std::chrono::steady_clock::now();
  Names list;
  e.GetServerList(list);
  auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(list.empty());
  // Three rounds of a 100 ms wait (an ICMP refusal may end a round sooner).
  EXPECT_LT(elapsed, std::chrono::seconds(5));
}

TEST(ServerEnumerator, ListsAliasesThatNameAnAddress) {
  auto dir = std::filesystem::temp_directory_path() / ("vorn-enum-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const char* old = ::getenv("XDG_CONFIG_HOME");
  std::string saved = old ? old : "";
  ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  TSettingsFile settings;
  settings.WriteString("ConnectTo", "Sales", "DBMSSOCN,db2,1500");
  settings.WriteString("ConnectTo", "Bare", "db3");
  TMSServerEnumerator e;
  e.SetBrowserTargets({});
  Names list;
  e.GetServerList(list);
  if (old) ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1); else ::unsetenv("XDG_CONFIG_HOME");
  std::filesystem::remove_all(dir);
  EXPECT_EQ(list, (Names{"Sales"}));
}

// The responder also answers the instance request the connector sends for
// "host\instance" (the client's own look-up against the server's own answer).
TEST(ServerEnumerator, ResponderAnswersTheInstanceLookUp) {
  auto named = Responder("127.0.0.1", "VORN", 14399);
  TTDSBrowserOptions options;
  options.port = named->Port();
  options.timeoutMs = 500;
  EXPECT_EQ(QueryInstancePort("127.0.0.1", "vorn", TIPVersion::ivIPv4, options), 14399);
  EXPECT_EQ(QueryInstancePort("127.0.0.1", "OTHER", TIPVersion::ivIPv4, options), 0);
}

}  // namespace
}  // namespace vorn
