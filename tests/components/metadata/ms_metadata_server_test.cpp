// TMSMetadata and the connection's name lists over the demo schema on the
// loopback server (oldest and newest protocol profile).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "components/metadata/ms_metadata.h"
#include "components/ms_connection.h"
#include "platform/data/field.h"
#include "support/loopback_server.h"

namespace vorn {
namespace {

// Every test gets its own server, loaded with the demo schema, so changes made by one test can't
// reach another. The parameter is the protocol profile the server speaks.
class MSMetadataServer : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    server_ = std::make_unique<testing::TdsLoopbackServer>(GetParam());
    conn_ = MakeComponent<TMSConnection>();
    conn_->SetServer("127.0.0.1");
    conn_->SetPort(server_->Port());
    conn_->SetUsername(testing::TdsLoopbackServer::kUser);
    conn_->SetPassword(testing::TdsLoopbackServer::kPassword);
    conn_->Options().SetTrustServerCertificate(true);
    conn_->Connect();
    // The demo's create script, batch by batch.
    std::ifstream in(VORN_DEMO_CREATE_SCRIPT);
    // A fatal failure here ends SetUp and the test body is then skipped; TearDown still runs and
    // copes with the null `meta_`.
    ASSERT_TRUE(in) << VORN_DEMO_CREATE_SCRIPT;
    std::string line, batch;
    // Sends the collected lines as one batch. Blank batches, such as those between two GO lines,
    // are skipped, and the text is cleared so that the next batch starts empty.
    auto flush = [&] {
      if (batch.find_first_not_of(" \r\n\t") != std::string::npos) conn_->ExecSQL(batch);
      batch.clear();
    };
    while (std::getline(in, line)) {
      // GO separates batches for client tools and is not a statement, so it is never sent. getline
      // strips only the "\n", hence the second form for files with CRLF line ends. Only a line
      // holding exactly GO counts.
      if (line == "GO" || line == "GO\r") flush();
      else batch += line + "\n";
    }
    // The last batch needs no GO after it.
    flush();
    meta_ = MakeComponent<TMSMetadata>();
    meta_->SetConnection(conn_.get());
  }
  // Tears down in reverse order of use: the data set works through the connection, and the
  // connection through the server.
  void TearDown() override {
    meta_.reset();
    conn_.reset();
    server_.reset();
  }
  // One column of every row, joined by ",".
  std::string Column(const char* name) {
    // Walks the whole data set and leaves it at the end. RecNo starts at 1, so the first row gets
    // no comma; an empty value still leaves its place, as in ",10,9,,,,," for eight rows.
    std::string out;
    for (meta_->First(); !meta_->Eof(); meta_->Next())
      out += (meta_->RecNo() > 1 ? "," : "") + meta_->FieldByName(name).AsString();
    return out;
  }
  static std::string Join(const std::vector<std::string>& v) {
    std::string out;
    for (const auto& s : v) out += (out.empty() ? "" : ",") + s;
    return out;
  }

  std::unique_ptr<testing::TdsLoopbackServer> server_;
  TComponentPtr<TMSConnection> conn_;
  TComponentPtr<TMSMetadata> meta_;
};

TEST_P(MSMetadataServer, ObjectTypesAndRestrictionProperties) {
  EXPECT_EQ(meta_->MetaDataKind(), "databases");
  // The object type and the metadata kind are two views of one setting: choosing otColumns changes
  // the kind to "columns".
  meta_->SetObjectType(TMSObjectType::otColumns);
  EXPECT_EQ(meta_->MetaDataKind(), "columns");
  meta_->SetTableName("emp");
  meta_->Open();
  EXPECT_EQ(Column("COLUMN_NAME"), "EMPNO,ENAME,JOB,MGR,HIREDATE,SAL,COMM,DEPTNO");
  EXPECT_EQ(Column("TABLE_NAME"), "emp,emp,emp,emp,emp,emp,emp,emp");
  EXPECT_EQ(Column("NULLABLE"), "0,1,1,1,1,1,1,1");
  // Only the two character columns, ENAME (10) and JOB (9), report a length; the other six are
  // empty.
  EXPECT_EQ(Column("DATA_LENGTH"), ",10,9,,,,,");
  // Any change of the restrictions closes the data set; an empty value removes the line.
  meta_->SetTableName("");
  EXPECT_FALSE(meta_->Active());
  EXPECT_TRUE(meta_->Restrictions().empty());
  // One database name writes two restriction lines, for tables and for procedures, and reads back
  // as a single value.
  meta_->SetDatabaseName("master");
  EXPECT_EQ(Join(meta_->Restrictions()), "TABLE_CATALOG=master,PROCEDURE_CATALOG=master");
  EXPECT_EQ(meta_->DatabaseName(), "master");
  meta_->SetRestrictions({});

  // The kind is recognised despite the capital letter and the trailing space, and the restriction
  // "dept" finds the table named DEPT.
  meta_->SetMetaDataKind("Tables ");
  meta_->SetRestrictions({"TABLE_NAME=dept"});
  meta_->Open();
  EXPECT_EQ(Column("TABLE_NAME"), "DEPT");
  // The whole value, quote included, is compared as a table name. No table has that name, so the
  // open succeeds with zero rows.
  meta_->SetRestrictions({"TABLE_NAME=emp'; DROP TABLE emp; --"});
  EXPECT_FALSE(meta_->Active());
  meta_->Open();
  EXPECT_EQ(meta_->RecordCount(), 0);

  meta_->Close();
  meta_->SetObjectType(TMSObjectType::otStoredProcParams);
  meta_->SetStoredProcName("VORN_UpdateEmp");
  meta_->Open();
  // The return value is listed as a parameter of its own, ahead of the declared ones.
  EXPECT_EQ(Column("PARAMETER_NAME"), "@RETURN_VALUE,@EMPNO,@ENAME,@JOB,@EMPINFO");
  EXPECT_EQ(Column("DIRECTION"), "RETURN,IN,IN,IN,IN/OUT");
}

TEST_P(MSMetadataServer, ErrorsAndDisconnectedMode) {
  // Setting an unknown kind raises nothing; the error comes from Open, and the data set stays
  // closed.
  meta_->SetMetaDataKind("nonsense");
  try {
    meta_->Open();
    FAIL() << "opened";
  } catch (const ERAError& e) {
    EXPECT_STREQ(e.what(), "Unsupported metadata kind");
  }
  EXPECT_FALSE(meta_->Active());
  auto lone = MakeComponent<TMSMetadata>();
  try {
    lone->Open();
    FAIL() << "opened";
  } catch (const ERAError& e) {
    EXPECT_STREQ(e.what(), "Connection is not defined");
  }

  // The same object opens normally after the failed attempt once it has a valid kind.
  meta_->SetObjectType(TMSObjectType::otTables);
  meta_->Open();
  const int tables = meta_->RecordCount();
  EXPECT_GT(tables, 5);
  // By default a disconnect closes the data set along with the connection.
  conn_->Disconnect();
  EXPECT_FALSE(meta_->Active());

  // In disconnected mode the rows fetched before the disconnect stay open and readable, so the
  // count and the names are checked with no connection.
  conn_->RAOptions().DisconnectedMode = true;
  conn_->Connect();
  meta_->Open();
  conn_->Disconnect();
  ASSERT_TRUE(meta_->Active());
  EXPECT_EQ(meta_->RecordCount(), tables);
  EXPECT_NE(Column("TABLE_NAME").find("emp"), std::string::npos);
}

TEST_P(MSMetadataServer, ConnectionNameLists) {
  std::vector<std::string> names;
  // The list comes back sorted without regard to case. The second argument asks for full names,
  // which is why the next call yields entries starting with "master.dbo.".
  conn_->GetTableNames(names, false, true);
  EXPECT_EQ(Join(names),
            "DEPT,emp,KXGRID_TEST,Loaded1,Loaded2,ThreadTable,Vorn_Loaded,VORN_Long_char,VORN_Pictures,VORN_Text");
  conn_->GetTableNames(names, true, true);
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names[0].rfind("master.dbo.", 0), 0u) << names[0];
  // Each call replaces the contents of `names`, so one vector serves the whole test. A name with
  // spaces is returned in brackets.
  conn_->GetStoredProcNames(names);
  EXPECT_EQ(Join(names), "VORN_DeleteEmp,VORN_InsertEmp,VORN_UpdateEmp,[Ten Most High-Paid Employees]");
  conn_->GetFieldNames("dept", names);
  EXPECT_EQ(Join(names), "DEPTNO,DNAME,LOC");
  conn_->GetKeyFieldNames("emp", names);
  EXPECT_EQ(Join(names), "EMPNO");
  // A qualified or quoted name is split by the naming rules and passed unquoted.
  conn_->GetFieldNames("[dbo].[dept]", names);
  EXPECT_EQ(Join(names), "DEPTNO,DNAME,LOC");
  conn_->GetKeyFieldNames("dbo.emp", names);
  EXPECT_EQ(Join(names), "EMPNO");
  // A schema without such a table gives an empty list, not an error, as does a table without a key
  // below.
  conn_->GetFieldNames("other.dept", names);
  EXPECT_TRUE(names.empty());
  conn_->GetKeyFieldNames("ThreadTable", names);
  EXPECT_TRUE(names.empty());
  conn_->GetDatabaseNames(names);
  EXPECT_NE(Join(names).find("master"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Profiles, MSMetadataServer, ::testing::Values("7.1", "7.4"), [](const auto& info) {
  std::string n = info.param;
  // Test names may hold only letters, digits and underscores, so "7.4" becomes "7_4".
  for (char& c : n)
    if (c == '.') c = '_';
  return n;
});

}  // namespace
}  // namespace vorn
