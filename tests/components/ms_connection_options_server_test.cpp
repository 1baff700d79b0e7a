// Connection options as the loopback server sees them: each one set before
// the connect is read back from the session, and the change rules while
// connected (a "check" option raises, QuotedIdentifier is applied live).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "access/ms_direct_connector.h"
#include "component_server_fixture.h"
#include "tds/tds_error.h"

namespace vorn {
namespace {

using testing::ComponentServer;
using testing::Scalar;
using testing::TextIs;

// Sets connection options and proves each by its effect, mostly by querying the session. A case
// pairs a setter, run before the connect, with a check run after it on that same connection. The
// remaining tests cover an option that only yields a message, and what changing options or the
// connect string does to a session that is already open.
struct OptionCase {
  const char* name;
  std::function<void(TMSConnection&)> set;
  std::function<bool(TMSConnection&)> seen;
};

TEST(ConnectionOptions, EachTakesEffectOnTheSession) {
  ComponentServer server;
  // A lock timeout of 0 reaches the server as -1, which means waiting without limit there. Bit 256
  // of @@OPTIONS is QUOTED_IDENTIFIER, tested both ways because it is on when left alone.
  const OptionCase cases[] = {
      {"ApplicationName", [](auto& c) { c.Options().SetApplicationName("vorn-app"); },
       [](auto& c) { return TextIs(c, "APP_NAME()", "vorn-app"); }},
      {"WorkstationID", [](auto& c) { c.Options().SetWorkstationID("ws-17"); },
       [](auto& c) { return TextIs(c, "HOST_NAME()", "ws-17"); }},
      {"Database", [](auto& c) { c.SetDatabase("tempdb"); }, [](auto& c) { return TextIs(c, "DB_NAME()", "tempdb"); }},
      {"DefaultLockTimeout", [](auto& c) { c.Options().SetDefaultLockTimeout(1234); },
       [](auto& c) { return Scalar(c, "@@LOCK_TIMEOUT") == 1234; }},
      {"NoLockTimeout", [](auto& c) { c.Options().SetDefaultLockTimeout(0); },
       [](auto& c) { return Scalar(c, "@@LOCK_TIMEOUT") == -1; }},
      {"QuotedIdentifierOff", [](auto& c) { c.Options().SetQuotedIdentifier(false); },
       [](auto& c) { return (Scalar(c, "@@OPTIONS") & 256) == 0; }},
      {"QuotedIdentifierOn", [](auto&) {}, [](auto& c) { return (Scalar(c, "@@OPTIONS") & 256) != 0; }},
      {"PacketSize", [](auto& c) { c.Options().SetPacketSize(8192); },
       [](auto& c) {
         // The packet size is read from the client's protocol object, not by a query; another
         // connector type gives null and fails the case.
         auto* d = dynamic_cast<TMSDirectConnector*>(c.MSInternalConnection()->GetConnector());
         return d != nullptr && d->TDSConnector().Protocol().PacketSize() == 8192;
       }},
      {"FailoverPartner",
       [&server](auto& c) {
         // With the main address dead, the connect can only succeed through the partner, so a
         // plain query is proof enough.
         c.SetPort(1);  // nothing listens there
         c.Options().SetFailoverPartner("127.0.0.1," + std::to_string(server.Port()));
       },
       [](auto& c) { return Scalar(c, "1") == 1; }},
  };
  for (const OptionCase& k : cases) {
    SCOPED_TRACE(k.name);
    // A fresh connection for each case keeps one case's options out of the next; only the server
    // is shared.
    auto c = server.Connection();
    c->SetConnectionTimeout(2);
    k.set(*c);
    c->Connect();
    EXPECT_TRUE(k.seen(*c));
  }
}

TEST(ConnectionOptions, MarsIsAcceptedAndReportedAsNotYetAvailable) {
  ComponentServer server;
  auto c = server.Connection();
  std::vector<std::string> infos;
  // The handler must be in place before Connect, since the message is expected by the time that
  // call returns.
  c->OnInfoMessage = [&](TObject&, const ERAError& e) { infos.push_back(e.what()); };
  c->Options().SetMultipleActiveResultSets(true);
  c->Connect();
  // Counting exact matches allows other messages but not a repeat of this one.
  EXPECT_EQ(std::count(infos.begin(), infos.end(), std::string(SMarsNotAvailable)), 1);
  EXPECT_EQ(Scalar(*c, "1"), 1);
}

TEST(ConnectionOptions, ChangeRulesWhileConnected) {
  ComponentServer server;
  auto c = server.Connection();
  c->Connect();
  const std::function<void(TMSConnectionOptions&)> checked[] = {
      [](auto& o) { o.SetPacketSize(8192); },
      [](auto& o) { o.SetDefaultLockTimeout(700); },
      [](auto& o) { o.SetApplicationName("x"); },
      [](auto& o) { o.SetEncrypt(true); },
  };
  for (const auto& change : checked) {
    try {
      change(c->Options());
      // Reached only when the setter did not raise; the loop then goes on to the other setters.
      ADD_FAILURE() << "an option changed on an open connection";
    } catch (const EDatabaseError& e) {
      EXPECT_STREQ(e.what(), SConnectionOpen);
    }
  }
  // A refused change must leave the old value in place: 4096 rather than 8192, and 2000 rather
  // than 700.
  EXPECT_EQ(c->Options().PacketSize(), 4096);
  EXPECT_EQ(c->Options().DefaultLockTimeout(), 2000);
  EXPECT_TRUE(c->GetConnected());
  // Allowed: applied to the live session.
  c->Options().SetQuotedIdentifier(false);
  // The bit is asked of the server, so a setter that only stored the value on the client would
  // fail here.
  EXPECT_EQ(Scalar(*c, "@@OPTIONS") & 256, 0);
  c->Options().SetQuotedIdentifier(true);
  EXPECT_NE(Scalar(*c, "@@OPTIONS") & 256, 0);
}

TEST(ConnectionOptions, ConnectStringOnAnOpenConnection) {
  ComponentServer server;
  auto c = server.Connection();
  c->Connect();
  // Kept both to compare against later and as the base of the new string.
  const std::string before = c->ConnectString();
  // A malformed string changes nothing, the session included.
  EXPECT_THROW(c->SetConnectString("Port=x"), EConnectionStringError);
  EXPECT_TRUE(c->GetConnected());
  EXPECT_EQ(c->ConnectString(), before);
  // The same string again is no change at all.
  c->SetConnectString(before);
  EXPECT_TRUE(c->GetConnected());
  // A valid new one closes the session and applies.
  c->SetConnectString(before + ";Application Name=second");
  EXPECT_FALSE(c->GetConnected());
  // The password is given again before reconnecting, so the test does not rely on the string from
  // ConnectString() carrying it.
  c->SetPassword(ComponentServer::kPassword);
  c->Connect();
  EXPECT_TRUE(TextIs(*c, "APP_NAME()", "second"));
}

}  // namespace
}  // namespace vorn
