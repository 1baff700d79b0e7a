#include "components/sql_generator.h"

#include <gtest/gtest.h>

#include <functional>

#include "components/fake_generator_service.h"
#include "foundation/base/exception.h"

namespace vorn {
namespace {

using testing::Emp;
using testing::FakeService;
using testing::NewRow;

struct GenCase {
  const char* name;
  std::function<void(FakeService&, TCustomMSSQLGenerator&)> setup;
  TStatementType type;
  const char* expected;
};

class Golden : public ::testing::TestWithParam<GenCase> {};

TEST_P(Golden, GeneratesText) {
  FakeService s;
  Emp(s);
  TCustomMSSQLGenerator g(s);
  GetParam().setup(s, g);
  std::string sql = g.Generate(GetParam().type);
  EXPECT_EQ(sql, GetParam().expected);
  // Every recorded marker is where its record says.
  for (const TSQLGenParam& p : g.Params()) {
    ASSERT_LE(p.End, sql.size()) << p.Name;
    EXPECT_EQ(sql.substr(p.Start, p.End - p.Start), ":" + p.Name);
  }
}

auto none = [](FakeService&, TCustomMSSQLGenerator&) {};

INSTANTIATE_TEST_SUITE_P(
    Statements, Golden,
    ::testing::Values(
        GenCase{"InsertWithScopeIdentity", [](FakeService& s, TCustomMSSQLGenerator&) { NewRow(s); }, stInsert,
                "INSERT INTO emp\r\n  (ENAME, JOB)\r\nVALUES\r\n  (:ENAME, :JOB)\r\nSET :EMPNO = SCOPE_IDENTITY()"},
        GenCase{"InsertIdentCurrentQuoteDoubled",
                [](FakeService& s, TCustomMSSQLGenerator& g) {
                  NewRow(s);
                  s.tables[0].Name = "[O'Brien]";
                  g.LastIdentityValueFunction = vfIdentCurrent;
                },
                stInsert,
                "INSERT INTO [O'Brien]\r\n  (ENAME, JOB)\r\nVALUES\r\n  (:ENAME, :JOB)\r\n"
                "SET :EMPNO = IDENT_CURRENT('[O''Brien]')"},
        GenCase{"InsertAtAtIdentity",
                [](FakeService& s, TCustomMSSQLGenerator& g) {
                  NewRow(s);
                  g.LastIdentityValueFunction = vfIdentity;
                },
                stInsert, "INSERT INTO emp\r\n  (ENAME, JOB)\r\nVALUES\r\n  (:ENAME, :JOB)\r\nSET :EMPNO = @@Identity"},
        GenCase{"InsertOldServerAlwaysAtAtIdentity",
                [](FakeService& s, TCustomMSSQLGenerator& g) {
                  NewRow(s);
                  g.ServerMajorVersion = 7;
                },
                stInsert, "INSERT INTO emp\r\n  (ENAME, JOB)\r\nVALUES\r\n  (:ENAME, :JOB)\r\nSET :EMPNO = @@Identity"},
        GenCase{"InsertAllNullDefaultValues",
                [](FakeService& s, TCustomMSSQLGenerator& g) {
                  s.oldValues.clear();
                  g.QueryIdentity = false;
                },
                stInsert, "INSERT INTO emp DEFAULT VALUES"},
        GenCase{"InsertCompactEditionDefaults",
                [](FakeService& s, TCustomMSSQLGenerator& g) {
                  s.oldValues.clear();
                  g.ServerMajorVersion = 4;
                },
                stInsert, "INSERT INTO emp\r\n  (ENAME, JOB)\r\nVALUES\r\n  (DEFAULT, DEFAULT)"},
        GenCase{"InsertServerCursorHasNoIdentityLine",
                [](FakeService& s, TCustomMSSQLGenerator& g) {
                  NewRow(s);
                  g.CursorType = TMSCursorType::ctKeyset;
                },
                stInsert, "INSERT INTO emp\r\n  (ENAME, JOB)\r\nVALUES\r\n  (:ENAME, :JOB)"},
        GenCase{"InsertDMLRefresh",
                [](FakeService& s, TCustomMSSQLGenerator& g) {
                  NewRow(s);
                  g.DMLRefresh = true;
                },
                stInsert,
                "INSERT INTO emp\r\n  (ENAME, JOB)\r\nVALUES\r\n  (:ENAME, :JOB)\r\nSET :EMPNO = SCOPE_IDENTITY()\r\n"
                "SELECT :ENAME = ENAME, :JOB = JOB FROM emp\r\nWHERE\r\n  EMPNO = SCOPE_IDENTITY()"},
        GenCase{"InsertDMLRefreshUserKeyUsesNewValue",
                [](FakeService& s, TCustomMSSQLGenerator& g) {
                  NewRow(s);
                  s.identity = nullptr;
                  s.F("EMPNO").ReadOnly = false;
                  s.keys = {&s.F("EMPNO")};
                  s.newValues[&s.F("EMPNO")] = 9;
                  g.DMLRefresh = true;
                },
                stInsert,
                "INSERT INTO emp\r\n  (EMPNO, ENAME, JOB)\r\nVALUES\r\n  (:EMPNO, :ENAME, :JOB)\r\n"
                "SELECT :EMPNO = EMPNO, :ENAME = ENAME, :JOB = JOB FROM emp\r\nWHERE\r\n  EMPNO = :EMPNO"},
        GenCase{"UpdateChangedOnly",
                [](FakeService& s, TCustomMSSQLGenerator&) { s.newValues[&s.F("JOB")] = "MANAGER"; }, stUpdate,
                "UPDATE emp\r\nSET\r\n  JOB = :JOB\r\nWHERE\r\n  EMPNO = :Old_EMPNO"},
        GenCase{"UpdateNothingChanged", none, stUpdate, ""},
        GenCase{"UpdateDMLRefresh",
                [](FakeService& s, TCustomMSSQLGenerator& g) {
                  s.newValues[&s.F("JOB")] = "MANAGER";
                  g.DMLRefresh = true;
                },
                stUpdate,
                "UPDATE emp\r\nSET\r\n  JOB = :JOB\r\nWHERE\r\n  EMPNO = :Old_EMPNO\r\n"
                "SELECT :ENAME = ENAME, :JOB = JOB FROM emp\r\nWHERE\r\n  EMPNO = :Old_EMPNO"},
        GenCase{"UpdateRowVersionCheck",
                [](FakeService& s, TCustomMSSQLGenerator& g) {
                  TFieldDesc& ts = s.Add("ts", dtBytes);
                  ts.ReadOnly = true;
                  s.timestamp = &ts;
                  s.oldValues[&ts] = TBytes{0, 0, 0, 0, 0, 0, 7, 0xD1};
                  s.newValues[&s.F("JOB")] = "MANAGER";
                  g.DMLRefresh = g.CheckRowVersion = true;
                },
                stUpdate,
                "UPDATE emp\r\nSET\r\n  JOB = :JOB\r\nWHERE\r\n  ts = :Old_ts\r\n"
                "SELECT :ENAME = ENAME, :JOB = JOB, :ts = ts FROM emp\r\nWHERE\r\n  EMPNO = :Old_EMPNO"},
        GenCase{"UpdateRowVersionCheckWithoutTimestampListsAllFields",
                [](FakeService& s, TCustomMSSQLGenerator& g) {
                  s.Add("NOTES", dtMemo);
                  s.newValues[&s.F("JOB")] = "MANAGER";
                  g.DMLRefresh = g.CheckRowVersion = true;
                },
                stUpdate,
                "UPDATE emp\r\nSET\r\n  JOB = :JOB\r\nWHERE\r\n  EMPNO = :Old_EMPNO AND ENAME = :Old_ENAME AND JOB = "
                ":Old_JOB\r\nSELECT :ENAME = ENAME, :JOB = JOB FROM emp\r\nWHERE\r\n  EMPNO = :Old_EMPNO"},
        GenCase{"UpdateBlankInNameAndQuoteNames",
                [](FakeService& s, TCustomMSSQLGenerator& g) {
                  TFieldDesc& d = s.Add("Order Date", dtDateTime);
                  s.keys = {&d};
                  s.oldValues[&d] = 1.5;
                  s.newValues[&d] = 2.5;
                  g.QuoteNames = true;
                },
                stUpdate,
                "UPDATE [emp]\r\nSET\r\n  [Order Date] = :Order_Date\r\nWHERE\r\n  [Order Date] = :Old_Order_Date"},
        GenCase{"UpdateKeyNullIsNull",
                [](FakeService& s, TCustomMSSQLGenerator&) {
                  s.identity = nullptr;
                  s.keys = {&s.F("EMPNO"), &s.F("JOB")};
                  s.oldValues[&s.F("JOB")] = Variant(TVarNull{});
                  s.newValues[&s.F("ENAME")] = "ADAMS";
                },
                stUpdate, "UPDATE emp\r\nSET\r\n  ENAME = :ENAME\r\nWHERE\r\n  EMPNO = :Old_EMPNO AND JOB IS NULL"},
        GenCase{"DeleteNoKeysUsesNonBlobFields",
                [](FakeService& s, TCustomMSSQLGenerator&) {
                  s.identity = nullptr;
                  s.Add("NOTES", dtMemo);
                },
                stDelete,
                "DELETE FROM emp\r\nWHERE\r\n  EMPNO = :Old_EMPNO AND ENAME = :Old_ENAME AND JOB = :Old_JOB"},
        GenCase{"DeleteClosingBracketDoubled",
                [](FakeService& s, TCustomMSSQLGenerator& g) {
                  s.tables[0].Name = "dbo.[a]]b]";
                  g.QuoteNames = true;
                },
                stDelete, "DELETE FROM [dbo].[a]]b]\r\nWHERE\r\n  [EMPNO] = :Old_EMPNO"},
        GenCase{"LockUpdateRow", none, stLock,
                "SELECT * FROM emp\r\nWITH (UPDLOCK, ROWLOCK, HOLDLOCK)\r\nWHERE\r\n  EMPNO = :Old_EMPNO"},
        GenCase{"LockUpdateTable", [](FakeService&, TCustomMSSQLGenerator& g) { g.LockObject = 1; }, stLock,
                "SELECT * FROM emp\r\nWITH (UPDLOCK, TABLOCK, HOLDLOCK)\r\nWHERE\r\n  1 = 0"},
        GenCase{"LockExclusiveRow", [](FakeService&, TCustomMSSQLGenerator& g) { g.LockType = 1; }, stLock,
                "SELECT * FROM emp\r\nWITH (ROWLOCK, XLOCK)\r\nWHERE\r\n  EMPNO = :Old_EMPNO"},
        GenCase{"LockExclusiveTable",
                [](FakeService&, TCustomMSSQLGenerator& g) { g.LockType = g.LockObject = 1; }, stLock,
                "SELECT * FROM emp\r\nWITH (TABLOCKX, HOLDLOCK)\r\nWHERE\r\n  1 = 0"},
        GenCase{"RefreshAliasesByIndex", none, stRefresh,
                "SELECT EMPNO AS _0, ENAME AS _1, JOB AS _2 FROM emp\r\nWHERE\r\n  EMPNO = :EMPNO"},
        GenCase{"RefreshCachedUsesOldValues", [](FakeService&, TCustomMSSQLGenerator& g) { g.CachedUpdates = true; },
                stRefresh, "SELECT EMPNO AS _0, ENAME AS _1, JOB AS _2 FROM emp\r\nWHERE\r\n  EMPNO = :Old_EMPNO"},
        GenCase{"RefreshClashWithQueryParam",
                [](FakeService& s, TCustomMSSQLGenerator&) {
                  s.sql = "SELECT * FROM emp WHERE EMPNO = :EMPNO";
                  s.params = {"EMPNO"};
                },
                stRefresh, "SELECT EMPNO AS _0, ENAME AS _1, JOB AS _2 FROM emp\r\nWHERE\r\n  EMPNO = :P_1_EMPNO"},
        GenCase{"RefreshTwoTablesQualified",
                [](FakeService& s, TCustomMSSQLGenerator&) {
                  s.tables = {{"emp", "e"}, {"dept", "d"}};
                  s.Add("DNAME", dtString, 1);
                },
                stRefresh, "SELECT e.EMPNO AS _0, e.ENAME AS _1, e.JOB AS _2 FROM emp e\r\nWHERE\r\n  e.EMPNO = :EMPNO"},
        GenCase{"RefreshFullAddsKeyToQueryText",
                [](FakeService&, TCustomMSSQLGenerator& g) { g.FullRefresh = true; }, stRefresh,
                "SELECT * FROM emp\r\nWHERE \r\n  EMPNO = :EMPNO "},
        GenCase{"RefreshStoredProcReadsTableByKey",
                [](FakeService& s, TCustomMSSQLGenerator& g) {
                  s.sql = "{CALL VORN_Emps}";
                  g.IsStoredProc = g.FullRefresh = true;
                },
                stRefresh, "SELECT EMPNO AS _0, ENAME AS _1, JOB AS _2 FROM emp\r\nWHERE\r\n  EMPNO = :EMPNO"},
        GenCase{"RefreshQuick",
                [](FakeService& s, TCustomMSSQLGenerator&) {
                  s.timestamp = &s.Add("ts", dtBytes);
                  s.maxTimestamp = 2001;
                },
                stRefreshQuick, "SELECT * FROM emp\r\nWHERE ts > 0x00000000000007D1 "},
        GenCase{"RefreshCheckDeleted",
                [](FakeService& s, TCustomMSSQLGenerator&) {
                  s.sql = "SELECT * FROM emp WHERE DEPTNO = 10 ORDER BY ENAME";
                  s.F("EMPNO").ActualName = "EMPNO";
                  s.F("EMPNO").Name = "NO";
                },
                stRefreshCheckDeleted, "SELECT EMPNO AS NO FROM emp WHERE DEPTNO = 10 ORDER BY EMPNO"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SQLGenerator, BatchIndexPrefixesEveryParameter) {
  FakeService s;
  Emp(s);
  s.newValues[&s.F("JOB")] = "MANAGER";
  TCustomMSSQLGenerator g(s);
  EXPECT_EQ(g.Generate(stUpdate, 3), "UPDATE emp\r\nSET\r\n  JOB = :P_3_JOB\r\nWHERE\r\n  EMPNO = :P_3_Old_EMPNO");
  ASSERT_EQ(g.Params().size(), 2u);
  EXPECT_TRUE(g.Params()[1].Old);
  EXPECT_EQ(g.Params()[1].Field, &s.F("EMPNO"));
}

TEST(SQLGenerator, DMLRefreshReusesTheInputParameterAsInputOutput) {
  FakeService s;
  Emp(s);
  NewRow(s);
  TCustomMSSQLGenerator g(s);
  g.DMLRefresh = true;
  g.Generate(stInsert);
  // ENAME, JOB (input, then assigned back), EMPNO from the identity line.
  ASSERT_EQ(g.Params().size(), 3u);
  for (const TSQLGenParam& p : g.Params()) EXPECT_EQ(p.ParamType, TGenParamType::ptInputOutput) << p.Name;
}

TEST(SQLGenerator, FailuresSayWhy) {
  FakeService s;
  TCustomMSSQLGenerator g(s);
  EXPECT_THROW(
      {
        try {
          g.Generate(stDelete);
        } catch (const Exception& e) {
          EXPECT_STREQ(e.what(), SKeyFieldsNotFound);
          throw;
        }
      },
      Exception);
  s.Add("EMPNO", dtInt32);
  for (TStatementType bad : {stQuery, stCustom, stBatchUpdate}) EXPECT_THROW(g.Generate(bad), Exception);
  EXPECT_THROW(g.Generate(stRefreshQuick), Exception);  // no timestamp field
  s.updating = -1;                                       // no updating table: nothing to generate
  EXPECT_EQ(g.Generate(stDelete), "");
  TRASQLGenerator generic(s);
  s.sql.clear();
  EXPECT_THROW(generic.Generate(stRecCount), Exception);
  EXPECT_EQ(g.Generate(stRecCount), "");
}

struct CountCase {
  const char* sql;
  const char* expected;
  bool inParam;
};

TEST(SQLGenerator, RecordCountForms) {
  const CountCase cases[] = {
      {"SELECT * FROM emp WHERE DEPTNO = 10 ORDER BY ENAME", "SET :PCOUNT = (SELECT COUNT(*) FROM emp WHERE DEPTNO = 10)",
       true},
      {"SELECT DISTINCT JOB FROM emp", "SELECT COUNT(*) AS FCOUNT FROM (SELECT  DISTINCT JOB FROM emp) q", false},
      {"SELECT TOP 5 * FROM emp", "SELECT COUNT(*) AS FCOUNT FROM (SELECT  TOP 5 * FROM emp) q", false},
      {"SELECT 1", "SELECT COUNT(*) AS FCOUNT FROM (SELECT  1 f) q", false},
      {"WITH c AS (SELECT * FROM emp) SELECT * FROM c", "WITH c AS (SELECT * FROM emp) SELECT COUNT(*) AS FCOUNT FROM c",
       false},
      {"SELECT a FROM t UNION SELECT b FROM u", "SELECT COUNT(*) AS FCOUNT FROM (SELECT  a FROM t UNION SELECT b FROM u) q",
       false},
      {"SELECT JOB, COUNT(*) FROM emp GROUP BY JOB",
       "SELECT COUNT(*) AS FCOUNT FROM (SELECT  JOB, COUNT(*) FROM emp GROUP BY JOB) q", false},
      {"SELECT * FROM emp; SELECT 1", "SET :PCOUNT = (SELECT COUNT(*) FROM emp)", true},
      {"SELECT ENAME, (SELECT MAX(SAL) FROM emp) m FROM emp", "SET :PCOUNT = (SELECT COUNT(*) FROM emp)", true},
  };
  FakeService s;
  TCustomMSSQLGenerator g(s);
  for (const CountCase& c : cases) {
    s.sql = c.sql;
    EXPECT_EQ(g.Generate(stRecCount), c.expected) << c.sql;
    EXPECT_EQ(g.RecCountInParam(), c.inParam) << c.sql;
    EXPECT_EQ(g.Params().size(), c.inParam ? 1u : 0u) << c.sql;
  }
  TRASQLGenerator generic(s);
  s.sql = "SELECT * FROM emp";
  EXPECT_EQ(generic.Generate(stRecCount), "SELECT COUNT(*) FROM (SELECT * FROM emp)");
}

TEST(SQLGenerator, FurtherTexts) {
  FakeService s;
  Emp(s);
  TCustomMSSQLGenerator g(s);
  EXPECT_EQ(g.TableSQL("emp", "ENAME DESC, JOB"), "SELECT * FROM emp\r\nORDER BY ENAME DESC, JOB\r\n");
  EXPECT_EQ(g.TableSQL("[Order Details]", ""), "SELECT * FROM [Order Details]\r\n");
  EXPECT_EQ(g.EmptyTableSQL("emp"), "TRUNCATE TABLE emp");
  EXPECT_EQ(TRASQLGenerator(s).EmptyTableSQL("emp"), "DELETE FROM emp");
  EXPECT_EQ(g.MetadataSQL("SELECT * FROM emp"), "SELECT * FROM emp\r\nWHERE 1=0 ");
  EXPECT_EQ(TRASQLGenerator::LockTimeoutSQL(2000), "SET LOCK_TIMEOUT 2000");
  EXPECT_EQ(StatementTypeName(stRefreshQuick), "RefreshQuick");
}

TEST(SQLGenerator, SmartFetchTexts) {
  FakeService s;
  Emp(s);
  TCustomMSSQLGenerator g(s);
  std::vector<const TFieldDesc*> keys{&s.F("EMPNO"), &s.F("JOB")};
  EXPECT_EQ(g.KeyValuesSQL("SELECT * FROM emp WHERE DEPTNO = 10", keys, {&s.F("ENAME")}),
            "SELECT EMPNO, JOB, ENAME FROM emp WHERE DEPTNO = 10");
  EXPECT_THROW(g.KeyValuesSQL("SELECT * FROM emp", {}, {}), Exception);
  EXPECT_EQ(g.KeyValuesSQL("UPDATE emp SET JOB = 1", keys, {}), "");

  std::vector<TSmartFetchParam> params;
  std::string sql = g.DataByKeySQL("SELECT * FROM emp", keys, {{1, "A"}, {2, Variant(TVarNull{})}}, params);
  EXPECT_EQ(sql,
            "SELECT * FROM emp\r\nWHERE (((EMPNO=:SF_0_0) AND (JOB=:SF_0_1)) OR ((EMPNO=:SF_1_0) AND (JOB IS NULL)))  ");
  ASSERT_EQ(params.size(), 3u);
  EXPECT_EQ(params[2].Row, 1u);
}

}  // namespace
}  // namespace vorn
