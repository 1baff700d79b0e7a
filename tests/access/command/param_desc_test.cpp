#include "access/command/param_desc.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

TEST(ParamDesc, IndexZeroIsTheScalarValueAndOthersAreRangeChecked) {
  TParamDesc p;
  p.SetValue(Variant(5));
  EXPECT_EQ(p.GetValue(0).AsInteger(), 5);
  EXPECT_FALSE(p.GetNull());
  EXPECT_THROW(p.GetValue(1), ERangeError);
  p.SetArraySize(3);
  p.SetValue(Variant(7), 2);
  EXPECT_EQ(p.GetValue(2).AsInteger(), 7);
  EXPECT_TRUE(p.GetNull(1));
  try {
    p.SetValue(Variant(1), 3);
    FAIL() << "no error";
  } catch (const ERangeError& e) {
    EXPECT_STREQ(e.what(), "Array index out of range");
  }
}

TEST(ParamDesc, NullFollowsTheValueAndTypeChangeClearsArrays) {
  TParamDesc p;
  p.SetValue(Variant::Null());
  EXPECT_TRUE(p.GetNull());
  p.SetValue(Variant("x"));
  EXPECT_FALSE(p.GetNull());
  p.SetArraySize(2);
  p.SetValue(Variant(1), 1);
  p.SetDataType(dtInt32);
  EXPECT_TRUE(p.GetNull(1));
}

TEST(ParamDesc, EncryptorAcceptsOnlyTextAndBytes) {
  TParamDesc p;
  p.SetEncryptor([](const Variant&, TDataType) { return TBytes{1, 2}; });
  p.SetDataType(dtString);
  p.SetValue(Variant("secret"));
  EXPECT_EQ(p.GetValue().AsBytes(), (TBytes{1, 2}));
  p.SetDataType(dtInt32);
  try {
    p.SetValue(Variant(1));
    FAIL() << "no error";
  } catch (const ERAError& e) {
    EXPECT_STREQ(e.what(), "Data type can't be encrypted: 9");
  }
}

TEST(MSParamDesc, ConversionsOnWrite) {
  struct Case {
    TDataType type;
    Variant in;
    Variant out;
  };
  const Case cases[] = {
      {dtBytes, Variant(std::int16_t{0x0102}), Variant(TBytes{0x01, 0x02})},
      {dtVarBytes, Variant(std::int64_t{1}), Variant(TBytes{0, 0, 0, 0, 0, 0, 0, 1})},
      {dtVarBytes, Variant(std::uint8_t{0xAB}), Variant(TBytes{0xAB})},
      {dtVarBytes, Variant("ab"), Variant(TBytes{'a', 'b'})},
      {dtWideString, Variant("x"), Variant(std::u16string(u"x"))},
      {dtString, Variant(12), Variant("12")},
      {dtDate, Variant::FromDateTime(45000.75), Variant(std::int64_t{45000})},
      {dtString, Variant::Null(), Variant::Null()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    TMSParamDesc p;
    p.SetDataType(c.type);
    p.SetParamType(TParamType::ptInput);
    p.SetValue(c.in);
    EXPECT_EQ(p.GetValue(), c.out);
  }
}

TEST(MSParamDesc, EmptyBlobValuesAreNull) {
  TMSParamDesc p;
  p.SetDataType(dtMemo);
  p.SetValue(Variant(""));
  EXPECT_TRUE(p.GetNull());
  p.SetValue(Variant("text"));
  EXPECT_FALSE(p.GetNull());
}

TEST(ParamDescs, FindsByNameIgnoringCaseAndAt) {
  TParamDescs list;
  auto* a = list.Add(std::make_unique<TParamDesc>());
  a->SetName("@Result");
  EXPECT_EQ(list.FindParam("result"), a);
  EXPECT_EQ(list.FindParam("@RESULT"), a);
  EXPECT_EQ(list.FindParam("other"), nullptr);
}

}  // namespace
}  // namespace vorn
