#include "access/typemap/type_infos.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

TEST(DBTypeInfos, HoldsTheServerTypesWithTheirNamesAndTheFirstNameWins) {
  const auto& list = TDBTypeInfos::Instance();
  EXPECT_EQ(list.Count(), 29);
  for (int i = 0; i < list.Count(); ++i) EXPECT_EQ(list.Items(i).DBType, 301 + i);
  EXPECT_EQ(list.Find(msDecimal)->Name, "Decimal");  // "Numeric" added later is ignored
  EXPECT_EQ(list.Find(msNVarchar)->Name, "NVarchar");
  EXPECT_EQ(list.Find(msUniqueIdentifier)->Name, "UniqueIdentifier");
  EXPECT_EQ(list.Find(msDatetimeoffset)->Name, "Datetimeoffset");
  EXPECT_EQ(list.Find(300), nullptr);
  EXPECT_EQ(list.Find(330), nullptr);
}

TEST(DBTypeInfos, CheckDBTypeReportsTheFirstProblem) {
  struct Case {
    TDBType type;
    int lenMin, lenMax, scaleMin, scaleMax;
    bool required;
    const char* message;  // nullptr: valid
  };
  const Case cases[] = {
      {0, -1, -1, -1, -1, true, "Database type is not defined"},
      {0, -1, -1, -1, -1, false, nullptr},
      {999, -1, -1, -1, -1, false, "Unsupported database type: 999"},
      {msInt, 1, -1, -1, -1, false, "Length can't be specified for the \"Int\" database type"},
      {msInt, -1, 4, 0, -1, false, "Length can't be specified for the \"Int\" database type"},
      {msVarchar, 1, 10, -1, 2, false, "Scale can't be specified for the \"Varchar\" database type"},
      {msVarchar, 1, 10, -1, -1, false, nullptr},
      {msDecimal, 10, 38, 0, 0, true, nullptr},
      {msXml, -1, -1, -1, -1, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    auto error = TDBTypeInfos::Instance().CheckDBType(c.type, c.lenMin, c.lenMax, c.scaleMin,
                                                      c.scaleMax, c.required);
    if (c.message == nullptr) {
      EXPECT_EQ(error, nullptr);
    } else {
      ASSERT_NE(error, nullptr);
      EXPECT_STREQ(error->what(), c.message);
    }
  }
}

TEST(FieldTypeInfos, CheckFieldTypeReportsTheFirstProblem) {
  struct Case {
    int type, length, scale;
    const char* message;
  };
  const Case cases[] = {
      {ftUnknown, -1, -1, "Field type is not defined"},
      {ftVariant, -1, -1, "Unsupported field type: 32"},
      {ftInteger, 10, -1, "Length can't be specified for the \"Integer\" field type"},
      {ftString, 10, 2, "Scale can't be specified for the \"String\" field type"},
      {ftString, 10, -1, nullptr},
      {ftFMTBcd, 38, 10, nullptr},
      {ftGuid, -1, -1, nullptr},
  };
  EXPECT_EQ(TFieldTypeInfos::Instance().Count(), 20);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    auto error = TFieldTypeInfos::Instance().CheckFieldType(c.type, c.length, c.scale);
    if (c.message == nullptr) {
      EXPECT_EQ(error, nullptr);
    } else {
      ASSERT_NE(error, nullptr);
      EXPECT_STREQ(error->what(), c.message);
    }
  }
}

}  // namespace
}  // namespace vorn
