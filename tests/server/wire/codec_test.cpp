// The server's own codec checked against bytes that do not come from it: the
// worked examples of the published MS-TDS pages, and hand-built bytes with
// every field named.
#include <gtest/gtest.h>

#include "server/wire/column_codec.h"
#include "server/wire/login7.h"
#include "server/wire/packet.h"
#include "server/wire/prelogin.h"
#include "server/wire/request.h"
#include "server/wire/text.h"
#include "server/wire/tokens.h"

namespace vornsrv {
namespace {

Bytes Hex(const std::string& hex) {
  Bytes b;
  for (std::size_t i = 0; i + 1 < hex.size();) {
    if (hex[i] == ' ') {
      ++i;
      continue;
    }
    b.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return b;
}

// MS-TDS 4.1: the pre-login request.
const Bytes kPreloginExample = Hex(
    "12 01 00 2F 00 00 01 00 00 00 1A 00 06 01 00 20 00 01 02 00 21 00 01 03 00 22 00 04 04 00 26 00 01 FF"
    " 09 00 00 00 00 00 01 00 B8 0D 00 00 01");

// MS-TDS 4.2: the login request (TDS 7.2, user "sa", host "skostov1", app "OSQL-32").
const Bytes kLoginExample = Hex(
    "10 01 00 90 00 00 01 00 88 00 00 00 02 00 09 72 00 10 00 00 00 00 00 07 00 01 00 00 00 00 00 00"
    " E0 03 00 00 00 00 00 00 09 04 00 00 5E 00 08 00 6E 00 02 00 72 00 00 00 72 00 07 00 80 00 00 00"
    " 80 00 00 00 80 00 04 00 88 00 00 00 88 00 00 00 00 50 8B E2 B7 8F 88 00 00 00 88 00 00 00 88 00"
    " 00 00 00 00 00 00 73 00 6B 00 6F 00 73 00 74 00 6F 00 76 00 31 00 73 00 61 00 4F 00 53 00 51 00"
    " 4C 00 2D 00 33 00 32 00 4F 00 44 00 42 00 43 00");

TEST(Prelogin, ParsesThePublishedExampleFedOneByteAtATime) {
  MessageAssembler a;
  for (std::uint8_t b : kPreloginExample) a.Feed({&b, 1});
  auto m = a.Next();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->type, PacketType::Prelogin);
  PreloginRequest r = ParsePrelogin(m->payload);
  EXPECT_EQ(r.version, 0x09000000u);
  EXPECT_EQ(r.encryption, Encryption::On);
  EXPECT_EQ(r.instance, "");
  EXPECT_TRUE(r.mars);
}

TEST(Prelogin, RejectsBrokenOptionTablesAndSkipsUnknownOptions) {
  // token 0x01 at offset 0x0010 (beyond the 6-byte message)
  EXPECT_THROW(ParsePrelogin(Hex("01 00 10 00 01 FF")), ProtocolError);
  // no terminator
  EXPECT_THROW(ParsePrelogin(Hex("01 00 05 00 01")), ProtocolError);
  // unknown option 0x42 at offset 11, length 1; ENCRYPTION at 12 = REQ
  PreloginRequest r = ParsePrelogin(Hex("42 00 0B 00 01 01 00 0C 00 01 FF 77 03"));
  EXPECT_EQ(r.encryption, Encryption::Req);
}

TEST(Prelogin, ResponseLayout) {
  PreloginResponse resp;
  resp.major = 16;
  resp.minor = 0;
  resp.build = 1000;
  resp.encryption = Encryption::NotSup;
  EXPECT_EQ(BuildPreloginResponse(resp), Hex(
                // VERSION at 26 len 6, ENCRYPTION at 32 len 1, INSTOPT at 33 len 1, THREADID at 34 len 0,
                // MARS at 34 len 1, terminator
                "00 00 1A 00 06 01 00 20 00 01 02 00 21 00 01 03 00 22 00 00 04 00 22 00 01 FF"
                // 16.0 build 1000 (03E8) subbuild 0, NOT_SUP, instance valid, MARS off
                " 10 00 03 E8 00 00 02 00 00"));
}

TEST(Prelogin, EncryptionDecisions) {
  struct Case {
    EncryptionSetting server;
    Encryption client, answer;
    TlsMode mode;
  };
  for (const Case& c : {Case{EncryptionSetting::Off, Encryption::Off, Encryption::Off, TlsMode::LoginOnly},
                        Case{EncryptionSetting::Off, Encryption::On, Encryption::On, TlsMode::Full},
                        Case{EncryptionSetting::Off, Encryption::NotSup, Encryption::NotSup, TlsMode::None},
                        Case{EncryptionSetting::On, Encryption::Off, Encryption::Req, TlsMode::Full},
                        Case{EncryptionSetting::Required, Encryption::NotSup, Encryption::Req, TlsMode::Refuse},
                        Case{EncryptionSetting::NotSup, Encryption::On, Encryption::NotSup, TlsMode::None}}) {
    SCOPED_TRACE(static_cast<int>(c.server) * 10 + static_cast<int>(c.client));
    auto d = DecideEncryption(c.server, c.client);
    EXPECT_EQ(d.answer, c.answer);
    EXPECT_EQ(d.mode, c.mode);
  }
}

TEST(Login7, ParsesThePublishedExample) {
  MessageAssembler a;
  a.Feed(kLoginExample);
  auto m = a.Next();
  ASSERT_TRUE(m);
  Login7 l = ParseLogin7(m->payload);
  EXPECT_EQ(l.tdsVersion, 0x72090002u);
  EXPECT_EQ(l.packetSize, 4096u);
  EXPECT_EQ(l.hostName, "skostov1");
  EXPECT_EQ(l.userName, "sa");
  EXPECT_EQ(l.password, "");
  EXPECT_EQ(l.appName, "OSQL-32");
  EXPECT_EQ(l.clientInterface, "ODBC");
  EXPECT_EQ(l.database, "");
  EXPECT_FALSE(l.integratedSecurity);
}

TEST(Login7, PasswordDeobfuscation) {
  // 'a' = 61 00 in UTF-16LE; swap nibbles (16 00), XOR A5 -> B3 A5.
  EXPECT_EQ(DeobfuscatePassword(Hex("B3 A5")), std::string("a\0", 2));
}

TEST(Login7, TruncationAndBadOffsetsAreRejected) {
  Bytes rec(kLoginExample.begin() + 8, kLoginExample.end());
  for (std::size_t n = 0; n < rec.size(); n += 7) {
    SCOPED_TRACE(n);
    EXPECT_THROW(ParseLogin7(std::span(rec).first(n)), ProtocolError);
  }
  Bytes bad = rec;
  bad[36 + 4 + 2] = 0x40;  // cchUserName = 64 characters: past the record's end
  EXPECT_THROW(ParseLogin7(bad), ProtocolError);
}

TEST(Packets, ReassemblyRules) {
  auto packet = [](std::uint8_t type, std::uint8_t status, std::uint8_t id, const Bytes& body) {
    Bytes p = {type, status, 0, static_cast<std::uint8_t>(8 + body.size()), 0, 0, id, 0};
    p.insert(p.end(), body.begin(), body.end());
    return p;
  };
  {  // two packets, one message; RESETCONNECTION of the first packet is kept
    MessageAssembler a;
    a.Feed(packet(0x01, 0x08, 1, {'a', 0}));
    EXPECT_FALSE(a.Next());
    a.Feed(packet(0x01, 0x01, 2, {'b', 0}));
    auto m = a.Next();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->payload, (Bytes{'a', 0, 'b', 0}));
    EXPECT_EQ(m->status & packet_status::kResetConnection, packet_status::kResetConnection);
  }
  {  // IGNORE drops the message
    MessageAssembler a;
    a.Feed(packet(0x01, 0x03, 1, {'a'}));
    EXPECT_FALSE(a.Next());
  }
  {  // PacketID is not checked: SQL Server ignores it, and FreeTDS's packets need not count up by one
    MessageAssembler a;
    a.Feed(packet(0x01, 0x00, 255, {'a'}));
    EXPECT_NO_THROW(a.Feed(packet(0x01, 0x00, 0, {'b'})));
    EXPECT_NO_THROW(a.Feed(packet(0x01, 0x01, 5, {'c'})));
    auto m = a.Next();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->payload, (Bytes{'a', 'b', 'c'}));
  }
  {  // size limits
    MessageAssembler a({.maxPacketSize = 512, .maxMessageSize = 10});
    EXPECT_THROW(a.Feed(Hex("01 01 02 01 00 00 01 00")), ProtocolError);  // 513-byte packet
    MessageAssembler b({.maxPacketSize = 512, .maxMessageSize = 10});
    EXPECT_THROW(b.Feed(packet(0x01, 0x01, 1, Bytes(11, 'x'))), ProtocolError);
    MessageAssembler c;
    EXPECT_THROW(c.Feed(Hex("01 01 00 07 00 00 01 00")), ProtocolError);  // shorter than its header
  }
}

TEST(Packets, FramingSplitsAtThePacketSize) {
  Bytes payload(1200, 0x5A);
  Bytes out;
  std::uint8_t id = 1;
  FramePackets(out, PacketType::TabularResult, payload, 512, true, id);
  // 504 + 504 + 192 payload bytes: two full packets without EOM, then the rest with EOM.
  ASSERT_EQ(out.size(), 1200u + 3 * 8);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 8), Hex("04 00 02 00 00 00 01 00"));
  EXPECT_EQ(Bytes(out.begin() + 512, out.begin() + 520), Hex("04 00 02 00 00 00 02 00"));
  EXPECT_EQ(Bytes(out.begin() + 1024, out.begin() + 1032), Hex("04 01 00 C8 00 00 03 00"));
  EXPECT_EQ(id, 4);
}

// Slices are what the gathered writes send: joined up they must be exactly
// the framed bytes, whatever the payload's size against the packet size.
TEST(Packets, SlicesJoinUpToTheFramedBytes) {
  for (std::size_t packetSize : {512u, 4096u}) {
    for (std::size_t size : {0u, 1u, 503u, 504u, 505u, 1200u, 4088u, 4089u, 70000u}) {
      for (bool eom : {false, true}) {
        SCOPED_TRACE(std::to_string(packetSize) + " " + std::to_string(size) + (eom ? " eom" : ""));
        Bytes payload(size);
        for (std::size_t i = 0; i < size; ++i) payload[i] = static_cast<std::uint8_t>(i * 7);
        std::uint8_t idFramed = 250, idSliced = 250;
        Bytes framed, joined;
        FramePackets(framed, PacketType::TabularResult, payload, packetSize, eom, idFramed, 0x0102);
        std::vector<PacketSlice> slices;
        SlicePackets(slices, PacketType::TabularResult, payload, packetSize, eom, idSliced, 0x0102);
        for (const auto& sl : slices) {
          joined.insert(joined.end(), sl.header.begin(), sl.header.end());
          joined.insert(joined.end(), sl.payload.begin(), sl.payload.end());
        }
        EXPECT_EQ(joined, framed);
        EXPECT_EQ(idSliced, idFramed);
      }
    }
  }
}

TEST(Requests, AllHeadersAndTmRequests) {
  WireContext v74;
  // ALL_HEADERS: total 22, header of 18 bytes type 2, descriptor 0x0102030405060708, 1 request; then "x"
  Bytes batch = Hex("16 00 00 00 12 00 00 00 02 00 08 07 06 05 04 03 02 01 01 00 00 00 78 00");
  auto b = ParseSqlBatch(batch, v74);
  EXPECT_EQ(b.headers.transactionDescriptor, 0x0102030405060708u);
  EXPECT_EQ(b.text, "x");
  EXPECT_THROW(ParseSqlBatch(Hex("78 00"), v74), ProtocolError);
  WireContext v71;
  v71.version = TdsVersion::V7_1;
  EXPECT_EQ(ParseSqlBatch(Hex("53 00 45 00"), v71).text, "SE");

  Bytes headers(batch.begin(), batch.begin() + 22);
  auto tm = [&](const std::string& hex) {
    Bytes p = headers;
    Bytes rest = Hex(hex);
    p.insert(p.end(), rest.begin(), rest.end());
    return ParseTmRequest(p, v74);
  };
  auto begin = tm("05 00 04 02 74 00 31 00");  // BEGIN, serializable, name "t1"
  EXPECT_EQ(begin.type, tm_request::kBegin);
  EXPECT_EQ(begin.isolation, 4);
  EXPECT_EQ(begin.name, "t1");
  auto rollback = tm("08 00 02 73 00 70 00 01 02 00");  // ROLLBACK "sp", then begin new at read committed
  EXPECT_EQ(rollback.name, "sp");
  EXPECT_TRUE(rollback.beginNew);
  EXPECT_EQ(rollback.newIsolation, 2);
  EXPECT_THROW(tm("05 00 09 00"), ProtocolError);  // isolation 9
  EXPECT_THROW(tm("07 00 05 61 00"), ProtocolError);  // name shorter than its length
}

TEST(Tokens, VersionDependentWidths) {
  WireContext v71, v74;
  v71.version = TdsVersion::V7_1;
  Bytes a, b;
  ByteWriter wa(a), wb(b);
  WriteDone(wa, v71, token::kDone, done_status::kCount | done_status::kMore, 0xC1, 3);
  WriteDone(wb, v74, token::kDone, done_status::kCount | done_status::kMore, 0xC1, 3);
  EXPECT_EQ(a, Hex("FD 11 00 C1 00 03 00 00 00"));
  EXPECT_EQ(b, Hex("FD 11 00 C1 00 03 00 00 00 00 00 00 00"));

  a.clear();
  b.clear();
  ServerMessage m{208, 1, 16, "x", "", 7};
  WriteMessage(wa, v71, m, "S");
  WriteMessage(wb, v74, m, "S");
  // AA, length, number 208, state 1, class 16, "x", server "S", no proc, line (2 or 4 bytes)
  EXPECT_EQ(a, Hex("AA 10 00 D0 00 00 00 01 10 01 00 78 00 01 53 00 00 07 00"));
  EXPECT_EQ(b, Hex("AA 12 00 D0 00 00 00 01 10 01 00 78 00 01 53 00 00 07 00 00 00"));

  a.clear();
  WriteLoginAck(wa, TdsVersion::V7_3B, "v", 10, 50, 6000);
  EXPECT_EQ(a, Hex("AD 0C 00 01 73 0B 00 03 01 76 00 0A 32 17 70"));
}

// Every 16-bit token length covers exactly the bytes that follow it: a message
// text too long for ERROR/INFO is cut (never inside a surrogate pair), and a
// token that cannot be cut is refused and taken back out of the buffer.
TEST(Tokens, LengthFieldsAlwaysFitTheirBytes) {
  std::string emoji;
  for (int i = 0; i < 20000; ++i) emoji += "\xF0\x9F\x98\x80";  // U+1F600, a surrogate pair each
  struct Case {
    const char* name;
    std::string text;
    std::string proc;
  };
  const Case cases[] = {
      {"ascii", std::string(40000, 'x'), ""},
      {"surrogate pairs", emoji, ""},
      {"long procedure name", std::string(40000, 'y'), std::string(300, 'p')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes out;
    ByteWriter w(out);
    WriteMessage(w, WireContext{}, ServerMessage{0, 1, 0, c.text, c.proc, 1}, std::string(300, 's'));
    ASSERT_GE(out.size(), 3u);
    EXPECT_EQ(out[0], token::kInfo);
    EXPECT_EQ(std::size_t{out[1]} | (std::size_t{out[2]} << 8), out.size() - 3);
    const std::size_t units = out[9] | (out[10] << 8);
    EXPECT_GT(units, 30000u);
    // The text ends on a whole character: the last unit is no high surrogate.
    const std::size_t last = 11 + 2 * (units - 1);
    EXPECT_FALSE(out[last + 1] >= 0xD8 && out[last + 1] <= 0xDB);
    // server name and procedure name, each cut to 255 characters, then the line number
    const std::size_t server = 11 + 2 * units;
    EXPECT_EQ(out[server], 255);
    const std::size_t proc = server + 1 + 2 * 255;
    EXPECT_EQ(out[proc], c.proc.empty() ? 0 : 255);
    EXPECT_EQ(proc + 1 + 2 * out[proc] + 4, out.size());
  }

  // Browse information naming more tables than TABNAME can hold.
  std::vector<WireColumn> columns(400);
  for (std::size_t i = 0; i < columns.size(); ++i) {
    columns[i].desc.name = "c";
    columns[i].desc.baseTable = "dbo." + std::string(120, 't') + std::to_string(i);
  }
  WireContext browse;
  browse.browse = true;
  Bytes out = {0x01, 0x02};
  ByteWriter w(out);
  EXPECT_THROW(WriteBrowseInfo(w, browse, columns), TokenTooLong);
  EXPECT_EQ(out, (Bytes{0x01, 0x02}));
}

// A browse result of expressions only (a cursor over SELECT 1 with its hidden
// ROWSTAT) has COLINFO but no TABNAME: an empty TABNAME is refused by FreeTDS.
TEST(Tokens, BrowseInfoWithoutBaseTablesOmitsTabName) {
  std::vector<WireColumn> columns(2);
  columns[0].desc.name = "";
  columns[0].desc.expression = true;
  columns[1].desc.name = "ROWSTAT";
  columns[1].desc.expression = true;
  columns[1].desc.hidden = true;
  WireContext browse;
  browse.browse = true;
  Bytes out;
  ByteWriter w(out);
  ASSERT_TRUE(WriteBrowseInfo(w, browse, columns));
  ASSERT_EQ(out.size(), 3u + 2 * 3);
  EXPECT_EQ(out[0], token::kColInfo);
  EXPECT_EQ(out[5], 0x04);         // first column: an expression
  EXPECT_EQ(out[8], 0x04 | 0x10);  // ROWSTAT: an expression, hidden
}

TEST(Tokens, ColumnMetadataTypeInfoAndFlags) {
  using testing_cols = ColumnDesc;
  auto meta = [](ColumnDesc c, TdsVersion v) {
    WireContext ctx;
    ctx.version = v;
    c.name = "c";
    WireColumn w = ResolveColumn(c, ctx);
    Bytes b;
    ByteWriter wr(b);
    WriteColMetadata(wr, ctx, std::span(&w, 1));
    return b;
  };
  auto col = [](SqlType t, std::int32_t len, std::uint8_t p, std::uint8_t s, bool nullable) {
    testing_cols c;
    c.type = {t, len, p, s};
    c.nullable = nullable;
    return c;
  };
  struct Case {
    const char* name;
    ColumnDesc c;
    TdsVersion v;
    const char* hex;
  };
  const std::vector<Case> cases = {
      // 81, count 1, UserType (4 bytes from 7.2), flags, TYPE_INFO, name "c"
      {"int not null", col(SqlType::Int, 0, 0, 0, false), TdsVersion::V7_4, "81 01 00 00 00 00 00 00 00 38 01 63 00"},
      {"int null", col(SqlType::Int, 0, 0, 0, true), TdsVersion::V7_4, "81 01 00 00 00 00 00 01 00 26 04 01 63 00"},
      {"int null 7.1", col(SqlType::Int, 0, 0, 0, true), TdsVersion::V7_1, "81 01 00 00 00 01 00 26 04 01 63 00"},
      {"decimal(38,4)", col(SqlType::Decimal, 0, 38, 4, true), TdsVersion::V7_4,
       "81 01 00 00 00 00 00 01 00 6A 11 26 04 01 63 00"},
      {"nvarchar(max)", col(SqlType::NVarChar, kMaxLength, 0, 0, true), TdsVersion::V7_4,
       "81 01 00 00 00 00 00 01 00 E7 FF FF 09 04 D0 00 34 01 63 00"},
      {"nvarchar(max) as ntext on 7.1", col(SqlType::NVarChar, kMaxLength, 0, 0, true), TdsVersion::V7_1,
       // ntext, max length 7FFFFFFE, collation, table name US_VARCHAR (empty)
       "81 01 00 00 00 01 00 63 FE FF FF 7F 09 04 D0 00 34 00 00 01 63 00"},
      {"varchar(10) as text table name on 7.2", col(SqlType::Text, kMaxLength, 0, 0, true), TdsVersion::V7_2,
       // text, 7FFFFFFF, collation, NumParts 1 + empty part
       "81 01 00 00 00 00 00 01 00 23 FF FF FF 7F 09 04 D0 00 34 01 00 00 01 63 00"},
      {"rowversion", col(SqlType::Timestamp, 8, 0, 0, false), TdsVersion::V7_4,
       "81 01 00 50 00 00 00 00 00 AD 08 00 01 63 00"},
      {"datetime2(3)", col(SqlType::DateTime2, 0, 0, 3, true), TdsVersion::V7_4,
       "81 01 00 00 00 00 00 01 00 2A 03 01 63 00"},
      {"datetime2(3) as nvarchar(23) on 7.2", col(SqlType::DateTime2, 0, 0, 3, true), TdsVersion::V7_2,
       "81 01 00 00 00 00 00 01 00 E7 2E 00 09 04 D0 00 34 01 63 00"},
      {"money not null", col(SqlType::Money, 0, 0, 0, false), TdsVersion::V7_4, "81 01 00 00 00 00 00 00 00 3C 01 63 00"},
      {"variant", col(SqlType::SqlVariant, 0, 0, 0, true), TdsVersion::V7_4,
       "81 01 00 00 00 00 00 01 00 62 50 1F 00 00 01 63 00"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(meta(k.c, k.v), Hex(k.hex));
  }
  ColumnDesc flags = col(SqlType::Int, 0, 0, 0, true);
  flags.identity = flags.key = flags.hidden = true;
  flags.caseSensitive = true;
  EXPECT_EQ(ColumnFlags(ResolveColumn(flags, {})), 0x0001 | 0x0002 | 0x0010 | 0x2000 | 0x4000);
}

TEST(Tokens, ValueEncodings) {
  auto enc = [](SqlType t, std::int32_t len, std::uint8_t p, std::uint8_t s, bool nullable, Value v,
                TdsVersion ver = TdsVersion::V7_4) {
    ColumnDesc c;
    c.type = {t, len, p, s};
    c.nullable = nullable;
    WireContext ctx;
    ctx.version = ver;
    Bytes b;
    ByteWriter w(b);
    WriteValue(w, ResolveColumn(c, ctx), v);
    return b;
  };
  auto val = [](auto setter) {
    Value v;
    v.null = false;
    setter(v);
    return v;
  };
  constexpr std::int32_t k1900 = 693595, k2000 = 730119;
  struct Case {
    const char* name;
    Bytes got;
    const char* hex;
  };
  const std::vector<Case> cases = {
      {"int null", enc(SqlType::Int, 0, 0, 0, true, Value{}), "00"},
      {"int -2", enc(SqlType::Int, 0, 0, 0, true, val([](Value& v) { v.i = -2; })), "04 FE FF FF FF"},
      {"int not null", enc(SqlType::Int, 0, 0, 0, false, val([](Value& v) { v.i = 5; })), "05 00 00 00"},
      // money 1.0001 = 10001 units: high dword then low dword
      {"money", enc(SqlType::Money, 0, 0, 0, true, val([](Value& v) { v.i = 10001; })), "08 00 00 00 00 11 27 00 00"},
      {"money negative", enc(SqlType::Money, 0, 0, 0, false, val([](Value& v) { v.i = -1; })),
       "FF FF FF FF FF FF FF FF"},
      {"smallmoney", enc(SqlType::SmallMoney, 0, 0, 0, true, val([](Value& v) { v.i = -10000; })), "04 F0 D8 FF FF"},
      // 1900-01-01 + 1 day, 00:00:01 = 300 ticks of 1/300 s
      {"datetime", enc(SqlType::DateTime, 0, 0, 0, true, val([](Value& v) { v.days = k1900 + 1; v.ticks = 10000000; })),
       "08 01 00 00 00 2C 01 00 00"},
      // 23:59:59.999 rounds to the next day's midnight
      {"datetime carry",
       enc(SqlType::DateTime, 0, 0, 0, false, val([](Value& v) { v.days = k1900; v.ticks = 863999990000LL; })),
       "01 00 00 00 00 00 00 00"},
      // 1899-12-31 is day -1
      {"datetime before 1900", enc(SqlType::DateTime, 0, 0, 0, false, val([](Value& v) { v.days = k1900 - 1; })),
       "FF FF FF FF 00 00 00 00"},
      {"smalldatetime", enc(SqlType::SmallDateTime, 0, 0, 0, true, val([](Value& v) { v.days = k1900 + 2; v.ticks = 90LL * 600000000; })),
       "04 02 00 5A 00"},
      {"decimal(5,2) -123.45", enc(SqlType::Decimal, 0, 5, 2, true, val([](Value& v) { v.dec = -12345; })),
       "05 00 39 30 00 00"},
      {"numeric(19,0)", enc(SqlType::Numeric, 0, 19, 0, true, val([](Value& v) { v.dec = 1; })),
       "09 01 01 00 00 00 00 00 00 00"},
      {"date 0001-01-02", enc(SqlType::Date, 0, 0, 0, true, val([](Value& v) { v.days = 1; })), "03 01 00 00"},
      {"time(0) 00:00:01", enc(SqlType::Time, 0, 0, 0, true, val([](Value& v) { v.ticks = 10000000; })), "03 01 00 00"},
      {"time(3) 00:00:00.001", enc(SqlType::Time, 0, 0, 3, true, val([](Value& v) { v.ticks = 10000; })),
       "04 01 00 00 00"},
      {"time(7) 1 tick", enc(SqlType::Time, 0, 0, 7, true, val([](Value& v) { v.ticks = 1; })), "05 01 00 00 00 00"},
      {"datetime2(0)", enc(SqlType::DateTime2, 0, 0, 0, true, val([](Value& v) { v.days = 2; v.ticks = 20000000; })),
       "06 02 00 00 02 00 00"},
      {"datetimeoffset(0) -01:00", enc(SqlType::DateTimeOffset, 0, 0, 0, true, val([](Value& v) { v.days = 0; v.ticks = 0; v.offsetMinutes = -60; })),
       "08 00 00 00 00 00 00 C4 FF"},
      {"guid", enc(SqlType::UniqueIdentifier, 0, 0, 0, true, val([](Value& v) { v.s = std::string(16, '\x07'); })),
       "10 07 07 07 07 07 07 07 07 07 07 07 07 07 07 07 07"},
      {"varchar in code page 1252", enc(SqlType::VarChar, 10, 0, 0, true, val([](Value& v) { v.s = "\xC3\xA9\xE2\x82\xAC\xE2\x98\x83"; })),
       "03 00 E9 80 3F"},
      {"varchar null", enc(SqlType::VarChar, 10, 0, 0, true, Value{}), "FF FF"},
      {"char(3) padded", enc(SqlType::Char, 3, 0, 0, true, val([](Value& v) { v.s = "a"; })), "03 00 61 20 20"},
      {"nvarchar surrogate pair", enc(SqlType::NVarChar, 10, 0, 0, true, val([](Value& v) { v.s = "\xF0\x9F\x98\x80"; })),
       "04 00 3D D8 00 DE"},
      // PLP: total length 3, chunks of 2 and 1 bytes, terminator
      {"varbinary(max)", enc(SqlType::VarBinary, kMaxLength, 0, 0, true, val([](Value& v) { v.s = "abc"; })),
       "03 00 00 00 00 00 00 00 02 00 00 00 61 62 01 00 00 00 63 00 00 00 00"},
      {"varchar(max) empty", enc(SqlType::VarChar, kMaxLength, 0, 0, true, val([](Value& v) { v.s = ""; })),
       "00 00 00 00 00 00 00 00 00 00 00 00"},
      {"varchar(max) null", enc(SqlType::VarChar, kMaxLength, 0, 0, true, Value{}), "FF FF FF FF FF FF FF FF"},
      {"text null", enc(SqlType::Text, kMaxLength, 0, 0, true, Value{}), "00"},
      // text pointer length 16, the row's pointer (object 0x01020304, column 5, rowid 0x0A0B),
      // 8-byte timestamp, length 1, "z"
      {"text", [&] {
         ColumnDesc c;
         c.type = {SqlType::Text, kMaxLength, 0, 0};
         c.textObject = 0x01020304;
         c.textColumn = 5;
         Bytes b;
         ByteWriter w(b);
         WriteValue(w, ResolveColumn(c, WireContext{}), val([](Value& v) { v.s = "z"; v.i = 0x0A0B; }));
         return b;
       }(),
       "10 01 02 03 04 00 05 00 00 00 00 00 00 00 00 0A 0B 00 00 00 00 00 00 00 01 01 00 00 00 7A"},
      // variant: length 6, base type INT4, no properties, 7
      {"variant int", enc(SqlType::SqlVariant, 0, 0, 0, true, val([](Value& v) { v.i = 7; v.variantType = {SqlType::Int, 0, 0, 0}; })),
       "06 00 00 00 38 00 07 00 00 00"},
      {"date as text on 7.2", enc(SqlType::Date, 0, 0, 0, true, val([](Value& v) { v.days = k2000; }), TdsVersion::V7_2),
       "14 00 32 00 30 00 30 00 30 00 2D 00 30 00 31 00 2D 00 30 00 31 00"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(k.got, Hex(k.hex));
  }
}

TEST(Tokens, NbcRowCarriesANullBitmap) {
  WireContext ctx;
  ctx.version = TdsVersion::V7_3B;
  ColumnDesc a, b;
  a.type = {SqlType::Int};
  b.type = {SqlType::Int};
  std::vector<WireColumn> cols = {ResolveColumn(a, ctx), ResolveColumn(b, ctx)};
  Value one;
  one.null = false;
  one.i = 1;
  std::vector<Value> row = {Value{}, one};
  Bytes out;
  ByteWriter w(out);
  WriteRow(w, ctx, cols, row);
  EXPECT_EQ(out, Hex("D2 01 04 01 00 00 00"));  // NBCROW, bitmap 0b01, then only the second value
  out.clear();
  ctx.version = TdsVersion::V7_3A;  // no NBCROW before 7.3B
  WriteRow(w, ctx, cols, row);
  EXPECT_EQ(out, Hex("D1 00 04 01 00 00 00"));
}

// Rows take a short path for simple values; whatever path a value takes, the
// row must hold exactly WriteValue's bytes for it.
TEST(Tokens, RowBytesMatchTheGeneralEncoderOnEveryPath) {
  auto col = [](SqlType t, std::int32_t len, std::uint8_t p, std::uint8_t s, bool nullable) {
    ColumnDesc c;
    c.type = {t, len, p, s};
    c.nullable = nullable;
    return c;
  };
  auto val = [](auto setter) {
    Value v;
    v.null = false;
    setter(v);
    return v;
  };
  const __int128 kMax38 = [] {
    __int128 x = 0;
    for (int i = 0; i < 38; ++i) x = x * 10 + 9;
    return x;
  }();
  struct Case {
    const char* name;
    ColumnDesc c;
    Value v;
  };
  const std::vector<Case> cases = {
      {"bit not null", col(SqlType::Bit, 0, 0, 0, false), val([](Value& v) { v.i = 5; })},
      {"tinyint", col(SqlType::TinyInt, 0, 0, 0, true), val([](Value& v) { v.i = 255; })},
      {"smallint -1", col(SqlType::SmallInt, 0, 0, 0, true), val([](Value& v) { v.i = -1; })},
      {"int min", col(SqlType::Int, 0, 0, 0, false), val([](Value& v) { v.i = INT32_MIN; })},
      {"bigint", col(SqlType::BigInt, 0, 0, 0, true), val([](Value& v) { v.i = -1234567890123LL; })},
      {"real", col(SqlType::Real, 0, 0, 0, true), val([](Value& v) { v.f = 1.5; })},
      {"float not null", col(SqlType::Float, 0, 0, 0, false), val([](Value& v) { v.f = -0.1; })},
      {"money", col(SqlType::Money, 0, 0, 0, true), val([](Value& v) { v.i = -92233720368547758LL; })},
      {"smallmoney", col(SqlType::SmallMoney, 0, 0, 0, false), val([](Value& v) { v.i = -10000; })},
      {"decimal(9,2)", col(SqlType::Decimal, 0, 9, 2, false), val([](Value& v) { v.dec = -12345; })},
      {"decimal(18,4)", col(SqlType::Decimal, 0, 18, 4, true), val([](Value& v) { v.dec = 999999999999999999LL; })},
      {"numeric(28,0)", col(SqlType::Numeric, 0, 28, 0, true), val([&](Value& v) { v.dec = kMax38 / 10000000000; })},
      {"decimal(38,0) max", col(SqlType::Decimal, 0, 38, 0, true), val([&](Value& v) { v.dec = kMax38; })},
      {"decimal(38,0) min", col(SqlType::Decimal, 0, 38, 0, true), val([&](Value& v) { v.dec = -kMax38; })},
      {"varchar ascii", col(SqlType::VarChar, 40, 0, 0, true), val([](Value& v) { v.s = "0123456789abcdefXYZ"; })},
      {"varchar 1252", col(SqlType::VarChar, 40, 0, 0, true), val([](Value& v) { v.s = "caf\xC3\xA9 \xE2\x82\xAC"; })},
      {"varchar empty", col(SqlType::VarChar, 40, 0, 0, true), val([](Value& v) { v.s = ""; })},
      {"char exact", col(SqlType::Char, 3, 0, 0, true), val([](Value& v) { v.s = "abc"; })},
      {"char padded", col(SqlType::Char, 5, 0, 0, true), val([](Value& v) { v.s = "ab"; })},
      {"nvarchar ascii", col(SqlType::NVarChar, 40, 0, 0, true), val([](Value& v) { v.s = "nvarchar value 17"; })},
      {"nvarchar non-ascii late", col(SqlType::NVarChar, 40, 0, 0, true), val([](Value& v) { v.s = "abcdefghij\xE2\x98\x83"; })},
      {"nchar padded", col(SqlType::NChar, 4, 0, 0, false), val([](Value& v) { v.s = "a"; })},
      {"nchar exact", col(SqlType::NChar, 2, 0, 0, false), val([](Value& v) { v.s = "ab"; })},
      {"varbinary", col(SqlType::VarBinary, 10, 0, 0, true), val([](Value& v) { v.s = std::string("\x00\xFF\x80", 3); })},
      {"binary padded", col(SqlType::Binary, 4, 0, 0, true), val([](Value& v) { v.s = "\x01"; })},
      {"binary exact", col(SqlType::Binary, 2, 0, 0, true), val([](Value& v) { v.s = "\x01\x02"; })},
      {"rowversion", col(SqlType::Timestamp, 8, 0, 0, false), val([](Value& v) { v.s = std::string("\0\0\0\0\0\0\x07\xD1", 8); })},
      {"datetime", col(SqlType::DateTime, 0, 0, 0, true), val([](Value& v) { v.days = 693595 - 3; v.ticks = 863999990000LL; })},
      {"smalldatetime", col(SqlType::SmallDateTime, 0, 0, 0, false), val([](Value& v) { v.days = 693600; v.ticks = 5; })},
      {"date", col(SqlType::Date, 0, 0, 0, true), val([](Value& v) { v.days = 3652058; })},
      {"time(1)", col(SqlType::Time, 0, 0, 1, true), val([](Value& v) { v.ticks = 863999999999LL; })},
      {"datetime2(7)", col(SqlType::DateTime2, 0, 0, 7, true), val([](Value& v) { v.days = 738000; v.ticks = 1234567; })},
      {"datetime2(4)", col(SqlType::DateTime2, 0, 0, 4, false), val([](Value& v) { v.days = 738000; v.ticks = 1234567; })},
      {"datetimeoffset(5)", col(SqlType::DateTimeOffset, 0, 0, 5, true), val([](Value& v) { v.days = 1; v.ticks = 99; v.offsetMinutes = -840; })},
      {"guid", col(SqlType::UniqueIdentifier, 0, 0, 0, true), val([](Value& v) { v.s = "0123456789ABCDEF"; })},
      {"varchar(max)", col(SqlType::VarChar, kMaxLength, 0, 0, true), val([](Value& v) { v.s = "plp"; })},
      {"xml", col(SqlType::Xml, 0, 0, 0, true), val([](Value& v) { v.s = "<a/>"; })},
      {"int null", col(SqlType::Int, 0, 0, 0, true), Value{}},
      {"nvarchar null", col(SqlType::NVarChar, 5, 0, 0, true), Value{}},
      {"int null in a not-null column", col(SqlType::Int, 0, 0, 0, false), Value{}},
  };
  for (TdsVersion ver : {TdsVersion::V7_1, TdsVersion::V7_4}) {
    WireContext ctx;
    ctx.version = ver;
    ctx.nbcRow = NbcRowPolicy::Never;
    std::vector<WireColumn> cols;
    std::vector<Value> row;
    Bytes expected = {token::kRow};
    ByteWriter ew(expected);
    for (const auto& k : cases) {
      SCOPED_TRACE(k.name);
      WireColumn w = ResolveColumn(k.c, ctx);
      Bytes one = {token::kRow};
      ByteWriter ow(one);
      WriteValue(ow, w, k.v);
      Bytes got;
      ByteWriter gw(got);
      WriteRow(gw, ctx, std::span(&w, 1), std::span(&k.v, 1));
      EXPECT_EQ(got, one);
      WriteValue(ew, w, k.v);
      cols.push_back(w);
      row.push_back(k.v);
    }
    // All of them in one row: fast and general values interleaved.
    Bytes got;
    ByteWriter gw(got);
    WriteRow(gw, ctx, cols, row);
    EXPECT_EQ(got, expected);
  }
}

TEST(Tokens, NbcRowPolicies) {
  ColumnDesc a;
  a.type = {SqlType::NVarChar, 10};
  Value s;
  s.null = false;
  s.s = "x";
  struct Case {
    NbcRowPolicy policy;
    TdsVersion version;
    std::vector<Value> row;
    const char* hex;
  };
  const std::vector<Case> cases = {
      {NbcRowPolicy::WhenNulls, TdsVersion::V7_4, {s, s}, "D1 02 00 78 00 02 00 78 00"},
      {NbcRowPolicy::WhenNulls, TdsVersion::V7_4, {Value{}, s}, "D2 01 02 00 78 00"},
      {NbcRowPolicy::Always, TdsVersion::V7_3B, {s, s}, "D2 00 02 00 78 00 02 00 78 00"},
      {NbcRowPolicy::Always, TdsVersion::V7_3A, {s, Value{}}, "D1 02 00 78 00 FF FF"},
      {NbcRowPolicy::Never, TdsVersion::V7_4, {Value{}, Value{}}, "D1 FF FF FF FF"},
      // a short row: the missing value is NULL
      {NbcRowPolicy::WhenNulls, TdsVersion::V7_4, {s}, "D2 02 02 00 78 00"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(static_cast<int>(k.policy));
    WireContext ctx;
    ctx.version = k.version;
    ctx.nbcRow = k.policy;
    std::vector<WireColumn> cols = {ResolveColumn(a, ctx), ResolveColumn(a, ctx)};
    Bytes out;
    ByteWriter w(out);
    WriteRow(w, ctx, cols, k.row);
    EXPECT_EQ(out, Hex(k.hex));
  }
}

TEST(Text, DateFormattingAndCivilDays) {
  EXPECT_EQ(DaysFromCivil(1900, 1, 1), 693595);
  EXPECT_EQ(DaysFromCivil(1, 1, 1), 0);
  EXPECT_EQ(FormatDate(DaysFromCivil(9999, 12, 31)), "9999-12-31");
  EXPECT_EQ(FormatTime(863999999999LL, 7), "23:59:59.9999999");
  EXPECT_EQ(FormatTime(0, 0), "00:00:00");
  // 2000-01-01 23:30 UTC at +01:00 is 2000-01-02 00:30 local
  EXPECT_EQ(FormatDateTimeOffset(DaysFromCivil(2000, 1, 1), 23LL * 36000000000 + 30LL * 600000000, 60, 0),
            "2000-01-02 00:30:00 +01:00");
  EXPECT_EQ(Utf16LeToUtf8(Hex("3D D8 00 DE 00 D8")), "\xF0\x9F\x98\x80\xEF\xBF\xBD");  // pair, then a lone high half
}

}  // namespace
}  // namespace vornsrv
