// The tables of a record set read from its SQL text: names as written (the
// current database left out, parts bracketed when they need it) and the
// aliases that follow them, merged into what the server reported.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "access/recordset/tables_info.h"
#include "foundation/base/exception.h"

namespace vorn {
namespace {

std::vector<std::string> Read(const std::string& sql) {
  TKxTablesInfo info;
  ReadTablesFromSQL(info, sql, "Shop");
  std::vector<std::string> out;
  for (int i = 0; i < info.Count(); ++i) {
    EXPECT_TRUE(info[i].FromText);
    out.push_back(info[i].TableName + (info[i].TableAlias.empty() ? "" : " " + info[i].TableAlias));
  }
  return out;
}

TEST(TablesFromSQL, ReadsEveryReferenceOfTheFromClauses) {
  struct Case {
    const char* sql;
    std::vector<std::string> tables;
  };
  const Case cases[] = {
      {"SELECT * FROM orders", {"orders"}},
      {"select o.id from dbo.orders o where o.id > 1", {"dbo.orders o"}},
      {"SELECT * FROM Shop.dbo.orders AS o, Archive.dbo.orders a", {"dbo.orders o", "Archive.dbo.orders a"}},
      {"SELECT * FROM Archive..orders", {"Archive..orders"}},
      {"SELECT * FROM [order details] d INNER JOIN [dbo].[Products] p ON p.id = d.pid "
       "LEFT OUTER JOIN x ON (x.a = p.a AND x.b IN (SELECT b FROM y)) ORDER BY 1",
       {"[order details] d", "dbo.Products p", "x"}},
      {"SELECT * FROM (a JOIN b ON a.id = b.id) CROSS JOIN c WITH (NOLOCK) WHERE 1 = 1",
       {"a", "b", "c"}},
      {"WITH cte AS (SELECT id FROM hidden) SELECT * FROM cte c JOIN t ON t.id = c.id",
       {"cte c", "t"}},
      {"SELECT a FROM t1 UNION ALL SELECT a FROM t2 x EXCEPT SELECT a FROM t3", {"t1", "t2 x", "t3"}},
      {"SELECT * FROM (SELECT * FROM inner_t) d, fn(1) f, t CROSS APPLY other(t.id) o", {"t"}},
      {"SELECT 1", {}},
      {"UPDATE t SET a = 1 FROM t", {}},
      {"SELECT * FROM [a]]b] -- FROM comment_t\n", {"[a]]b]"}},
      // Table variables and row constructors are no tables; words that
      // follow a table without being its alias.
      {"SELECT * FROM @t AS v JOIN u ON 1 = 1, (VALUES (1), (2)) w(a) JOIN z ON 1 = 1", {"u", "z"}},
      {"SELECT * FROM t TABLESAMPLE (10 PERCENT), p PIVOT (SUM(a) FOR b IN ([1], [2])) q", {"t", "p"}},
      {"SELECT * FROM t x; SELECT * FROM u", {"t x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(Read(c.sql), c.tables);
  }
  for (const char* sql : {"SELECT * FROM", "SELECT * FROM WHERE a = 1", "SELECT * FROM t, ", "SELECT * FROM dbo."}) {
    SCOPED_TRACE(sql);
    try {
      Read(sql);
      ADD_FAILURE() << "accepted";
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), STableNameEmpty);
    }
  }
}

TEST(TablesFromSQL, AliasesGoToTheTablesTheServerReported) {
  TKxTablesInfo info;
  info.Add("dbo.orders", "stale");
  info.Add("customers");
  ReadTablesFromSQL(info, "SELECT * FROM Orders o JOIN dbo.customers c ON c.id = o.cid JOIN extra e ON 1=1",
                    "Shop");
  ASSERT_EQ(info.Count(), 3);
  EXPECT_EQ(info[0].TableAlias, "o");  // by the plain name, ignoring case
  EXPECT_FALSE(info[0].FromText);
  EXPECT_EQ(info[1].TableAlias, "c");
  EXPECT_EQ(info[2].TableName, "extra");
  EXPECT_TRUE(info[2].FromText);
  EXPECT_EQ(info.IndexByAlias("E"), 2);
  // Read again: aliases are replaced, not kept from before.
  ReadTablesFromSQL(info, "SELECT * FROM orders", "Shop");
  EXPECT_EQ(info[0].TableAlias, "");
  EXPECT_EQ(info[1].TableAlias, "");
}

}  // namespace
}  // namespace vorn
