// Record sets and commands over server cursors against the loopback server,
// on the oldest and the newest protocol profile: the granted type read back,
// blocks fetched one sp_cursorfetch at a time, other changes seen by a
// keyset between blocks, sp_cursor changes, and closing.
#include <gtest/gtest.h>

#include "access/ms_sql_connection.h"
#include "access/recordset/tds_record_set.h"
#include "foundation/base/exception.h"
#include "support/loopback_connection.h"
#include "support/loopback_server.h"

namespace vorn {
namespace {

class TDSCursorServer : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    server_ = std::make_unique<testing::TdsLoopbackServer>(GetParam());
    conn_ = testing::ConnectLoopback(*server_);
    Exec("CREATE TABLE t (id int PRIMARY KEY, name varchar(20))");
    std::string values;
    for (int i = 1; i <= 60; ++i)
      values += (i > 1 ? ", (" : "(") + std::to_string(i) + ", 'n" + std::to_string(i) + "')";
    Exec("INSERT INTO t VALUES " + values);
    Exec("CREATE TABLE nokey (v int)");
    Exec("INSERT INTO nokey VALUES (1), (2), (3)");
  }
  void TearDown() override {
    conn_.reset();
    server_.reset();
  }
  void Exec(const std::string& sql) { testing::ExecSql(*conn_, sql); }
  std::unique_ptr<TTDS7RecordSet> Open(const std::string& sql, TMSCursorType type, int fetchRows) {
    auto rs = std::make_unique<TTDS7RecordSet>();
    rs->Command().SetConnection(conn_.get());
    rs->SetSQL(sql);
    rs->SetFetchRows(fetchRows);
    rs->FetchAllRows = true;
    rs->SetCursorType(type);
    rs->OpenRecordSet();
    return rs;
  }
  static TTDS7Command& Cmd(TTDS7RecordSet& rs) { return static_cast<TTDS7Command&>(rs.Command()); }
  std::string Text(TTDS7RecordSet& rs, TRecordBuffer r, const char* field) {
    return VarToStr(rs.GetFieldAsVariant(rs.FieldByName(field), r));
  }

  std::unique_ptr<testing::TdsLoopbackServer> server_;
  std::unique_ptr<TMSSQLConnection> conn_;
};

// What is asked for and what comes back, read from the returned scrollopt.
TEST_P(TDSCursorServer, GrantedTypeIsReadBack) {
  struct Case {
    const char* sql;
    TMSCursorType asked, granted;
  } cases[] = {
      {"SELECT id, name FROM t", TMSCursorType::ctStatic, TMSCursorType::ctStatic},
      {"SELECT id, name FROM t", TMSCursorType::ctKeyset, TMSCursorType::ctKeyset},
      {"SELECT id, name FROM t", TMSCursorType::ctDynamic, TMSCursorType::ctKeyset},
      {"SELECT id, name FROM t", TMSCursorType::ctBaseTable, TMSCursorType::ctKeyset},
      {"SELECT v FROM nokey", TMSCursorType::ctStatic, TMSCursorType::ctStatic},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.sql) + " as " + std::to_string(static_cast<int>(c.asked)));
    auto rs = Open(c.sql, c.asked, 25);
    EXPECT_TRUE(Cmd(*rs).CursorOpen());
    EXPECT_EQ(Cmd(*rs).GrantedCursorType(), c.granted);
    rs->CloseRecordSet();
    EXPECT_FALSE(Cmd(*rs).CursorOpen());
  }
  // Only a keyset is acceptable and none can be built: the server refuses.
  try {
    Open("SELECT v FROM nokey", TMSCursorType::ctKeyset, 25);
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_NE(std::string(e.what()).find("server cursor cannot be opened"), std::string::npos) << e.what();
  }
  Exec("SELECT 1");  // the session goes on
}

// Blocks come one fetch at a time; the server's row count is known at once;
// the ROWSTAT column is a hidden field; values are exact; closing frees the
// cursor and the session.
TEST_P(TDSCursorServer, FetchesBlocksThroughTheCursor) {
  auto rs = Open("SELECT id, name FROM t ORDER BY id", TMSCursorType::ctStatic, 25);
  EXPECT_FALSE(rs->FetchAllRows);
  EXPECT_EQ(Cmd(*rs).CursorRowCount(), 60);
  EXPECT_EQ(rs->RecordCount(), 25);
  EXPECT_TRUE(rs->FieldByName("ROWSTAT").Hidden);
  // Between blocks the session is free for other statements.
  Exec("UPDATE t SET name = 'late' WHERE id = 60");
  while (rs->Fetch()) {
  }
  EXPECT_EQ(rs->RecordCount(), 60);
  int i = 1;
  for (TRowItemHeader* item = rs->FirstItem(); item; item = item->Next, ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Text(*rs, item->Record(), "id"), std::to_string(i));
    EXPECT_EQ(Text(*rs, item->Record(), "name"), "n" + std::to_string(i));  // static: as opened
  }
  rs->CloseRecordSet();
  EXPECT_FALSE(Cmd(*rs).CursorOpen());
  Exec("DELETE FROM t WHERE id > 50");
}

// A keyset reads each block's rows again when it fetches them: a change made
// after the open shows, a row deleted after the open comes back empty.
TEST_P(TDSCursorServer, KeysetSeesChangesBetweenBlocksAndChangesThroughTheCursor) {
  auto rs = Open("SELECT id, name FROM t WHERE id <= 6 ORDER BY id", TMSCursorType::ctKeyset, 2);
  ASSERT_EQ(Cmd(*rs).GrantedCursorType(), TMSCursorType::ctKeyset);
  Exec("UPDATE t SET name = 'changed' WHERE id = 3");
  Exec("DELETE FROM t WHERE id = 4");
  ASSERT_TRUE(rs->Fetch());  // rows 3 and 4
  TRowItemHeader* third = rs->FirstItem()->Next->Next;
  EXPECT_EQ(Text(*rs, third->Record(), "name"), "changed");
  EXPECT_EQ(Text(*rs, third->Next->Record(), "ROWSTAT"), "2");
  EXPECT_TRUE(rs->IsFieldNull(rs->FieldByName("name"), third->Next->Record()));

  // sp_cursor on the block fetched last: update row 1 of it (id 3) by column name.
  TTDSParamRef name;
  name.name = "name";
  name.tdsType = 0xA7;  // BIGVARCHAR
  name.size = 20;
  name.value = Variant(std::string("via cursor"));
  Cmd(*rs).CursorOperation(kCursorOpUpdate, 1, "t", {name});
  // Deleting the missing row is refused by the server.
  EXPECT_THROW(Cmd(*rs).CursorOperation(kCursorOpDelete, 2, "t", {}), Exception);
  rs->CloseRecordSet();

  auto again = Open("SELECT name FROM t WHERE id = 3", TMSCursorType::ctDefaultResultSet, 25);
  EXPECT_EQ(Text(*again, again->FirstItem()->Record(), "name"), "via cursor");
}

// A server cursor with local sorting needs cached updates; a cursor type is
// kept by the command and turns fetch-all off.
TEST_P(TDSCursorServer, LocalSortingIsRefusedWithServerCursors) {
  TTDS7RecordSet rs;
  rs.FetchAllRows = true;
  rs.LocalSorting = true;
  try {
    rs.SetCursorType(TMSCursorType::ctKeyset);
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), SLocalSortingServerCursor);
  }
  EXPECT_EQ(rs.CursorType(), TMSCursorType::ctDefaultResultSet);
  EXPECT_TRUE(rs.FetchAllRows);
  rs.CachedUpdates = true;
  rs.SetCursorType(TMSCursorType::ctKeyset);
  EXPECT_EQ(rs.CursorType(), TMSCursorType::ctKeyset);
  EXPECT_FALSE(rs.FetchAllRows);
}

// The ids the store holds, in its order.
std::vector<int> Ids(TTDS7RecordSet& rs) {
  std::vector<int> ids;
  for (TRowItemHeader* item = rs.FirstItem(); item; item = item->Next)
    ids.push_back(rs.GetFieldAsVariant(rs.FieldByName("id"), item->Record()).AsInteger());
  return ids;
}

std::vector<int> Range(int first, int last) {
  std::vector<int> v;
  for (int i = first; i <= last; ++i) v.push_back(i);
  return v;
}

// Backwards through a scrollable cursor: one block at a time in a
// unidirectional record set, blocks put in front of the first otherwise;
// forwards again afterwards reads on after the store's last row.
TEST_P(TDSCursorServer, FetchesBackwardsThroughAScrollableCursor) {
  for (TMSCursorType type : {TMSCursorType::ctStatic, TMSCursorType::ctKeyset}) {
    SCOPED_TRACE(static_cast<int>(type));
    auto rs = std::make_unique<TTDS7RecordSet>();
    rs->Command().SetConnection(conn_.get());
    rs->SetSQL("SELECT id, name FROM t ORDER BY id");
    rs->SetFetchRows(5);
    rs->UniDirectional = true;
    rs->SetCursorType(type);
    rs->OpenRecordSet();
    EXPECT_EQ(Ids(*rs), Range(1, 5));
    EXPECT_FALSE(rs->Fetch(true));  // nothing before row 1; the block stays
    EXPECT_EQ(Ids(*rs), Range(1, 5));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(rs->Fetch());
    EXPECT_EQ(Ids(*rs), Range(16, 20));
    ASSERT_TRUE(rs->Fetch(true));
    EXPECT_EQ(Ids(*rs), Range(11, 15));
    ASSERT_TRUE(rs->Fetch(true));
    EXPECT_EQ(Ids(*rs), Range(6, 10));
    ASSERT_TRUE(rs->Fetch());
    EXPECT_EQ(Ids(*rs), Range(11, 15));
    // Smaller blocks: the last one before row 1 is short.
    rs->SetFetchRows(4);
    ASSERT_TRUE(rs->Fetch(true));
    EXPECT_EQ(Ids(*rs), Range(7, 10));
    ASSERT_TRUE(rs->Fetch(true));
    EXPECT_EQ(Ids(*rs), Range(3, 6));
    ASSERT_TRUE(rs->Fetch(true));
    EXPECT_EQ(Ids(*rs), Range(1, 2));
    EXPECT_FALSE(rs->Fetch(true));
    // Keeping every block: the ones before go in front, numbered in order.
    rs->SetFetchRows(5);
    ASSERT_TRUE(rs->Fetch());
    EXPECT_EQ(Ids(*rs), Range(3, 7));
    rs->UniDirectional = false;
    ASSERT_TRUE(rs->Fetch(true));
    EXPECT_EQ(Ids(*rs), Range(1, 7));
    ASSERT_TRUE(rs->Fetch());
    EXPECT_EQ(Ids(*rs), Range(1, 12));
    EXPECT_EQ(rs->RecordCount(), 12);
    EXPECT_TRUE(rs->SetRecNo(12));
    EXPECT_EQ(rs->GetRecNo(), 12);
    while (rs->Fetch()) {
    }
    EXPECT_EQ(Ids(*rs), Range(1, 60));
    rs->CloseRecordSet();
  }
  // A plain result reads forwards only.
  auto rs = std::make_unique<TTDS7RecordSet>();
  rs->Command().SetConnection(conn_.get());
  rs->SetSQL("SELECT id, name FROM t ORDER BY id");
  rs->SetFetchRows(5);
  rs->UniDirectional = true;
  rs->OpenRecordSet();
  ASSERT_TRUE(rs->Fetch());
  EXPECT_FALSE(rs->Fetch(true));
  EXPECT_EQ(Ids(*rs), Range(6, 10));
  rs->CloseRecordSet();
}

// Which sp_cursorfetch reads a block: NEXT and PREV next to the server's
// buffer, FIRST from row 1, ABSOLUTE elsewhere, RELATIVE for a dynamic cursor.
TEST(CursorFetchPlan, FetchTypeByWhereTheBlockLies) {
  using T = TMSCursorType;
  struct Case {
    const char* what;
    TCursorWindow window;  // first, last in the store; server buffer start, rows
    bool backwards;
    T granted;
    int type;
    std::int32_t rowNum, rows;
    std::int64_t start;
  };
  const Case cases[] = {
      {"first block", {0, 0, 0, -1}, false, T::ctStatic, kCursorFetchFirst, 0, 5, 1},
      {"next block", {1, 5, 1, 5}, false, T::ctStatic, kCursorFetchNext, 0, 5, 6},
      {"after rows read backwards", {6, 15, 6, 5}, false, T::ctKeyset, kCursorFetchAbsolute, 16, 5, 16},
      {"dynamic, after rows read backwards", {6, 15, 6, 5}, false, T::ctDynamic, kCursorFetchRelative, 10, 5, 16},
      {"block before the buffer", {11, 15, 11, 5}, true, T::ctDynamic, kCursorFetchPrev, 0, 5, 6},
      {"short block at the top", {3, 15, 6, 5}, true, T::ctStatic, kCursorFetchFirst, 0, 2, 1},
      {"before a store not at the buffer", {8, 15, 6, 5}, true, T::ctKeyset, kCursorFetchAbsolute, 3, 5, 3},
      {"dynamic, before the store", {8, 15, 13, 3}, true, T::ctDynamic, kCursorFetchRelative, -10, 5, 3},
      {"nothing before row 1", {1, 5, 1, 5}, true, T::ctStatic, kCursorFetchNext, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const TCursorFetchStep step = PlanCursorFetch(c.window, c.backwards, 5, c.granted);
    EXPECT_EQ(step.rows, c.rows);
    if (c.rows == 0) continue;
    EXPECT_EQ(step.fetchType, c.type);
    EXPECT_EQ(step.rowNum, c.rowNum);
    EXPECT_EQ(step.start, c.start);
  }
}

INSTANTIATE_TEST_SUITE_P(Profiles, TDSCursorServer, ::testing::Values("7.1", "7.4"), testing::ProfileName);

}  // namespace
}  // namespace vorn
