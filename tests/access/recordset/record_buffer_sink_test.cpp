#include "access/recordset/record_buffer_sink.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "access/recordset/ms_field_desc.h"
#include "foundation/encoding/encoding.h"
#include "memdata/mem_data.h"
#include "tds/row_reader.h"
#include "tds/wire/hex.h"
#include "tds/wire/protocol_error.h"

namespace vorn {
namespace {
using tds::testing::Hex;

tds::ColumnInfo Column(const std::string& typeInfoHex, std::uint16_t flags = kColNullable,
                       std::uint32_t userType = 0, const std::string& name = "c") {
  auto bytes = Hex(typeInfoHex);
  tds::SpanByteSource in(bytes);
  tds::ColumnInfo c;
  c.type = tds::ReadTypeInfo(in, tds::WireContext{}, true);
  c.flags = flags;
  c.userType = userType;
  c.name = name;
  return c;
}

// A store described from `meta`, with one record filled from `row`.
class Fixture {
 public:
  Fixture(const tds::ColMetadata& meta, const std::vector<std::uint8_t>& row, bool nbc = false,
          TColumnMapOptions options = {})
      : data(TMSDataTypeRules::Instance()) {
    DescribeColumns(meta, options, data);
    data.InitLayout();
    record = data.AllocRecordBuffer();
    try {
      TRecordBufferSink sink(data);
      sink.SetRecord(record);
      tds::SpanByteSource in(row);
      tds::RowReader reader;
      reader.Read(in, meta, tds::WireContext{}, nbc, sink);
    } catch (...) {
      data.FreeComplexFields(record, true);
      data.FreeRecordBuffer(record);
      throw;
    }
  }
  ~Fixture() {
    data.FreeComplexFields(record, true);
    data.FreeRecordBuffer(record);
  }
  TMSFieldDesc& Field(int i) { return static_cast<TMSFieldDesc&>(data.Fields()[i]); }
  std::string Text(int i) { return VarToStr(data.GetFieldAsVariant(Field(i), record)); }

  TMemData data;
  TRecordBuffer record;
};

struct TypeCase {
  const char* name;
  const char* typeInfo;
  std::uint32_t userType;
  const char* wire;
  TDBType dbType;
  TDataType dataType;
  const char* text;  // VarToStr of the stored value
};

const TypeCase kTypeCases[] = {
    {"tinyint", "30", 0, "FF", msTinyint, dtUInt8, "255"},
    {"bit", "32", 0, "01", msBit, dtBoolean, "True"},
    {"smallint", "34", 0, "FE FF", msSmallint, dtInt16, "-2"},
    {"int", "38", 0, "FF FF FF 7F", msInt, dtInt32, "2147483647"},
    {"bigint", "7F", 0, "00 00 00 00 00 00 00 80", msBigint, dtInt64, "-9223372036854775808"},
    {"intn(2)", "26 02", 0, "02 39 30", msSmallint, dtInt16, "12345"},
    {"real", "3B", 0, "00 00 C0 3F", msReal, dtSingle, "1.5"},
    {"float", "6D 08", 0, "08 00 00 00 00 00 00 04 C0", msFloat, dtFloat, "-2.5"},
    {"money", "6E 08", 0, "08 00 00 00 00 D2 02 96 49", msMoney, dtCurrency, "123456.789"},
    {"negative money", "3C", 0, "FF FF FF FF 2E FD 69 B6", msMoney, dtCurrency, "-123456.789"},
    {"smallmoney", "7A", 0, "A0 86 01 00", msSmallmoney, dtCurrency, "10"},
    {"smallmoney n", "6E 04", 0, "04 FF FF FF FF", msSmallmoney, dtCurrency, "-0.0001"},
    {"decimal(38,10)", "6A 11 26 0A", 0,
     nullptr,  // built in the test: 38 digits do not fit a short literal
     msDecimal, dtFMTBCD, "12345678901234567890123456.7890123456"},
    {"decimal(5,2) negative", "6A 05 05 02", 0, "05 00 39 30 00 00", msDecimal, dtFMTBCD, "-123.45"},
    {"uniqueidentifier", "24 10", 0, "10 33 22 11 00 55 44 77 66 88 99 AA BB CC DD EE FF",
     msUniqueIdentifier, dtGuid, "{00112233-4455-6677-8899-AABBCCDDEEFF}"},
    {"nvarchar", "E7 64 00 09 04 D0 00 34", 0, "06 00 41 00 E9 00 3A 26", msNVarchar, dtWideString,
     "A\xC3\xA9\xE2\x98\xBA"},
    {"varchar latin-1", "A7 32 00 09 04 D0 00 34", 0, "03 00 41 E9 42", msVarchar, dtString,
     "A\xC3\xA9" "B"},
    {"char trailing blanks kept", "AF 04 00 09 04 D0 00 34", 0, "04 00 61 62 20 20", msChar,
     dtString, "ab  "},
    {"binary(4)", "AD 04 00", 0, "02 00 DE AD", msBinary, dtBytes, ""},
    {"timestamp", "AD 08 00", 80, "08 00 00 00 00 00 00 00 07 D1", msTimestamp, dtBytes, ""},
    {"varbinary(10)", "A5 0A 00", 0, "03 00 01 02 03", msVarbinary, dtVarBytes, ""},
    {"nvarchar(max)", "E7 FF FF 09 04 D0 00 34", 0,
     "04 00 00 00 00 00 00 00 02 00 00 00 68 00 02 00 00 00 69 00 00 00 00 00", msNVarchar,
     dtWideMemo, "hi"},
    {"text", "23 FF FF FF 7F 09 04 D0 00 34 01 01 00 74 00", 0,
     "10 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 00 00 00 00 00 00 00 00 02 00 00 00 E9 21",
     msText, dtMemo, "\xC3\xA9!"},
    {"sql_variant int", "62 1F 1F 00 00", 0, "06 00 00 00 38 00 2A 00 00 00", msSqlVariant,
     dtVariant, "42"},
    {"sql_variant nvarchar", "62 1F 1F 00 00", 0,
     "0D 00 00 00 E7 07 09 04 D0 00 34 08 00 6F 00 6B 00", msSqlVariant, dtVariant, "ok"},
};

class SinkType : public ::testing::TestWithParam<TypeCase> {};

TEST_P(SinkType, DescribesTheColumnAndStoresTheValueExactly) {
  const TypeCase& c = GetParam();
  tds::ColMetadata meta;
  meta.columns = {Column(c.typeInfo, kColNullable, c.userType)};
  std::vector<std::uint8_t> row;
  if (c.wire) {
    row = Hex(c.wire);
  } else {
    // decimal(38,10) 12345678901234567890123456.7890123456: the unscaled
    // integer 123456789012345678901234567890123456 in 16 bytes, positive.
    unsigned __int128 v = 0;
    for (char ch : std::string("123456789012345678901234567890123456")) v = v * 10 + (ch - '0');
    row.push_back(17);
    row.push_back(1);
    for (int i = 0; i < 16; ++i) row.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  Fixture f(meta, row);
  EXPECT_EQ(f.Field(0).DBType, c.dbType);
  EXPECT_EQ(f.Field(0).DataType(), c.dataType);
  EXPECT_FALSE(f.data.IsFieldNull(f.Field(0), f.record));
  if (c.dataType == dtBytes || c.dataType == dtVarBytes) {
    auto bytes = f.data.GetBytes(f.Field(0), f.record);
    auto wire = Hex(c.wire);
    std::size_t prefix = 2;
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + (wire.size() - prefix)),
              std::vector<std::uint8_t>(wire.begin() + 2, wire.end()));
  } else {
    EXPECT_EQ(f.Text(0), c.text);
  }
}

INSTANTIATE_TEST_SUITE_P(AllTypes, SinkType, ::testing::ValuesIn(kTypeCases),
                         [](const auto& info) {
                           std::string n = info.param.name;
                           for (char& ch : n)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

TEST(RecordBufferSink, DatesAndTimesKeepTheirParts) {
  tds::ColMetadata meta;
  meta.columns = {Column("3D"), Column("3A"), Column("28"), Column("29 07"), Column("2A 03"),
                  Column("2B 07")};
  // datetime 2024-02-29 12:00:00.003 (45349 days after 1900-01-01, 12960001 ticks);
  // smalldatetime 1900-01-01 00:01; date 0001-01-01; time 23:59:59.9999999;
  // datetime2(3) 9999-12-31 23:59:59.999; datetimeoffset 2000-01-01 00:00:00.0000001 -00:30.
  auto row = Hex(
      "25 B1 00 00 01 C1 C5 00"
      " 00 00 01 00"
      " 03 00 00 00"
      " 05 FF BF 69 2A C9"
      " 07 FF 5B 26 05 DA B9 37"
      " 0A 01 00 00 00 00 07 24 0B E2 FF");
  Fixture f(meta, row);
  EXPECT_DOUBLE_EQ(f.data.GetDateTime(f.Field(0), f.record), 45349 + 2 + 43200003.0 / 86400000.0);
  EXPECT_DOUBLE_EQ(f.data.GetDateTime(f.Field(1), f.record), 2 + 1.0 / 1440);
  EXPECT_EQ(f.data.GetDateTime(f.Field(2), f.record), -693593.0);
  EXPECT_DOUBLE_EQ(f.data.GetDateTime(f.Field(3), f.record), 863999999999.0 / 864000000000.0);
  auto ts = f.data.GetFieldAsVariant(f.Field(4), f.record).AsSQLTimeStamp();
  EXPECT_EQ(ts.Year, 9999);
  EXPECT_EQ(ts.Month, 12);
  EXPECT_EQ(ts.Day, 31);
  EXPECT_EQ(ts.Hour, 23);
  EXPECT_EQ(ts.Second, 59);
  EXPECT_EQ(ts.Fractions, 999u);
  auto to = f.data.GetFieldAsVariant(f.Field(5), f.record).AsSQLTimeStampOffset();
  EXPECT_EQ(to.Year, 2000);
  EXPECT_EQ(to.Month, 1);
  EXPECT_EQ(to.Day, 1);
  EXPECT_EQ(to.Fractions, 1u);
  EXPECT_EQ(to.TimeZoneHour, 0);
  EXPECT_EQ(to.TimeZoneMinute, -30);
}

TEST(RecordBufferSink, NullsFromRowsAndBitmapsAndColumnFlags) {
  tds::ColMetadata meta;
  meta.columns = {Column("26 04", kColNullable | kColIdentity, 0, "id"),
                  Column("E7 64 00 09 04 D0 00 34", kColKey | 0x0004, 0, "name"),
                  Column("6A 11 26 0A", kColNullable | kColHidden, 0, "amount")};
  // NBCROW: column 2 NULL by bitmap, column 0 present, column 1 empty text.
  Fixture f(meta, Hex("04  04 07 00 00 00  00 00"), true);
  EXPECT_EQ(f.Text(0), "7");
  EXPECT_FALSE(f.data.IsFieldNull(f.Field(1), f.record));
  EXPECT_EQ(f.Text(1), "");
  EXPECT_TRUE(f.data.IsFieldNull(f.Field(2), f.record));
  EXPECT_TRUE(f.Field(0).IsAutoIncrement());
  EXPECT_TRUE(f.Field(0).ReadOnly);
  EXPECT_FALSE(f.Field(0).Required);
  EXPECT_TRUE(f.Field(1).IsKey);
  EXPECT_TRUE(f.Field(1).Required);
  EXPECT_FALSE(f.Field(1).ReadOnly);
  EXPECT_TRUE(f.Field(2).Hidden);
}

TEST(RecordBufferSink, DecimalsBecomeBcdOnlyWhenEveryValueFits) {
  tds::ColMetadata meta;
  meta.columns = {Column("6A 09 12 04"), Column("6A 11 26 0A")};
  TColumnMapOptions options;
  options.EnableBCD = true;
  // 12345.6789 and 0.0000000001
  Fixture f(meta, Hex("05 01 15 CD 5B 07  11 01 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"),
            false, options);
  EXPECT_EQ(f.Field(0).DataType(), dtBCD);
  EXPECT_EQ(f.Text(0), "12345.6789");
  EXPECT_EQ(f.Field(1).DataType(), dtFMTBCD);
  EXPECT_EQ(f.Text(1), "0.0000000001");
}

TEST(RecordBufferSink, RefusesValuesThatDoNotFitTheirColumn) {
  struct Bad {
    const char* typeInfo;
    const char* wire;
  };
  const Bad cases[] = {
      {"6A 05 05 02", "05 01 A0 86 01 00"},  // 100000 in decimal(5,2)
      {"28", "02 01 02"},                    // date of two bytes
      {"6F 08", "08 00 00 00 00 00 2F 4F 02"},  // datetime ticks beyond a day
      {"2B 00", "08 00 00 00 00 00 00 00 F0"},  // offset beyond 14 hours
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.typeInfo) + " / " + c.wire);
    tds::ColMetadata meta;
    meta.columns = {Column(c.typeInfo)};
    EXPECT_THROW(Fixture(meta, Hex(c.wire)), tds::TdsProtocolError);
  }
}

}  // namespace
}  // namespace vorn
