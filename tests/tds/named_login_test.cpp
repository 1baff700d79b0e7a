// Logging in to the loopback server by instance name (the one it serves,
// MSSQLSERVER) with its port from a loopback browser responder, and by client
// alias (from a settings file in a temporary XDG_CONFIG_HOME).

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/settings_file.h"
#include "tds/browser_responder.h"
#include "support/loopback_server.h"
#include "tds/tds_connector.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using testing::BrowserResponder;
using testing::TdsLoopbackServer;

// Both names reach the server through the browser reply, since neither the server text nor the
// alias carries a port.
TEST(NamedLogin, InstanceNameAndAliasReachTheServer) {
  TdsLoopbackServer server;
  BrowserResponder browser;
  // The server must already be running here, because its port goes into the reply.
  browser.Reply(BrowserResponder::Response(
      "ServerName;LOOP;InstanceName;MSSQLSERVER;IsClustered;No;Version;16.0.1000.6;np;\\\\LOOP\\pipe\\q;tcp;" +
      std::to_string(server.Port()) + ";;"));

  // The value is copied, since the pointer from getenv may not survive the setenv below.
  std::optional<std::string> savedXdg;
  if (const char* old = std::getenv("XDG_CONFIG_HOME")) savedXdg = old;
  std::string pattern = (fs::temp_directory_path() / "vorn-named-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so it needs the writable buffer of a named string.
  fs::path dir = ::mkdtemp(pattern.data());
  ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  // Written after the variable is set, so that the entry lands in the temporary directory. It is
  // stored as Loop and asked for as loop, so alias names match ignoring case.
  TSettingsFile().WriteString(kClientAliasSection, "Loop", "DBMSSOCN,127.0.0.1\\MSSQLSERVER");

  for (const char* name : {"127.0.0.1\\mssqlserver", "loop"}) {
    SCOPED_TRACE(name);
    TTDSConnectorOwner owner;
    owner.server = name;
    owner.userName = TdsLoopbackServer::kUser;
    owner.password = TdsLoopbackServer::kPassword;
    owner.browser.port = browser.Port();
    TTDS7Connector connector(owner);
    connector.PrepareLoginInfo();
    EXPECT_EQ(connector.LoginRecord().port, server.Port());
    ASSERT_NO_THROW(connector.Connect());
    EXPECT_NO_THROW(connector.ExecSQLDirect("SELECT 1"));
    connector.Disconnect();
  }

  // A variable that was not set is removed again, because an empty value is not the same as none.
  if (savedXdg)
    ::setenv("XDG_CONFIG_HOME", savedXdg->c_str(), 1);
  else
    ::unsetenv("XDG_CONFIG_HOME");
  // The error_code overload keeps a failed clean-up from throwing.
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}

TEST(NamedLogin, AnotherInstanceAtTheAddressIsNamedInTheError) {
  TdsLoopbackServer server;
  TTDSConnectorOwner owner;
  // An explicit port: the browser is not asked, the server checks the name.
  owner.server = "127.0.0.1\\NOSUCH," + std::to_string(server.Port());
  owner.userName = TdsLoopbackServer::kUser;
  owner.password = TdsLoopbackServer::kPassword;
  TTDS7Connector connector(owner);
  connector.PrepareLoginInfo();
  try {
    connector.Connect();
    ADD_FAILURE() << "logged in to the wrong instance";
  } catch (const ETDSError& e) {
    // The whole text is compared, so the wording of the message is part of what this test fixes.
    EXPECT_EQ(std::string(e.what()),
              "Instance 'NOSUCH' is not the server listening on host '127.0.0.1', port " +
                  std::to_string(server.Port()) + ": check the instance name and port");
  }
  // The refused login must not leave its transport open.
  EXPECT_FALSE(connector.Protocol().HasOpenTransport());
}

}  // namespace
}  // namespace vorn
