#include "foundation/sql/lexem_list.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/base/exception.h"
#include "foundation/sql/ms_parser.h"

namespace vorn {
namespace {

TEST(LexemList, FindsIgnoringAsciiCaseOnly) {
  const TLexemList list{{"WHERE", 1}, {"AS", 2}, {"Z\xc3\xa9", 3}};
  EXPECT_EQ(list.Find("where"), 1);
  EXPECT_EQ(list.Find("wHeRe"), 1);
  EXPECT_EQ(list.Find("AS"), 2);
  EXPECT_EQ(list.Find("z\xc3\xa9"), 3);
  EXPECT_EQ(list.Find("z\xc3\x89"), std::nullopt);  // bytes above 127 compare unchanged
  EXPECT_EQ(list.Find("WHER"), std::nullopt);
  EXPECT_EQ(list.Find("WHERES"), std::nullopt);
  EXPECT_EQ(list.Find(""), std::nullopt);
  EXPECT_EQ(list.MaxLength(), 5);
}

TEST(LexemList, DuplicateIsRejectedWithTheListMessage) {
  try {
    TLexemList list{{"Select", 1}, {"SELECT", 2}};
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(std::string(e.what()), "String \"SELECT\" is already in the list");
  }
}

TEST(LexemList, DialectTablesHoldEveryWordWithItsCode) {
  EXPECT_EQ(BaseSymbolTable().Count(), 28);
  EXPECT_EQ(SQLSymbolTable().Count(), 11);
  EXPECT_EQ(SQLKeywordTable().Count(), 51);
  EXPECT_EQ(MSKeywordTable().Count(), 70);
  // Every SQL word keeps its code in the SQL Server table.
  for (int i = 0; i < SQLKeywordTable().Count(); ++i) {
    SCOPED_TRACE(SQLKeywordTable().String(i));
    EXPECT_EQ(MSKeywordTable().Find(SQLKeywordTable().String(i)), SQLKeywordTable().Value(i));
  }
  EXPECT_EQ(SQLKeywordTable().Find("CONFLICT"), 161);
  EXPECT_EQ(SQLKeywordTable().Find("GO"), std::nullopt);
  EXPECT_EQ(MSKeywordTable().Find("DECLARE"), 107);
  EXPECT_EQ(MSKeywordTable().Find("VIEW"), 1014);
  EXPECT_EQ(BaseSymbolTable().Find("`"), 28);
  EXPECT_EQ(SQLSymbolTable().Find("&"), std::nullopt);
}

}  // namespace
}  // namespace vorn
