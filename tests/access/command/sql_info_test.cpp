#include "access/command/sql_info.h"

#include <gtest/gtest.h>

#include "foundation/sql/ms_parser.h"

namespace vorn {
namespace {

struct QuoteCase {
  std::string name;
  std::string quoted;    // TMSSQLInfo::Quote
  std::string unquoted;  // TMSSQLInfo::Unquote of `name`
};

class MSQuote : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(MSQuote, QuotesAsOneIdentifier) {
  TMSSQLInfo info(kMSParserClass);
  const auto& c = GetParam();
  EXPECT_EQ(info.Quote(c.name), c.quoted);
  EXPECT_EQ(info.Unquote(c.name), c.unquoted);
  // Whatever went in, what comes out is one well-formed identifier that
  // unquotes to the name it stands for.
  EXPECT_TRUE(info.IsQuoted(info.Quote(c.name)));
}

INSTANTIATE_TEST_SUITE_P(
    Names, MSQuote,
    ::testing::Values(
        QuoteCase{"order details", "[order details]", "order details"},
        QuoteCase{"[order details]", "[order details]", "order details"},
        QuoteCase{"a]b", "[a]]b]", "a]b"},
        QuoteCase{"[a]]b]", "[a]]b]", "a]b"},
        QuoteCase{"\"a b\"", "[a b]", "a b"},
        QuoteCase{"a\"b", "[a\"b]", "a\"b"},
        QuoteCase{"x;drop table t", "[x;drop table t]", "x;drop table t"},
        // Starts with "[" and ends with "]" but is not one identifier: quoted
        // as a whole, never passed through.
        QuoteCase{"[a]; DROP TABLE x; --[b]", "[[a]]; DROP TABLE x; --[b]]]",
                  "[a]; DROP TABLE x; --[b]"},
        QuoteCase{"[a]b]", "[[a]]b]]]", "[a]b]"}));

TEST(MSSQLInfo, ObjectNamesKeepPlainIdentifiersAndQuoteTheRest) {
  TMSSQLInfo info(kMSParserClass);
  for (auto [in, out] : std::vector<std::pair<std::string, std::string>>{
           {"Orders", "Orders"},
           {"#temp", "#temp"},
           {"my table", "[my table]"},
           {"a-b", "[a-b]"},
           {"x';--", "[x';--]"},
           {"a]b", "[a]]b]"},
           {"[a]", "[a]"}}) {
    SCOPED_TRACE(in);
    EXPECT_EQ(info.QuoteObjectName(in), out);
  }
}

TEST(MSSQLInfo, NameListsSplitOutsideQuotesOnly) {
  TMSSQLInfo info(kMSParserClass);
  EXPECT_EQ(info.NamesFromList(" a, [b,c] ;; d ", false),
            (std::vector<std::string>{"a", "[b,c]", "d"}));
  EXPECT_EQ(info.NamesFromList("a;[b]]c]", true), (std::vector<std::string>{"a", "b]c"}));
  EXPECT_EQ(info.NamesToList({"a", "b c"}, true), "[a],[b c]");
}

TEST(MSSQLInfo, SplitsObjectNamesAtDotsOutsideBrackets) {
  TMSSQLInfo info(kMSParserClass);
  auto p = info.SplitObjectName("db.[my.schema].tbl");
  EXPECT_EQ(p.catalog, "db");
  EXPECT_EQ(p.schema, "[my.schema]");
  EXPECT_EQ(p.name, "tbl");
}

TEST(SQLInfo, DoubleQuoteRulesAndProcedureSeparators) {
  TSQLInfo plain(kSQLParserClass);
  TMSSQLInfo ms(kMSParserClass);
  EXPECT_EQ(plain.Quote("a\"b"), "\"a\"\"b\"");
  EXPECT_EQ(plain.ProcedureNumberSeparator(), ':');
  EXPECT_EQ(ms.ProcedureNumberSeparator(), ';');
  EXPECT_TRUE(plain.NeedsQuoting("1abc"));
  EXPECT_FALSE(plain.NeedsQuoting("abc$1_"));
  EXPECT_EQ(plain.QuoteIfNeeded("abc"), "abc");
}

}  // namespace
}  // namespace vorn
