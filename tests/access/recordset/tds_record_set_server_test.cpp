// TTDS7RecordSet against the loopback server started in-process, on the
// oldest, a middle and the newest protocol profile.
#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include "access/ms_sql_connection.h"
#include "access/recordset/tds_record_set.h"
#include "support/loopback_connection.h"
#include "support/loopback_server.h"

namespace vorn {
namespace {

constexpr const char* kUser = testing::TdsLoopbackServer::kUser;
constexpr const char* kPassword = testing::TdsLoopbackServer::kPassword;

class TDSRecordSetServer : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    server_ = std::make_unique<testing::TdsLoopbackServer>(GetParam());
    conn_ = testing::ConnectLoopback(*server_);
  }
  void TearDown() override {
    conn_.reset();
    server_.reset();
  }
  void Exec(const std::string& sql) { testing::ExecSql(*conn_, sql); }
  std::unique_ptr<TTDS7RecordSet> Open(const std::string& sql, int fetchRows,
                                       bool nonBlocking = false) {
    auto rs = std::make_unique<TTDS7RecordSet>();
    rs->Command().SetConnection(conn_.get());
    rs->SetSQL(sql);
    rs->SetFetchRows(fetchRows);
    rs->NonBlocking = nonBlocking;
    rs->FetchAllRows = nonBlocking;
    rs->OpenRecordSet();
    return rs;
  }
  // Numbers 0..count-1 in table `name` (count a power of ten up to 100000).
  void Numbers(const std::string& name, int count) {
    Exec("CREATE TABLE digits (d int)");
    Exec("INSERT INTO digits VALUES (0),(1),(2),(3),(4),(5),(6),(7),(8),(9)");
    std::string sql = "INSERT INTO " + name + " SELECT a0.d";
    std::string from = " FROM digits a0";
    int scale = 10;
    for (int k = 1; scale < count + 1 && scale < count; ++k, scale *= 10) {
      sql += " + " + std::to_string(scale) + " * a" + std::to_string(k) + ".d";
      from += " CROSS JOIN digits a" + std::to_string(k);
    }
    Exec("CREATE TABLE " + name + " (n int PRIMARY KEY)");
    Exec(sql + from);
  }
  std::string Text(TTDS7RecordSet& rs, TRecordBuffer r, const char* field) {
    return VarToStr(rs.GetFieldAsVariant(rs.FieldByName(field), r));
  }

  std::unique_ptr<testing::TdsLoopbackServer> server_;
  std::unique_ptr<TMSSQLConnection> conn_;
};

TEST_P(TDSRecordSetServer, FetchesBlocksWithExactValuesAndDescribesColumns) {
  Exec("CREATE TABLE t (id int IDENTITY(1,1) PRIMARY KEY, name nvarchar(40), amount decimal(38,10),"
       " price money, fee smallmoney, code binary(4), note varchar(max))");
  for (int i = 0; i < 60; ++i)
    Exec("INSERT INTO t (name, amount, price, fee, code, note) VALUES (N'n\u00e9" +
         std::to_string(i) + "', 1234567890123456789012345678.0123456789, 922337203685477.5807, "
         "-214748.3648, 0xDEADBEEF, " + (i % 7 == 0 ? std::string("NULL") : "'x" + std::to_string(i) + "'") + ")");
  auto rs = Open("SELECT id, name, amount, price, fee, code, note FROM t ORDER BY id", 25);
  EXPECT_EQ(rs->RecordCount(), 25);
  auto& amount = static_cast<TMSFieldDesc&>(rs->FieldByName("amount"));
  EXPECT_EQ(amount.DataType(), dtFMTBCD);
  EXPECT_EQ(static_cast<TMSFieldDesc&>(rs->FieldByName("fee")).DBType, msSmallmoney);
  EXPECT_EQ(static_cast<TMSFieldDesc&>(rs->FieldByName("code")).DBType, msBinary);
  EXPECT_TRUE(rs->FieldByName("id").IsAutoIncrement());
  rs->FetchAll();
  EXPECT_EQ(rs->RecordCount(), 60);
  int i = 0;
  for (TRowItemHeader* item = rs->FirstItem(); item; item = item->Next, ++i) {
    TRecordBuffer r = item->Record();
    SCOPED_TRACE(i);
    EXPECT_EQ(Text(*rs, r, "id"), std::to_string(i + 1));
    EXPECT_EQ(Text(*rs, r, "name"), "n\xC3\xA9" + std::to_string(i));
    EXPECT_EQ(Text(*rs, r, "amount"), "1234567890123456789012345678.0123456789");
    EXPECT_EQ(Text(*rs, r, "price"), "922337203685477.5807");
    EXPECT_EQ(Text(*rs, r, "fee"), "-214748.3648");
    EXPECT_EQ(rs->GetBytes(rs->FieldByName("code"), r), "\xDE\xAD\xBE\xEF");
    if (i % 7 == 0)
      EXPECT_TRUE(rs->IsFieldNull(rs->FieldByName("note"), r));
    else
      EXPECT_EQ(Text(*rs, r, "note"), "x" + std::to_string(i));
  }
  rs->SetUpdatingTable("t");
  ASSERT_NE(rs->IdentityField(), nullptr);
  EXPECT_EQ(rs->IdentityField()->Name, "id");
  ASSERT_EQ(rs->KeyFields().size(), 1u);
  // The session is free for the next statement.
  Exec("DELETE FROM t");
}

// Rows of varying width cut by 512-byte packets fall on every offset: values
// that lie whole in a packet are decoded from it in place, the others across
// the boundary. Every value must match the same fetch in large packets.
TEST_P(TDSRecordSetServer, RowsCutByPacketBoundariesReadTheSameAsInLargePackets) {
  Numbers("nums", 1000);
  const std::string sql =
      "SELECT n, CAST(n AS bigint) * 1000003 AS big, 'Customer ' + CAST(n AS varchar(10)) AS name,"
      " N'Stra\u00dfe ' + CAST(n AS nvarchar(10)) AS street, CAST(n AS decimal(18,4)) / 8 AS amount,"
      " CAST('2024-02-03T04:05:06.1234567' AS datetime2(7)) AS stamp, n % 2 AS odd,"
      " CASE WHEN n % 5 = 0 THEN NULL ELSE 0x00112233445566778899 END AS code FROM nums ORDER BY n";
  auto large = Open(sql, 1000);
  large->FetchAll();
  ASSERT_EQ(large->RecordCount(), 1000);

  TMSSQLConnection small;
  small.SetServer("127.0.0.1");
  small.SetProp(prPort, server_->Port());
  small.SetUsername(kUser);
  small.SetPassword(kPassword);
  small.SetProp(prTrustServerCertificate, true);
  small.SetProp(prPacketSize, 512);
  small.Connect();
  TTDS7RecordSet rs;
  rs.Command().SetConnection(&small);
  rs.SetSQL(sql);
  rs.SetFetchRows(100);
  rs.OpenRecordSet();
  rs.FetchAll();
  ASSERT_EQ(rs.RecordCount(), 1000);

  const char* fields[] = {"n", "big", "name", "street", "amount", "stamp", "odd"};
  TRowItemHeader* a = large->FirstItem();
  TRowItemHeader* b = rs.FirstItem();
  for (int i = 0; a && b; a = a->Next, b = b->Next, ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Text(rs, b->Record(), "n"), std::to_string(i));
    EXPECT_EQ(Text(rs, b->Record(), "name"), "Customer " + std::to_string(i));
    EXPECT_EQ(Text(rs, b->Record(), "street"), "Stra\xC3\x9F" "e " + std::to_string(i));
    for (const char* field : fields)
      EXPECT_EQ(Text(rs, b->Record(), field), Text(*large, a->Record(), field)) << field;
    const TFieldDesc& code = rs.FieldByName("code");
    ASSERT_EQ(rs.IsFieldNull(code, b->Record()), i % 5 == 0);
    if (i % 5 != 0) {
      EXPECT_EQ(rs.GetBytes(code, b->Record()),
                std::string("\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99", 10));
    }
  }
}

TEST_P(TDSRecordSetServer, AnErrorInsideTheResultKeepsTheRowsBeforeAndTheSessionUsable) {
  Numbers("n100", 100);
  auto rs = Open("SELECT n, 10 / (n - 51) AS q FROM n100 ORDER BY n", 25);
  EXPECT_TRUE(rs->Fetch());
  EXPECT_EQ(rs->RecordCount(), 50);
  EXPECT_ANY_THROW(while (rs->Fetch()) {});
  EXPECT_GE(rs->RecordCount(), 50);
  EXPECT_EQ(Text(*rs, rs->FirstItem()->Record(), "n"), "0");
  rs->CloseRecordSet();
  auto again = Open("SELECT COUNT(*) AS c FROM n100", 25);
  EXPECT_EQ(Text(*again, again->FirstItem()->Record(), "c"), "100");
}

TEST_P(TDSRecordSetServer, NonBlockingFetchAllAndCloseMidway) {
  Numbers("big", 100000);
  {
    auto rs = Open("SELECT n FROM big", 1000, true);
    rs->WaitForFetch();
    EXPECT_EQ(rs->RecordCount(), 100000);
    EXPECT_TRUE(rs->IsFetchAll());
  }
  auto rs = Open("SELECT n FROM big", 500, true);
  auto start = std::chrono::steady_clock::now();
  rs->CloseRecordSet();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  auto again = Open("SELECT COUNT(*) AS c FROM big", 25);
  EXPECT_EQ(Text(*again, again->FirstItem()->Record(), "c"), "100000");
}

// The server's browse information (TABNAME, COLINFO) names each column's
// table; the FROM clause gives the aliases the updating table is chosen by.
TEST_P(TDSRecordSetServer, BrowseMetadataAndTheFromClauseGiveTablesAliasesAndKeys) {
  Exec("CREATE TABLE dept (DEPTNO int PRIMARY KEY, DNAME varchar(20))");
  Exec("CREATE TABLE emp (EMPNO int PRIMARY KEY, ENAME varchar(20), DEPTNO int)");
  Exec("INSERT INTO dept VALUES (10, 'ACCOUNTING'), (20, 'RESEARCH')");
  Exec("INSERT INTO emp VALUES (1, 'KING', 10), (2, 'FORD', 20), (3, 'SMITH', 20)");
  auto names = [](TTDS7RecordSet& rs) {
    std::string out;
    for (TFieldDesc* f : rs.KeyFields()) out += (out.empty() ? "" : ",") + f->ActualName;
    return out;
  };

  auto rs = Open("SELECT e.EMPNO, e.ENAME AS name, d.DEPTNO, d.DNAME FROM emp e JOIN dept d ON e.DEPTNO = d.DEPTNO", 25);
  TKxTablesInfo& tables = rs->TablesInfo();
  ASSERT_EQ(tables.Count(), 2);
  EXPECT_EQ(tables[0].TableName, "dbo.emp");
  EXPECT_EQ(tables[0].TableAlias, "e");
  EXPECT_EQ(tables[1].TableName, "dbo.dept");
  EXPECT_EQ(tables[1].TableAlias, "d");
  EXPECT_FALSE(tables[1].FromText);
  EXPECT_EQ(rs->FieldByName("name").ActualName, "ENAME");
  EXPECT_EQ(static_cast<TKxFieldDesc&>(rs->FieldByName("DNAME")).TableIndex, 1);
  EXPECT_EQ(rs->UpdatingTableIndex(), 0);  // none given: the first table
  EXPECT_EQ(names(*rs), "EMPNO");
  struct Case { const char* updatingTable; int index; const char* keys; };
  for (const Case& c : {Case{"d", 1, "DEPTNO"}, Case{"E", 0, "EMPNO"}, Case{"dept", 1, "DEPTNO"},
                        Case{"dbo.emp", 0, "EMPNO"}, Case{"[d]", 1, "DEPTNO"}}) {
    rs->SetUpdatingTable(c.updatingTable);
    EXPECT_EQ(rs->UpdatingTableIndex(), c.index) << c.updatingTable;
    EXPECT_EQ(names(*rs), c.keys) << c.updatingTable;
  }
  EXPECT_THROW(rs->SetUpdatingTable("x"), Exception);
  rs->CloseRecordSet();

  // One table: the server appends its key as a hidden column.
  auto single = Open("SELECT ENAME FROM emp e", 25);
  single->SetUpdatingTable("e");
  ASSERT_EQ(names(*single), "EMPNO");
  EXPECT_TRUE(single->KeyFields()[0]->Hidden);
  single->CloseRecordSet();

  // A table the server did not report (no column of it is selected) comes
  // from the text, with its alias.
  auto cross = Open("SELECT e.ENAME FROM emp e CROSS JOIN dept AS d", 25);
  ASSERT_EQ(cross->TablesInfo().Count(), 2);
  EXPECT_EQ(cross->TablesInfo()[1].TableName, "dept");
  EXPECT_TRUE(cross->TablesInfo()[1].FromText);
  cross->SetUpdatingTable("d");
  EXPECT_EQ(cross->UpdatingTableIndex(), 1);
  EXPECT_TRUE(cross->KeyFields().empty());
}

INSTANTIATE_TEST_SUITE_P(Profiles, TDSRecordSetServer, ::testing::Values("7.1", "7.3B", "7.4"),
                         [](const auto& info) {
                           std::string n = info.param;
                           for (char& c : n)
                             if (c == '.') c = '_';
                           return n;
                         });

}  // namespace
}  // namespace vorn
