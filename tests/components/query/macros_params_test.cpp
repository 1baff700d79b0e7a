// Macro scanning and expansion, and the parameter collections, without a server.
#include <gtest/gtest.h>

#include "access/command/tds_command.h"
#include "components/query/macros.h"
#include "components/query/ra_params.h"
#include "foundation/sql/ms_parser.h"
#include "platform/database_error.h"

namespace vorn {
namespace {

struct ExpandCase {
  const char* sql;
  std::vector<std::pair<const char*, const char*>> values;  // name, value ("-" : inactive)
  const char* names;                                        // scanned names joined by ","
  const char* expanded;
};

std::string Joined(const TMacros& m) {
  std::string out;
  for (int i = 0; i < m.Count(); ++i) out += (i ? "," : "") + m[i].Name();
  return out;
}

TEST(Macros, ScanAndExpandTable) {
  const std::vector<ExpandCase> cases = {
      {"SELECT * FROM &TAB WHERE ID = :ID", {{"TAB", "emp"}}, "TAB", "SELECT * FROM emp WHERE ID = :ID"},
      {"SELECT * FROM t &W", {{"W", "-"}}, "W", "SELECT * FROM t "},
      {"SELECT * FROM t &WHERE", {{"WHERE", "WHERE a = 1"}}, "WHERE", "SELECT * FROM t WHERE a = 1"},
      // Strings, comments, case and quotes come back as written.
      {"select '&x', 'It''s' /* &y */ -- &z\nfrom &T", {{"T", "[a b]"}}, "T",
       "select '&x', 'It''s' /* &y */ -- &z\nfrom [a b]"},
      // Bitwise AND with a number or a blank is no macro.
      {"SELECT flags&4, flags & mask FROM t", {}, "", "SELECT flags&4, flags & mask FROM t"},
      // A name used twice is one macro; an empty value expands to nothing.
      {"SELECT &a, &A, &b", {{"a", "1"}}, "a,b", "SELECT 1, 1, "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    TMacros macros(kMSParserClass);
    macros.Scan(c.sql);
    EXPECT_EQ(Joined(macros), c.names);
    for (auto [name, value] : c.values) {
      if (std::string(value) == "-") macros.MacroByName(name).SetActive(false);
      else macros.MacroByName(name).SetValue(value);
    }
    EXPECT_EQ(macros.Expand(c.sql), c.expanded);
  }
}

TEST(Macros, ValuesAddMacrosAndExpandThem) {
  TMacros macros(kMSParserClass);
  int changes = 0;
  macros.OnChanged = [&] { ++changes; };
  macros.Scan("SELECT &SEL FROM t");
  macros.MacroByName("SEL").SetValue("&COLS, 1");
  ASSERT_NE(macros.FindMacro("cols"), nullptr);
  macros.MacroByName("COLS").SetValue("a, b");
  EXPECT_EQ(macros.Expand("SELECT &SEL FROM t"), "SELECT a, b, 1 FROM t");
  EXPECT_EQ(changes, 2);
  // A reference to no macro of the collection is dropped.
  EXPECT_EQ(macros.Expand("SELECT &NOPE 1"), "SELECT  1");
  // A rescan with other names keeps the values of the macros that stay.
  macros.Scan("SELECT &COLS FROM &T");
  EXPECT_EQ(Joined(macros), "COLS,T");
  EXPECT_EQ(macros.MacroByName("COLS").Value(), "a, b");
}

TEST(Macros, ErrorsAndQuotingHelpers) {
  TMacros macros(kMSParserClass);
  macros.Scan("SELECT &A");
  macros.MacroByName("A").SetValue("&B");
  macros.MacroByName("B").SetValue("x + &A");
  try {
    macros.Expand("SELECT &A");
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Macro A refers to itself");
  }
  try {
    macros.MacroByName("C");
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Macro C not found");
  }
  macros.MacroByName("A").SetAsIdentifier("odd]name");
  EXPECT_EQ(macros.Expand("SELECT * FROM &A"), "SELECT * FROM [odd]]name]");
  macros.MacroByName("A").SetAsLiteral("O'Brien");
  EXPECT_EQ(macros.Expand("SELECT &A"), "SELECT 'O''Brien'");
}

TEST(Params, RebuildKeepsValuesByNameAndAtPrefixIsIgnored) {
  TTDS7Command cmd;
  TMSParams params;
  cmd.SetSQL("SELECT :A, :B");
  params.RebuildFrom(cmd.Params());
  params.ParamByName("A").SetValue(Variant(1));
  params.ParamByName("B").SetValue(Variant("two"));
  cmd.SetSQL("SELECT :B, :C, :B");
  params.RebuildFrom(cmd.Params());
  ASSERT_EQ(params.Count(), 2);  // a name used twice is one parameter
  EXPECT_EQ(params[0].Name, "B");
  EXPECT_EQ(params[0].Value().AsString(), "two");
  EXPECT_TRUE(params[1].Value().IsClear());
  EXPECT_EQ(params.FindParam("@B"), &params[0]);
  EXPECT_EQ(params.FindParam("A"), nullptr);
  try {
    params.ParamByName("A");
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Parameter 'A' not found");
  }
  // Binding fills every marker of a name used twice.
  params.ParamByName("C").SetValue(Variant(3));
  params.Bind(cmd);
  ASSERT_EQ(cmd.Params().Count(), 3u);
  EXPECT_EQ(cmd.Params()[2].GetValue().AsString(), "two");
  EXPECT_EQ(cmd.Params()[1].GetValue().AsInteger(), 3);
}

TEST(Params, ArrayValuesAndTypedElements) {
  TMSParams params;
  TRAParam& p = params.CreateParam(ftUnknown, "ID", ptInput);
  p.SetValue(Variant(TVariantArray{Variant(), Variant(2), Variant(3)}));
  EXPECT_EQ(p.ValueCount(), 3);
  EXPECT_EQ(p.DataType(), ftInteger);
  p.Values(0).SetAsInteger(1);
  EXPECT_EQ(p.ItemValue(0).AsInteger(), 1);
  try {
    p.Values(1).SetAsString("x");
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "The parameter has different data type");
  }
  TRAParam& q = params.CreateParam(ftUnknown, "E", ptInput);
  q.SetValue(Variant(TVariantArray{Variant(), Variant::Null()}));
  EXPECT_EQ(q.DataType(), ftUnknown);
  // A byte array is one value.
  q.SetValue(Variant(TBytes{1, 2, 3}));
  EXPECT_EQ(q.ValueCount(), 1);
  // Array binding copies each element into the descriptor.
  TTDS7Command cmd;
  cmd.SetSQL("INSERT INTO t VALUES (:ID)");
  params.Remove(q);
  params.Bind(cmd);
  ASSERT_EQ(cmd.Params().Count(), 1u);
  EXPECT_EQ(cmd.Params()[0].GetArraySize(), 3);
  EXPECT_EQ(cmd.Params()[0].GetValue(2).AsInteger(), 3);
}

TEST(Params, MSParamSizeRules) {
  TMSParams params;
  auto& p = static_cast<TMSParam&>(params.CreateParam(ftString, "S", ptInput));
  EXPECT_TRUE(p.Bound);
  p.SetSize(3);
  p.SetAsString("hello");
  EXPECT_EQ(p.GetSize(), 5);
  auto& b = static_cast<TMSParam&>(params.CreateParam(ftVarBytes, "B", ptInput));
  b.SetValue(Variant(TBytes{1, 2, 3, 4}));
  EXPECT_EQ(b.GetSize(), 4);
  auto& i = static_cast<TMSParam&>(params.CreateParam(ftInteger, "I", ptInput));
  i.SetSize(10);
  EXPECT_EQ(i.GetSize(), 0);
}

TEST(Params, EditedCollectionBindsByNameAndKeepsDescriptors) {
  TTDS7Command cmd;
  cmd.SetSQL("UPDATE t SET a = :A WHERE k = :K");
  TMSParams params;
  params.CreateParam(ftInteger, "K", ptInput).SetValue(Variant(7));
  params.SetFilled();
  EXPECT_EQ(params.ChangeMark(), TParamsChangeMark::filled);
  params.CreateParam(ftInteger, "A", ptInput).SetValue(Variant(1));
  EXPECT_EQ(params.ChangeMark(), TParamsChangeMark::edited);
  params.Bind(cmd);
  EXPECT_EQ(params.ChangeMark(), TParamsChangeMark::none);
  ASSERT_EQ(cmd.Params().Count(), 2u);
  EXPECT_EQ(cmd.Params()[0].GetValue().AsInteger(), 1);  // A, by name
  EXPECT_EQ(cmd.Params()[1].GetValue().AsInteger(), 7);  // K, by name
  // Not edited: by position; descriptors a marker binds to stay.
  TMSParams positional;
  positional.CreateParam(ftInteger, "", ptInput).SetValue(Variant(5));
  positional.Bind(cmd);
  ASSERT_EQ(cmd.Params().Count(), 2u);
  EXPECT_EQ(cmd.Params()[0].GetValue().AsInteger(), 5);
  // Surplus descriptors no marker uses go.
  TTDS7Command plain;
  plain.SetSQL("SELECT 1");
  plain.AddParamDesc();
  plain.AddParamDesc();
  positional.Bind(plain);
  EXPECT_EQ(plain.Params().Count(), 1u);
}

}  // namespace
}  // namespace vorn
