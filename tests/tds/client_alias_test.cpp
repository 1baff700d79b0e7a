// Client aliases: the settings entries, and the login that PrepareLoginInfo
// gathers from them, with the settings file in a temporary XDG_CONFIG_HOME.

#include "tds/client_alias.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "foundation/base/exception.h"
#include "platform/settings_file.h"
#include "tds/browser_responder.h"
#include "tds/tds_connector.h"
#include "tds/tds_error.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;

// Each value goes through ParseClientAlias, and a nullopt expectation means the entry is no TCP
// alias, which is not an error. "dbmssocn, db2\SALES " gives server "db2\SALES" and port 0: the
// library name matches in any case, blanks around the server go, the instance stays part of the
// server, and 0 stands for no port given.
TEST(ClientAlias, ReadsTcpEntries) {
  struct Case {
    const char* value;
    std::optional<TTDSClientAlias> alias;
  };
  for (const Case& c : {
           Case{"DBMSSOCN,db2,1500", TTDSClientAlias{"db2", 1500}},
           Case{"dbmssocn, db2\\SALES ", TTDSClientAlias{"db2\\SALES", 0}},
           Case{"DBMSSOCN,db2,", TTDSClientAlias{"db2", 0}},
           // Other network libraries are not aliases for a TCP client.
           Case{"DBNMPNTW,\\\\db2\\pipe\\sql\\query", std::nullopt},
           Case{"", std::nullopt},
       }) {
    SCOPED_TRACE(c.value);
    auto alias = ParseClientAlias("a", c.value);
    // Must hold before either optional is dereferenced below; a mismatch ends the whole test, so
    // later cases do not run.
    ASSERT_EQ(alias.has_value(), c.alias.has_value());
    if (!alias) continue;
    EXPECT_EQ(alias->server, c.alias->server);
    EXPECT_EQ(alias->port, c.alias->port);
  }
}

// An entry that names the TCP library but is malformed must throw instead of counting as no alias.
// The values cover a missing or blank server, a port that is not a number, ports just outside 1 to
// 65535, and a surplus field.
TEST(ClientAlias, BadTcpEntriesNameTheAlias) {
  for (const char* value : {"DBMSSOCN", "DBMSSOCN, ,1433", "DBMSSOCN,db2,14x", "DBMSSOCN,db2,0",
                            "DBMSSOCN,db2,65536", "DBMSSOCN,db2,1433,9"}) {
    SCOPED_TRACE(value);
    try {
      ParseClientAlias("Sales", value);
      // Records the failure without leaving the test, so the remaining values are still tried.
      ADD_FAILURE() << "no error";
    } catch (const EConvertError& e) {
      // Searching backwards from position 0 can match only at the start, so a result of 0 means
      // the message has this prefix.
      EXPECT_EQ(std::string(e.what()).rfind("The client alias 'Sales' cannot be used: ", 0), 0u) << e.what();
    }
  }
}

// Points XDG_CONFIG_HOME at a fresh folder for the test and restores it.
class AliasLoginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("XDG_CONFIG_HOME");
    // Copied before setenv runs, which may invalidate the pointer from getenv. An unset variable
    // leaves the optional empty, which TearDown tells apart from one set to an empty string.
    if (old != nullptr) saved_ = old;
    std::string pattern = (fs::temp_directory_path() / "vorn-alias-XXXXXX").string();
    // mkdtemp overwrites the X characters in place, so it needs a writable buffer.
    dir_ = ::mkdtemp(pattern.data());
    ::setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
  }
  void TearDown() override {
    if (saved_)
      ::setenv("XDG_CONFIG_HOME", saved_->c_str(), 1);
    else
      ::unsetenv("XDG_CONFIG_HOME");
    std::error_code ignored;
    // The error_code overload keeps a failed cleanup from throwing out of TearDown.
    fs::remove_all(dir_, ignored);
  }
  static void Alias(const std::string& name, const std::string& value) {
    TSettingsFile().WriteString(kClientAliasSection, name, value);
  }

  fs::path dir_;
  std::optional<std::string> saved_;
};

TEST_F(AliasLoginTest, AliasReplacesServerAndPortOfTheLogin) {
  testing::BrowserResponder browser;
  // No entry or case mentions 41000, so a login with that port must have taken it from this reply.
  browser.Reply(testing::BrowserResponder::Response(
      "ServerName;H;InstanceName;SALES;IsClustered;No;Version;16.0;tcp;41000;;"));
  Alias("Orders", "DBMSSOCN,127.0.0.1,1500");
  Alias("Sales", "DBMSSOCN,127.0.0.1\\SALES");
  Alias("Pipes", "DBNMPNTW,\\\\h\\pipe\\sql\\query");
  EXPECT_EQ(LookupClientAlias(" orders ")->port, 1500);

  struct Case {
    const char* server;
    int ownerPort;
    const char* host;
    const char* instance;
    int port;
  };
  for (const Case& c : {
           Case{"ORDERS", 0, "127.0.0.1", "", 1500},
           // The alias's port wins over the connection's.
           Case{"orders", 2000, "127.0.0.1", "", 1500},
           // An alias to a named instance without a port asks the browser.
           Case{"Sales", 0, "127.0.0.1", "SALES", 41000},
           Case{"Pipes", 0, "Pipes", "", 1433},
           Case{"127.0.0.1,1700", 0, "127.0.0.1", "", 1700},
       }) {
    SCOPED_TRACE(c.server);
    TTDSConnectorOwner owner;
    owner.server = c.server;
    owner.port = c.ownerPort;
    // Sends the instance lookup to the responder's free port.
    owner.browser.port = browser.Port();
    TTDS7Connector connector(owner);
    // Only gathers the login and never connects, so nothing has to listen on the expected ports.
    connector.PrepareLoginInfo();
    EXPECT_EQ(connector.LoginRecord().host, c.host);
    EXPECT_EQ(connector.LoginRecord().instanceName, c.instance);
    EXPECT_EQ(connector.LoginRecord().port, c.port);
    // The connection keeps the name it was given.
    EXPECT_EQ(owner.server, c.server);
    EXPECT_EQ(owner.port, c.ownerPort);
  }
}

TEST_F(AliasLoginTest, BadAliasFailsTheLogin) {
  Alias("Broken", "DBMSSOCN,127.0.0.1,port");
  TTDSConnectorOwner owner;
  owner.server = "broken";
  TTDS7Connector connector(owner);
  try {
    connector.PrepareLoginInfo();
    ADD_FAILURE() << "no error";
  } catch (const ETDSError& e) {
    // The parse error surfaces here as ETDSError, with the name as the owner spelled it, "broken",
    // not as stored.
    EXPECT_NE(std::string(e.what()).find("The client alias 'broken' cannot be used"), std::string::npos)
        << e.what();
  }
}

}  // namespace
}  // namespace vorn
