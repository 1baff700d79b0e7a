#include "access/typemap/ms_type_map.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

TEST(DefaultColumnType, ServerTypesWithOptions) {
  TColumnMapOptions defaults;
  TColumnMapOptions bcd;
  bcd.EnableBCD = true;
  TColumnMapOptions fmt;
  fmt.EnableFMTBCD = true;
  TColumnMapOptions heap;
  heap.FlatBuffers = false;
  TColumnMapOptions narrow;
  narrow.KeepWideStrings = false;
  TColumnMapOptions shortStrings;
  shortStrings.LongStrings = false;
  TColumnMapOptions checked = bcd;
  checked.CheckBCDRange = true;
  checked.EnableFMTBCD = true;
  struct Case {
    const char* what;
    TDBType type;
    int length, precision, scale;
    TColumnMapOptions options;
    TDataType dataType;
    int mappedLength, mappedScale;
  };
  const Case cases[] = {
      {"bit", msBit, 0, 0, 0, defaults, dtBoolean, 0, 0},
      {"tinyint", msTinyint, 0, 0, 0, defaults, dtUInt8, 0, 0},
      {"bigint", msBigint, 0, 0, 0, defaults, dtInt64, 0, 0},
      // Exact decimals are never doubles.
      {"decimal(38,10)", msDecimal, 0, 38, 10, defaults, dtFMTBCD, 38, 10},
      {"numeric(38,0) identity", msDecimal, 0, 38, 0, defaults, dtFMTBCD, 38, 0},
      {"decimal(18,4) bcd", msDecimal, 0, 18, 4, bcd, dtBCD, 18, 4},
      {"decimal(19,4) bcd: too wide", msDecimal, 0, 19, 4, bcd, dtFMTBCD, 19, 4},
      {"decimal(10,6) bcd: too many places", msDecimal, 0, 10, 6, bcd, dtFMTBCD, 10, 6},
      {"decimal(10,2) fmtbcd", msDecimal, 0, 10, 2, fmt, dtFMTBCD, 10, 2},
      {"decimal(15,4) checked", msDecimal, 0, 15, 4, checked, dtBCD, 15, 4},
      {"decimal(0,0)", msDecimal, 0, 0, 0, defaults, dtFMTBCD, 38, 0},
      {"smallmoney", msSmallmoney, 0, 0, 0, defaults, dtCurrency, 10, 4},
      {"money", msMoney, 0, 0, 0, defaults, dtCurrency, 19, 4},
      {"real", msReal, 0, 0, 0, defaults, dtSingle, 0, 0},
      {"smalldatetime", msSmalldatetime, 0, 0, 0, defaults, dtDateTime, 0, 0},
      {"time(7)", msTime, 0, 0, 7, defaults, dtTime, 0, 7},
      {"datetime2(3)", msDatetime2, 0, 0, 3, defaults, dtSQLTimeStamp, 0, 3},
      {"datetimeoffset", msDatetimeoffset, 0, 0, 7, defaults, dtSQLTimeStampOffset, 0, 7},
      {"char(10)", msChar, 10, 0, 0, defaults, dtString, 10, 0},
      {"varchar(40) heap", msVarchar, 40, 0, 0, heap, dtExtString, 40, 0},
      {"varchar(31) heap", msVarchar, 31, 0, 0, heap, dtString, 31, 0},
      {"varchar(max)", msVarchar, -1, 0, 0, defaults, dtMemo, 0, 0},
      {"nvarchar(50)", msNVarchar, 50, 0, 0, defaults, dtWideString, 50, 0},
      {"nvarchar(50) narrow", msNVarchar, 50, 0, 0, narrow, dtString, 50, 0},
      {"nvarchar(max)", msNVarchar, -1, 0, 0, defaults, dtWideMemo, 0, 0},
      {"ntext narrow", msNText, 0, 0, 0, narrow, dtMemo, 0, 0},
      // Without long strings, text over 255 characters is a memo.
      {"varchar(255) short strings", msVarchar, 255, 0, 0, shortStrings, dtString, 255, 0},
      {"char(256) short strings", msChar, 256, 0, 0, shortStrings, dtMemo, 0, 0},
      {"nvarchar(300) short strings", msNVarchar, 300, 0, 0, shortStrings, dtWideMemo, 0, 0},
      {"binary(16)", msBinary, 16, 0, 0, defaults, dtBytes, 16, 0},
      {"varbinary(100) heap", msVarbinary, 100, 0, 0, heap, dtExtVarBytes, 100, 0},
      {"varbinary(max)", msVarbinary, -1, 0, 0, defaults, dtBlob, 0, 0},
      {"timestamp", msTimestamp, 8, 0, 0, defaults, dtBytes, 8, 0},
      {"uniqueidentifier", msUniqueIdentifier, 16, 0, 0, defaults, dtGuid, 38, 0},
      {"sql_variant", msSqlVariant, 0, 0, 0, defaults, dtVariant, 0, 0},
      {"xml", msXml, 0, 0, 0, defaults, dtXML, 0, 0},
      {"unknown", 400, 0, 0, 0, defaults, dtUnknown, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TColumnType t = DefaultColumnType(c.type, c.length, c.precision, c.scale, c.options);
    EXPECT_EQ(t.DataType, c.dataType);
    EXPECT_EQ(t.Length, c.mappedLength);
    EXPECT_EQ(t.Scale, c.mappedScale);
  }
  // Sizes are the store's.
  EXPECT_EQ(DefaultColumnType(msInt, 0, 0, 0).Size, 4);
  EXPECT_EQ(DefaultColumnType(msDecimal, 0, 38, 10).Size, 34);
  EXPECT_EQ(DefaultColumnType(msNChar, 10, 0, 0).Size, 2 + 20 + 2);
  EXPECT_EQ(DefaultColumnType(msXml, 0, 0, 0).Size, kPointerSlotSize);
  EXPECT_TRUE(DefaultColumnType(msBinary, 4, 0, 0).Fixed);
  EXPECT_FALSE(DefaultColumnType(msVarbinary, 4, 0, 0).Fixed);
}

TEST(ServerTypeFromColumn, EveryStoreTypeAndFlag) {
  struct Case {
    TDataType dataType;
    bool large;
    int length;
    bool rowVersion, fixed;
    TDBType expected;
  };
  const Case cases[] = {
      {dtString, false, 10, false, true, msChar},
      {dtString, false, 10, false, false, msVarchar},
      {dtMemo, true, 0, false, false, msText},
      {dtMemo, false, 0, false, false, msVarchar},
      {dtExtWideString, false, 100, false, true, msNChar},
      {dtWideMemo, true, 0, false, false, msNText},
      {dtInt16, false, 0, false, false, msSmallint},
      {dtUInt32, false, 0, false, false, msInt},
      {dtUInt64, false, 0, false, false, msBigint},
      {dtUInt8, false, 0, false, false, msTinyint},
      {dtSingle, false, 0, false, false, msReal},
      {dtCurrency, false, 10, false, false, msSmallmoney},
      {dtCurrency, false, 19, false, false, msMoney},
      {dtFMTBCD, false, 38, false, false, msDecimal},
      {dtDateTime, false, 4, false, false, msSmalldatetime},
      {dtDateTime, false, 8, false, false, msDatetime},
      {dtDateTime, false, 27, false, false, msDatetime2},
      {dtSQLTimeStampOffset, false, 0, false, false, msDatetimeoffset},
      {dtBoolean, false, 0, false, false, msBit},
      {dtBytes, false, 16, false, true, msBinary},
      {dtBytes, false, 8, true, true, msTimestamp},
      {dtVarBytes, false, 16, false, false, msVarbinary},
      {dtBlob, true, 0, false, false, msImage},
      {dtVariant, false, 0, false, false, msSqlVariant},
      {dtGuid, false, 38, false, false, msUniqueIdentifier},
      {dtXML, true, 0, false, false, msXml},
      {dtInt8, false, 0, false, false, 0},
      {dtCursor, false, 0, false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dataType << " length " << c.length);
    EXPECT_EQ(GetServerTypeFromColumn(c.dataType, c.large, c.length, c.rowVersion, c.fixed),
              c.expected);
  }
  // Every default column maps back to its own server type.
  for (TDBType t = msBit; t <= msXml; ++t) {
    int length = t == msSmalldatetime ? 4 : t == msDatetime ? 8 : 10;
    TColumnType c = DefaultColumnType(t, length, 18, 2);
    bool large = t == msText || t == msNText || t == msImage || t == msXml;
    int typeLength = c.DataType == dtDateTime ? length : c.Length;
    TDBType back = GetServerTypeFromColumn(c.DataType, large, typeLength, t == msTimestamp, c.Fixed);
    EXPECT_EQ(back, t) << t;
  }
}

TEST(ServerTypeFromOleDbType, CodesAndFlags) {
  EXPECT_EQ(GetServerTypeFromOleDbType(6, 10, 0), msSmallmoney);
  EXPECT_EQ(GetServerTypeFromOleDbType(6, 19, 0), msMoney);
  EXPECT_EQ(GetServerTypeFromOleDbType(135, 16, 0), msSmalldatetime);
  EXPECT_EQ(GetServerTypeFromOleDbType(135, 23, 0), msDatetime);
  EXPECT_EQ(GetServerTypeFromOleDbType(135, 27, 0), msDatetime2);
  EXPECT_EQ(GetServerTypeFromOleDbType(128, 8, 0x200 | 0x10), msTimestamp);
  EXPECT_EQ(GetServerTypeFromOleDbType(128, 0, 0x80), msImage);
  EXPECT_EQ(GetServerTypeFromOleDbType(128, 16, 0x10), msBinary);
  EXPECT_EQ(GetServerTypeFromOleDbType(130, 10, 0x10), msNChar);
  EXPECT_EQ(GetServerTypeFromOleDbType(131, 38, 0), msDecimal);
  EXPECT_EQ(GetServerTypeFromOleDbType(999, 0, 0), 0);
}

}  // namespace
}  // namespace vorn
