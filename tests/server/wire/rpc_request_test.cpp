// RPC request decoding checked against hand-built bytes: every parameter
// class, PLP values, sql_variant, table-valued parameters, batched calls, and
// malformed requests that must be refused without reading past the input.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "server/wire/rpc_request.h"
#include "server/wire/rpc_response.h"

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

Bytes Ucs2(const std::string& ascii) {
  Bytes b;
  for (char c : ascii) {
    b.push_back(static_cast<std::uint8_t>(c));
    b.push_back(0);
  }
  return b;
}

void Add(Bytes& to, const Bytes& b) {
  to.insert(to.end(), b.begin(), b.end());
}

WireContext Ctx(TdsVersion v) {
  WireContext c;
  c.version = v;
  return c;
}

// ALL_HEADERS with the transaction descriptor (required from 7.2).
Bytes Headers(TdsVersion v) {
  if (!Ctx(v).AllHeadersRequired()) return {};
  return Hex("16 00 00 00 12 00 00 00 02 00 00 00 00 00 00 00 00 00 01 00 00 00");
}

// A call to ProcID 10 with one unnamed parameter whose TYPE_INFO and value are `param`.
Bytes OneParam(const Bytes& param, TdsVersion v = TdsVersion::V7_4) {
  Bytes p = Headers(v);
  Add(p, Hex("FF FF 0A 00 00 00 00 00"));  // ProcID 10, options 0, name length 0, status 0
  Add(p, param);
  return p;
}

RpcParameter Decode(const Bytes& param, TdsVersion v = TdsVersion::V7_4) {
  RpcRequest r = ParseRpcRequest(OneParam(param, v), Ctx(v));
  EXPECT_EQ(r.calls.size(), 1u);
  EXPECT_EQ(r.calls[0].params.size(), 1u);
  return r.calls.at(0).params.at(0);
}

std::string DoubleBytes(double d) {
  std::uint64_t bits;
  std::memcpy(&bits, &d, 8);
  std::string s;
  char buf[4];
  for (int i = 0; i < 8; ++i) {
    std::snprintf(buf, sizeof buf, "%02X ", static_cast<unsigned>((bits >> (8 * i)) & 0xFF));
    s += buf;
  }
  return s;
}

TEST(RpcRequest, DecodesEveryParameterClass) {
  struct Case {
    const char* what;
    std::string bytes;
    SqlType type;
    std::function<void(const RpcParameter&)> check;
  };
  const std::string coll = "09 04 D0 00 34 ";
  Case cases[] = {
      {"intn", "26 04 04 2A 00 00 00", SqlType::Int, [](auto& p) { EXPECT_EQ(p.value.i, 42); }},
      {"intn null", "26 04 00", SqlType::Int, [](auto& p) { EXPECT_TRUE(p.value.null); }},
      {"tinyint", "26 01 01 FF", SqlType::TinyInt, [](auto& p) { EXPECT_EQ(p.value.i, 255); }},
      {"bigint fixed", "7F FE FF FF FF FF FF FF FF", SqlType::BigInt,
       [](auto& p) { EXPECT_EQ(p.value.i, -2); }},
      {"smallint negative", "26 02 02 00 80", SqlType::SmallInt,
       [](auto& p) { EXPECT_EQ(p.value.i, -32768); }},
      {"bitn", "68 01 01 01", SqlType::Bit, [](auto& p) { EXPECT_EQ(p.value.i, 1); }},
      {"float", "6D 08 08 " + DoubleBytes(-2.25), SqlType::Float,
       [](auto& p) { EXPECT_EQ(p.value.f, -2.25); }},
      {"money", "6E 08 08 00 00 00 00 10 27 00 00", SqlType::Money,
       [](auto& p) { EXPECT_EQ(p.value.i, 10000); }},
      {"smallmoney", "6E 04 04 F0 D8 FF FF", SqlType::SmallMoney,
       [](auto& p) { EXPECT_EQ(p.value.i, -10000); }},
      {"decimal(10,2) -123.45", "6A 09 0A 02 09 00 39 30 00 00 00 00 00 00", SqlType::Decimal,
       [](auto& p) {
         EXPECT_EQ(static_cast<long long>(p.value.dec), -12345);
         EXPECT_EQ(p.type.precision, 10);
         EXPECT_EQ(p.type.scale, 2);
       }},
      {"nvarchar", "E7 10 00 " + coll + "04 00 68 00 69 00", SqlType::NVarChar,
       [](auto& p) {
         EXPECT_EQ(p.value.s, "hi");
         EXPECT_EQ(p.type.length, 8);
       }},
      {"nvarchar null", "E7 10 00 " + coll + "FF FF", SqlType::NVarChar,
       [](auto& p) { EXPECT_TRUE(p.value.null); }},
      {"varchar code page 1252", "A7 0A 00 " + coll + "02 00 E9 80", SqlType::VarChar,
       [](auto& p) { EXPECT_EQ(p.value.s, "\xC3\xA9\xE2\x82\xAC"); }},
      {"varbinary", "A5 08 00 02 00 DE AD", SqlType::VarBinary,
       [](auto& p) { EXPECT_EQ(p.value.s, "\xDE\xAD"); }},
      {"uniqueidentifier", "24 10 10 00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF",
       SqlType::UniqueIdentifier, [](auto& p) { EXPECT_EQ(p.value.s.size(), 16u); }},
      {"datetime 1900-01-02 00:00:01", "6F 08 08 01 00 00 00 2C 01 00 00", SqlType::DateTime,
       [](auto& p) {
         EXPECT_EQ(p.value.days, 693596);
         EXPECT_EQ(p.value.ticks, 10000000);
       }},
      {"smalldatetime", "6F 04 04 00 00 3C 00", SqlType::SmallDateTime,
       [](auto& p) { EXPECT_EQ(p.value.ticks, 60LL * 600000000); }},
      {"date", "28 03 01 00 00", SqlType::Date, [](auto& p) { EXPECT_EQ(p.value.days, 1); }},
      {"datetime2(3)", "2A 03 07 E8 03 00 00 02 00 00", SqlType::DateTime2,
       [](auto& p) {
         EXPECT_EQ(p.value.ticks, 10000000);
         EXPECT_EQ(p.value.days, 2);
         EXPECT_EQ(p.type.scale, 3);
       }},
      {"datetimeoffset(0) +05:30", "2B 00 08 01 00 00 00 00 00 4A 01", SqlType::DateTimeOffset,
       [](auto& p) { EXPECT_EQ(p.value.offsetMinutes, 330); }},
      {"time(7)", "29 07 05 01 00 00 00 00", SqlType::Time,
       [](auto& p) { EXPECT_EQ(p.value.ticks, 1); }},
      {"nvarchar(max) in two chunks",
       "E7 FF FF " + coll +
           "04 00 00 00 00 00 00 00 02 00 00 00 61 00 02 00 00 00 62 00 00 00 00 00",
       SqlType::NVarChar,
       [](auto& p) {
         EXPECT_EQ(p.value.s, "ab");
         EXPECT_EQ(p.type.length, kMaxLength);
       }},
      {"varbinary(max) of unknown length",
       "A5 FF FF FE FF FF FF FF FF FF FF 01 00 00 00 07 01 00 00 00 08 00 00 00 00",
       SqlType::VarBinary, [](auto& p) { EXPECT_EQ(p.value.s, "\x07\x08"); }},
      {"varchar(max) null", "A7 FF FF " + coll + "FF FF FF FF FF FF FF FF", SqlType::VarChar,
       [](auto& p) { EXPECT_TRUE(p.value.null); }},
      {"xml", "F1 00 02 00 00 00 00 00 00 00 02 00 00 00 78 00 00 00 00 00", SqlType::Xml,
       [](auto& p) { EXPECT_EQ(p.value.s, "x"); }},
      {"text", "23 FF FF FF 7F " + coll + "03 00 00 00 61 62 63", SqlType::Text,
       [](auto& p) { EXPECT_EQ(p.value.s, "abc"); }},
      {"image null", "22 FF FF FF 7F FF FF FF FF", SqlType::Image,
       [](auto& p) { EXPECT_TRUE(p.value.null); }},
      {"sql_variant int", "62 50 1F 00 00 06 00 00 00 38 00 2A 00 00 00", SqlType::SqlVariant,
       [](auto& p) {
         EXPECT_EQ(p.value.variantType.type, SqlType::Int);
         EXPECT_EQ(p.value.i, 42);
       }},
      {"sql_variant nvarchar", "62 50 1F 00 00 0D 00 00 00 E7 07 " + coll + "08 00 68 00 69 00",
       SqlType::SqlVariant,
       [](auto& p) {
         EXPECT_EQ(p.value.variantType.type, SqlType::NVarChar);
         EXPECT_EQ(p.value.s, "hi");
       }},
      {"sql_variant null", "62 50 1F 00 00 00 00 00 00", SqlType::SqlVariant,
       [](auto& p) { EXPECT_TRUE(p.value.null); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RpcParameter p;
    ASSERT_NO_THROW(p = Decode(Hex(c.bytes)));
    EXPECT_EQ(p.type.type, c.type);
    c.check(p);
  }
}

TEST(RpcRequest, RefusesMalformedOrOutOfVersionParameters) {
  const std::string coll = "09 04 D0 00 34 ";
  struct Case {
    const char* what;
    std::string bytes;
    TdsVersion version;
  } cases[] = {
      {"truncated value", "26 04 04 2A 00", TdsVersion::V7_4},
      {"unknown type", "99 00", TdsVersion::V7_4},
      {"intn length 3", "26 03 03 00 00 00", TdsVersion::V7_4},
      {"value longer than the type", "26 02 04 00 00 00 00", TdsVersion::V7_4},
      {"decimal precision 0", "6A 09 00 00 09 01 00 00 00 00 00 00 00 00", TdsVersion::V7_4},
      {"decimal magnitude over 38 digits",
       "6A 11 26 00 11 01 FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF", TdsVersion::V7_4},
      {"PLP chunks short of the declared length",
       "A5 FF FF 05 00 00 00 00 00 00 00 01 00 00 00 07 00 00 00 00", TdsVersion::V7_4},
      {"PLP chunk past the end", "A5 FF FF FE FF FF FF FF FF FF FF 10 00 00 00 07",
       TdsVersion::V7_4},
      {"odd UTF-16 length", "E7 10 00 " + coll + "03 00 68 00 69", TdsVersion::V7_4},
      {"datetime time out of range", "6F 08 08 00 00 00 00 00 00 FF FF", TdsVersion::V7_4},
      {"time scale 8", "29 08 05 00 00 00 00 00", TdsVersion::V7_4},
      {"date type before 7.3", "28 03 01 00 00", TdsVersion::V7_2},
      {"(max) before 7.2", "A5 FF FF FF FF FF FF FF FF FF FF", TdsVersion::V7_1},
      {"table-valued parameter before 7.3", "F3 00 00 00 01 00 00 00 00 00 26 04 00 00 00",
       TdsVersion::V7_2},
      {"CLR type", "F0 FF FF", TdsVersion::V7_4},
      {"variant length beyond its maximum", "62 04 00 00 00 06 00 00 00 38 00 2A 00 00 00",
       TdsVersion::V7_4},
      {"variant properties for int", "62 50 1F 00 00 07 00 00 00 38 01 00 2A 00 00 00",
       TdsVersion::V7_4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_THROW(ParseRpcRequest(OneParam(Hex(c.bytes), c.version), Ctx(c.version)), ProtocolError);
  }
  // A name length that runs past the end, and a separator with nothing after it.
  EXPECT_THROW(
      ParseRpcRequest(
          Hex("16 00 00 00 12 00 00 00 02 00 00 00 00 00 00 00 00 00 01 00 00 00 09 00 61 00"),
          Ctx(TdsVersion::V7_4)),
      ProtocolError);
  Bytes p = Headers(TdsVersion::V7_4);
  Add(p, Hex("FF FF 0A 00 00 00 FF"));
  EXPECT_THROW(ParseRpcRequest(p, Ctx(TdsVersion::V7_4)), ProtocolError);

  // 2100 parameters are accepted, 2101 are not (three bytes each: unnamed NULLTYPE).
  for (std::size_t n : {2100u, 2101u}) {
    Bytes many = Headers(TdsVersion::V7_4);
    Add(many, Hex("FF FF 0A 00 00 00"));
    for (std::size_t k = 0; k < n; ++k) Add(many, Hex("00 00 1F"));
    if (n == 2100)
      EXPECT_EQ(ParseRpcRequest(many, Ctx(TdsVersion::V7_4)).calls[0].params.size(), 2100u);
    else
      EXPECT_THROW(ParseRpcRequest(many, Ctx(TdsVersion::V7_4)), ProtocolError);
  }
}

TEST(RpcRequest, NamesFlagsAndBatchedCallsPerVersion) {
  for (TdsVersion v : {TdsVersion::V7_1, TdsVersion::V7_4}) {
    SCOPED_TRACE(static_cast<std::uint32_t>(v));
    Bytes p = Headers(v);
    // "[dbo].[p];2" by name with recompile, @a int OUTPUT with the default flag
    Add(p, {11, 0});
    Add(p, Ucs2("[dbo].[p];2"));
    Add(p, Hex("01 00 02"));
    Add(p, Ucs2("@a"));
    Add(p, Hex("03 26 04 00"));
    p.push_back(v == TdsVersion::V7_4 ? 0xFF : 0x80);
    Add(p, Hex("FF FF 0C 00 00 00"));  // sp_execute, no parameters
    RpcRequest r = ParseRpcRequest(p, Ctx(v));
    ASSERT_EQ(r.calls.size(), 2u);
    EXPECT_EQ(r.calls[0].procName, "[dbo].[p];2");
    EXPECT_FALSE(r.calls[0].procId);
    EXPECT_EQ(r.calls[0].options, rpc_option::kWithRecompile);
    ASSERT_EQ(r.calls[0].params.size(), 1u);
    EXPECT_EQ(r.calls[0].params[0].name, "@a");
    EXPECT_TRUE(r.calls[0].params[0].Output());
    EXPECT_TRUE(r.calls[0].params[0].UseDefault());
    EXPECT_EQ(r.calls[1].procName, "sp_execute");
    EXPECT_EQ(r.calls[1].procId, rpc_proc::kExecute);
  }
  // An unknown ProcID keeps its number for the error message.
  Bytes p = Headers(TdsVersion::V7_4);
  Add(p, Hex("FF FF 63 00 00 00"));
  EXPECT_EQ(ParseRpcRequest(p, Ctx(TdsVersion::V7_4)).calls[0].procName, "#99");
}

TEST(RpcRequest, DecodesTableValuedParameters) {
  // dbo.IntList (x int NULL, y nvarchar(10) with fDefault): two rows, then an empty table.
  const std::string tvp =
      "F3 00 03 64 00 62 00 6F 00 07 49 00 6E 00 74 00 4C 00 69 00 73 00 74 00"  // db "", schema
                                                                                 // dbo, IntList
      " 02 00"                                                                   // two columns
      " 00 00 00 00 01 00 26 04 00"                                              // x: INTN(4)
      " 00 00 00 00 01 02 E7 14 00 09 04 D0 00 34 00"                            // y: fDefault
      " 10 01 00 01 00 01"        // TVP_ORDER_UNIQUE on column 1
      " 00"                       // end of metadata
      " 01 04 07 00 00 00 01 00"  // row: 7, row: NULL
      " 00";                      // end of rows
  RpcParameter p = Decode(Hex(tvp));
  ASSERT_TRUE(p.table);
  EXPECT_EQ(p.table->schema, "dbo");
  EXPECT_EQ(p.table->typeName, "IntList");
  ASSERT_EQ(p.table->columns.size(), 2u);
  EXPECT_EQ(p.table->columns[0].type.type, SqlType::Int);
  EXPECT_TRUE(p.table->defaultColumns[1]);
  ASSERT_EQ(p.table->rows.size(), 2u);
  EXPECT_EQ(p.table->rows[0][0].i, 7);
  EXPECT_TRUE(p.table->rows[1][0].null);

  // An unknown row token is refused.
  std::string bad = tvp;
  bad.replace(bad.size() - 2, 2, "05");
  EXPECT_THROW(Decode(Hex(bad)), ProtocolError);
}

TEST(RpcResponse, ReturnStatusAndReturnValueLayout) {
  Bytes b;
  ByteWriter w(b);
  WriteReturnStatus(w, -3);
  Value v;
  v.null = false;
  v.i = 42;
  WriteReturnValue(w, Ctx(TdsVersion::V7_4), 1, "@r", rpc_token::kStatusOutput,
                   TypeDesc{SqlType::Int}, v);
  EXPECT_EQ(
      b, Hex("79 FD FF FF FF AC 01 00 02 40 00 72 00 01 00 00 00 00 01 00 26 04 04 2A 00 00 00"));
  // Before 7.2 the UserType is two bytes.
  Bytes old;
  ByteWriter w2(old);
  WriteReturnValue(w2, Ctx(TdsVersion::V7_1), 0, "@r", rpc_token::kStatusOutput,
                   TypeDesc{SqlType::Int}, Value::Null());
  EXPECT_EQ(old, Hex("AC 00 00 02 40 00 72 00 01 00 00 01 00 26 04 00"));
}

}  // namespace
}  // namespace vornsrv
