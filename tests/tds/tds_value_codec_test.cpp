#include "tds/tds_value_codec.h"

#include <gtest/gtest.h>

#include <cmath>

#include "foundation/numeric/timestamp_offset.h"
#include "platform/date_time.h"
#include "tds/request_context.h"
#include "tds/wire/hex.h"
#include "tds/wire/protocol_error.h"
#include "tds/wire/tokens.h"

namespace vorn {
namespace {

using tds::testing::Hex;

struct EncodeCase {
  const char* what;
  std::uint8_t type;
  int size;
  std::uint8_t scale;
  Variant value;
  const char* bytes;  // MS-TDS 2.2.5.5 value encoding, without the length prefix
};

TEST(TdsValueCodec, EncodesValuesInTheirWireForm) {
  TSQLTimeStamp ts{2000, 1, 1, 12, 0, 0, 500};
  const EncodeCase cases[] = {
      {"int 4", tds::kTypeIntN, 4, 0, Variant(-2), "FE FF FF FF"},
      {"tinyint", tds::kTypeIntN, 1, 0, Variant(200), "C8"},
      // days since 1900-01-01 (44998), then 1/300 s since midnight (12 h)
      {"datetime", tds::kTypeDateTimN, 8, 0, Variant::FromDateTime(45000.5), "C6 AF 00 00 00 C1 C5 00"},
      // high 32 bits first, then the low ones
      {"money", tds::kTypeMoneyN, 8, 0, Variant(Currency{-10000}), "FF FF FF FF F0 D8 FF FF"},
      // the first three groups little-endian
      {"guid", tds::kTypeGuid, 16, 0, Variant("{00112233-4455-6677-8899-AABBCCDDEEFF}"),
       "33 22 11 00 55 44 77 66 88 99 AA BB CC DD EE FF"},
      // 730119 days since 0001-01-01
      {"date", tds::kTypeDateN, 0, 0, Variant::FromDateTime(EncodeDate(2000, 1, 1)), "07 24 0B"},
      // 12:00:00.5 in 100 ns units (432005000000 = 0x6495812B40), then the date
      {"datetime2", tds::kTypeDateTime2N, 0, 7, Variant(ts), "40 2B 81 95 64 07 24 0B"},
      {"decimal", tds::kTypeNumericN, 0, 0, Variant(StrToBcd("-123.45")),
       "00 39 30 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
      {"nvarchar", tds::kTypeNVarChar, 0, 0, Variant("hé"), "68 00 E9 00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TTDSParamRef ref;
    ref.tdsType = c.type;
    ref.size = c.size;
    ref.scale = c.scale;
    ref.value = c.value;
    tds::RpcParam p = EncodeParamValue(ref, {});
    ASSERT_TRUE(p.value.has_value());
    EXPECT_EQ(*p.value, Hex(c.bytes));
    // What the server would send back decodes to the same value.
    tds::TypeInfo type;
    type.type = c.type;
    type.scale = p.scale;
    Variant back = DecodeReturnedValue(type, p.value);
    if (c.type == tds::kTypeNumericN) EXPECT_EQ(BcdToStr(back.AsBcd()), "-123.45");
    else if (c.type == tds::kTypeDateTime2N) EXPECT_EQ(back.AsSQLTimeStamp().Fractions, 500u);
    else if (c.type == tds::kTypeDateTimN || c.type == tds::kTypeDateN)
      EXPECT_DOUBLE_EQ(back.AsDateTime(), c.value.AsDateTime());
    else EXPECT_EQ(VarToStr(back), VarToStr(c.value));
  }
}

TEST(TdsValueCodec, NullsAndOutOfRangeValues) {
  TTDSParamRef ref;
  ref.tdsType = tds::kTypeIntN;
  ref.size = 1;
  ref.value = Variant(300);
  EXPECT_THROW(EncodeParamValue(ref, {}), EConvertError);
  ref.value = Variant::Null();
  EXPECT_FALSE(EncodeParamValue(ref, {}).value.has_value());
  ref.value = Variant(1);
  ref.inputSent = false;  // a pure output parameter goes as NULL
  EXPECT_FALSE(EncodeParamValue(ref, {}).value.has_value());
}

TEST(TdsValueCodec, MalformedReturnedValuesAreProtocolErrors) {
  struct Bad {
    std::uint8_t type;
    std::uint8_t scale;
    const char* bytes;
  };
  const Bad cases[] = {
      {tds::kTypeIntN, 0, "01 02 03"},
      {tds::kTypeBitN, 0, ""},
      {tds::kTypeMoneyN, 0, "01 02"},
      {tds::kTypeGuid, 0, "01"},
      {tds::kTypeDateN, 0, "FF FF FF"},                     // beyond 9999-12-31
      {tds::kTypeTimeN, 7, "FF FF FF FF FF"},               // beyond one day
      {tds::kTypeDateTime2N, 7, "00 00 00 00 00 00 00"},    // short
      {tds::kTypeNumericN, 0, "01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    tds::TypeInfo type;
    type.type = c.type;
    type.scale = c.scale;
    EXPECT_THROW(DecodeReturnedValue(type, Hex(c.bytes)), tds::TdsProtocolError);
  }
}

// Collations (MS-TDS 2.2.5.1.2): LCID in the low 20 bits, then the flags
// (0xD0: ignore case, width and kana), the version nibble, the sort id.
constexpr std::array<std::uint8_t, 5> kLatin1Cp1252 = {0x09, 0x04, 0xD0, 0x00, 0x34};  // SQL sort 52
constexpr std::array<std::uint8_t, 5> kCyrillic = {0x19, 0x04, 0xD0, 0x00, 0x00};      // LCID 0x0419
constexpr std::array<std::uint8_t, 5> kGreek = {0x08, 0x04, 0xD0, 0x00, 0x00};         // LCID 0x0408
constexpr std::array<std::uint8_t, 5> kCyrillicSqlSort = {0x09, 0x04, 0xD0, 0x00, 0x6A};  // sort 106
constexpr std::array<std::uint8_t, 5> kUtf8 = {0x09, 0x04, 0xD0, 0x04, 0x00};  // fUTF8 (bit 26)

TEST(TdsValueCodec, NarrowTextIsReadInItsCollationsCodePage) {
  struct Case {
    const char* what;
    std::uint8_t type;
    std::optional<std::array<std::uint8_t, 5>> collation;
    const char* bytes;
    const char* text;
  };
  const Case cases[] = {
      {"cp1251 by LCID", 0xA7, kCyrillic, "CF F0 E8 E2 E5 F2", "Привет"},
      {"cp1251 by SQL sort id", 0xAF, kCyrillicSqlSort, "CF F0 E8 E2 E5 F2", "Привет"},
      {"cp1253", tds::kTypeText, kGreek, "E1 E2 E3", "αβγ"},
      {"cp1252, not Latin-1", 0xA7, kLatin1Cp1252, "35 20 80", "5 €"},
      {"UTF-8 collation", 0xA7, kUtf8, "C3 A9", "é"},
      {"legacy type without collation", 0x27, std::nullopt, "E9", "é"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    tds::TypeInfo type;
    type.type = c.type;
    type.collation = c.collation;
    EXPECT_EQ(DecodeReturnedValue(type, Hex(c.bytes)).AsString(), c.text);
  }
}

TEST(TdsValueCodec, LegacyNarrowTextTakesTheSessionsCollation) {
  // A legacy varchar output value carries no collation of its own: it is in
  // the session's (here Cyrillic), not in a fixed page.
  // RETURNVALUE ordinal 1, "@", status 1, UserType, flags, VARCHAR(10), 2 bytes.
  const auto bytes = Hex("AC 01 00 01 40 00 01 00 00 00 00 00 00 27 0A 02 CF F0");
  tds::SpanByteSource in(bytes);
  tds::TokenContext ctx;
  ctx.wire.collation = kCyrillic;
  auto token = tds::ReadToken(in, ctx);
  const auto& returned = std::get<tds::ReturnValue>(token);
  EXPECT_EQ(DecodeReturnedValue(returned.column.type, returned.value).AsString(), "Пр");
}

TEST(TdsValueCodec, ReturnedTimesKeepTheServersDigits) {
  // datetime2(7) 2000-01-01 12:00:00.1234567: 432001234567 units of 100 ns
  // (5 bytes), then 730119 days since 0001-01-01 (3 bytes).
  tds::TypeInfo type;
  type.type = tds::kTypeDateTime2N;
  type.scale = 7;
  Variant v = DecodeReturnedValue(type, Hex("87 B6 47 95 64  07 24 0B"));
  const auto* stamp = v.TryGet<TSQLTimeStampOffset>();
  ASSERT_NE(stamp, nullptr);
  EXPECT_EQ(stamp->Fractions, 1234567u);
  EXPECT_EQ(stamp->TimeZoneHour, 0);
  EXPECT_EQ(stamp->Hour, 12);
  // The millisecond view is unchanged for callers that ask for it.
  EXPECT_EQ(v.AsSQLTimeStamp().Fractions, 123u);
  EXPECT_EQ(v.AsSQLTimeStamp().Day, 1u);

  // datetimeoffset(7): 10:30:00.1234567 UTC on 2000-01-01, offset +120 minutes.
  type.type = tds::kTypeDateTimeOffsetN;
  v = DecodeReturnedValue(type, Hex("87 1A A1 02 58  07 24 0B  78 00"));
  stamp = v.TryGet<TSQLTimeStampOffset>();
  ASSERT_NE(stamp, nullptr);
  EXPECT_EQ(stamp->Fractions, 1234567u);
  EXPECT_EQ(stamp->Hour, 10);
  EXPECT_EQ(stamp->TimeZoneHour, 2);
  EXPECT_EQ(TimeStampOffsetToStr(*stamp), "2000-01-01 12:30:00.1234567 +02:00");

  // time(7) 00:00:00.0000001 and 23:59:59.9999999: one unit from either end of the day.
  type.type = tds::kTypeTimeN;
  v = DecodeReturnedValue(type, Hex("01 00 00 00 00"));
  EXPECT_EQ(std::llround(v.AsDateTime() * 864'000'000'000.0), 1);
  v = DecodeReturnedValue(type, Hex("FF BF 69 2A C9"));  // 863999999999
  EXPECT_EQ(std::llround(v.AsDateTime() * 864'000'000'000.0), 863'999'999'999LL);
}

TEST(TdsValueCodec, SqlVariantValuesCarryTheirBaseType) {
  struct Case {
    const char* what;
    Variant value;
    const char* bytes;  // base type, property count, properties, data
  };
  TSQLTimeStamp ts{2000, 1, 1, 12, 0, 0, 500};
  const Case cases[] = {
      {"int", Variant(std::int32_t{-2}), "38 00  FE FF FF FF"},
      {"tinyint", Variant(std::uint8_t{200}), "30 00  C8"},
      {"smallint", Variant(std::int16_t{-300}), "34 00  D4 FE"},
      {"bigint", Variant(std::int64_t{1} << 40), "7F 00  00 00 00 00 00 01 00 00"},
      // beyond bigint: numeric(20,0), sign 1, 12-byte magnitude 2^63
      {"uint64", Variant(std::uint64_t{1} << 63),
       "6C 02 14 00  01  00 00 00 00 00 00 00 80 00 00 00 00"},
      {"bit", Variant(true), "32 00  01"},
      {"float", Variant(1.5), "3E 00  00 00 00 00 00 00 F8 3F"},
      {"real", Variant(1.5f), "3B 00  00 00 C0 3F"},
      // -1.0000 as 1/10000 units, high half first
      {"money", Variant(Currency{-10000}), "3C 00  FF FF FF FF F0 D8 FF FF"},
      // numeric(5,2): sign 0 (negative), 4-byte magnitude 12345
      {"decimal", Variant(StrToBcd("-123.45")), "6C 02 05 02  00 39 30 00 00"},
      // 36525 + 8475 days since 1900-01-01, 12 h in 1/300 s
      {"datetime", Variant::FromDateTime(45000.5), "3D 00  C6 AF 00 00 00 C1 C5 00"},
      // datetime2(7): scale property, 5-byte time, 3-byte date
      {"datetime2", Variant(ts), "2A 01 07  40 2B 81 95 64 07 24 0B"},
      // varchar: collation, max length 3, the bytes
      {"varchar", Variant("abc"), "A7 07 09 04 D0 00 34 03 00  61 62 63"},
      {"empty varchar", Variant(""), "A7 07 09 04 D0 00 34 01 00"},
      // nvarchar: collation, max length 4 bytes, UTF-16LE
      {"nvarchar", Variant("hé"), "E7 07 09 04 D0 00 34 04 00  68 00 E9 00"},
      {"varbinary", Variant(TBytes{0x01, 0x02}), "A5 02 02 00  01 02"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TTDSParamRef ref;
    ref.tdsType = tds::kTypeSsVariant;
    ref.value = c.value;
    tds::RpcParam p = EncodeParamValue(ref, kLatin1Cp1252);
    EXPECT_EQ(p.maxLength, 8009u);
    ASSERT_TRUE(p.value.has_value());
    EXPECT_EQ(*p.value, Hex(c.bytes));
    Variant back = DecodeVariantValue(*p.value);
    if (c.value.TryGet<TVarDate>()) EXPECT_DOUBLE_EQ(back.AsDateTime(), 45000.5);
    else if (c.value.TryGet<TSQLTimeStamp>()) EXPECT_EQ(back.AsSQLTimeStamp().Fractions, 500u);
    else if (c.value.TryGet<TBcd>()) EXPECT_EQ(BcdToStr(back.AsBcd()), "-123.45");
    else if (c.value.TryGet<TBytes>()) EXPECT_EQ(back.AsBytes(), c.value.AsBytes());
    else EXPECT_EQ(VarToStr(back), VarToStr(c.value));
  }
  TTDSParamRef ref;
  ref.tdsType = tds::kTypeSsVariant;
  ref.value = Variant::Null();
  EXPECT_FALSE(EncodeParamValue(ref, {}).value.has_value());
  ref.value = Variant(std::string(8001, 'x'));
  EXPECT_THROW(EncodeParamValue(ref, {}), EConvertError);
  ref.value = Variant(TVariantArray{Variant(1)});
  EXPECT_THROW(EncodeParamValue(ref, {}), EConvertError);
}

TEST(TdsValueCodec, MalformedSqlVariantsAreProtocolErrors) {
  const char* cases[] = {
      "38",                                // no property count
      "38 00  01 02",                      // INT4 of two bytes
      "38 01 00  01 00 00 00",             // INT4 with a property
      "62 00  38 00 01 00 00 00",          // a variant inside a variant
      "99 00",                             // unknown base type
      "6C 02 27 00  01 00 00 00 00",       // precision 39
      "6C 02 05 06  01 00 00 00 00",       // scale above the precision
      "2A 01 08  00 00 00 00 00 00 00 00", // time scale 8
      "A7 07 09 04 D0 00 34 01 00  61 62", // text beyond its maximum length
      "E7 07 09 04 D0 00 34 04 00  61 00 62", // odd UTF-16
      "A5 05 02 00",                       // properties beyond the value
  };
  for (const char* c : cases) {
    SCOPED_TRACE(c);
    tds::TypeInfo type;
    type.type = tds::kTypeSsVariant;
    EXPECT_THROW(DecodeReturnedValue(type, Hex(c)), tds::TdsProtocolError);
  }
}

TEST(RequestContext, DeclarationNamesAndTypes) {
  std::vector<TTDSParamRef> refs(3);
  refs[0].name = "P1";
  refs[0].tdsType = tds::kTypeIntN;
  refs[0].size = 8;
  refs[1].tdsType = tds::kTypeNVarChar;
  refs[1].isMax = true;
  refs[1].output = true;
  refs[2].name = "P3";
  refs[2].tdsType = tds::kTypeNumericN;
  refs[2].scale = 4;
  EXPECT_EQ(BuildParamDeclaration(refs), "@P1 bigint,@P2 nvarchar(max) OUTPUT,@P3 decimal(38,4)");
}

}  // namespace
}  // namespace vorn
