#include "foundation/sql/clause_text.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/sql/ms_parser.h"

namespace vorn {
namespace {

enum class Op { Add, Replace, Remove, OrderBy, ExtractFrom, ExtractWhere, ExtractOrderBy };

struct ClauseCase {
  const char* name;
  Op op;
  std::string sql;
  std::string arg;
  std::string expected;
  TSQLParserClass parserClass = kMSParserClass;
};

std::string Apply(const ClauseCase& c) {
  switch (c.op) {
    case Op::Add: return AddWhereCondition(c.sql, c.arg, c.parserClass);
    case Op::Replace: return ReplaceWhereCondition(c.sql, c.arg, c.parserClass);
    case Op::Remove: return RemoveWhereClause(c.sql, c.parserClass);
    case Op::OrderBy: return SetOrderByText(c.sql, c.arg, c.parserClass);
    case Op::ExtractFrom: return ExtractFromText(c.sql, c.parserClass);
    case Op::ExtractWhere: return ExtractWhereText(c.sql, c.parserClass);
    case Op::ExtractOrderBy: return ExtractOrderByText(c.sql, c.parserClass);
  }
  return {};
}

// clang-format off
const ClauseCase kCases[] = {
  // Adding a condition.
  {"AddNoWhere", Op::Add, "SELECT * FROM t", "a=1", "SELECT * FROM t\r\nWHERE a=1 "},
  {"AddToWhere", Op::Add, "SELECT * FROM t WHERE a=1 ORDER BY x", "b=2",
   "SELECT * FROM t WHERE (a=1) AND b=2  ORDER BY x"},
  {"AddToEmptyWhere", Op::Add, "SELECT * FROM t WHERE", "b=2", "SELECT * FROM t WHERE b=2"},
  {"AddAfterLineComment", Op::Add, "SELECT * FROM t WHERE a=1 -- note", "b=2",
   "SELECT * FROM t WHERE (a=1 -- note\r\n) AND b=2 "},
  {"AddToEmptyWhereEndingInLineComment", Op::Add, "SELECT * FROM t WHERE -- nothing", "b=2",
   "SELECT * FROM t WHERE -- nothing\r\nb=2"},
  {"AddBodyStartsAfterComment", Op::Add, "SELECT * FROM t WHERE/*c*/a=1", "b=2",
   "SELECT * FROM t WHERE/*c*/(a=1) AND b=2 "},
  {"AddBodyRightAfterKeyword", Op::Add, "SELECT * FROM t WHERE(a=1)", "b=2",
   "SELECT * FROM t WHERE((a=1)) AND b=2 "},
  {"AddBeforeSemicolon", Op::Add, "SELECT * FROM t;", "a=1", "SELECT * FROM t\r\nWHERE a=1 ;"},
  {"AddBeforeGroupBy", Op::Add, "SELECT a FROM t GROUP BY a HAVING COUNT(*)>1", "b=2",
   "SELECT a FROM t\r\nWHERE b=2  GROUP BY a HAVING COUNT(*)>1"},
  {"AddBeforeForXml", Op::Add, "SELECT * FROM t FOR XML AUTO", "a=1",
   "SELECT * FROM t\r\nWHERE a=1  FOR XML AUTO"},
  {"AddIgnoresSubqueryWhere", Op::Add, "SELECT * FROM (SELECT * FROM u WHERE c=3) q", "b=2",
   "SELECT * FROM (SELECT * FROM u WHERE c=3) q\r\nWHERE b=2 "},
  {"AddAfterCommonTableExpression", Op::Add, "WITH c AS (SELECT 1 AS x) SELECT * FROM c WHERE x=1", "y=2",
   "WITH c AS (SELECT 1 AS x) SELECT * FROM c WHERE (x=1) AND y=2 "},
  {"AddMacroNamedWhereIsNoClause", Op::Add, "SELECT * FROM t &WHERE", "a=1",
   "SELECT * FROM t &WHERE\r\nWHERE a=1 "},
  {"AddWhereInsideNestedCommentIsComment", Op::Add, "SELECT * FROM t /* a /* b */ WHERE x = 1 */", "c=3",
   "SELECT * FROM t /* a /* b */ WHERE x = 1 */\r\nWHERE c=3 "},
  {"AddGenericSqlStopsAtUnion", Op::Add, "SELECT a FROM t WHERE x=1 UNION SELECT a FROM u", "b=2",
   "SELECT a FROM t WHERE (x=1) AND b=2  UNION SELECT a FROM u", kSQLParserClass},
  {"AddEmptyConditionChangesNothing", Op::Add, "SELECT * FROM t", "  ", "SELECT * FROM t"},
  {"AddWithoutSelectChangesNothing", Op::Add, "UPDATE t SET a=1", "b=2", "UPDATE t SET a=1"},
  // Replacing the condition.
  {"ReplaceBody", Op::Replace, "SELECT * FROM t WHERE a=1 ORDER BY x", "b=2",
   "SELECT * FROM t WHERE  b=2 ORDER BY x"},
  {"ReplaceBodyWithComment", Op::Replace, "SELECT * FROM t WHERE a=1 -- c\r\nORDER BY x", "b=2",
   "SELECT * FROM t WHERE  b=2\r\nORDER BY x"},
  {"ReplaceNoWhere", Op::Replace, "SELECT * FROM t", "b=2", "SELECT * FROM t\r\nWHERE b=2 "},
  {"ReplaceEmptyWhere", Op::Replace, "SELECT * FROM t WHERE", "b=2", "SELECT * FROM t WHERE b=2"},
  // Removing the WHERE clause.
  {"RemoveBeforeOrderBy", Op::Remove, "SELECT * FROM t WHERE a=1 ORDER BY x", "", "SELECT * FROM t ORDER BY x"},
  {"RemoveAtEnd", Op::Remove, "SELECT * FROM t WHERE a = 1", "", "SELECT * FROM t"},
  {"RemoveKeepsLineBreaks", Op::Remove, "SELECT * FROM t\r\nWHERE a=1\r\nGROUP BY a", "",
   "SELECT * FROM t\r\nGROUP BY a"},
  {"RemoveIgnoresSubquery", Op::Remove, "SELECT * FROM (SELECT * FROM u WHERE c=3) q", "",
   "SELECT * FROM (SELECT * FROM u WHERE c=3) q"},
  {"RemoveLeavesMacro", Op::Remove, "SELECT * FROM t &WHERE", "", "SELECT * FROM t &WHERE"},
  // ORDER BY.
  {"OrderByReplacesCaseList", Op::OrderBy,
   "SELECT * FROM t ORDER BY CASE WHEN a=1 THEN 0 ELSE 1 END, b OPTION (FAST 1)", "c",
   "SELECT * FROM t ORDER BY c OPTION (FAST 1)"},
  {"OrderByAdded", Op::OrderBy, "SELECT * FROM t WHERE a=1", "b;c DESC", "SELECT * FROM t WHERE a=1 ORDER BY b,c DESC"},
  {"OrderByAddedOnNewLine", Op::OrderBy, "SELECT *\r\nFROM t", "b", "SELECT *\r\nFROM t\r\n  ORDER BY b"},
  {"OrderByRemoved", Op::OrderBy, "SELECT * FROM t ORDER BY a DESC", "", "SELECT * FROM t"},
  {"OrderByRemovedBeforeSemicolon", Op::OrderBy, "SELECT * FROM t ORDER BY a;", "", "SELECT * FROM t;"},
  {"OrderByAddedBeforeSemicolon", Op::OrderBy, "SELECT * FROM t;", "a", "SELECT * FROM t ORDER BY a;"},
  {"OrderByReplacedBeforeSemicolon", Op::OrderBy, "SELECT * FROM t ORDER BY a;", "b", "SELECT * FROM t ORDER BY b;"},
  {"OrderByAddedBeforeCompute", Op::OrderBy, "SELECT a FROM t COMPUTE SUM(a)", "a",
   "SELECT a FROM t ORDER BY a COMPUTE SUM(a)"},
  {"OrderByKeepsOffset", Op::OrderBy, "SELECT * FROM t ORDER BY a OFFSET 5 ROWS", "b",
   "SELECT * FROM t ORDER BY b OFFSET 5 ROWS"},
  {"OrderByIgnoresSubquery", Op::OrderBy, "SELECT * FROM (SELECT TOP 5 * FROM u ORDER BY x) q", "y",
   "SELECT * FROM (SELECT TOP 5 * FROM u ORDER BY x) q ORDER BY y"},
  {"OrderByKeepsCommentBeforeNextClause", Op::OrderBy, "SELECT * FROM t ORDER BY a /* c */OPTION (FAST 1)", "b",
   "SELECT * FROM t ORDER BY b /* c */OPTION (FAST 1)"},
  {"OrderByWithoutBlankAfterBy", Op::OrderBy, "SELECT * FROM t ORDER BY(a)", "b", "SELECT * FROM t ORDER BY b"},
  {"OrderByWithEmptyList", Op::OrderBy, "SELECT * FROM t ORDER BY", "b", "SELECT * FROM t ORDER BY b"},
  // Extraction.
  {"ExtractWhere", Op::ExtractWhere, "SELECT * FROM t WHERE a=1 ORDER BY x", "", "a=1"},
  {"ExtractWhereAfterCte", Op::ExtractWhere, "WITH c AS (SELECT 1 AS x) SELECT * FROM c WHERE x=1", "", "x=1"},
  {"ExtractWhereMacroIsNoClause", Op::ExtractWhere, "SELECT * FROM t &WHERE", "", ""},
  {"ExtractWhereRightAfterKeyword", Op::ExtractWhere, "SELECT * FROM t WHERE(a=1)", "", "(a=1)"},
  {"ExtractWhereWithoutSemicolon", Op::ExtractWhere, "SELECT * FROM t WHERE a=1 ;", "", "a=1"},
  {"ExtractWhereKeepsComment", Op::ExtractWhere, "SELECT * FROM t WHERE a=1 -- c\r\nGROUP BY a", "", "a=1 -- c"},
  {"ExtractWhereNone", Op::ExtractWhere, "SELECT * FROM t", "", ""},
  {"ExtractFromDerivedTable", Op::ExtractFrom, "SELECT a FROM(SELECT 1 AS a) q WHERE a=1", "", "(SELECT 1 AS a) q"},
  {"ExtractFromToEnd", Op::ExtractFrom, "SELECT a FROM t", "", "t"},
  {"ExtractFromNone", Op::ExtractFrom, "SELECT 1", "", ""},
  {"ExtractOrderBy", Op::ExtractOrderBy, "SELECT * FROM t ORDER BY a, b DESC OFFSET 5 ROWS", "", "a, b DESC"},
  {"ExtractOrderByBeforeFor", Op::ExtractOrderBy, "SELECT * FROM t ORDER BY a FOR XML AUTO", "", "a"},
  {"ExtractOrderByRightAfterBy", Op::ExtractOrderBy, "SELECT * FROM t ORDER BY(a)", "", "(a)"},
  {"ExtractOrderByNeedsBy", Op::ExtractOrderBy, "SELECT * FROM t ORDER x", "", ""},
  {"ExtractOrderByOnlyMainSelect", Op::ExtractOrderBy, "SELECT ROW_NUMBER() OVER (ORDER BY a) FROM t", "", ""},
};
// clang-format on

TEST(ClauseText, GoldenTexts) {
  for (const ClauseCase& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Apply(c), c.expected);
  }
}

}  // namespace
}  // namespace vorn
