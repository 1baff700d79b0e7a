// Describing without running: SET FMTONLY over DML and EXEC, and the system
// procedures sp_describe_first_result_set, sp_describe_undeclared_parameters
// and sp_procedure_params(_100)_rowset, by EXEC text and by remote call.

#include <gtest/gtest.h>

#include <map>

#include "server/engine/engine.h"
#include "server/engine/recording_sink.h"
#include "server/engine/tester_session.h"
#include "server/engine/types.h"

namespace vornsrv::test {
namespace {

class DescribeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_ = CreateEngine(EngineOptions{});
    session_ = OpenTesterSession(*engine_);
    ASSERT_EQ(Run("CREATE DATABASE vorn_describe").FirstError(), nullptr);
    ASSERT_EQ(Run("USE vorn_describe").FirstError(), nullptr);
    auto setup = Run(
        "CREATE TABLE emp (empno int IDENTITY PRIMARY KEY, ename nvarchar(20) NOT NULL, sal decimal(9,2), "
        "hired datetime2(3), photo varbinary(max), job varchar(9));"
        "INSERT INTO emp (ename, sal, job) VALUES (N'KING', 5000, 'BOSS')");
    ASSERT_EQ(setup.FirstError(), nullptr) << setup.FirstError()->text;
  }
  RecordingSink Run(const std::string& sql) {
    RecordingSink sink;
    session_->ExecuteBatch(sql, sink);
    return sink;
  }
  RecordingSink Rpc(const std::string& proc, std::vector<RpcParam> params, std::int32_t* status = nullptr) {
    RecordingSink sink;
    std::int32_t s = 0;
    session_->ExecuteRpc(proc, params, sink, s);
    if (status) *status = s;
    return sink;
  }
  static RpcParam Text(const std::string& name, const std::string& v) {
    RpcParam p;
    p.name = name;
    p.type = MakeType(SqlType::NVarChar, kMaxLength);
    p.value.null = false;
    p.value.s = v;
    return p;
  }
  static RpcParam Int(const std::string& name, std::int64_t v) {
    RpcParam p;
    p.name = name;
    p.type = MakeType(SqlType::Int);
    p.value.null = false;
    p.value.i = v;
    return p;
  }
  // Rows of the single result as maps from column name to value.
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
  std::int64_t Count(const std::string& table) {
    auto s = Run("SELECT COUNT(*) FROM " + table);
    return s.results.at(0).rows.at(0).at(0).i;
  }

  std::unique_ptr<Engine> engine_;
  std::unique_ptr<Session> session_;
};

TEST_F(DescribeTest, FmtOnlyDescribesSelectsAndChangesNothingInsideProcedures) {
  auto create = Run(
      "CREATE PROCEDURE p_add @name nvarchar(20), @id int OUTPUT AS BEGIN "
      "INSERT INTO emp (ename) VALUES (@name); SET @id = SCOPE_IDENTITY(); "
      "SELECT empno, ename FROM emp WHERE empno = @id; DELETE FROM emp; RETURN 7 END");
  ASSERT_EQ(create.FirstError(), nullptr);
  auto sink = Run(
      "SET FMTONLY ON; INSERT INTO emp (ename) VALUES (N'X'); UPDATE emp SET sal = 0; "
      "DECLARE @id int; EXEC p_add N'Y', @id OUTPUT; SELECT * INTO emp2 FROM emp; TRUNCATE TABLE emp; "
      "BEGIN TRAN; SET FMTONLY OFF");
  ASSERT_EQ(sink.FirstError(), nullptr) << sink.FirstError()->text;
  ASSERT_EQ(sink.results.size(), 1u);  // the SELECT inside the procedure, described only
  EXPECT_EQ(sink.results[0].columns.size(), 2u);
  EXPECT_TRUE(sink.results[0].rows.empty());
  EXPECT_EQ(session_->TranCount(), 0);
  EXPECT_EQ(Count("emp"), 1);
  auto sal = Run("SELECT sal FROM emp");
  EXPECT_FALSE(sal.results.at(0).rows.at(0).at(0).null);
  EXPECT_NE(Run("SELECT 1 FROM emp2").FirstError(), nullptr);  // SELECT INTO made no table
}

TEST_F(DescribeTest, FirstResultSetColumnsByExecAndByRpc) {
  const std::string tsql = "SELECT ename, sal, empno + 1 AS next, photo, hired FROM emp WHERE empno = @id ORDER BY ename";
  for (bool rpc : {false, true}) {
    SCOPED_TRACE(rpc ? "rpc" : "exec");
    RecordingSink sink = rpc ? Rpc("sys.sp_describe_first_result_set",
                                   {Text("@tsql", tsql), Text("@params", "@id int"), Int("", 0)})
                             : Run("EXEC sp_describe_first_result_set N'" + tsql + "', N'@id int', 0");
    auto rows = Rows(sink);
    ASSERT_EQ(rows.size(), 5u);
    ASSERT_EQ(sink.results[0].columns.size(), 39u);
    EXPECT_EQ(sink.results[0].columns[0].name, "is_hidden");
    EXPECT_EQ(sink.results[0].columns[38].name, "tds_collation_sort_id");
    struct Want {
      const char* name;
      int systemType;
      const char* typeName;
      int maxLength, precision, scale, tdsType, tdsLength;
      bool nullable;
    } want[] = {
        {"ename", 231, "nvarchar(20)", 40, 0, 0, 0xE7, 40, false},
        {"sal", 106, "decimal(9,2)", 5, 9, 2, 0x6A, 17, true},
        {"next", 56, "int", 4, 10, 0, 0x26, 4, false},
        {"photo", 165, "varbinary(max)", -1, 0, 0, 0xA5, 0xFFFF, true},
        {"hired", 42, "datetime2(3)", 7, 23, 3, 0x2A, 7, true},
    };
    for (std::size_t i = 0; i < 5; ++i) {
      SCOPED_TRACE(want[i].name);
      auto& r = rows[i];
      EXPECT_EQ(r["column_ordinal"].i, static_cast<std::int64_t>(i + 1));
      EXPECT_EQ(r["name"].s, want[i].name);
      EXPECT_EQ(r["system_type_id"].i, want[i].systemType);
      EXPECT_EQ(r["system_type_name"].s, want[i].typeName);
      EXPECT_EQ(r["max_length"].i, want[i].maxLength);
      EXPECT_EQ(r["precision"].i, want[i].precision);
      EXPECT_EQ(r["scale"].i, want[i].scale);
      EXPECT_EQ(r["tds_type_id"].i, want[i].tdsType);
      EXPECT_EQ(r["tds_length"].i, want[i].tdsLength);
      EXPECT_EQ(r["is_nullable"].i, want[i].nullable ? 1 : 0);
      EXPECT_TRUE(r["source_table"].null);  // browse information only on request
    }
    EXPECT_EQ(rows[0]["ordinal_in_order_by_list"].i, 1);
    EXPECT_TRUE(rows[1]["ordinal_in_order_by_list"].null);
  }
  EXPECT_EQ(Count("emp"), 1);
}

TEST_F(DescribeTest, FirstResultSetBrowseModeEmptyBatchAndErrors) {
  auto browse = Rows(Run("EXEC sp_describe_first_result_set N'SELECT ename FROM emp', NULL, 1"));
  ASSERT_EQ(browse.size(), 2u);  // the key column is added, hidden
  EXPECT_EQ(browse[0]["source_table"].s, "emp");
  EXPECT_EQ(browse[0]["source_column"].s, "ename");
  EXPECT_EQ(browse[0]["is_hidden"].i, 0);
  EXPECT_EQ(browse[1]["name"].s, "empno");
  EXPECT_EQ(browse[1]["is_hidden"].i, 1);
  EXPECT_EQ(browse[1]["is_part_of_unique_key"].i, 1);

  // Nothing to describe: an empty result set with the same columns.
  auto none = Run("EXEC sp_describe_first_result_set N'DELETE FROM emp'");
  ASSERT_EQ(none.results.size(), 1u);
  EXPECT_TRUE(none.results[0].rows.empty());
  EXPECT_EQ(Count("emp"), 1);

  struct Case {
    const char* sql;
    int error;
  } cases[] = {
      {"EXEC sp_describe_first_result_set N'SELECT * FROM nowhere'", 208},
      {"EXEC sp_describe_first_result_set N'SELECT FROM'", 156},
      {"EXEC sp_describe_first_result_set", 201},
      {"EXEC sp_describe_first_result_set N'SELECT 1', NULL, 3", 11523},
      {"EXEC sp_describe_first_result_set @sql = N'SELECT 1'", 8145},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    auto sink = Run(c.sql);
    ASSERT_NE(sink.FirstError(), nullptr);
    EXPECT_EQ(sink.FirstError()->number, c.error);
    EXPECT_TRUE(sink.results.empty());
  }
  // The session is unchanged: the next statement runs and returns rows.
  EXPECT_EQ(Run("SELECT ename FROM emp").results.at(0).rows.size(), 1u);
}

TEST_F(DescribeTest, UndeclaredParametersAreTypedFromTheirContext) {
  const std::string tsql =
      "UPDATE emp SET sal = @sal, job = @job WHERE empno = @id AND ename LIKE @pattern; "
      "INSERT INTO emp (ename, hired) VALUES (@name, @when); SELECT @anything, @known; SET @out = 1";
  auto rows = Rows(Rpc("sys.sp_describe_undeclared_parameters", {Text("tsql", tsql), Text("params", "@known int")}));
  struct Want {
    const char* name;
    const char* type;
    int systemType, tdsType, tdsLength;
    bool input, output;
  } want[] = {
      {"@sal", "decimal(9,2)", 106, 0x6A, 17, true, false},
      {"@job", "varchar(9)", 167, 0xA7, 9, true, false},
      {"@id", "int", 56, 0x26, 4, true, false},
      {"@pattern", "nvarchar(20)", 231, 0xE7, 40, true, false},
      {"@name", "nvarchar(20)", 231, 0xE7, 40, true, false},
      {"@when", "datetime2(3)", 42, 0x2A, 7, true, false},
      {"@anything", "nvarchar(4000)", 231, 0xE7, 8000, true, false},
      {"@out", "nvarchar(4000)", 231, 0xE7, 8000, false, true},
  };
  ASSERT_EQ(rows.size(), std::size(want));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(want[i].name);
    auto& r = rows[i];
    EXPECT_EQ(r["parameter_ordinal"].i, static_cast<std::int64_t>(i + 1));
    EXPECT_EQ(r["name"].s, want[i].name);
    EXPECT_EQ(r["suggested_system_type_name"].s, want[i].type);
    EXPECT_EQ(r["suggested_system_type_id"].i, want[i].systemType);
    EXPECT_EQ(r["suggested_tds_type_id"].i, want[i].tdsType);
    EXPECT_EQ(r["suggested_tds_length"].i, want[i].tdsLength);
    EXPECT_EQ(r["suggested_is_input"].i, want[i].input ? 1 : 0);
    EXPECT_EQ(r["suggested_is_output"].i, want[i].output ? 1 : 0);
  }
  // Nothing ran.
  EXPECT_EQ(Count("emp"), 1);
  // Only declared parameters: an empty answer.
  auto none = Run("EXEC sp_describe_undeclared_parameters N'SELECT @a', N'@a int'");
  ASSERT_EQ(none.results.size(), 1u);
  EXPECT_TRUE(none.results[0].rows.empty());
}

TEST_F(DescribeTest, ProcedureParamsRowsetWithReturnValueOutputAndGroups) {
  auto create = Run(
      "CREATE PROCEDURE dbo.p_pay @empno int, @rate decimal(5,2) = 1.5, @note nvarchar(max) = NULL, "
      "@total money OUTPUT AS SELECT @total = sal * @rate FROM emp WHERE empno = @empno");
  ASSERT_EQ(create.FirstError(), nullptr) << create.FirstError()->text;
  ASSERT_EQ(Run("CREATE PROCEDURE p_pay;2 @flag bit AS RETURN 0").FirstError(), nullptr);

  for (const char* proc : {"[master].[sys].[sp_procedure_params_100_rowset]", "sys.sp_procedure_params_rowset"}) {
    SCOPED_TRACE(proc);
    const bool v100 = std::string(proc).find("_100_") != std::string::npos;
    std::vector<RpcParam> args = {Text("@procedure_name", "p_pay"), Int("@group_number", 1),
                                  Text("@procedure_schema", "dbo")};
    // The database part of the called name decides where the procedure is looked for.
    auto inMaster = Rows(Rpc(proc, args));
    if (v100) {
      EXPECT_TRUE(inMaster.empty());
      continue;
    }
    auto sink = Rpc(proc, args);
    ASSERT_EQ(sink.results.at(0).columns.size(), 17u);
    auto rows = Rows(sink);
    struct Want {
      const char* name;
      int ordinal, type, oledb;
      const char* typeName;
      bool charLen;
      std::int64_t maxLen, octets;
    } want[] = {
        {"@RETURN_VALUE", 0, 4, 3, "int", false, 0, 0},
        {"@empno", 1, 1, 3, "int", false, 0, 0},
        {"@rate", 2, 1, 131, "decimal", false, 0, 0},
        {"@note", 3, 1, 130, "nvarchar", true, 0, 0},
        {"@total", 4, 2, 6, "money", false, 0, 0},
    };
    ASSERT_EQ(rows.size(), std::size(want));
    for (std::size_t i = 0; i < rows.size(); ++i) {
      SCOPED_TRACE(want[i].name);
      auto& r = rows[i];
      EXPECT_EQ(r["PROCEDURE_NAME"].s, "p_pay;1");
      EXPECT_EQ(r["PROCEDURE_SCHEMA"].s, "dbo");
      EXPECT_EQ(r["PARAMETER_NAME"].s, want[i].name);
      EXPECT_EQ(r["ORDINAL_POSITION"].i, want[i].ordinal);
      EXPECT_EQ(r["PARAMETER_TYPE"].i, want[i].type);
      EXPECT_EQ(r["DATA_TYPE"].i, want[i].oledb);
      EXPECT_EQ(r["TYPE_NAME"].s, want[i].typeName);
      EXPECT_EQ(r["CHARACTER_OCTET_LENGTH"].null, !want[i].charLen);
      if (want[i].charLen) {
        EXPECT_EQ(r["CHARACTER_OCTET_LENGTH"].i, want[i].octets);
      }
    }
    EXPECT_EQ(rows[2]["NUMERIC_PRECISION"].i, 5);
    EXPECT_EQ(rows[2]["NUMERIC_SCALE"].i, 2);
  }
  // By EXEC, with positional arguments (name, group), group 2 and the _100 columns.
  auto second = Run("EXEC sp_procedure_params_100_rowset N'p_pay', 2");
  ASSERT_EQ(second.results.size(), 1u);
  EXPECT_EQ(second.results[0].columns.size(), 24u);
  auto rows = Rows(second);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1]["PARAMETER_NAME"].s, "@flag");
  EXPECT_EQ(rows[1]["DATA_TYPE"].i, 11);
  EXPECT_EQ(rows[1]["PROCEDURE_NAME"].s, "p_pay;2");
  // Unknown procedures and temporary names give no rows; an unknown database is an error.
  EXPECT_TRUE(Rows(Run("EXEC sp_procedure_params_rowset N'nothing'")).empty());
  EXPECT_TRUE(Rows(Rpc("[tempdb].[sys].[sp_procedure_params_100_rowset]", {Text("", "#tmp")})).empty());
  auto bad = Rpc("[nodb].[sys].[sp_procedure_params_100_rowset]", {Text("", "p_pay")});
  ASSERT_NE(bad.FirstError(), nullptr);
  EXPECT_EQ(bad.FirstError()->number, 911);
}

TEST_F(DescribeTest, ProcedureParamsRowsetReportsATableValuedParameterAsDbTypeTable) {
  ASSERT_EQ(Run("CREATE TYPE dbo.IdList AS TABLE (id int NOT NULL)").FirstError(), nullptr);
  auto setup = Run("CREATE PROCEDURE p_ids @n int, @ids dbo.IdList READONLY, @m bit = 0 AS SELECT id FROM @ids WHERE id > @n");
  ASSERT_EQ(setup.FirstError(), nullptr) << setup.FirstError()->text;
  auto rows = Rows(Run("EXEC sp_procedure_params_100_rowset N'p_ids'"));
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[2]["PARAMETER_NAME"].s, "@ids");
  EXPECT_EQ(rows[2]["ORDINAL_POSITION"].i, 2);
  EXPECT_EQ(rows[2]["PARAMETER_TYPE"].i, 1);
  EXPECT_EQ(rows[2]["DATA_TYPE"].i, 143);  // DBTYPE_TABLE
  EXPECT_EQ(rows[2]["TYPE_NAME"].s, "IdList");
  EXPECT_TRUE(rows[2]["CHARACTER_MAXIMUM_LENGTH"].null);
  EXPECT_TRUE(rows[2]["NUMERIC_PRECISION"].null);
  EXPECT_EQ(rows[3]["ORDINAL_POSITION"].i, 3);
  // A batch over a table-valued parameter is described with the parameter as an empty table.
  auto described = Rows(Run("EXEC sp_describe_first_result_set N'SELECT id FROM @ids', N'@ids IdList READONLY'"));
  ASSERT_EQ(described.size(), 1u);
  EXPECT_EQ(described[0]["name"].s, "id");
  EXPECT_EQ(described[0]["system_type_name"].s, "int");
  EXPECT_EQ(described[0]["is_nullable"].i, 0);
  // The rowset of providers from before table types leaves the parameter out.
  auto old = Rows(Run("EXEC sp_procedure_params_rowset N'p_ids'"));
  ASSERT_EQ(old.size(), 3u);
  EXPECT_EQ(old[1]["PARAMETER_NAME"].s, "@n");
  EXPECT_EQ(old[2]["PARAMETER_NAME"].s, "@m");
  EXPECT_EQ(old[2]["ORDINAL_POSITION"].i, 3);
}

}  // namespace
}  // namespace vornsrv::test
