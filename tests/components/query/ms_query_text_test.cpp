// The text a query sends, and its settings, without a server.
#include <gtest/gtest.h>

#include "components/query/ms_query.h"
#include "platform/database_error.h"

namespace vorn {
namespace {

struct TextCase {
  const char* sql;
  const char* filter;
  const char* expected;
};

TEST(MSQueryText, FilterSQLGoesIntoTheWhereClause) {
  const std::vector<TextCase> cases = {
      {"SELECT * FROM t", "", "SELECT * FROM t"},
      {"  SELECT * FROM t\r\n\t", "", "SELECT * FROM t"},
      {"SELECT * FROM t", "a = 1", "SELECT * FROM t\r\nWHERE (a = 1) "},
      // An OR of the filter stays inside its parentheses.
      {"SELECT * FROM t WHERE k = 2", "a = 1 OR b = 2", "SELECT * FROM t WHERE (k = 2) AND (a = 1 OR b = 2) "},
      {"SELECT * FROM t ORDER BY a", "a > 1", "SELECT * FROM t\r\nWHERE (a > 1)  ORDER BY a"},
      {"SELECT * FROM t;", "a > 1", "SELECT * FROM t\r\nWHERE (a > 1) ;"},
      {"WITH c AS (SELECT a FROM t WHERE a > 0) SELECT * FROM c", "a < 5",
       "WITH c AS (SELECT a FROM t WHERE a > 0) SELECT * FROM c\r\nWHERE (a < 5) "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    TMSQuery q;
    q.SetSQL(c.sql);
    q.SetFilterSQL(c.filter);
    EXPECT_EQ(q.FinalSQL(), c.expected);
  }
}

TEST(MSQueryText, MasterDetailCondition) {
  TMSQuery master;
  TDataSource source;
  source.SetDataSet(&master);
  TMSQuery detail;
  detail.SetSQL("SELECT * FROM emp");
  detail.SetMasterSource(&source);
  detail.SetMasterFields("DEPTNO");
  detail.SetDetailFields("DEPTNO");
  EXPECT_EQ(detail.FinalSQL(), "SELECT * FROM emp\r\nWHERE DEPTNO = :DEPTNO ");
  detail.Options().MasterFieldsNullable = true;
  EXPECT_EQ(detail.FinalSQL(),
            "SELECT * FROM emp\r\nWHERE  ( ( DEPTNO = :DEPTNO ) OR ( ( DEPTNO IS NULL ) AND ( :DEPTNO IS NULL ) ) ) ");
  // A detail name that is no plain identifier is bracketed with "]" doubled.
  detail.Options().MasterFieldsNullable = false;
  detail.SetDetailFields("dept]no x");
  EXPECT_EQ(detail.FinalSQL(), "SELECT * FROM emp\r\nWHERE [dept]]no x] = :DEPTNO ");
}

TEST(MSQueryText, ParametersAndMacrosFollowTheText) {
  TMSQuery q;
  q.SetSQL("SELECT * FROM &TAB WHERE ID = :ID AND flags&4 = 4");
  ASSERT_EQ(q.Macros().Count(), 1);
  ASSERT_EQ(q.Params().Count(), 1);
  q.ParamByName("ID").SetValue(Variant(5));
  q.MacroByName("TAB").SetValue("emp");
  EXPECT_EQ(q.FinalSQL(), "SELECT * FROM emp WHERE ID = :ID AND flags&4 = 4");
  EXPECT_EQ(q.ParamByName("@ID").Value().AsInteger(), 5);
}

TEST(MSQueryText, NamedConditionsChangeTheText) {
  TMSQuery q;
  q.SetSQL("SELECT * FROM t WHERE k = 1");
  q.Conditions().Add("a", "a = 1");
  TRACondition& b = q.Conditions().Add("b", "b = 2 OR b = 3");
  q.Conditions().Apply();
  EXPECT_EQ(q.SQL(), "SELECT * FROM t WHERE (k = 1) AND (a = 1)\rAND\r(b = 2 OR b = 3) ");
  EXPECT_EQ(q.BaseSQL(), "SELECT * FROM t WHERE k = 1");
  // Once applied, a change applies them again on the saved text.
  b.SetEnabled(false);
  EXPECT_EQ(q.SQL(), "SELECT * FROM t WHERE (k = 1) AND (a = 1) ");
  q.Conditions()[0].SetValue("");
  EXPECT_EQ(q.SQL(), "SELECT * FROM t WHERE k = 1");
}

TEST(MSQueryText, SettingsAreChecked) {
  TMSQuery q;
  for (int bad : {0, 65536}) {
    try {
      q.SetFetchRows(bad);
      FAIL();
    } catch (const EDatabaseError& e) {
      EXPECT_STREQ(e.what(), "FetchRows must be 1..65535");
    }
  }
  q.SetFetchRows(65535);
  EXPECT_EQ(q.FetchRows(), 65535);
  try {
    q.SetCursorType(TMSCursorType::ctBaseTable);
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "BaseTable cursor is allowed only for TMSTable");
  }
  try {
    q.Open();
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Connection is not defined");
  }
}

}  // namespace
}  // namespace vorn
