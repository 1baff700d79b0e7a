#include "access/typemap/map_rules.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

TKxMapRule* AddByType(TKxMapRules& rules, TDBType type, int lenMin, int lenMax, TDataType dataType) {
  return rules.AddRule("", type, lenMin, lenMax, -1, -1, dataType, -1, -1, false, "");
}

TEST(MapRules, AddRuleRaisesOrDropsInvalidRules) {
  TMSMapRules rules;
  EXPECT_THROW(
      {
        try {
          rules.AddRule("", msInt, 4, -1, -1, -1, dtInt64, -1, -1, false, "");
        } catch (const EInvalidDBTypeMapping& e) {
          EXPECT_STREQ(e.what(), "Length can't be specified for the \"Int\" database type");
          throw;
        }
      },
      EInvalidDBTypeMapping);
  EXPECT_THROW(rules.AddRule("", 0, -1, -1, -1, -1, dtInt64, -1, -1, false, ""),
               EInvalidDBTypeMapping);
  EXPECT_EQ(rules.Count(), 0);

  rules.IgnoreInvalidRules = true;
  EXPECT_EQ(rules.AddRule("", 1000, -1, -1, -1, -1, dtInt64, -1, -1, false, ""), nullptr);
  EXPECT_NE(rules.AddRule("Price", 0, -1, -1, -1, -1, dtString, -1, -1, false, ""), nullptr);
  EXPECT_EQ(rules.Count(), 1);
}

TEST(MapRules, DateDestinationsTakeTheServerDefaultFormats) {
  TMSMapRules rules;
  struct Case {
    TDataType type;
    const char* given;
    const char* expected;
  };
  const Case cases[] = {
      {dtDate, "", "yyyy-mm-dd"},
      {dtTime, "", "hh:mm:ss.zzz"},
      {dtDateTime, "", "yyyy-mm-dd hh:mm:ss.zzz"},
      {dtSQLTimeStamp, "", "yyyy-mm-dd hh:mm:ss.zzz"},
      {dtSQLTimeStampOffset, "", "yyyy-mm-dd hh:mm:ss.zzz"},
      {dtDate, "dd.mm.yyyy", "dd.mm.yyyy"},
      {dtString, "", ""},  // chosen by the destination: date -> text keeps none
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    auto* rule = rules.AddRule("", msVarchar, -1, -1, -1, -1, c.type, -1, -1, false, c.given);
    EXPECT_EQ(rule->Format, c.expected);
  }
  TKxMapRules generic;
  EXPECT_THROW(generic.AddRule("", msDate, -1, -1, -1, -1, dtDate, -1, -1, false, ""),
               EDataTypeMappingError);
}

TEST(MapRules, MatchingHonoursOpenBoundsAndUnknownValues) {
  TMapRule rule;
  rule.DBType = msVarchar;
  rule.DBLengthMin = 5;
  struct Case {
    TDBType type;
    int length, scale;
    bool matches;
  };
  const Case minOnly[] = {{msVarchar, 4, -1, false}, {msVarchar, 5, -1, true},
                          {msVarchar, 8000, -1, true}, {msVarchar, -1, -1, true},
                          {msChar, 10, -1, false}};
  for (const Case& c : minOnly) {
    SCOPED_TRACE(c.length);
    EXPECT_EQ(rule.Matches(c.type, c.length, c.scale), c.matches);
  }
  rule.DBType = msDecimal;
  rule.DBLengthMin = -1;
  rule.DBLengthMax = 18;
  rule.DBScaleMin = rule.DBScaleMax = 0;
  const Case decimal[] = {{msDecimal, 18, 0, true}, {msDecimal, 19, 0, false},
                          {msDecimal, 10, 2, false}, {msDecimal, 38, -1, false},
                          {msDecimal, -1, 0, true}, {msDecimal, -1, -1, true}};
  for (const Case& c : decimal) {
    SCOPED_TRACE(testing::Message() << c.length << "," << c.scale);
    EXPECT_EQ(rule.Matches(c.type, c.length, c.scale), c.matches);
  }
}

TEST(MapRules, NameRulesAndTypeRulesAreFoundInTheirPasses) {
  TMSMapRules rules;
  auto* anyType = rules.AddRule("price", 0, -1, -1, -1, -1, dtString, -1, -1, false, "");
  auto* typed = rules.AddRule("Amount", msInt, -1, -1, -1, -1, dtString, -1, -1, false, "");
  auto* byType = AddByType(rules, msBigint, -1, -1, dtFMTBCD);

  EXPECT_EQ(rules.FindRuleByName("PRICE", msDate, -1, -1), anyType);  // any type, any case
  EXPECT_EQ(rules.FindRuleByName("amount", msInt, -1, -1), typed);
  EXPECT_EQ(rules.FindRuleByName("amount", msBigint, -1, -1), nullptr);  // type must match
  EXPECT_EQ(rules.FindRuleByName("Other", msBigint, -1, -1), nullptr);
  // In the type pass a named typed rule applies to every column of the type.
  EXPECT_EQ(rules.FindRuleByType(msInt, -1, -1), typed);
  EXPECT_EQ(rules.FindRuleByType(msBigint, -1, -1), byType);
  EXPECT_EQ(rules.FindRuleByType(msDate, -1, -1), nullptr);
  // Names compare with full Unicode case folding.
  auto* umlaut = rules.AddRule("größe", 0, -1, -1, -1, -1, dtString, -1, -1, false, "");
  EXPECT_EQ(rules.FindRuleByName("GRÖSSE", msInt, -1, -1), umlaut);
}

TEST(MapRules, LookupOrderPrefersNamesThenTheRecordSet) {
  TMSMapRules connection, dataSet;
  auto* connByName = connection.AddRule("ID", 0, -1, -1, -1, -1, dtString, -1, -1, false, "");
  auto* connByType = AddByType(connection, msBigint, -1, -1, dtFloat);
  auto* setByType = AddByType(dataSet, msBigint, -1, -1, dtFMTBCD);

  EXPECT_EQ(GetMapRule(dataSet, &connection, "ID", msBigint, -1, -1), connByName);
  EXPECT_EQ(GetMapRule(dataSet, &connection, "Other", msBigint, -1, -1), setByType);
  EXPECT_EQ(GetMapRule(dataSet, nullptr, "ID", msBigint, -1, -1), setByType);
  TMSMapRules empty;
  EXPECT_EQ(GetMapRule(empty, &connection, "Other", msBigint, -1, -1), connByType);
  EXPECT_EQ(GetMapRule(empty, &connection, "Other", msInt, -1, -1), nullptr);
}

TEST(MapRules, PublishedRulesAreCheckedAndCopiedWithTheirStoreTypes) {
  TRAMapRules published;
  int changes = 0;
  published.OnChanged = [&] { ++changes; };
  TRAMapRule& xml = published.Add();
  xml.DBType = msNVarchar;
  xml.FieldType = ftMSXML;
  TRAMapRule& bad = published.Add();
  bad.DBType = msBit;
  bad.DBLengthMax = 1;
  bad.FieldType = ftBoolean;
  TRAMapRule& money = published.Add();
  money.FieldName = "Total";
  money.FieldType = ftFMTBcd;
  money.FieldLength = 38;
  money.FieldScale = 10;
  EXPECT_EQ(changes, 3);
  EXPECT_TRUE(xml.IsExtFieldType());

  auto error = published.CheckRule(bad);
  ASSERT_NE(error, nullptr);
  EXPECT_STREQ(error->what(), "Length can't be specified for the \"Bit\" database type");
  TRAMapRule noField;
  noField.DBType = msInt;
  EXPECT_STREQ(published.CheckRule(noField)->what(), "Field type is not defined");

  TMSMapRules internal;
  EXPECT_THROW(published.AssignToInternal(internal), EInvalidDBTypeMapping);
  published.SetIgnoreInvalidRules(true);
  published.AssignToInternal(internal);
  ASSERT_EQ(internal.Count(), 2);
  EXPECT_TRUE(internal.IgnoreInvalidRules);
  EXPECT_EQ(internal.Items(0).DataType, dtXML);
  EXPECT_EQ(internal.Items(1).DataType, dtFMTBCD);
  EXPECT_EQ(internal.Items(1).FieldLength, 38);
}

TEST(MapRules, AssignCopiesTheTypeOnlyBetweenRulesOfOneKind) {
  TKxMapRule internal;
  internal.FieldName = "A";
  internal.DataType = dtInt64;
  TRAMapRule published;
  published.FieldType = ftGuid;
  published.Assign(internal);
  EXPECT_EQ(published.FieldName, "A");
  EXPECT_EQ(published.FieldType, ftGuid);
  TKxMapRule copy;
  copy.Assign(internal);
  EXPECT_EQ(copy.DataType, dtInt64);

  EXPECT_EQ(MSFieldTypeToDataType(ftMSXML), dtXML);
  EXPECT_EQ(MSFieldTypeToDataType(ftMSUDT), dtBlob);
  EXPECT_EQ(MSDataTypeToFieldType(dtXML), ftMSXML);
  EXPECT_EQ(MSFieldTypeToDataType(ftLargeint), dtInt64);
  EXPECT_EQ(CustomMSDataTypeToFieldType(dtXML), ftMemo);
  EXPECT_EQ(CustomMSFieldTypeToDataType(ftFmtMemo), dtString);
}

TEST(MapRules, UnsupportedMappingMessageNamesBothSides) {
  EXPECT_EQ(UnsupportedMappingMessage(msDecimal, 18, 2, ftGuid, -1, -1),
            "Unsupported data type mapping: \"Decimal(18,2)\" to \"Guid\"");
  EXPECT_EQ(UnsupportedMappingMessage(msVarchar, 10, 0, ftBCD, 10, 0),
            "Unsupported data type mapping: \"Varchar(10)\" to \"BCD(10)\"");
  EXPECT_EQ(UnsupportedMappingMessage(msDecimal, 0, 2, ftFMTBcd, 0, 4),
            "Unsupported data type mapping: \"Decimal(2)\" to \"FMTBCD(4)\"");
  EXPECT_EQ(UnsupportedMappingMessage(77, 0, 0, 99, 0, 0),
            "Unsupported data type mapping: \"Unknown(77)\" to \"Unknown(99)\"");
}

TEST(MapRules, MappedSizesComeFromTheRuleTheCalculatorOrTheDestination) {
  const auto& manager = TMSConverterManager::Instance();
  TKxMapRule rule;
  rule.DataType = dtString;
  // A date shown as text without a length: 20 characters.
  const auto* dateToText = manager.FindOnDemandConverter(dtDate, dtString);
  ASSERT_NE(dateToText, nullptr);
  EXPECT_EQ(MappedLength(rule, *dateToText, 0), 20);
  rule.FieldLength = 10;
  EXPECT_EQ(MappedLength(rule, *dateToText, 0), 10);
  rule.FieldLength = -1;
  rule.DataType = dtBytes;
  EXPECT_EQ(MappedLength(rule, *manager.FindOnDemandConverter(dtWideString, dtBytes), 30), 60);
  EXPECT_EQ(MappedLength(rule, *manager.FindOnDemandConverter(dtGuid, dtBytes), 38), 38);
  rule.DataType = dtFMTBCD;
  const auto* intToBcd = manager.FindOnDemandConverter(dtInt32, dtFMTBCD);
  EXPECT_EQ(MappedLength(rule, *intToBcd, 4), 0);
  EXPECT_EQ(MappedScale(rule, *intToBcd, 0), 0);

  TKxMapRule text;
  text.DataType = dtString;
  EXPECT_TRUE(IsRuleSatisfied(text, dtExtString, 40, 0));
  EXPECT_FALSE(IsRuleSatisfied(text, dtWideString, 40, 0));
  text.FieldLength = 20;
  EXPECT_FALSE(IsRuleSatisfied(text, dtString, 40, 0));
}

}  // namespace
}  // namespace vorn
