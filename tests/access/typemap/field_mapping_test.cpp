#include "access/typemap/field_mapping.h"

#include <gtest/gtest.h>

#include "foundation/numeric/bcd.h"
#include "platform/date_time.h"

namespace vorn {
namespace {

TEST(FieldMapping, DecimalToIntegerFetchesExactlyOnlyForScaleZero) {
  TMSMapRules dataSet;
  dataSet.AddRule("", msDecimal, -1, -1, -1, -1, dtInt64, -1, -1, false, "");
  TMapRuleLists lists{&dataSet, nullptr};
  const TFetchConverter* f = GetFetchConverter(lists, "Id", msDecimal, 38, 0);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->FetchDataType, dtFMTBCD);
  EXPECT_EQ(GetFetchConverter(lists, "Id", msDecimal, 38, 0, /*isEncrypted=*/true), nullptr);
  EXPECT_EQ(GetFetchConverter(lists, "Price", msDecimal, 18, 2), nullptr);

  // The scale-2 column stays FMTBCD and converts on read.
  TFieldMapping m = ResolveFieldMapping(lists, "Price", msDecimal, 18, 2, dtFMTBCD, 18, 2);
  ASSERT_TRUE(m.IsMapped());
  EXPECT_EQ(m.Converter->DestDataType, dtInt64);
  TConvertInfo info;
  EXPECT_TRUE(ReadMappedValue(m, "Price", Variant(StrToBcd("42.00")), 18, 2, info) ==
              Variant(std::int64_t{42}));
  try {
    ReadMappedValue(m, "Price", Variant(StrToBcd("12.50")), 18, 2, info);
    FAIL();
  } catch (const EDataMappingError& e) {
    EXPECT_STREQ(e.what(), "Field: Price\r\nFractional part was truncated: 12.5");
  }
  // A 38-digit identity fetched as FMTBCD reaches a Largeint field exactly.
  TFieldMapping id = ResolveFieldMapping(lists, "Id", msDecimal, 38, 0, dtFMTBCD, 38, 0);
  EXPECT_TRUE(ReadMappedValue(id, "Id", Variant(StrToBcd("9223372036854775807")), 38, 0, info) ==
              Variant(INT64_MAX));
}

TEST(FieldMapping, TextReadIntoAnIntegerField) {
  TMSMapRules dataSet;
  dataSet.AddRule("Qty", 0, -1, -1, -1, -1, dtInt32, -1, -1, false, "");
  TMSMapRules lenient;
  lenient.AddRule("Qty", 0, -1, -1, -1, -1, dtInt32, -1, -1, true, "");
  TConvertInfo info;
  TFieldMapping strict = ResolveFieldMapping({&dataSet, nullptr}, "Qty", msVarchar, 10, -1,
                                             dtString, 10, 0);
  TFieldMapping ignoring = ResolveFieldMapping({&lenient, nullptr}, "Qty", msVarchar, 10, -1,
                                               dtString, 10, 0);
  ASSERT_TRUE(strict.IsMapped());
  EXPECT_TRUE(ReadMappedValue(ignoring, "Qty", Variant("12.7"), 10, 0, info) == Variant(12));
  EXPECT_THROW(
      {
        try {
          ReadMappedValue(strict, "Qty", Variant("12.7"), 10, 0, info);
        } catch (const EDataMappingError& e) {
          EXPECT_STREQ(e.what(), "Field: Qty\r\nFractional part was truncated: 12.7");
          throw;
        }
      },
      EDataMappingError);
  try {
    ReadMappedValue(strict, "Qty", Variant("abc"), 10, 0, info);
    FAIL();
  } catch (const EDataMappingError& e) {
    EXPECT_STREQ(e.what(), "Field: Qty\r\nabc is an invalid integer value");
  }
  // Writing goes back to text within the field's length.
  EXPECT_TRUE(WriteMappedValue(strict, "Qty", Variant(-35), 10, 0, info) == Variant("-35"));
  EXPECT_THROW(WriteMappedValue(strict, "Qty", Variant(INT32_MIN), 5, 0, info), EDataMappingError);
}

TEST(FieldMapping, StringColumnToDateUsesTheServerFormat) {
  TMSMapRules connection, dataSet;
  connection.AddRule("", msVarchar, -1, -1, -1, -1, dtDate, -1, -1, false, "");
  TFieldMapping m = ResolveFieldMapping({&dataSet, &connection}, "Born", msVarchar, 10, -1,
                                        dtString, 10, 0);
  ASSERT_TRUE(m.IsMapped());
  EXPECT_EQ(m.Rule->Format, "yyyy-mm-dd");
  TConvertInfo info;
  EXPECT_TRUE(ReadMappedValue(m, "Born", Variant("1999-12-31"), 10, 0, info) ==
              Variant::FromDateTime(EncodeDate(1999, 12, 31)));
  EXPECT_TRUE(WriteMappedValue(m, "Born", Variant::FromDateTime(EncodeDate(2000, 1, 2)), 10, 0,
                               info) == Variant("2000-01-02"));
  EXPECT_THROW(ReadMappedValue(m, "Born", Variant("31.12.1999"), 10, 0, info), EDataMappingError);
}

TEST(FieldMapping, RulesAlreadyMetUnsupportedPairsAndSwitchedOffLists) {
  TMSMapRules dataSet;
  dataSet.AddRule("Name", 0, -1, -1, -1, -1, dtString, -1, -1, false, "");
  dataSet.AddRule("Flag", 0, -1, -1, -1, -1, dtGuid, -1, -1, false, "");
  dataSet.AddRule("Code", 0, -1, -1, -1, -1, dtString, 5, -1, false, "");
  TMapRuleLists lists{&dataSet, nullptr};
  EXPECT_EQ(ResolveFieldMapping(lists, "Name", msVarchar, 40, -1, dtExtString, 40, 0).Rule, nullptr);
  TFieldMapping flag = ResolveFieldMapping(lists, "Flag", msBit, -1, -1, dtBoolean, 0, 0);
  EXPECT_TRUE(flag.IsUnsupported());
  TFieldMapping code = ResolveFieldMapping(lists, "Code", msVarchar, 40, -1, dtString, 40, 0);
  ASSERT_TRUE(code.IsMapped());
  EXPECT_EQ(code.MappedLength, 5);
  TConvertInfo info;
  EXPECT_THROW(ReadMappedValue(code, "Code", Variant("ABCDEFG"), 40, 0, info), EDataMappingError);

  dataSet.ApplyRules = false;
  EXPECT_FALSE(ResolveFieldMapping(lists, "Code", msVarchar, 40, -1, dtString, 40, 0).IsMapped());
}

}  // namespace
}  // namespace vorn
