// Parameters: the type a value gives, typed setters, copying between lists.

#include "platform/data/param.h"

#include <gtest/gtest.h>

#include "platform/database_error.h"

namespace vorn {
namespace {

TEST(Params, ValuesFixTheTypeOfAnUntypedParameter) {
  struct Case {
    Variant value;
    TFieldType type;
  };
  const Case cases[] = {
      {Variant(std::int16_t{1}), ftSmallint}, {Variant(1), ftInteger},
      {Variant(std::int64_t{1}), ftLargeint}, {Variant(1.5), ftFloat},
      {Variant(Currency::FromScaled(1)), ftCurrency}, {Variant::FromDateTime(1), ftDateTime},
      {Variant(true), ftBoolean}, {Variant("a"), ftString}, {Variant(u"a"), ftWideString},
      {Variant(TBytes{1, 2}), ftVarBytes}, {Variant::Null(), ftUnknown},
  };
  for (const Case& c : cases) {
    TParam p("p");
    p.SetValue(c.value);
    EXPECT_EQ(p.DataType(), c.type) << VarTypeName(c.value.VarType());
    EXPECT_TRUE(p.Bound);
  }
  TParam typed("t", ptInput, ftString);
  typed.SetValue(Variant(5));
  EXPECT_EQ(typed.DataType(), ftString);  // a declared type stays
  typed.Clear();
  EXPECT_TRUE(typed.IsNull());
  EXPECT_EQ(typed.DataType(), ftString);
}

TEST(Params, FindByNameAndCopyValues) {
  TParams a;
  a.CreateParam(ftInteger, "Id", ptInput).SetAsInteger(7);
  a.CreateParam(ftString, "Name", ptInput).SetAsString("x");
  EXPECT_EQ(a.FindParam("ID")->AsInteger(), 7);
  EXPECT_EQ(a.ParamNames(), "Id;Name");
  try {
    a.ParamByName("Missing");
    ADD_FAILURE();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Parameter 'Missing' not found");
  }
  TParams b;
  b.CreateParam(ftUnknown, "name", ptInput);
  b.CreateParam(ftUnknown, "Other", ptInput).SetAsInteger(1);
  b.AssignValues(a);
  EXPECT_EQ(b.ParamByName("Name").AsString(), "x");
  EXPECT_EQ(b.ParamByName("Name").DataType(), ftString);
  EXPECT_EQ(b.ParamByName("Other").AsInteger(), 1);
}

}  // namespace
}  // namespace vorn
