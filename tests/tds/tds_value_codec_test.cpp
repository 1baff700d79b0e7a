#include "tds/tds_value_codec.h"

#include <gtest/gtest.h>

#include "platform/date_time.h"
#include "tds/request_context.h"
#include "tds/wire/hex.h"
#include "tds/wire/protocol_error.h"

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
