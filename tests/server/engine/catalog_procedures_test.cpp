// The catalog procedures over a small schema: their documented columns in
// order, the rows the schema implies, narrowing by arguments (exact names for
// the schema rowsets, LIKE patterns for the ODBC procedures) and their errors.

#include <gtest/gtest.h>

#include <map>

#include "server/engine/engine.h"
#include "server/engine/recording_sink.h"
#include "server/engine/tester_session.h"
#include "server/engine/types.h"

namespace vornsrv::test {
namespace {

class CatalogProcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_ = CreateEngine(EngineOptions{});
    session_ = OpenTesterSession(*engine_);
    ASSERT_EQ(Run("CREATE DATABASE vorn_meta").FirstError(), nullptr);
    ASSERT_EQ(Run("USE vorn_meta").FirstError(), nullptr);
    for (const char* sql : {
             "CREATE TABLE dept (deptno int PRIMARY KEY, dname varchar(14) NOT NULL, CONSTRAINT uq_dname UNIQUE (dname))",
             "CREATE TABLE emp (empno int IDENTITY(1,1) NOT NULL PRIMARY KEY, ename varchar(10) DEFAULT NULL, "
             "sal numeric(7,2) DEFAULT 0, note nvarchar(30), deptno int CONSTRAINT fk_emp_dept REFERENCES dept(deptno))",
             "CREATE INDEX ix_emp_name ON emp (ename, sal)",
             "CREATE VIEW emp_names AS SELECT ename FROM emp",
             "CREATE PROCEDURE VORN_UpdateEmp (@EMPNO INT, @ENAME NVARCHAR(20), @EMPINFO NVARCHAR(30) OUTPUT)\nAS\n"
             "  UPDATE emp SET ename = @ENAME WHERE empno = @EMPNO\n  SET @EMPINFO = @ENAME\n  RETURN @EMPNO",
             "CREATE PROCEDURE grp AS SELECT 1", "CREATE PROCEDURE grp;2 AS SELECT 2"}) {
      auto s = Run(sql);
      ASSERT_EQ(s.FirstError(), nullptr) << sql << ": " << s.FirstError()->text;
    }
  }
  RecordingSink Run(const std::string& sql) {
    RecordingSink sink;
    session_->ExecuteBatch(sql, sink);
    return sink;
  }
  // The single result's rows as maps from column name to value.
  static std::vector<std::map<std::string, Value>> Rows(const RecordingSink& sink) {
    std::vector<std::map<std::string, Value>> out;
    if (sink.results.size() != 1) {
      ADD_FAILURE() << "expected one result set, got " << sink.results.size()
                    << (sink.FirstError() ? " error: " + sink.FirstError()->text : std::string());
      return out;
    }
    const auto& r = sink.results[0];
    for (const auto& row : r.rows) {
      std::map<std::string, Value> m;
      for (std::size_t c = 0; c < r.columns.size(); ++c) m[r.columns[c].name] = row[c];
      out.push_back(std::move(m));
    }
    return out;
  }
  std::vector<std::map<std::string, Value>> Exec(const std::string& sql) { return Rows(Run(sql)); }
  static std::string Names(const std::vector<std::map<std::string, Value>>& rows, const std::string& col) {
    std::string out;
    for (const auto& r : rows) out += (out.empty() ? "" : ",") + (r.at(col).null ? "NULL" : r.at(col).s);
    return out;
  }

  std::unique_ptr<Engine> engine_;
  std::unique_ptr<Session> session_;
};

TEST_F(CatalogProcTest, ColumnsInDocumentedOrder) {
  struct Case {
    const char* call;
    std::vector<std::string> columns;  // leading columns, in order
    std::size_t count;
  } cases[] = {
      {"exec sys.sp_tables_rowset2 NULL",
       {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "TABLE_TYPE", "TABLE_GUID", "DESCRIPTION", "TABLE_PROPID",
        "DATE_CREATED", "DATE_MODIFIED"}, 9},
      {"exec sys.sp_columns_rowset N'emp', NULL, NULL",
       {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "COLUMN_NAME", "COLUMN_GUID", "COLUMN_PROPID",
        "ORDINAL_POSITION", "COLUMN_HASDEFAULT", "COLUMN_DEFAULT", "COLUMN_FLAGS", "IS_NULLABLE", "DATA_TYPE",
        "TYPE_GUID", "CHARACTER_MAXIMUM_LENGTH", "CHARACTER_OCTET_LENGTH", "NUMERIC_PRECISION", "NUMERIC_SCALE"}, 33},
      {"exec sys.sp_procedures_rowset2 NULL",
       {"PROCEDURE_CATALOG", "PROCEDURE_SCHEMA", "PROCEDURE_NAME", "PROCEDURE_TYPE", "PROCEDURE_DEFINITION",
        "DESCRIPTION", "DATE_CREATED", "DATE_MODIFIED"}, 8},
      {"exec sys.sp_indexes_rowset N'emp', NULL, NULL",
       {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "INDEX_CATALOG", "INDEX_SCHEMA", "INDEX_NAME", "PRIMARY_KEY",
        "UNIQUE", "CLUSTERED", "TYPE", "FILL_FACTOR", "INITIAL_SIZE", "NULLS", "SORT_BOOKMARKS", "AUTO_UPDATE",
        "NULL_COLLATION", "ORDINAL_POSITION", "COLUMN_NAME", "COLUMN_GUID", "COLUMN_PROPID", "COLLATION"}, 25},
      {"exec sys.sp_table_constraints_rowset N'emp', NULL, NULL, NULL, NULL, NULL, NULL",
       {"CONSTRAINT_CATALOG", "CONSTRAINT_SCHEMA", "CONSTRAINT_NAME", "TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME",
        "CONSTRAINT_TYPE", "IS_DEFERRABLE", "INITIALLY_DEFERRED", "DESCRIPTION"}, 10},
      {"exec sp_tables", {"TABLE_QUALIFIER", "TABLE_OWNER", "TABLE_NAME", "TABLE_TYPE", "REMARKS"}, 5},
      {"exec sp_columns emp",
       {"TABLE_QUALIFIER", "TABLE_OWNER", "TABLE_NAME", "COLUMN_NAME", "DATA_TYPE", "TYPE_NAME", "PRECISION",
        "LENGTH", "SCALE", "RADIX", "NULLABLE", "REMARKS", "COLUMN_DEF", "SQL_DATA_TYPE", "SQL_DATETIME_SUB",
        "CHAR_OCTET_LENGTH", "ORDINAL_POSITION", "IS_NULLABLE", "SS_DATA_TYPE"}, 19},
      {"exec sp_databases", {"DATABASE_NAME", "DATABASE_SIZE", "REMARKS"}, 3},
      {"exec sp_pkeys emp", {"TABLE_QUALIFIER", "TABLE_OWNER", "TABLE_NAME", "COLUMN_NAME", "KEY_SEQ", "PK_NAME"}, 6},
      {"exec sp_fkeys dept",
       {"PKTABLE_QUALIFIER", "PKTABLE_OWNER", "PKTABLE_NAME", "PKCOLUMN_NAME", "FKTABLE_QUALIFIER", "FKTABLE_OWNER",
        "FKTABLE_NAME", "FKCOLUMN_NAME", "KEY_SEQ", "UPDATE_RULE", "DELETE_RULE", "FK_NAME", "PK_NAME",
        "DEFERRABILITY"}, 14},
      {"exec sp_sproc_columns VORN_UpdateEmp",
       {"PROCEDURE_QUALIFIER", "PROCEDURE_OWNER", "PROCEDURE_NAME", "COLUMN_NAME", "COLUMN_TYPE", "DATA_TYPE",
        "TYPE_NAME", "PRECISION", "LENGTH", "SCALE", "RADIX", "NULLABLE", "REMARKS", "COLUMN_DEF", "SQL_DATA_TYPE",
        "SQL_DATETIME_SUB", "CHAR_OCTET_LENGTH", "ORDINAL_POSITION", "IS_NULLABLE", "SS_DATA_TYPE"}, 20},
      {"exec sp_helpindex emp", {"index_name", "index_description", "index_keys"}, 3},
      {"exec sp_helptext emp_names", {"Text"}, 1},
  };
  for (const auto& c : cases) {
    auto s = Run(c.call);
    ASSERT_EQ(s.results.size(), 1u) << c.call << (s.FirstError() ? ": " + s.FirstError()->text : "");
    const auto& cols = s.results[0].columns;
    EXPECT_EQ(cols.size(), c.count) << c.call;
    for (std::size_t i = 0; i < c.columns.size() && i < cols.size(); ++i) EXPECT_EQ(cols[i].name, c.columns[i]) << c.call;
  }
}

TEST_F(CatalogProcTest, ColumnsRowsetDescribesEachColumn) {
  auto rows = Exec("exec sys.sp_columns_rowset N'emp', N'dbo', NULL");
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(Names(rows, "COLUMN_NAME"), "empno,ename,sal,note,deptno");
  EXPECT_EQ(rows[0].at("TABLE_CATALOG").s, "vorn_meta");
  EXPECT_EQ(rows[0].at("IS_NULLABLE").i, 0);
  EXPECT_EQ(rows[0].at("DATA_TYPE").i, 3);  // DBTYPE_I4
  EXPECT_EQ(rows[1].at("ORDINAL_POSITION").i, 2);
  EXPECT_EQ(rows[1].at("DATA_TYPE").i, 129);  // DBTYPE_STR
  EXPECT_EQ(rows[1].at("CHARACTER_MAXIMUM_LENGTH").i, 10);
  EXPECT_EQ(rows[1].at("COLUMN_DEFAULT").s, "(NULL)");
  EXPECT_EQ(rows[1].at("IS_NULLABLE").i, 1);
  EXPECT_EQ(rows[2].at("NUMERIC_PRECISION").i, 7);
  EXPECT_EQ(rows[2].at("NUMERIC_SCALE").i, 2);
  EXPECT_EQ(rows[3].at("CHARACTER_OCTET_LENGTH").i, 60);
  EXPECT_TRUE(rows[0].at("COLUMN_DEFAULT").null);
  // Narrowed to one column; a name shaped like an injection is only a name.
  EXPECT_EQ(Names(Exec("exec sys.sp_columns_rowset N'EMP', NULL, N'SAL'"), "COLUMN_NAME"), "sal");
  EXPECT_TRUE(Exec("exec sys.sp_columns_rowset N'''; DROP TABLE emp; --', NULL, NULL").empty());
  EXPECT_EQ(Exec("exec sys.sp_columns_rowset N'emp', NULL, NULL").size(), 5u);
}

TEST_F(CatalogProcTest, OdbcColumnsAndTables) {
  auto cols = Exec("exec sp_columns @table_name = N'emp'");
  ASSERT_EQ(cols.size(), 5u);
  EXPECT_EQ(cols[0].at("TYPE_NAME").s, "int identity");
  EXPECT_EQ(cols[0].at("DATA_TYPE").i, 4);
  EXPECT_EQ(cols[0].at("NULLABLE").i, 0);
  EXPECT_EQ(cols[0].at("IS_NULLABLE").s, "NO");
  EXPECT_EQ(cols[1].at("DATA_TYPE").i, 12);
  EXPECT_EQ(cols[1].at("PRECISION").i, 10);
  EXPECT_EQ(cols[1].at("LENGTH").i, 10);
  EXPECT_EQ(cols[1].at("COLUMN_DEF").s, "(NULL)");
  EXPECT_EQ(cols[2].at("PRECISION").i, 7);
  EXPECT_EQ(cols[2].at("LENGTH").i, 9);
  EXPECT_EQ(cols[2].at("SCALE").i, 2);
  EXPECT_EQ(cols[3].at("LENGTH").i, 60);
  EXPECT_EQ(Names(Exec("exec sp_columns emp, @column_name = N'%no'"), "COLUMN_NAME"), "empno,deptno");

  struct Case {
    const char* call;
    const char* names;
  } cases[] = {
      {"exec sp_tables", "dept,emp,emp_names"},
      {"exec sp_tables @table_type = N'''VIEW'''", "emp_names"},
      {"exec sp_tables @table_type = N'''TABLE'', ''SYSTEM TABLE'''", "dept,emp"},
      {"exec sp_tables N'emp%'", "emp,emp_names"},
      {"exec sp_tables N'emp[_]%'", "emp_names"},
      {"exec sp_tables N'emp', @fUsePattern = 0", "emp"},
      {"exec sp_tables N'emp\\_%'", "emp_names"},
      {"exec sp_tables N'[c-e]%[^s]'", "dept,emp"},
      // Many wildcards cost one pass each, not one branch each.
      {"exec sp_tables N'%_%_%_%_%_%_%_%_%_%_%_%_%_%_%_%_%_%_%_%_%_%_%_%_%_%_%_%_%_%_%_%_%_%_%_%_%_%x'", ""},
      {"exec sp_tables N'''; DROP TABLE emp; --'", ""},
      {"exec sys.sp_tables_rowset2 NULL, N'VIEW'", "emp_names"},
      {"exec sys.sp_tables_rowset2 N'dbo', N'TABLE'", "dept,emp"},
      {"exec sys.sp_tables_rowset2 N'other'", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Names(Exec(c.call), "TABLE_NAME"), c.names) << c.call;
  auto tables = Exec("exec sys.sp_tables_rowset2 NULL, N'TABLE'");
  EXPECT_FALSE(tables.at(0).at("DATE_CREATED").null);

  auto err = Run("exec sp_tables emp, dbo, master");
  ASSERT_NE(err.FirstError(), nullptr);
  EXPECT_EQ(err.FirstError()->number, 15250);
  err = Run("exec sp_columns");
  ASSERT_NE(err.FirstError(), nullptr);
  EXPECT_EQ(err.FirstError()->number, 201);
}

TEST_F(CatalogProcTest, KeysIndexesAndConstraints) {
  auto pk = Exec("exec sp_pkeys N'emp'");
  ASSERT_EQ(pk.size(), 1u);
  EXPECT_EQ(pk[0].at("COLUMN_NAME").s, "empno");
  EXPECT_EQ(pk[0].at("KEY_SEQ").i, 1);
  EXPECT_FALSE(pk[0].at("PK_NAME").s.empty());

  for (const char* call : {"exec sp_fkeys N'dept'", "exec sp_fkeys @fktable_name = N'emp'"}) {
    auto fk = Exec(call);
    ASSERT_EQ(fk.size(), 1u) << call;
    EXPECT_EQ(fk[0].at("PKTABLE_NAME").s, "dept");
    EXPECT_EQ(fk[0].at("PKCOLUMN_NAME").s, "deptno");
    EXPECT_EQ(fk[0].at("FKTABLE_NAME").s, "emp");
    EXPECT_EQ(fk[0].at("FKCOLUMN_NAME").s, "deptno");
    EXPECT_EQ(fk[0].at("FK_NAME").s, "fk_emp_dept");
    EXPECT_EQ(fk[0].at("DELETE_RULE").i, 1);  // NO ACTION
    EXPECT_EQ(fk[0].at("PK_NAME").s, Exec("exec sp_pkeys dept").at(0).at("PK_NAME").s);
  }
  EXPECT_TRUE(Exec("exec sp_fkeys N'emp'").empty());

  auto idx = Exec("exec sys.sp_indexes_rowset N'emp', N'ix_emp_name', NULL");
  ASSERT_EQ(idx.size(), 2u);
  EXPECT_EQ(Names(idx, "COLUMN_NAME"), "ename,sal");
  EXPECT_EQ(idx[1].at("ORDINAL_POSITION").i, 2);
  EXPECT_EQ(idx[0].at("UNIQUE").i, 0);
  EXPECT_EQ(idx[0].at("COLLATION").i, 1);  // ascending
  auto all = Exec("exec sys.sp_indexes_rowset N'emp', NULL, NULL");
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].at("PRIMARY_KEY").i, 1);

  auto cons = Exec("exec sys.sp_table_constraints_rowset N'dept', NULL, NULL, NULL, NULL, NULL, NULL");
  EXPECT_EQ(Names(cons, "CONSTRAINT_TYPE"), "PRIMARY KEY,UNIQUE");
  cons = Exec("exec sys.sp_table_constraints_rowset NULL, NULL, NULL, NULL, NULL, NULL, N'FOREIGN KEY'");
  EXPECT_EQ(Names(cons, "CONSTRAINT_NAME"), "fk_emp_dept");
  EXPECT_EQ(Names(cons, "TABLE_NAME"), "emp");

  auto help = Exec("exec sp_helpindex N'dbo.emp'");
  ASSERT_EQ(help.size(), 2u);
  EXPECT_EQ(help[1].at("index_name").s, "ix_emp_name");
  EXPECT_EQ(help[1].at("index_keys").s, "ename, sal");
  EXPECT_NE(help[0].at("index_description").s.find("primary key"), std::string::npos);
  auto none = Run("exec sp_helpindex emp_names");
  ASSERT_NE(none.FirstError(), nullptr);
  EXPECT_EQ(none.FirstError()->number, 15009);
}

TEST_F(CatalogProcTest, ProceduresAndTheirText) {
  auto procs = Exec("exec sys.sp_procedures_rowset2 N'dbo'");
  EXPECT_EQ(Names(procs, "PROCEDURE_NAME"), "grp;1,grp;2,VORN_UpdateEmp;1");
  EXPECT_EQ(procs[0].at("PROCEDURE_TYPE").i, 3);
  EXPECT_EQ(Names(Exec("exec sys.sp_procedures_rowset2 NULL, N'vorn_updateemp'"), "PROCEDURE_NAME"), "VORN_UpdateEmp;1");

  auto params = Exec("exec sys.sp_procedure_params_managed N'VORN_UpdateEmp', NULL, NULL, NULL");
  EXPECT_EQ(Names(params, "PARAMETER_NAME"), "@RETURN_VALUE,@EMPNO,@ENAME,@EMPINFO");
  ASSERT_EQ(params.size(), 4u);
  EXPECT_EQ(params[3].at("PARAMETER_TYPE").i, 2);  // input/output
  EXPECT_EQ(params[3].at("ORDINAL_POSITION").i, 3);

  auto text = Exec("exec sp_helptext N'VORN_UpdateEmp'");
  ASSERT_EQ(text.size(), 5u);
  EXPECT_EQ(text[0].at("Text").s,
            "CREATE PROCEDURE VORN_UpdateEmp (@EMPNO INT, @ENAME NVARCHAR(20), @EMPINFO NVARCHAR(30) OUTPUT)\n");
  EXPECT_EQ(text[4].at("Text").s, "  RETURN @EMPNO");
  auto missing = Run("exec sp_helptext N'nothing'");
  ASSERT_NE(missing.FirstError(), nullptr);
  EXPECT_EQ(missing.FirstError()->number, 15009);

  auto dbs = Exec("exec sp_databases");
  EXPECT_NE(Names(dbs, "DATABASE_NAME").find("vorn_meta"), std::string::npos);
}

}  // namespace
}  // namespace vornsrv::test
