#include "tds/wire/tokens.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tds/wire/hex.h"
#include "tds/wire/protocol_error.h"

namespace vorn::tds {
namespace {
using testing::Hex;

std::vector<Token> ReadAll(const std::vector<std::uint8_t>& bytes, TdsVersion version) {
  TokenContext ctx;
  ctx.wire.version = version;
  SpanByteSource in(bytes);
  std::vector<Token> out;
  while (!in.AtEnd()) out.push_back(ReadToken(in, ctx));
  return out;
}

// A login response as the server sends it for TDS 7.4, every field by hand.
const auto kLoginResponse = Hex(
    // ENVCHANGE database: length 0x1B, type 1, new "master" (6 chars), old "" (0)
    "E3 1B 00 01 06 6D 00 61 00 73 00 74 00 65 00 72 00 06 6D 00 61 00 73 00 74 00 65 00 72 00"
    // INFO: length 0x1E, number 5701, state 2, class 0, text "Changed" (7),
    // server "S" (1), proc "" (0), line 1 (4 bytes from 7.2)
    " AB 1E 00 45 16 00 00 02 00 07 00 43 00 68 00 61 00 6E 00 67 00 65 00 64 00"
    " 01 53 00 00 01 00 00 00"
    // ENVCHANGE collation: length 8, type 7, new 5 bytes 09 04 D0 00 34, old empty
    " E3 08 00 07 05 09 04 D0 00 34 00"
    // ENVCHANGE packet size: type 4, new "8000", old "4096"
    " E3 13 00 04 04 38 00 30 00 30 00 30 00 04 34 00 30 00 39 00 36 00"
    // LOGINACK: length 0x16, interface 1, TDS 7.4 big-endian, "SQLSrv" (6), 16.0 build 0x03E8
    " AD 16 00 01 74 00 00 04 06 53 00 51 00 4C 00 53 00 72 00 76 00 10 00 03 E8"
    // FEATUREEXTACK: feature 1 with 2 bytes, terminator
    " AE 01 02 00 00 00 AA BB FF"
    // DONE: final, count 0, 8-byte row count
    " FD 00 00 00 00 00 00 00 00 00 00 00 00");

TEST(Tokens, ReadsALoginResponse) {
  auto tokens = ReadAll(kLoginResponse, TdsVersion::V7_4);
  ASSERT_EQ(tokens.size(), 7u);
  const auto& db = std::get<EnvChange>(tokens[0]);
  EXPECT_EQ(db.type, kEnvDatabase);
  EXPECT_EQ(db.newText, "master");
  const auto& info = std::get<ServerMessage>(tokens[1]);
  EXPECT_FALSE(info.isError);
  EXPECT_EQ(info.number, 5701);
  EXPECT_EQ(info.state, 2);
  EXPECT_EQ(info.text, "Changed");
  EXPECT_EQ(info.serverName, "S");
  EXPECT_EQ(info.lineNumber, 1);
  const auto& collation = std::get<EnvChange>(tokens[2]);
  EXPECT_EQ(collation.newBytes, Hex("09 04 D0 00 34"));
  EXPECT_EQ(std::get<EnvChange>(tokens[3]).newText, "8000");
  const auto& ack = std::get<LoginAck>(tokens[4]);
  EXPECT_EQ(ack.tdsVersion, 0x74000004u);
  EXPECT_EQ(ack.progName, "SQLSrv");
  EXPECT_EQ(ack.majorVer, 16);
  EXPECT_EQ(ack.Build(), 1000);
  EXPECT_EQ(std::get<SkippedToken>(tokens[5]).token, kTokenFeatureExtAck);
  EXPECT_EQ(std::get<Done>(tokens[6]).status, 0);
}

TEST(Tokens, EveryTruncationOfALoginResponseIsAProtocolError) {
  // Where each token ends.
  std::vector<std::size_t> boundaries;
  {
    TokenContext ctx;
    SpanByteSource in(kLoginResponse);
    while (!in.AtEnd()) {
      ReadToken(in, ctx);
      boundaries.push_back(kLoginResponse.size() - in.Remaining());
    }
  }
  // A cut inside a token must throw, never read past the end.
  for (std::size_t cut = 1; cut < kLoginResponse.size(); ++cut) {
    std::vector<std::uint8_t> part(kLoginResponse.begin(), kLoginResponse.begin() + cut);
    TokenContext ctx;
    SpanByteSource in(part);
    try {
      while (!in.AtEnd()) ReadToken(in, ctx);
    } catch (const TdsProtocolError&) {
      continue;
    }
    // Only a cut at a token boundary reads cleanly.
    EXPECT_NE(std::find(boundaries.begin(), boundaries.end(), cut), boundaries.end()) << cut;
  }
}

struct DoneCase {
  TdsVersion version;
  std::vector<std::uint8_t> bytes;
  std::uint64_t rowCount;
};

TEST(Tokens, DoneRowCountWidthFollowsTheVersion) {
  for (const DoneCase& c : {
           //                   FD  status=COUNT  curcmd=SELECT  row count
           DoneCase{TdsVersion::V7_1, Hex("FD 10 00 C1 00 03 00 00 00"), 3},
           DoneCase{TdsVersion::V7_2, Hex("FD 10 00 C1 00 03 00 00 00 00 00 00 00"), 3},
           DoneCase{TdsVersion::V7_4, Hex("FE 10 00 C1 00 00 00 00 00 01 00 00 00"), 1ull << 32},
       }) {
    SCOPED_TRACE(ToNumber(c.version));
    auto tokens = ReadAll(c.bytes, c.version);
    ASSERT_EQ(tokens.size(), 1u);
    const auto& d = std::get<Done>(tokens[0]);
    EXPECT_TRUE(d.HasCount());
    EXPECT_EQ(d.curCmd, 0xC1);
    EXPECT_EQ(d.rowCount, c.rowCount);
  }
}

TEST(Tokens, ErrorLineNumberIsTwoBytesBefore72) {
  // ERROR: length 0x0E, number 18456, state 1, class 14, text "x", server "", proc "", line 2
  // (USHORT)
  auto bytes = Hex("AA 0E 00 18 48 00 00 01 0E 01 00 78 00 00 00 02 00");
  auto tokens = ReadAll(bytes, TdsVersion::V7_1);
  const auto& e = std::get<ServerMessage>(tokens.at(0));
  EXPECT_TRUE(e.isError);
  EXPECT_EQ(e.number, 18456);
  EXPECT_EQ(e.msgClass, 14);
  EXPECT_EQ(e.lineNumber, 2);
  // The same body read with 7.4 widths lacks two bytes of its line number.
  EXPECT_THROW(ReadAll(bytes, TdsVersion::V7_4), TdsProtocolError);
}

TEST(Tokens, RoutingEnvChange) {
  // ENVCHANGE length 0x0E, type 20, value length 9: protocol 0, port 1500,
  // server "h2" (2 chars) as US_VARCHAR; old value USHORT 0.
  auto tokens =
      ReadAll(Hex("E3 0E 00 14 09 00 00 DC 05 02 00 68 00 32 00 00 00"), TdsVersion::V7_4);
  const auto& e = std::get<EnvChange>(tokens.at(0));
  ASSERT_TRUE(e.routing);
  EXPECT_EQ(e.routing->port, 1500);
  EXPECT_EQ(e.routing->server, "h2");
}

TEST(Tokens, CollationLcidIsTwentyBits) {
  // SQL_Latin1_General_CP1_CI_AS: the flags nibble 0xD lives in the third byte.
  EXPECT_EQ(CollationLcid(std::array<std::uint8_t, 5>{0x09, 0x04, 0xD0, 0x00, 0x34}), 0x0409u);
  EXPECT_EQ(CollationLcid(std::array<std::uint8_t, 5>{0x07, 0x04, 0x0F, 0x00, 0x00}), 0xF0407u);
}

TEST(Tokens, ColumnsRowsAndNbcRows) {
  auto bytes = Hex(
      // COLMETADATA, 2 columns
      "81 02 00"
      // col 1: user type 0, flags 0x0001 (nullable), INTN(4), name "a"
      " 00 00 00 00 01 00 26 04 01 61 00"
      // col 2: NVARCHAR(MAX) with collation, name "b"
      " 00 00 00 00 01 00 E7 FF FF 09 04 D0 00 34 01 62 00"
      // ROW: INTN 4 bytes = 7; PLP total 4 in chunks of 2 and 2, terminator
      " D1 04 07 00 00 00 04 00 00 00 00 00 00 00 02 00 00 00 68 00 02 00 00 00 69 00 00 00 00 00"
      // NBCROW: bitmap 0x01 (col 1 NULL); col 2 PLP NULL
      " D2 01 FF FF FF FF FF FF FF FF");
  auto tokens = ReadAll(bytes, TdsVersion::V7_4);
  ASSERT_EQ(tokens.size(), 3u);
  const auto& meta = std::get<ColMetadata>(tokens[0]);
  ASSERT_EQ(meta.columns.size(), 2u);
  EXPECT_EQ(meta.columns[1].type.lengthClass, LengthClass::Plp);
  EXPECT_EQ(meta.columns[1].name, "b");
  const auto& row = std::get<Row>(tokens[1]);
  EXPECT_EQ(*row.values[0], Hex("07 00 00 00"));
  EXPECT_EQ(*row.values[1], Hex("68 00 69 00"));
  const auto& nbc = std::get<Row>(tokens[2]);
  EXPECT_FALSE(nbc.values[0]);
  EXPECT_FALSE(nbc.values[1]);
}

TEST(Tokens, BrowseInformation) {
  // TABNAME: "dbo"."t" and "x"; COLINFO: column 1 from table 1, a key under
  // another name "id"; column 2 an expression.
  auto tokens = ReadAll(Hex("A4 12 00 02 03 00 64 00 62 00 6F 00 01 00 74 00 01 01 00 78 00"
                            " A5 0B 00 01 01 28 02 69 00 64 00 02 00 04"),
                        TdsVersion::V7_1);
  ASSERT_EQ(tokens.size(), 2u);
  const auto& tables = std::get<TabName>(tokens[0]).tables;
  ASSERT_EQ(tables.size(), 2u);
  EXPECT_EQ(tables[0], (std::vector<std::string>{"dbo", "t"}));
  EXPECT_EQ(tables[1], (std::vector<std::string>{"x"}));
  const auto& columns = std::get<ColInfo>(tokens[1]).columns;
  ASSERT_EQ(columns.size(), 2u);
  EXPECT_EQ(columns[0].table, 1);
  EXPECT_EQ(columns[0].status, kColInfoKey | kColInfoDifferentName);
  EXPECT_EQ(columns[0].baseName, "id");
  EXPECT_EQ(columns[1].column, 2);
  EXPECT_EQ(columns[1].table, 0);
  EXPECT_EQ(columns[1].status, kColInfoExpression);
}

TEST(Tokens, RefusesWhatTheClientCannotRead) {
  for (const char* bad : {
           "D1 01 02",                          // ROW without COLMETADATA
           "88 00 00",                          // ALTMETADATA
           "D3 00 00",                          // ALTROW
           "42",                                // unknown token
           "81 01 00 00 00 00 00 00 00 99 00",  // unknown data type
           "81 01 10 00",                       // 4097 columns announced
           "81 01 00 00 00 00 00 00 00 E7 FF FF 09 04 D0 00 34 00 D1 08 00 00 00 00 00 00 00"
           " 01 00 00 00 41 00 00 00 00",  // PLP total 8, chunks give 1 byte
           "A4 03 00 01 05 00",                 // TABNAME part longer than the token
           "A4 01 00 05",                       // TABNAME name of five parts
           "A5 05 00 01 01 20 05 41",           // COLINFO base name longer than the token
           "A5 02 00 01 01",                    // COLINFO entry cut short
       }) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(ReadAll(Hex(bad), TdsVersion::V7_4), TdsProtocolError);
  }
  // A MAX type does not exist before 7.2.
  EXPECT_THROW(ReadAll(Hex("81 01 00 00 00 00 00 E7 FF FF 09 04 D0 00 34 00"), TdsVersion::V7_1),
               TdsProtocolError);
}

}  // namespace
}  // namespace vorn::tds
