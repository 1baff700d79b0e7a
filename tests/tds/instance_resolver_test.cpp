// The server browser look-up: the reply read by its keys, malformed replies,
// the request, and the whole look-up and port rules against a loopback
// responder (never the real port 1434, never a broadcast).

#include "tds/instance_resolver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/base/exception.h"
#include "tds/browser_responder.h"
#include "tds/tds_connector.h"
#include "tds/tds_error.h"

namespace vorn {
namespace {

using testing::BrowserResponder;
using Bytes = std::vector<std::uint8_t>;

// One complete record: key and value fields joined by semicolons, closed by the empty field that
// the final double semicolon makes. Several tests below expect instance SQLEXPRESS and port 51000
// from it, so change them together.
const std::string kExpress =
    "ServerName;H1;InstanceName;SQLEXPRESS;IsClustered;No;Version;16.0.1000.6;tcp;51000;;";

// Each case parses the whole reply and then looks up one instance. The look-up answers 0 both for
// a record that has no tcp entry and for a name that no record carries, so 0 means no known port
// and is not an error.
TEST(BrowserReply, FindsTheTcpPortByKey) {
  struct Case {
    const char* name;
    std::string text;
    const char* instance;
    int port;
  };
  // The case whose server and instance are both called tcp shows why fields are walked as pairs: a
  // plain search for the text tcp would stop at a value, while the pairs lead to the key and its
  // 2000.
  for (const Case& c : {
           Case{"tcp only", kExpress, "SQLEXPRESS", 51000},
           Case{"instance matched ignoring case", kExpress, "sqlExpress", 51000},
           // Named pipes first push tcp past the ninth field.
           Case{"np before tcp",
                "ServerName;H1;InstanceName;SQLEXPRESS;IsClustered;No;Version;15.0.2000.5;"
                "np;\\\\H1\\pipe\\MSSQL$SQLEXPRESS\\sql\\query;tcp;49172;;",
                "SQLEXPRESS", 49172},
           Case{"no tcp entry",
                "ServerName;H1;InstanceName;SQLEXPRESS;IsClustered;No;Version;16.0;np;\\\\H1\\pipe\\q;;",
                "SQLEXPRESS", 0},
           Case{"another instance", kExpress, "OTHER", 0},
           // The five-part bv entry must not shift the pairs after it.
           Case{"two instances, bv entry",
                "ServerName;H1;InstanceName;MSSQLSERVER;IsClustered;No;Version;16.0;tcp;1433;;"
                "ServerName;H1;InstanceName;SALES;IsClustered;No;Version;16.0;bv;i;g;tcp;g;o;tcp;1500;;",
                "SALES", 1500},
           Case{"a value that reads like a key", "ServerName;tcp;InstanceName;tcp;Version;1;tcp;2000;;", "tcp",
                2000},
           Case{"last record without ;; and NUL padding",
                std::string("ServerName;H;InstanceName;I;tcp;1600;") + std::string(3, '\0'), "I", 1600},
       }) {
    SCOPED_TRACE(c.name);
    auto instances = tds::ParseBrowserReply(BrowserResponder::Response(c.text));
    EXPECT_EQ(tds::FindInstancePort(instances, c.instance), c.port);
  }
}

// The first record has a pipe and no tcp entry, the second the reverse. Port 0 in the first and
// 1500 in the second show that a value does not leak from one record into its neighbour.
TEST(BrowserReply, FieldsOfEachRecord) {
  auto instances = tds::ParseBrowserReply(BrowserResponder::Response(
      "ServerName;H1;InstanceName;A;IsClustered;Yes;Version;16.0;np;\\\\H1\\pipe\\a;;"
      "ServerName;H2;InstanceName;B;IsClustered;No;Version;15.0;tcp;1500;;"));
  // An ASSERT, because the indexing below would run past the end if fewer records came back.
  ASSERT_EQ(instances.size(), 2u);
  EXPECT_EQ(instances[0].serverName, "H1");
  EXPECT_EQ(instances[0].isClustered, "Yes");
  // The pipe path is kept as sent, with its leading backslashes; the doubling is C++ escaping.
  EXPECT_EQ(instances[0].pipeName, "\\\\H1\\pipe\\a");
  EXPECT_EQ(instances[0].tcpPort, 0);
  EXPECT_EQ(instances[1].instanceName, "B");
  EXPECT_EQ(instances[1].version, "15.0");
  EXPECT_EQ(instances[1].tcpPort, 1500);
}

// Every case must raise the same exception type with the same opening words, and the detail tells
// which check refused the reply.
TEST(BrowserReply, MalformedRepliesRaiseAClearError) {
  Bytes tooLong = BrowserResponder::Response(kExpress);
  // Byte 1 is the low byte of the declared length. The text is 84 bytes long, so it goes from 84
  // to 85 without a carry into byte 2.
  tooLong[1] = static_cast<std::uint8_t>(tooLong[1] + 1);  // declares one byte more than it carries
  struct Case {
    const char* name;
    Bytes reply;
    const char* detail;
  };
  // The port cases stand on both sides of the valid range 1 to 65535, with 0 just below and 65536
  // just above. The text 14x3 must be refused as a whole, not read as 14.
  for (const Case& c : {
           Case{"empty", {}, "shorter than its 3-byte header"},
           Case{"header cut", {0x05, 0x10}, "shorter than its 3-byte header"},
           Case{"not a response", Bytes{0x04, 0, 0}, "message type is 0x04"},
           Case{"length beyond the datagram", tooLong, "declares"},
           Case{"record without ServerName", BrowserResponder::Response("InstanceName;I;tcp;1;;"),
                "instead of ServerName"},
           Case{"value missing", BrowserResponder::Response("ServerName;H;InstanceName"), "not terminated"},
           Case{"bv cut short", BrowserResponder::Response("ServerName;H;InstanceName;I;bv;a;b;"),
                "not terminated"},
           Case{"port not a number", BrowserResponder::Response("ServerName;H;InstanceName;I;tcp;14x3;;"),
                "not a number"},
           Case{"port zero", BrowserResponder::Response("ServerName;H;InstanceName;I;tcp;0;;"), "out of range"},
           Case{"port too large", BrowserResponder::Response("ServerName;H;InstanceName;I;tcp;65536;;"),
                "out of range"},
           Case{"no InstanceName", BrowserResponder::Response("ServerName;H;tcp;1433;;"), "no InstanceName"},
       }) {
    SCOPED_TRACE(c.name);
    try {
      tds::ParseBrowserReply(c.reply);
      // ADD_FAILURE records the failure without leaving the function, so the remaining cases still
      // run.
      ADD_FAILURE() << "no error";
    } catch (const InvalidDataException& e) {
      std::string text = e.what();
      // Searching backwards from position 0 can match at the very start only, which makes this a
      // starts-with check.
      EXPECT_EQ(text.rfind("Malformed server browser reply: ", 0), 0u) << text;
      EXPECT_NE(text.find(c.detail), std::string::npos) << text;
    }
  }
}

// The request is the byte 0x04, the instance name and a closing NUL.
TEST(BrowserRequest, NamesTheOneInstance) {
  EXPECT_EQ(tds::BrowserInstanceRequest("SQLEXPRESS"),
            (Bytes{0x04, 'S', 'Q', 'L', 'E', 'X', 'P', 'R', 'E', 'S', 'S', 0x00}));
  // 32 characters is the longest name accepted: 1 type byte + 32 + 1 NUL = 34 bytes. One character
  // more is refused on the next line.
  EXPECT_EQ(tds::BrowserInstanceRequest(std::string(32, 'x')).size(), 34u);
  EXPECT_THROW(tds::BrowserInstanceRequest(std::string(33, 'x')), ArgumentException);
  EXPECT_THROW(tds::BrowserInstanceRequest(""), ArgumentException);
  // The explicit length 3 matters: built from the bare literal, the string would stop at the NUL
  // and become the valid name "a". A NUL inside the name would end it early in the request.
  EXPECT_THROW(tds::BrowserInstanceRequest(std::string("a\0b", 3)), ArgumentException);
}

// Points a look-up at the responder's own port. Tests that expect silence pass a shorter time-out,
// since they wait it out in full.
TTDSBrowserOptions At(const BrowserResponder& responder, int timeoutMs = 2000) {
  TTDSBrowserOptions options;
  options.port = responder.Port();
  options.timeoutMs = timeoutMs;
  return options;
}

// The name is sent as the caller typed it, in lower case here, and still matches the upper-case
// name in the reply.
TEST(BrowserLookUp, AsksTheHostAndReadsItsReply) {
  BrowserResponder responder;
  // The reply has to be set before the query, because the query blocks until it has an answer or
  // times out.
  responder.Reply(BrowserResponder::Response(kExpress));
  EXPECT_EQ(QueryInstancePort("127.0.0.1", "sqlexpress", TIPVersion::ivIPv4, At(responder)), 51000);
  ASSERT_EQ(responder.Requests().size(), 1u);
  EXPECT_EQ(responder.Requests()[0], tds::BrowserInstanceRequest("sqlexpress"));

  // An empty instance asks for the default one.
  responder.Reply(BrowserResponder::Response(
      "ServerName;H1;InstanceName;MSSQLSERVER;IsClustered;No;Version;16.0;tcp;1433;;"));
  EXPECT_EQ(QueryInstancePort("127.0.0.1", "", TIPVersion::ivIPv4, At(responder)), 1433);
  // Requests pile up over the responder's life, so the latest one is at the back.
  EXPECT_EQ(responder.Requests().back(), tds::BrowserInstanceRequest("MSSQLSERVER"));
}

// The three queries share one responder, and each builds on the replies set before it, so their
// order matters.
TEST(BrowserLookUp, SilenceAndStrangersGiveNoPort) {
  BrowserResponder responder;
  // Nobody answers: 0 after the time-out.
  EXPECT_EQ(QueryInstancePort("127.0.0.1", "SQLEXPRESS", TIPVersion::ivIPv4, At(responder, 100)), 0);
  // A datagram from another address is not the browser's answer, even when
  // it names a port; the real reply that follows is taken.
  responder.StrangerReply(BrowserResponder::Response(
      "ServerName;X;InstanceName;SQLEXPRESS;IsClustered;No;Version;1;tcp;4444;;"));
  responder.Reply(BrowserResponder::Response(kExpress));
  // 51000 and not 4444 proves that the stranger's datagram was passed over without ending the wait
  // for the real one.
  EXPECT_EQ(QueryInstancePort("127.0.0.1", "SQLEXPRESS", TIPVersion::ivIPv4, At(responder)), 51000);
  // Only strangers: no port.
  responder.Reply({});
  // The stranger's reply set above is still in force, while the empty reply silences the browser
  // itself. The look-up therefore waits out its 200 ms and answers 0.
  EXPECT_EQ(QueryInstancePort("127.0.0.1", "SQLEXPRESS", TIPVersion::ivIPv4, At(responder, 200)), 0);
}

TEST(BrowserLookUp, MalformedReplyRaises) {
  BrowserResponder responder;
  // The length bytes FF 00 are little-endian and declare 255 bytes, but one follows. Unlike
  // silence, which gives 0, a broken answer raises.
  responder.Reply(Bytes{0x05, 0xFF, 0x00, 'S'});
  EXPECT_THROW(QueryInstancePort("127.0.0.1", "SQLEXPRESS", TIPVersion::ivIPv4, At(responder)),
               InvalidDataException);
}

class PortRulesOwner : public TTDSConnectorOwner {
 public:
  // No client aliases from the user's settings file in these cases.
  std::optional<TTDSClientAlias> LookupAlias(const std::string&) override { return std::nullopt; }
};

// A port in the server text wins, then an owner port other than 0 and 1433; neither asks the
// browser. An owner port of 1433 counts as not set, so the first case still asks and gets 51000.
// When the browser names no port for the instance, 1433 is used. The asked column tells that
// fallback from a port that was simply given.
TEST(BrowserLookUp, PortRulesOfTheLogin) {
  BrowserResponder responder;
  struct Case {
    const char* server;
    int ownerPort;
    std::string reply;
    const char* host;
    int port;
    bool asked;
  };
  const std::string noTcp = "ServerName;H1;InstanceName;SQLEXPRESS;IsClustered;No;Version;16.0;np;\\\\p;;";
  for (const Case& c : {
           Case{"127.0.0.1\\SQLEXPRESS", 1433, kExpress, "127.0.0.1", 51000, true},
           Case{"127.0.0.1\\sqlexpress", 0, kExpress, "127.0.0.1", 51000, true},
           Case{"(local)\\SQLEXPRESS", 0, kExpress, "localhost", 51000, true},
           Case{"127.0.0.1\\SQLEXPRESS,1500", 1433, kExpress, "127.0.0.1", 1500, false},
           Case{"tcp:127.0.0.1,1500", 0, kExpress, "127.0.0.1", 1500, false},
           Case{"127.0.0.1\\SQLEXPRESS", 2000, kExpress, "127.0.0.1", 2000, false},
           Case{"127.0.0.1\\SQLEXPRESS", 0, noTcp, "127.0.0.1", 1433, true},
           Case{"127.0.0.1\\OTHER", 0, kExpress, "127.0.0.1", 1433, true},
       }) {
    SCOPED_TRACE(c.server);
    // A reply is ready even for cases that must not ask, so an unwanted query would be answered
    // and also show in the request count.
    responder.Reply(BrowserResponder::Response(c.reply));
    // The responder outlives the loop and keeps earlier requests, so only growth since this point
    // belongs to the current case.
    std::size_t before = responder.Requests().size();
    PortRulesOwner owner;
    owner.server = c.server;
    owner.port = c.ownerPort;
    owner.browser = At(responder);
    TTDS7Connector connector(owner);
    // This resolves the address and port without connecting, so no server has to listen on the
    // ports in the table.
    connector.PrepareLoginInfo();
    EXPECT_EQ(connector.LoginRecord().host, c.host);
    EXPECT_EQ(connector.LoginRecord().port, c.port);
    EXPECT_EQ(responder.Requests().size() > before, c.asked);
  }
}

// The look-up itself raises InvalidDataException, as tested above. Through the connector the same
// kind of fault arrives as ETDSError, with the instance and host added to the original detail.
TEST(BrowserLookUp, MalformedReplyFailsTheLoginWithATDSError) {
  BrowserResponder responder;
  // Three bytes are a full header, so the reply passes the length check and is refused for its
  // type byte.
  responder.Reply(Bytes{0x07, 0x00, 0x00});
  PortRulesOwner owner;
  owner.server = "127.0.0.1\\SQLEXPRESS";
  owner.browser = At(responder);
  TTDS7Connector connector(owner);
  try {
    connector.PrepareLoginInfo();
    ADD_FAILURE() << "no error";
  } catch (const ETDSError& e) {
    std::string text = e.what();
    EXPECT_NE(text.find("instance 'SQLEXPRESS' on host '127.0.0.1'"), std::string::npos) << text;
    EXPECT_NE(text.find("message type is 0x07"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace vorn
