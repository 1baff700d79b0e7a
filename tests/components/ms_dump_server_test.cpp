// TMSDump against the loopback server in-process: the exact script of a
// small table, a dump -> empty -> restore round trip over many types with
// identity values, NULLs and a foreign-key pair, BackupQuery, and names.
#include <gtest/gtest.h>

#include <string>

#include "access/ms_sql_connection.h"
#include "access/recordset/tds_record_set.h"
#include "components/ms_dump.h"
#include "loopback_component.h"
#include "tds/tds_error.h"

namespace vorn {
namespace {

class MSDumpServer : public ::testing::Test {
 protected:
  void SetUp() override {
    conn_ = testing::ConnectComponent(server_);
    dump_ = MakeComponent<TMSDump>();
    dump_->SetConnection(conn_.get());
  }
  void TearDown() override {
    dump_.reset();
    conn_.reset();
  }
  // Every cell of `query`, as text, one line per row.
  std::string Snapshot(const std::string& query) {
    TTDS7RecordSet rs;
    rs.Command().SetConnection(conn_->MSInternalConnection());
    rs.SetSQL(query);
    rs.FetchAllRows = true;
    rs.OpenRecordSet();
    std::string out;
    for (TRowItemHeader* i = rs.FirstItem(); i; i = i->Next) {
      for (int f = 0; f < rs.FieldCount(); ++f) {
        const TFieldDesc& fd = rs.Fields()[f];
        if (rs.IsFieldNull(fd, i->Record())) out += "<null>|";
        else if (fd.DataType() == dtVarBytes || fd.DataType() == dtBytes || fd.DataType() == dtBlob)
          out += "bytes:" + rs.GetBytes(fd, i->Record()) + "|";
        else out += VarToStr(rs.GetFieldAsVariant(fd, i->Record())) + "|";
      }
      out += "\n";
    }
    return out;
  }
  testing::TdsLoopbackServer server_;
  TComponentPtr<TMSConnection> conn_;
  TComponentPtr<TMSDump> dump_;
};

TEST_F(MSDumpServer, ScriptOfASmallTable) {
  conn_->ExecSQL("CREATE TABLE emp (EMPNO INT IDENTITY(1,1) PRIMARY KEY, ENAME VARCHAR(10), SAL FLOAT,"
                 " HIREDATE DATETIME)");
  conn_->ExecSQL("INSERT INTO emp (ENAME, SAL, HIREDATE) VALUES ('O''Brien', 800.5, '1980-12-17'),"
                 " (NULL, NULL, NULL)");
  conn_->ExecSQL("CREATE TABLE empty_one (a INT)");
  dump_->Options().GenerateHeader = false;
  dump_->Options().IdentityInsert = true;
  dump_->SetTableNames("emp, empty_one");
  dump_->Backup();
  EXPECT_EQ(dump_->SQL(),
            "TRUNCATE TABLE emp;\r\n"
            "SET IDENTITY_INSERT emp ON;\r\n"
            "INSERT INTO emp(EMPNO, ENAME, SAL, HIREDATE) VALUES (1, 'O''Brien', 800.5, '1980-12-17 00:00:00');\r\n"
            "INSERT INTO emp(EMPNO, ENAME, SAL, HIREDATE) VALUES (2, NULL, NULL, NULL);\r\n"
            "SET IDENTITY_INSERT emp OFF;\r\n"
            "\r\n"
            "TRUNCATE TABLE empty_one;\r\n"
            "\r\n");
  // Without IdentityInsert the identity column is left out; with the header,
  // each table has its comment block.
  dump_->Options().IdentityInsert = false;
  dump_->Options().GenerateHeader = true;
  dump_->SetTableNames("emp");
  dump_->Backup();
  EXPECT_EQ(dump_->SQL().rfind("-- Vorn version: ", 0), 0u);
  EXPECT_NE(dump_->SQL().find("-- \r\n-- Dumping data for table emp\r\n-- \r\n\r\nTRUNCATE TABLE emp;\r\n"
                              "INSERT INTO emp(ENAME, SAL, HIREDATE) VALUES ('O''Brien', 800.5,"),
            std::string::npos)
      << dump_->SQL();
}

TEST_F(MSDumpServer, RoundTripRestoresIdenticalRows) {
  conn_->ExecSQL("CREATE TABLE dept (id INT PRIMARY KEY, name NVARCHAR(20))");
  conn_->ExecSQL(
      "CREATE TABLE item (id INT IDENTITY(1,1) PRIMARY KEY, dept INT REFERENCES dept(id),"
      " name NVARCHAR(30), note VARCHAR(20), qty SMALLINT, big BIGINT, f FLOAT, r REAL, amount DECIMAL(20,6),"
      " price MONEY, flag BIT, born DATE, at DATETIME, at2 DATETIME2(7), ato DATETIMEOFFSET(7), code VARBINARY(8),"
      " uid UNIQUEIDENTIFIER)");
  conn_->ExecSQL("INSERT INTO dept VALUES (1, N'Stra\u00dfe'), (2, N'\u65e5\u672c')");
  conn_->ExecSQL(
      "INSERT INTO item (dept, name, note, qty, big, f, r, amount, price, flag, born, at, at2, ato, code, uid)"
      " VALUES (1, N'\u00e9t\u00e9 ''quoted''', 'a;b -- c', -32768, 9223372036854775807, 0.1, 0.1,"
      " -12345678901234.123456, 922337203685477.5807, 1, '2020-02-29', '2020-01-01 00:00:00.005',"
      " '2020-01-01 12:34:56.1234567', '2020-03-31 23:30:00.1234567 +02:00', 0x00FF10, "
      " '6F9619FF-8B86-D011-B42D-00C04FC964FF')");
  conn_->ExecSQL("INSERT INTO item (dept) VALUES (2)");  // NULLs everywhere else
  conn_->ExecSQL("INSERT INTO item (dept, name, code) VALUES (NULL, N'', 0x)");
  conn_->ExecSQL("DELETE FROM item WHERE id = 2");  // a gap in the identity values
  const std::string before = Snapshot("SELECT * FROM item ORDER BY id") + Snapshot("SELECT * FROM dept ORDER BY id");

  dump_->Options().IdentityInsert = true;
  dump_->Options().AddDrop = false;  // a referenced table cannot be truncated
  // The referenced table first, so its rows are back before the rows that
  // refer to them.
  dump_->SetTableNames("dept;item");
  dump_->Backup();

  conn_->ExecSQL("DELETE FROM item");
  conn_->ExecSQL("DELETE FROM dept");
  std::vector<std::string> errors;
  dump_->OnError = [&](TObject&, const std::exception& e, const std::string& sql, TErrorAction& a) {
    errors.push_back(std::string(e.what()) + " in " + sql);
    a = eaContinue;
  };
  std::vector<int> progress;
  dump_->OnRestoreProgress = [&](TObject&, int p) { progress.push_back(p); };
  dump_->Restore();
  EXPECT_EQ(errors, std::vector<std::string>{});
  EXPECT_EQ(Snapshot("SELECT * FROM item ORDER BY id") + Snapshot("SELECT * FROM dept ORDER BY id"), before);
  ASSERT_FALSE(progress.empty());
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_LE(progress.back(), 100);
  // The key is back: a row that breaks it is refused.
  EXPECT_THROW(conn_->ExecSQL("INSERT INTO item (dept) VALUES (99)"), ETDSError);
}

TEST_F(MSDumpServer, BackupQueryTakesItsTableFromTheQuery) {
  conn_->ExecSQL("CREATE TABLE q (a INT, b VARCHAR(5))");
  conn_->ExecSQL("INSERT INTO q VALUES (1, 'x'), (2, 'y'), (3, 'z')");
  dump_->Options().GenerateHeader = false;
  dump_->Options().AddDrop = false;
  dump_->SetTableNames("keep_me");
  dump_->BackupQuery("SELECT a, b FROM q WHERE a > 1");
  EXPECT_EQ(dump_->SQL(), "INSERT INTO dbo.q(a, b) VALUES (2, 'y');\r\nINSERT INTO dbo.q(a, b) VALUES (3, 'z');\r\n\r\n");
  EXPECT_EQ(dump_->TableNames(), "keep_me");
  EXPECT_THROW(dump_->BackupQuery("  "), EDatabaseError);
}

TEST_F(MSDumpServer, TableNamesAreNormalised) {
  dump_->SetTableNames(" emp ; [dbo].[odd]]name], emp; DROP TABLE dept ,,");
  EXPECT_EQ(dump_->TableNames(), "emp,dbo.[odd]]name],emp,[DROP TABLE dept]");
  conn_->ExecSQL("CREATE TABLE dept (a INT)");
  dump_->SetTableNames("emp; DROP TABLE dept");
  EXPECT_THROW(dump_->Backup(), ETDSError);  // no table of either name
  EXPECT_EQ(Snapshot("SELECT COUNT(*) FROM dept"), "0|\n");
}

}  // namespace
}  // namespace vorn
