// The catalog readers against the loopback server on the oldest and the
// newest protocol profile: every kind's layout and the rows a small schema
// implies, narrowing by restrictions, and the errors of kinds and restrictions.
#include <gtest/gtest.h>

#include "access/metadata/ms_sql_meta_data.h"
#include "access/ms_sql_connection.h"
#include "platform/database_error.h"
#include "support/loopback_connection.h"
#include "support/loopback_server.h"

namespace vorn {
namespace {

// Creates a small schema on a loopback server and reads it back through the metadata reader, once
// for each protocol profile. SetUp starts the server, connects and runs the DDL; Get then asks for
// a kind, narrowed by NAME=value restrictions, and yields a record set. Column flattens one field
// of that set into a string, so values and row order are checked together. The expected strings
// follow from the statements in SetUp, so a change to the schema has to be carried into them. The
// helper tests at the end need no server.
class MetaDataServer : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    server_ = std::make_unique<testing::TdsLoopbackServer>(GetParam());
    conn_ = testing::ConnectLoopback(*server_);
    // Order matters: dept has to exist before emp can reference it, and emp before its index and
    // view. The last two statements create one procedure name with two numbered versions.
    for (const char* sql : {
             "CREATE TABLE dept (deptno int PRIMARY KEY, dname varchar(14))",
             "CREATE TABLE emp (empno int IDENTITY(1,1) NOT NULL PRIMARY KEY, ename varchar(10) DEFAULT NULL, "
             "sal numeric(7,2), deptno int CONSTRAINT fk_emp_dept REFERENCES dept(deptno))",
             "CREATE INDEX ix_emp_name ON emp (ename, sal)",
             "CREATE VIEW emp_names AS SELECT ename FROM emp",
             "CREATE PROCEDURE VORN_UpdateEmp (@EMPNO INT, @ENAME NVARCHAR(20), @EMPINFO NVARCHAR(30) OUTPUT) AS "
             "SET @EMPINFO = @ENAME",
             "CREATE PROCEDURE grp AS SELECT 1", "CREATE PROCEDURE grp;2 AS SELECT 2"})
      testing::ExecSql(*conn_, sql);
  }
  // The connection goes first, while the server it talks to is still running.
  void TearDown() override {
    conn_.reset();
    server_.reset();
  }
  std::unique_ptr<TMemData> Get(const std::string& kind, const std::vector<std::string>& restrictions = {}) {
    // Created on first use because the choice of reader needs an open connection; later calls in
    // the same test reuse it.
    if (!meta_) meta_ = CreateMSSQLMetaData(conn_.get());
    return meta_->GetMetaData(conn_.get(), nullptr, kind, restrictions);
  }
  static std::vector<std::string> FieldNames(TMemData& d) {
    std::vector<std::string> out;
    for (int i = 0; i < d.FieldCount(); ++i) out.push_back(d.Fields()[i].Name);
    return out;
  }
  // One column of every row, joined by ",".
  static std::string Column(TMemData& d, const char* name) {
    std::string out;
    const TFieldDesc& f = d.FieldByName(name);
    // Follows the record list in its stored order without sorting, so callers also check the order
    // the reader delivers.
    for (TRowItemHeader* item = d.FirstItem(); item; item = item->Next) {
      Variant v = d.GetFieldAsVariant(f, item->Record());
      // A null value becomes the word NULL, and a set without rows gives an empty string, which
      // the restriction cases use to expect no match.
      out += (out.empty() ? "" : ",") + (v.IsClear() ? std::string("NULL") : VarToStr(v));
    }
    return out;
  }
  // Turns a throw into its message so that a test can compare it in one expression. The text "no
  // error" stands for a normal return.
  static std::string Error(const std::function<void()>& f) {
    try {
      f();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "no error";
  }

  std::unique_ptr<testing::TdsLoopbackServer> server_;
  std::unique_ptr<TMSSQLConnection> conn_;
  std::unique_ptr<TKxMetaData> meta_;  // the older servers' reader on 7.1
};

TEST_P(MetaDataServer, LayoutsOfTheStoredKinds) {
  struct Case {
    const char* kind;
    std::vector<std::string> restrictions;
    std::vector<std::string> fields;
  } cases[] = {
      {"MetaDataKinds", {}, {"METADATA_NAME"}},
      {"restrictions", {}, {"METADATA_NAME", "RESTRICTION_NAME"}},
      {"tables", {}, {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "TABLE_TYPE", "DATE_CREATED", "DATE_MODIFIED"}},
      {"Columns", {"TABLE_NAME=emp"},
       {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "COLUMN_NAME", "POSITION", "DATA_TYPE", "DATA_LENGTH",
        "DATA_PRECISION", "DATA_SCALE", "NULLABLE", "DEFAULT_VALUE"}},
      {"procedures", {},
       {"PROCEDURE_CATALOG", "PROCEDURE_SCHEMA", "PROCEDURE_NAME", "PROCEDURE_TYPE", "DATE_CREATED",
        "DATE_MODIFIED", "OVERLOAD"}},
      {"procedureparameters", {"PROCEDURE_NAME=VORN_UpdateEmp"},
       {"PROCEDURE_CATALOG", "PROCEDURE_SCHEMA", "PROCEDURE_NAME", "PARAMETER_NAME", "POSITION", "DIRECTION",
        "DATA_TYPE", "DATA_LENGTH", "DATA_PRECISION", "DATA_SCALE"}},
      {"indexes", {},
       {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "INDEX_CATALOG", "INDEX_SCHEMA", "INDEX_NAME", "UNIQUE"}},
      {"indexcolumns", {"TABLE_NAME=emp"},
       {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "INDEX_CATALOG", "INDEX_SCHEMA", "INDEX_NAME", "COLUMN_NAME",
        "COLUMN_POSITION", "SORT_ORDER"}},
      {"constraintcolumns", {},
       {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "CONSTRAINT_NAME", "COLUMN_NAME", "COLUMN_POSITION"}},
      {"databases", {}, {"DATABASE_NAME", "DATABASE_SIZE", "REMARKS"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    std::unique_ptr<TMemData> d;
    // Stops the test on a throw, since d would stay null and the next line dereferences it.
    ASSERT_NO_THROW(d = Get(c.kind, c.restrictions));
    EXPECT_EQ(FieldNames(*d), c.fields);
  }
  // Kind names are matched without regard to letter case or surrounding blanks.
  auto kinds = Get(" METADATAKINDS ");
  EXPECT_EQ(Column(*kinds, "METADATA_NAME"),
            "Columns,ConstraintColumns,Constraints,Databases,IndexColumns,Indexes,MetaDataKinds,ProcedureParameters,"
            "Procedures,Restrictions,Tables");
  auto r = Get("restrictions", {"METADATA_NAME=Columns"});
  EXPECT_EQ(Column(*r, "RESTRICTION_NAME"), "TABLE_CATALOG,TABLE_SCHEMA,TABLE_NAME,COLUMN_NAME");
  // One row for each of the four restrictions. The kind comes back in lower case here, although it
  // was asked for as "Columns" and the list of kinds spells it that way.
  EXPECT_EQ(Column(*r, "METADATA_NAME"), "columns,columns,columns,columns");
}

// Type and name values match in any letter case, and brackets around a name are stripped: [EMP]
// finds emp. SCOPE=local narrows nothing. The quoted DROP TABLE text is just a name that matches
// no table.
TEST_P(MetaDataServer, TablesAndColumnsNarrowedByRestrictions) {
  struct Case {
    std::vector<std::string> restrictions;
    const char* names;
  } cases[] = {
      {{}, "dept,emp,emp_names"},
      {{"TABLE_TYPE=VIEW"}, "emp_names"},
      {{"TABLE_TYPE=table"}, "dept,emp"},
      {{"SCOPE=local"}, "dept,emp,emp_names"},
      {{"TABLE_NAME=[EMP]"}, "emp"},
      {{"TABLE_SCHEMA=other"}, ""},
      {{"TABLE_NAME='; DROP TABLE emp; --"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.names);
    auto d = Get("tables", c.restrictions);
    EXPECT_EQ(Column(*d, "TABLE_NAME"), c.names);
  }
  auto cols = Get("columns", {"TABLE_NAME=emp"});
  EXPECT_EQ(Column(*cols, "COLUMN_NAME"), "empno,ename,sal,deptno");
  EXPECT_EQ(Column(*cols, "POSITION"), "1,2,3,4");
  // Only empno is declared NOT NULL.
  EXPECT_EQ(Column(*cols, "NULLABLE"), "0,1,1,1");
  EXPECT_EQ(Column(*cols, "DATA_LENGTH"), "NULL,10,NULL,NULL");
  // Length is filled only for the varchar column. The int columns report precision 10 without a
  // scale, and numeric(7,2) reports both 7 and 2.
  EXPECT_EQ(Column(*cols, "DATA_PRECISION"), "10,NULL,7,10");
  EXPECT_EQ(Column(*cols, "DATA_SCALE"), "NULL,NULL,2,NULL");
  // The parentheses tell the declared DEFAULT NULL of ename from the plain NULL that Column writes
  // for columns with no default.
  EXPECT_EQ(Column(*cols, "DEFAULT_VALUE"), "NULL,(NULL),NULL,NULL");
  // Column joins four rows, so only the six letters of the first value are compared.
  EXPECT_EQ(Column(*cols, "TABLE_CATALOG").substr(0, 6), "master");
  // The table survives an injection-shaped restriction and a quote in a value is one literal.
  auto none = Get("columns", {"TABLE_NAME=emp'; DROP TABLE emp; --"});
  EXPECT_EQ(none->RecordCount(), 0);
  // Several restrictions apply together, cutting four columns to one. A match here also shows that
  // emp still exists.
  EXPECT_EQ(Get("columns", {"TABLE_NAME=emp", "COLUMN_NAME=SAL"})->RecordCount(), 1);
}

TEST_P(MetaDataServer, ProceduresParametersIndexesAndConstraints) {
  auto procs = Get("procedures");
  // The order ignores letter case; by character code the capital V would sort before g.
  EXPECT_EQ(Column(*procs, "PROCEDURE_NAME"), "grp,grp,VORN_UpdateEmp");
  // OVERLOAD is the number within the group, so grp appears as 1 and 2 and an ungrouped procedure
  // as 1.
  EXPECT_EQ(Column(*procs, "OVERLOAD"), "1,2,1");
  EXPECT_EQ(Column(*procs, "PROCEDURE_TYPE"), "PROCEDURE,PROCEDURE,PROCEDURE");
  EXPECT_EQ(Get("procedures", {"PROCEDURE_NAME=vorn_updateemp"})->RecordCount(), 1);

  auto params = Get("procedureparameters", {"PROCEDURE_NAME=VORN_UpdateEmp"});
  // The return value is listed first although the procedure does not declare it, and an OUTPUT
  // parameter counts as IN/OUT.
  EXPECT_EQ(Column(*params, "PARAMETER_NAME"), "@RETURN_VALUE,@EMPNO,@ENAME,@EMPINFO");
  EXPECT_EQ(Column(*params, "DIRECTION"), "RETURN,IN,IN,IN/OUT");
  EXPECT_EQ(Column(*params, "PROCEDURE_NAME"), "VORN_UpdateEmp,VORN_UpdateEmp,VORN_UpdateEmp,VORN_UpdateEmp");
  auto all = Get("procedureparameters");
  // Without a restriction all three procedures contribute: one return value for each version of
  // grp, then four rows for VORN_UpdateEmp, six in all.
  EXPECT_EQ(Column(*all, "PARAMETER_NAME"), "@RETURN_VALUE,@RETURN_VALUE,@RETURN_VALUE,@EMPNO,@ENAME,@EMPINFO");

  auto idx = Get("indexes", {"TABLE_NAME=emp"});
  // One index comes from the primary key and one from CREATE INDEX. The schema does not name the
  // first, so the next check only searches for the second.
  EXPECT_EQ(idx->RecordCount(), 2);
  EXPECT_NE(Column(*idx, "INDEX_NAME").find("ix_emp_name"), std::string::npos);
  EXPECT_EQ(Get("indexes", {"TABLE_CATALOG=master", "TABLE_NAME=emp"})->RecordCount(), 2);
  // The catalog names a database as a quoted identifier: a hostile one is an unknown database.
  EXPECT_NE(Error([&] { Get("indexes", {"TABLE_CATALOG=x]..sysobjects; DROP TABLE emp; --"}); }), "no error");
  // Still four columns, so the DROP TABLE inside the catalog name was not run.
  EXPECT_EQ(Get("columns", {"TABLE_NAME=emp"})->RecordCount(), 4);
  auto ic = Get("indexcolumns", {"TABLE_NAME=emp", "INDEX_NAME=ix_emp_name"});
  EXPECT_EQ(Column(*ic, "COLUMN_NAME"), "ename,sal");
  EXPECT_EQ(Column(*ic, "COLUMN_POSITION"), "1,2");
  EXPECT_EQ(Column(*ic, "SORT_ORDER"), "ASC,ASC");
  // This kind refuses to run without a table, unlike indexes, which the layout test reads
  // unrestricted.
  EXPECT_EQ(Error([&] { Get("indexcolumns"); }), "TABLE_NAME restriction must be set");

  auto cons = Get("constraints", {"TABLE_NAME=emp"});
  EXPECT_EQ(Column(*cons, "CONSTRAINT_TYPE"), "PRIMARY KEY,FOREIGN KEY");
  // The temporary record set lives until the end of the full expression, so Column may read
  // through it.
  EXPECT_EQ(Column(*Get("constraints", {"CONSTRAINT_TYPE=foreign key"}), "CONSTRAINT_NAME"), "fk_emp_dept");
  auto cc = Get("constraintcolumns", {"TABLE_NAME=emp", "CONSTRAINT_NAME=fk_emp_dept"});
  EXPECT_EQ(Column(*cc, "COLUMN_NAME"), "deptno");
  EXPECT_EQ(Column(*cc, "COLUMN_POSITION"), "1");

  auto dbs = Get("databases");
  // Looks only for master, since the other databases the server may list are not set up here.
  EXPECT_NE(Column(*dbs, "DATABASE_NAME").find("master"), std::string::npos);
}

// A name that means nothing gets the same error as a plausible kind that is not supported.
TEST_P(MetaDataServer, KindsTheServerCannotAnswer) {
  for (const char* kind : {"foreignkeys", "synonyms", "datatypes", "users", "no such kind"})
    EXPECT_EQ(Error([&] { Get(kind); }), "Unsupported metadata kind") << kind;
}

// Test names may hold only letters, digits and underscores, so the profile 7.1 becomes 7_1.
INSTANTIATE_TEST_SUITE_P(Profiles, MetaDataServer, ::testing::Values("7.1", "7.4"), [](const auto& info) {
  std::string n = info.param;
  for (char& c : n)
    if (c == '.') c = '_';
  return n;
});

TEST(MetaDataHelpers, LiteralsAndTypeLists) {
  // Outer blanks are trimmed, the inner quote is doubled and the N prefix marks a Unicode literal.
  EXPECT_EQ(TKxMetaData::Literal("  it's  "), "N'it''s'");
  // A blank value becomes the bare keyword NULL, not a quoted empty string.
  EXPECT_EQ(TKxMetaData::Literal("   "), "NULL");
  EXPECT_EQ(TKxMetaData::Literal("'; DROP TABLE emp; --"), "N'''; DROP TABLE emp; --'");
  // Entries are trimmed, upper-cased, freed of duplicates and sorted, so TABLE comes first
  // although view led the input.
  EXPECT_EQ(TKxMetaData::ParseTypes(" view, table ,VIEW"), (std::vector<std::string>{"TABLE", "VIEW"}));
  // Empty input gives a list with one empty entry, not an empty list, so a loop over the types
  // still runs once.
  EXPECT_EQ(TKxMetaData::ParseTypes(""), (std::vector<std::string>{""}));
}

}  // namespace
}  // namespace vorn
