// The session layer without a server: server text parsing, USE quoting,
// message reporting, ETDSError fidelity, transaction helpers, and the
// protocol over a scripted transport (hand-built responses, every field
// commented), including hostile bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <thread>

#include "platform/exception_clone.h"
#include "tds/tds7_transaction.h"
#include "tds/tds_connector.h"
#include "tds/replay_vio.h"
#include "tds/tds_error.h"
#include "tds/wire/byte_source.h"
#include "tds/wire/protocol_error.h"
#include "tds/tds_test_bytes.h"

namespace vorn {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A bad port is dropped without losing the rest: "abc" is no number and 99999 is above 65535, so
// both give 0, which also stands for no port given. The "tcp:" prefix and "(local)" are matched in
// either letter case, and spaces around the port are ignored.
TEST(ServerText, SplitsHostInstanceAndPort) {
  struct Case {
    const char* text;
    const char* host;
    const char* instance;
    int port;
  };
  for (Case c : {
           Case{"db1", "db1", "", 0}, Case{"db1\\SQLEXPRESS", "db1", "SQLEXPRESS", 0},
           Case{"db1\\inst,1500", "db1", "inst", 1500},
           Case{"db1\\inst, 1500 ", "db1", "inst", 1500}, Case{"tcp:db1,1500", "db1", "", 1500},
           Case{"TCP:db1,1500", "db1", "", 1500}, Case{"(local)", "localhost", "", 0},
           Case{"(LOCAL)\\inst", "localhost", "inst", 0}, Case{".", "localhost", "", 0},
           Case{"db1\\inst,abc", "db1", "inst", 0}, Case{"db1,99999", "db1", "", 0},
           Case{"::1", "::1", "", 0},  // not a name: left as it is
       }) {
    SCOPED_TRACE(c.text);
    TTDSServerAddress a = TTDS7Connector::ParseServerText(c.text);
    EXPECT_EQ(a.host, c.host);
    EXPECT_EQ(a.instance, c.instance);
    EXPECT_EQ(a.explicitPort, c.port);
  }
}

// A port in the text wins over the owner's ("tcp:h,1600" with 2000 gives 1600), the owner's wins
// over the default, and a plain host with neither gets 1433.
TEST(ServerText, PortRules) {
  struct Case {
    const char* server;
    int ownerPort;
    int port;
  };
  for (Case c : {Case{"h", 0, 1433}, Case{"h", 2000, 2000}, Case{"h\\inst", 1433, 1433},
                 Case{"h\\inst,1500", 0, 1500}, Case{"tcp:h,1600", 2000, 1600}}) {
    SCOPED_TRACE(c.server);
    TTDSConnectorOwner owner;
    owner.server = c.server;
    owner.port = c.ownerPort;
    // The browser is asked on loopback only, and briefly.
    owner.browser.host = "127.0.0.1";
    owner.browser.timeoutMs = 50;
    TTDS7Connector connector(owner);
    connector.PrepareLoginInfo();
    EXPECT_EQ(connector.LoginRecord().port, c.port);
  }
}

// The result is one bracketed name with inner closing brackets doubled. "[a]]b]" is already quoted
// and comes back unchanged, while the bracket after a in "[a]; DROP TABLE t --]" is single and
// gets doubled, so the rest stays inside the name.
TEST(SetDatabase, UseStatementQuotesTheNameAsOneIdentifier) {
  struct Case {
    const char* name;
    const char* sql;
  };
  for (Case c : {
           Case{"sales", "USE [sales]"},
           Case{"[sales]", "USE [sales]"},
           Case{"my db", "USE [my db]"},
           Case{"a]b", "USE [a]]b]"},
           Case{"[a]]b]", "USE [a]]b]"},
           // A bracketed name cannot end the statement early.
           Case{"[a]; DROP TABLE t --]", "USE [a]]; DROP TABLE t --]"},
           Case{"x]; DROP TABLE t --", "USE [x]]; DROP TABLE t --]"},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TTDS7Connector::UseDatabaseSql(c.name), c.sql);
  }
}

// clearFail plays an owner whose error callback clears the failure; while it is false, the owner
// reports no callback and errors are raised as usual. Info messages are copied, so the tests can
// read them after the call.
class RecordingOwner : public TTDSConnectorOwner {
 public:
  void InfoMessage(const ETDSError& info) override { infos.push_back(info); }
  bool HasErrorCallback() const override { return clearFail; }
  void ProcessError(ETDSError&, bool& fail) override { fail = false; }
  std::vector<ETDSError> infos;
  bool clearFail = false;
};

tds::ServerMessage Msg(std::int32_t number, std::uint8_t cls, const char* text) {
  tds::ServerMessage m;
  m.number = number;
  m.msgClass = cls;
  // Classes up to 10 inform and higher ones are errors, so a message of class 10 is information
  // and one of class 16 is an error.
  m.isError = cls > 10;
  m.text = text;
  m.state = 1;
  m.serverName = "S";
  // Above 65535, so a line number squeezed into 16 bits would come back as 4464.
  m.lineNumber = 70000;
  return m;
}

TEST(Reporting, AListWithAnErrorRaisesOneErrorNewestTextFirst) {
  RecordingOwner owner;
  TTDS7Connector connector(owner);
  std::vector<tds::ServerMessage> list{Msg(0, 0, "first print"), Msg(0, 0, "second print"),
                                       Msg(2627, 16, "Violation of PRIMARY KEY")};
  try {
    connector.ReportServerMessages(list, nullptr);
    FAIL() << "no error";
  } catch (const ETDSError& e) {
    EXPECT_EQ(e.ErrorCode(), 0);  // the first message's number
    EXPECT_EQ(std::string(e.what()), "Violation of PRIMARY KEY\r\nsecond print\r\nfirst print");
    // The class comes from the error, not from the leading PRINT with class 0, although the code
    // is the first message's. Callers cannot assume that the two describe the same message.
    EXPECT_EQ(e.ErrorClass(), 16);
    EXPECT_EQ(e.Messages().size(), 3u);
    // An ordinary error after a PRINT does not break the session.
    EXPECT_FALSE(e.IsFatalError());
  }
  EXPECT_TRUE(owner.infos.empty());

  // Class 20 stays fatal even when a PRINT came first.
  try {
    connector.ReportServerMessages({Msg(0, 0, "p"), Msg(3624, 20, "assertion")}, nullptr);
    FAIL() << "no error";
  } catch (const ETDSError& e) {
    EXPECT_TRUE(e.IsFatalError());
  }

  // Class 10 and below only informs.
  connector.ReportServerMessages(
      {Msg(5701, 0, "Changed database context"), Msg(5703, 10, "Changed language")}, nullptr);
  // A list without errors makes one report, not one per message, and it carries the first
  // message's number.
  ASSERT_EQ(owner.infos.size(), 1u);
  EXPECT_EQ(owner.infos[0].ErrorCode(), 5701);

  // The error callback may turn the error into a silent abort.
  owner.clearFail = true;
  // The connector was built before the flag changed, so it has to ask the owner at the time of the
  // report.
  EXPECT_THROW(connector.ReportServerMessages({Msg(208, 16, "Invalid object name")}, nullptr),
               EAbort);
}

// The first argument is the error kind: -1 raises an ETDSError that keeps it, while 0 goes to
// InfoMessage and returns normally.
TEST(Reporting, ClientErrorsRaiseAndKindZeroInforms) {
  RecordingOwner owner;
  TTDS7Connector connector(owner);
  try {
    connector.ReportError(-1, "Connection refused", nullptr);
    FAIL() << "no error";
  } catch (const ETDSError& e) {
    EXPECT_EQ(e.ErrorKind(), -1);
    EXPECT_TRUE(e.IsFatalError());  // no number, fatal by default
  }
  connector.ReportError(0, "note", nullptr);
  ASSERT_EQ(owner.infos.size(), 1u);
  EXPECT_EQ(std::string(owner.infos[0].what()), "note");
}

// The error is cloned inside the worker's handler and rethrown on the test's thread, so it must
// outlive both the worker and the original exception object. `pending` needs no lock, since it is
// read after the join.
TEST(TdsError, CloneOnAnotherThreadKeepsEveryField) {
  ETDSError original("fatal", 3624);
  original.SetServerFields(Msg(3624, 21, "fatal"), {Msg(3624, 21, "fatal")});
  std::exception_ptr pending;
  std::thread worker([&] {
    try {
      throw original;
    } catch (...) {
      pending = TTDSConnector::CloneException(std::current_exception());
    }
  });
  worker.join();
  try {
    std::rethrow_exception(pending);
  } catch (const ETDSError& e) {
    EXPECT_EQ(e.ErrorCode(), 3624);
    EXPECT_EQ(e.ErrorClass(), 21);
    EXPECT_EQ(e.State(), 1);
    EXPECT_EQ(e.LineNumber(), 70000);
    EXPECT_EQ(e.ServerName(), "S");
    EXPECT_TRUE(e.IsFatalError());
  }
  // Assign stays the narrow copy it always was.
  ETDSError narrow("x");
  // Number and text are copied, but the class stays at 0: code that needs the server fields has to
  // clone instead.
  narrow.Assign(original);
  EXPECT_EQ(narrow.ErrorCode(), 3624);
  EXPECT_EQ(std::string(narrow.what()), "fatal");
  EXPECT_EQ(narrow.ErrorClass(), 0);
  EXPECT_TRUE(ETDSError("dup", 2627).IsKeyViolation());
}

TEST(Transaction, IsolationBytesAndSavepointNames) {
  // read committed, read uncommitted, repeatable read, serializable, snapshot
  EXPECT_EQ(TmIsolationFor(0), tds::TmIsolation::ReadCommitted);
  EXPECT_EQ(TmIsolationFor(1), tds::TmIsolation::ReadUncommitted);
  EXPECT_EQ(TmIsolationFor(2), tds::TmIsolation::RepeatableRead);
  EXPECT_EQ(TmIsolationFor(3), tds::TmIsolation::Serializable);
  EXPECT_EQ(TmIsolationFor(4), tds::TmIsolation::Snapshot);
  // The longest good name has 32 characters and the longest bad one 33, which marks the limit.
  // Names begin with a letter or underscore here; digits and the signs @, # and $ are accepted
  // after that.
  for (const char* ok :
       {"SAVEPOINT_BU_00ABCDEF", "_s", "a@#$1", "abcdefghijklmnopqrstuvwxyz123456"})
    EXPECT_TRUE(IsValidSavepointName(ok)) << ok;
  for (const char* bad :
       {"", "1a", "a b", "a;DROP TABLE t", "[a]", "a'", "abcdefghijklmnopqrstuvwxyz1234567"})
    EXPECT_FALSE(IsValidSavepointName(bad)) << bad;
  TTDS7Transaction tx;
  try {
    tx.Commit();
    FAIL();
  } catch (const ERAError& e) {
    EXPECT_STREQ(e.what(), SNoConnectionsInTransaction);
  }
}

// --- the protocol over a scripted transport ---

using testing::Append;
using testing::EnvText;
using testing::LoginResponse;
using testing::Packet;
using testing::PreloginReply;
using testing::Ucs2;

class ScriptedOwner : public TTDSConnectorOwner {
 public:
  void SetLocaleIdentifier(std::uint32_t id) override { lcid = id; }
  std::uint32_t lcid = 0;
};

// The factory keeps `this` and the connector works with `owner`, so a Session must stay where it
// was built. Members are destroyed in reverse order: the connector goes first, while `owner` and
// `sent` are still alive.
struct Session {
  Bytes sent;
  ScriptedOwner owner;
  std::unique_ptr<TTDS7Connector> connector;

  explicit Session(Bytes script) {
    owner.server = "db1";
    owner.userName = "u";
    owner.password = "p";
    owner.packetSize = 32767;
    // Host and port are ignored. The script is captured by value, so the replay does not depend on
    // the constructor's argument after it returns.
    owner.transportFactory = [this, script](const std::string&, int) {
      return std::make_unique<TReplayVio>(script, &sent);
    };
    connector = std::make_unique<TTDS7Connector>(owner);
    connector->PrepareLoginInfo();
  }
};

TEST(Protocol, LogsInOverAScriptedTransportAndReadsTokensAcrossPackets) {
  Bytes script = PreloginReply();
  // The login response cut inside the LOGINACK token, over two packets.
  Bytes login = LoginResponse();
  // `false` leaves the end-of-message mark off, so the client has to fetch the next packet to
  // finish the token.
  Append(script, Packet(Bytes(login.begin(), login.begin() + 50), false));
  Append(script, Packet(Bytes(login.begin() + 50, login.end())));
  // A batch response: DONE with COUNT (5 rows), split inside the row count.
  Bytes done{0xFD, 0x10, 0x00, 0xC3, 0x00, 0x05, 0, 0, 0, 0, 0, 0, 0};
  // Seven bytes are the token, two of status, two of command and the first two of the eight-byte
  // count.
  Append(script, Packet(Bytes(done.begin(), done.begin() + 7), false));
  Append(script, Packet(Bytes(done.begin() + 7, done.end())));

  Session s(script);
  s.connector->Connect();
  TTDSProtocol& p = s.connector->Protocol();
  EXPECT_EQ(p.TdsVersion(), 0x74000004u);
  EXPECT_EQ(p.TlsMode(), TTDSTlsMode::None);
  EXPECT_EQ(p.Spid(), 51);
  // The size settled by the scripted login, not the 16384 that the client asked for.
  EXPECT_EQ(p.PacketSize(), 8000u);
  EXPECT_EQ(s.owner.lcid, 0x0409u);
  EXPECT_EQ(s.connector->ServerName(), "SQLSrv");
  EXPECT_EQ(s.connector->ServerVersionFull(), "16.00.1000");

  // What the client sent: PRELOGIN offering ENCRYPT_OFF, then LOGIN7 asking
  // for 16384 (32767 is above what a login may request).
  ASSERT_GT(s.sent.size(), 8u);
  EXPECT_EQ(s.sent[0], 0x12);
  // Bytes 2 and 3 of the packet header hold the length, high byte first and including the 8 header
  // bytes, hence the minus 8 below.
  std::size_t preloginLength = (s.sent[2] << 8) | s.sent[3];
  tds::PreloginResponse offer =
      tds::ParsePreloginResponse(std::span(s.sent).subspan(8, preloginLength - 8));
  EXPECT_EQ(offer.encryption, tds::Encryption::Off);
  // No TLS handshake comes in between, so LOGIN7 follows right behind the PRELOGIN packet.
  const std::uint8_t* login7 = s.sent.data() + preloginLength;
  EXPECT_EQ(login7[0], 0x10);
  // Past the 8-byte packet header come the LOGIN7 length and the TDS version, four bytes each,
  // then the packet size.
  tds::SpanByteSource fields(std::span<const std::uint8_t>(login7 + 8 + 8, 4));
  EXPECT_EQ(fields.U32(), 16384u);

  EXPECT_EQ(p.ExecuteSql("UPDATE t SET a = 1", {}), 5);
  EXPECT_FALSE(p.HasPendingResults());

  // Closing forgets the session's SPID, database and collation.
  s.connector->Disconnect();
  EXPECT_EQ(p.Spid(), 0);
  EXPECT_TRUE(p.Database().empty());
  EXPECT_TRUE(p.Collation().empty());
}

// Each case logs in properly first, so the failure belongs to the statement's response. The
// transport must be closed as well: after broken framing there is no telling where the next
// message starts.
TEST(Protocol, HostileResponsesCloseTheSession) {
  struct Case {
    const char* what;
    Bytes response;
  };
  Bytes doneFinal{0xFD, 0x00, 0x00, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0};
  for (const Case& c : {
           Case{"wrong packet type", Packet(doneFinal, true, 0x12)},
           Case{"message ends inside a token",
                Packet(Bytes(doneFinal.begin(), doneFinal.begin() + 5))},
           Case{"unknown token", Packet({0x42})},
           Case{"bytes after the final DONE",
                [&] {
                  Bytes b = doneFinal;
                  b.push_back(0xFD);
                  return Packet(b);
                }()},
           Case{"packet length below the header", Bytes{0x04, 0x01, 0x00, 0x04, 0, 0, 1, 0}},
       }) {
    SCOPED_TRACE(c.what);
    Bytes script = PreloginReply();
    Append(script, Packet(LoginResponse()));
    Append(script, c.response);
    Session s(script);
    s.connector->Connect();
    EXPECT_THROW(s.connector->Protocol().ExecuteSql("SELECT 1", {}), tds::TdsProtocolError);
    EXPECT_FALSE(s.connector->Protocol().HasOpenTransport());
  }
  // A transport that ends in the middle of a response.
  Bytes script = PreloginReply();
  Append(script, Packet(LoginResponse()));
  // No end-of-message mark and no further packet: the client waits for more and meets the end of
  // the transport, so ETDSError is expected here instead of TdsProtocolError.
  Append(script, Packet(Bytes(doneFinal.begin(), doneFinal.begin() + 5), false));
  Session s(script);
  s.connector->Connect();
  EXPECT_THROW(s.connector->Protocol().ExecuteSql("SELECT 1", {}), ETDSError);
  EXPECT_FALSE(s.connector->Protocol().HasOpenTransport());
}

TEST(Protocol, CancelReadsAwayUpToTheAttentionAcknowledgement) {
  Bytes script = PreloginReply();
  Append(script, Packet(LoginResponse()));
  // The rest of a response that had already ended when the attention went
  // out: INFO-free DONE with a count, then the acknowledgement DONE_ATTN.
  Append(script, Packet({0xFD, 0x10, 0x00, 0xC1, 0x00, 0x02, 0, 0, 0, 0, 0, 0, 0}));
  Append(script, Packet({0xFD, 0x20, 0x00, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0}));
  // The next statement's answer.
  Append(script, Packet({0xFD, 0x10, 0x00, 0xC1, 0x00, 0x07, 0, 0, 0, 0, 0, 0, 0}));
  Session s(script);
  s.connector->Connect();
  std::size_t before = s.sent.size();
  // Cancel has to read past the DONE with count 2 and stop at the acknowledgement, status 0x20.
  // Stopping earlier would leave a stale DONE for the next statement, which would then not answer
  // 7.
  s.connector->Protocol().Cancel();
  // One header-only ATTENTION packet with EOM.
  ASSERT_EQ(s.sent.size(), before + 8);
  EXPECT_EQ(s.sent[before], 0x06);
  EXPECT_EQ(s.sent[before + 1], 0x01);
  EXPECT_EQ(s.sent[before + 3], 0x08);
  EXPECT_FALSE(s.connector->Protocol().HasPendingResults());
  EXPECT_EQ(s.connector->Protocol().ExecuteSql("SELECT 1", {}), 7);
}

// ENVCHANGE 20: length 0x14, type 20, value length 0x0F: protocol 0, port
// 1601, server "db2" (US_VARCHAR); old value USHORT 0.
Bytes RoutingTo(const std::string& server, std::uint16_t port) {
  // The port goes low byte first: 1601 is 0x0641, so 41 06. The name length counts characters,
  // while Ucs2 writes two bytes for each.
  Bytes value{0x00, static_cast<std::uint8_t>(port), static_cast<std::uint8_t>(port >> 8),
              static_cast<std::uint8_t>(server.size()), 0x00};
  Append(value, Ucs2(server));
  // The lengths are written as one byte and a zero, so they hold up to 255 bytes. For "db2" the
  // value is 5 + 6 = 11 bytes and the body 3 + 11 + 2 = 16.
  Bytes body{20, static_cast<std::uint8_t>(value.size()), 0x00};
  Append(body, value);
  Append(body, {0x00, 0x00});
  Bytes t{0xE3, static_cast<std::uint8_t>(body.size()), 0x00};
  Append(t, body);
  return t;
}

// A login response with a routing ENVCHANGE before or after the LOGINACK.
Bytes RoutedLoginResponse(bool beforeAck, const std::string& server, std::uint16_t port) {
  Bytes r = LoginResponse();
  Bytes routing = RoutingTo(server, port);
  // LoginResponse ends with LOGINACK (25 bytes) and DONE (13 bytes).
  std::size_t at = beforeAck ? r.size() - 13 - 25 : r.size() - 13;
  r.insert(r.begin() + static_cast<std::ptrdiff_t>(at), routing.begin(), routing.end());
  return r;
}

// A redirect takes effect after LOGINACK, and the client then logs in again at the named server.
// In the last case db3 is never dialled, and a routing token that comes early leaves the client on
// db1.
TEST(Protocol, FollowsOneRedirectAfterTheLoginAcknowledgement) {
  struct Case {
    const char* what;
    std::vector<Bytes> scripts;
    std::vector<std::string> hosts;
    bool fails;
  };
  auto login = [](Bytes response) {
    Bytes s = PreloginReply();
    Append(s, Packet(response));
    return s;
  };
  for (const Case& c : {
           Case{"one redirect",
                {login(RoutedLoginResponse(false, "db2", 1601)), login(LoginResponse())},
                {"db1:1433", "db2:1601"},
                false},
           Case{"routing before LOGINACK is ignored",
                {login(RoutedLoginResponse(true, "evil", 1602))},
                {"db1:1433"},
                false},
           Case{"a second redirect is refused",
                {login(RoutedLoginResponse(false, "db2", 1601)),
                 login(RoutedLoginResponse(false, "db3", 1603))},
                {"db1:1433", "db2:1601"},
                true},
       }) {
    SCOPED_TRACE(c.what);
    Bytes sent;
    std::vector<std::string> hosts;
    std::size_t next = 0;
    ScriptedOwner owner;
    owner.server = "db1";
    owner.userName = "u";
    owner.password = "p";
    // Hands out one script per connection and notes the target. `at` throws if the client connects
    // more often than the case has scripts.
    owner.transportFactory = [&](const std::string& host, int port) {
      hosts.push_back(host + ":" + std::to_string(port));
      return std::make_unique<TReplayVio>(c.scripts.at(next++), &sent);
    };
    TTDS7Connector connector(owner);
    connector.PrepareLoginInfo();
    if (c.fails) {
      EXPECT_THROW(connector.Connect(), ETDSError);
      EXPECT_FALSE(connector.Protocol().HasOpenTransport());
    } else {
      EXPECT_NO_THROW(connector.Connect());
      EXPECT_TRUE(connector.Protocol().Connected());
    }
    EXPECT_EQ(hosts, c.hosts);
  }
}

TEST(Protocol, LoginWithoutAcknowledgementFails) {
  Bytes script = PreloginReply();
  // ERROR 18456 class 14, then a final DONE with DONE_ERROR.
  Bytes error{0xAA, 0x00, 0x00, 0x18, 0x48, 0x00, 0x00, 0x01, 0x0E};
  Bytes text = Ucs2("Login failed");
  // The text length counts characters: the 24 bytes of "Login failed" give 12.
  error.push_back(static_cast<std::uint8_t>(text.size() / 2));
  error.push_back(0);
  Append(error, text);
  Append(error, {0x00, 0x00, 0x01, 0x00, 0x00, 0x00});  // server "", proc "", line 1
  // Filled in last, when the size is known. The token byte and the length field itself do not
  // count: 9 + 2 + 24 + 6 - 3 = 38.
  error[1] = static_cast<std::uint8_t>(error.size() - 3);
  Append(error, {0xFD, 0x02, 0x00, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0});
  Append(script, Packet(error));
  Session s(script);
  try {
    s.connector->Connect();
    FAIL() << "no error";
  } catch (const ETDSError& e) {
    EXPECT_EQ(e.ErrorCode(), 18456);
    EXPECT_EQ(e.ErrorClass(), 14);
  }
  EXPECT_FALSE(s.connector->Protocol().HasOpenTransport());
}

TEST(Protocol, APreloginReplyWithoutEndIsRefusedAtItsCap) {
  // PRELOGIN packets without EOM, more than a login message may take: the
  // client stops reading instead of gathering them all.
  Bytes script;
  const Bytes piece = Packet(Bytes(8000, 0), false, 0x12);
  // The script must outlast the cap, or the replay would run dry first: 132 pieces of 8000 bytes
  // make 1056000, just over 1048576.
  for (std::size_t sent = 0; sent <= TDSPacketChannel::kMaxWholeMessage; sent += 8000)
    Append(script, piece);
  Session s(script);
  try {
    s.connector->Connect();
    FAIL() << "no error";
  } catch (const ERAError& e) {
    // The text ties the failure to the cap; a script that merely ended would raise some other
    // error.
    EXPECT_NE(std::string(e.what()).find("a login message of more than 1048576 bytes"),
              std::string::npos)
        << e.what();
  }
  EXPECT_FALSE(s.connector->Protocol().HasOpenTransport());
}

}  // namespace
}  // namespace vorn
