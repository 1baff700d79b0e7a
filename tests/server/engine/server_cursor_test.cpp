// Server cursors through remote procedure calls: the type and concurrency
// granted for each option set, fetch positions, keyset versus static
// visibility of other sessions' changes, changes through sp_cursor and the
// errors of misuse.

#include <gtest/gtest.h>

#include <algorithm>

#include "server/engine/engine.h"
#include "server/engine/recording_sink.h"
#include "server/engine/tester_session.h"
#include "server/engine/types.h"

namespace vornsrv::test {
namespace {

RpcParam IntParam(std::int64_t v, bool output = false) {
  RpcParam p;
  p.type = MakeType(SqlType::Int);
  p.value.null = false;
  p.value.i = v;
  p.output = output;
  return p;
}

RpcParam OutInt() {
  RpcParam p = IntParam(0, true);
  p.value.null = true;
  return p;
}

RpcParam Text(const std::string& s, const std::string& name = {}) {
  RpcParam p;
  p.name = name;
  p.type = MakeType(SqlType::NVarChar, kMaxLength);
  p.value.null = false;
  p.value.s = s;
  return p;
}

struct Opened {
  std::int32_t status = -1;
  std::int64_t handle = 0, scroll = 0, cc = 0, rows = 0;
  RecordingSink sink;
};

class ServerCursorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_ = CreateEngine(EngineOptions{});
    session_ = OpenTesterSession(*engine_);
    Run("CREATE TABLE emp (id int PRIMARY KEY, name varchar(20), sal int)");
    Run("CREATE TABLE nokey (v int)");
    std::string values;
    for (int i = 1; i <= 10; ++i)
      values += (i > 1 ? ", (" : "(") + std::to_string(i) + ", 'n" + std::to_string(i) + "', " + std::to_string(i * 100) + ")";
    Run("INSERT INTO emp VALUES " + values);
    Run("INSERT INTO nokey VALUES (1), (2)");
  }
  RecordingSink Run(const std::string& sql, Session* s = nullptr) {
    RecordingSink sink;
    (s ? s : session_.get())->ExecuteBatch(sql, sink);
    EXPECT_EQ(sink.FirstError(), nullptr) << sql << ": " << sink.FirstError()->text;
    return sink;
  }
  RecordingSink Call(const std::string& proc, std::vector<RpcParam>& params, std::int32_t* status = nullptr) {
    RecordingSink sink;
    std::int32_t st = -1;
    session_->ExecuteRpc(proc, params, sink, st);
    if (status) *status = st;
    return sink;
  }
  Opened Open(const std::string& sql, std::int64_t scroll, std::int64_t cc) {
    std::vector<RpcParam> p = {OutInt(), Text(sql), IntParam(scroll, true), IntParam(cc, true), OutInt()};
    Opened o;
    session_->ExecuteRpc("sp_cursoropen", p, o.sink, o.status);
    o.handle = p[0].value.i;
    o.scroll = p[2].value.i;
    o.cc = p[3].value.i;
    o.rows = p[4].value.null ? -1 : p[4].value.i;
    return o;
  }
  RecordingSink Fetch(std::int64_t handle, std::int64_t type, std::int64_t rownum, std::int64_t nrows) {
    std::vector<RpcParam> p = {IntParam(handle), IntParam(type), IntParam(rownum), IntParam(nrows)};
    return Call("sp_cursorfetch", p);
  }
  // The first column (id) of every fetched row, with the ROWSTAT value.
  static std::vector<std::pair<std::int64_t, std::int64_t>> Ids(const RecordingSink& s) {
    std::vector<std::pair<std::int64_t, std::int64_t>> out;
    if (s.results.empty()) return out;
    for (const auto& r : s.results.back().rows) out.emplace_back(r[0].null ? -1 : r[0].i, r.back().i);
    return out;
  }
  std::unique_ptr<Engine> engine_;
  std::unique_ptr<Session> session_;
};

// The option sets a client sends for static, keyset and dynamic cursors, and
// what is granted for a query that has a key and for one that has none.
TEST_F(ServerCursorTest, GrantsTheNearestSupportedTypeAndReportsIt) {
  struct Case {
    const char* sql;
    std::int64_t scroll, cc;
    std::int64_t wantScroll, wantCc;  // 0: refused with 16937
  } cases[] = {
      {"SELECT id, name FROM emp", 0x88008, 0x18001, 0x8, 0x1},
      {"SELECT id, name FROM emp", 0x18001, 0x4C004, 0x1, 0x4},
      {"SELECT id, name FROM emp", 0x38002, 0x48004, 0x1, 0x4},    // dynamic granted as keyset
      {"SELECT name FROM emp", 0x18001, 0x4C004, 0x1, 0x4},        // the key comes along unseen
      {"SELECT v FROM nokey", 0x0001, 0x0004, 0x8, 0x1},           // unchecked: converted to static
      {"SELECT v FROM nokey", 0x18001, 0x4C004, 0, 0},             // only keyset acceptable
      {"SELECT e.id FROM emp e JOIN nokey n ON n.v = e.id", 0x38002, 0x48004, 0, 0},
      {"SELECT sal, count(*) FROM emp GROUP BY sal", 0x18001 | 0x80000, 0x4C004 | 0x10000, 0x8, 0x1},
      {"SELECT id FROM emp", 0x0004, 0x0001, 0x8, 0x1},            // forward-only served as static
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.sql) + " scrollopt " + std::to_string(c.scroll));
    Opened o = Open(c.sql, c.scroll, c.cc);
    if (c.wantScroll == 0) {
      ASSERT_NE(o.sink.FirstError(), nullptr);
      EXPECT_EQ(o.sink.FirstError()->number, 16937);
      continue;
    }
    ASSERT_EQ(o.sink.FirstError(), nullptr) << o.sink.FirstError()->text;
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.scroll, c.wantScroll);
    EXPECT_EQ(o.cc, c.wantCc);
    EXPECT_NE(o.handle, 0);
  }
}

// Opening answers the metadata at once (no rows) with the hidden ROWSTAT
// column last, and the number of rows as the rowcount output.
TEST_F(ServerCursorTest, OpenReportsMetadataAndRowCount) {
  Opened o = Open("SELECT id, name FROM emp WHERE id > 3", 0x18001, 0x4C004);
  ASSERT_EQ(o.sink.FirstError(), nullptr) << o.sink.FirstError()->text;
  EXPECT_EQ(o.rows, 7);
  ASSERT_EQ(o.sink.results.size(), 1u);
  const auto& cols = o.sink.results[0].columns;
  ASSERT_EQ(cols.size(), 3u);
  EXPECT_EQ(cols[0].name, "id");
  EXPECT_FALSE(cols[0].hidden);
  EXPECT_EQ(cols[2].name, "ROWSTAT");
  EXPECT_TRUE(cols[2].hidden);
  EXPECT_TRUE(o.sink.results[0].rows.empty());
  EXPECT_TRUE(o.sink.results[0].browse);  // COLINFO tells clients that ROWSTAT is hidden
  ASSERT_FALSE(o.sink.dones.empty());
  EXPECT_EQ(o.sink.dones.back().kind, DoneInfo::Kind::DoneInProc);
}

// Each fetch type from where the previous one left the cursor (10 rows).
TEST_F(ServerCursorTest, FetchTypesMoveThroughTheRows) {
  for (std::int64_t scroll : {0x88008, 0x18001}) {
    SCOPED_TRACE(scroll);
    Opened o = Open("SELECT id FROM emp", scroll, 0x18001);
    ASSERT_EQ(o.sink.FirstError(), nullptr);
    struct Step {
      std::int64_t type, rownum, nrows;
      std::int64_t first, count;  // ids expected: first .. first + count - 1
    } steps[] = {
        {0x02, 0, 3, 1, 3},    // NEXT from before the first row
        {0x02, 0, 3, 4, 3},    // NEXT
        {0x04, 0, 3, 1, 3},    // PREV
        {0x04, 0, 3, 0, 0},    // PREV at the first row: nothing
        {0x01, 0, 2, 1, 2},    // FIRST
        {0x08, 0, 3, 8, 3},    // LAST
        {0x10, 5, 2, 5, 2},    // ABSOLUTE 5
        {0x20, -2, 2, 3, 2},   // RELATIVE -2 from row 5
        {0x80, 0, 9, 3, 2},    // REFRESH keeps the block
        {0x10, -1, 1, 10, 1},  // ABSOLUTE -1: the last row
        {0x02, 0, 5, 0, 0},    // NEXT past the end
        {0x04, 0, 3, 8, 3},    // PREV from after the end
        {0x10, 11, 1, 0, 0},   // ABSOLUTE past the end
        {0x10, 0, 1, 0, 0},    // ABSOLUTE 0: before the first row
        {0x02, 0, 1, 1, 1},    // and NEXT starts again
        {0x04, 0, 5, 0, 0},    // PREV from row 1
        {0x01, 0, 20, 1, 10},  // a block larger than the result
    };
    for (const auto& s : steps) {
      SCOPED_TRACE("fetchtype " + std::to_string(s.type) + " rownum " + std::to_string(s.rownum));
      auto sink = Fetch(o.handle, s.type, s.rownum, s.nrows);
      ASSERT_EQ(sink.FirstError(), nullptr) << sink.FirstError()->text;
      ASSERT_EQ(sink.results.size(), 1u);
      auto ids = Ids(sink);
      ASSERT_EQ(static_cast<std::int64_t>(ids.size()), s.count);
      for (std::int64_t i = 0; i < s.count; ++i) {
        EXPECT_EQ(ids[static_cast<std::size_t>(i)].first, s.first + i);
        EXPECT_EQ(ids[static_cast<std::size_t>(i)].second, 1);
      }
    }
  }
}

// Another session changes and deletes rows after the cursors opened: the
// keyset shows the new values and the deleted row as missing; the static
// cursor keeps what it read.
TEST_F(ServerCursorTest, KeysetRereadsRowsStaticKeepsItsSnapshot) {
  Opened keyset = Open("SELECT id, name FROM emp WHERE id <= 3", 0x18001, 0x4C004);
  Opened fixed = Open("SELECT id, name FROM emp WHERE id <= 3", 0x88008, 0x18001);
  ASSERT_EQ(keyset.scroll, 1);
  ASSERT_EQ(fixed.scroll, 8);
  LoginInfo login;
  login.user = "other";
  auto other = engine_->OpenSession(login);
  Run("UPDATE emp SET name = 'changed' WHERE id = 2; DELETE FROM emp WHERE id = 3; INSERT INTO emp VALUES (0, 'new', 1)",
      other.get());

  auto k = Fetch(keyset.handle, 0x01, 0, 10);
  ASSERT_EQ(k.FirstError(), nullptr) << k.FirstError()->text;
  auto rows = k.results.at(0).rows;
  ASSERT_EQ(rows.size(), 3u);  // membership is fixed at open: the new row is not in it
  EXPECT_EQ(rows[1][1].s, "changed");
  EXPECT_EQ(rows[2][2].i, 2);  // ROWSTAT: missing
  EXPECT_TRUE(rows[2][0].null);

  auto f = Fetch(fixed.handle, 0x01, 0, 10);
  rows = f.results.at(0).rows;
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1][1].s, "n2");
  EXPECT_EQ(rows[2][1].s, "n3");
  EXPECT_EQ(rows[2][2].i, 1);
}

// sp_cursor changes the base table through the keyset: update by name and by
// position within the fetched block, delete, insert; the table shows each.
TEST_F(ServerCursorTest, ChangesThroughTheCursorReachTheTable) {
  Opened o = Open("SELECT id, name, sal FROM emp", 0x18001, 0x4C004);
  ASSERT_EQ(o.scroll, 1);
  ASSERT_EQ(Fetch(o.handle, 0x10, 4, 3).FirstError(), nullptr);  // rows 4..6

  std::vector<RpcParam> update = {IntParam(o.handle), IntParam(0x01), IntParam(2), Text("emp"),
                                  Text("renamed", "@name"), IntParam(999, false)};
  update[5].name = "@sal";
  std::int32_t status = -1;
  auto u = Call("sp_cursor", update, &status);
  ASSERT_EQ(u.FirstError(), nullptr) << u.FirstError()->text;
  EXPECT_EQ(status, 0);

  std::vector<RpcParam> del = {IntParam(o.handle), IntParam(0x02), IntParam(3), Text("[dbo].[emp]")};
  auto d = Call("sp_cursor", del);
  ASSERT_EQ(d.FirstError(), nullptr) << d.FirstError()->text;

  // INSERT: values by position in the select list.
  std::vector<RpcParam> ins = {IntParam(o.handle), IntParam(0x04), IntParam(0), Text(""),
                               IntParam(42), Text("added"), IntParam(7)};
  auto i = Call("sp_cursor", ins);
  ASSERT_EQ(i.FirstError(), nullptr) << i.FirstError()->text;

  auto check = Run("SELECT id, name, sal FROM emp WHERE id IN (5, 6, 42) ORDER BY id");
  auto rows = check.results.at(0).rows;
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][1].s, "renamed");
  EXPECT_EQ(rows[0][2].i, 999);
  EXPECT_EQ(rows[1][0].i, 42);

  // The deleted row comes back as missing; a second delete of it fails.
  auto again = Fetch(o.handle, 0x80, 0, 0);
  auto ids = Ids(again);
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_EQ(ids[1].first, 5);
  EXPECT_EQ(ids[2].second, 2);
  auto twice = Call("sp_cursor", del);
  ASSERT_NE(twice.FirstError(), nullptr);
  EXPECT_EQ(twice.FirstError()->number, 16934);
}

// A change inside a transaction through the cursor is undone by a rollback.
TEST_F(ServerCursorTest, CursorChangesFollowTheTransaction) {
  Opened o = Open("SELECT id, name FROM emp", 0x18001, 0x4C004);
  ASSERT_EQ(Fetch(o.handle, 0x01, 0, 1).FirstError(), nullptr);
  Run("BEGIN TRANSACTION");
  std::vector<RpcParam> update = {IntParam(o.handle), IntParam(0x01), IntParam(1), Text("emp"), Text("tx", "@name")};
  ASSERT_EQ(Call("sp_cursor", update).FirstError(), nullptr);
  EXPECT_EQ(Fetch(o.handle, 0x80, 0, 0).results.at(0).rows.at(0).at(1).s, "tx");
  Run("ROLLBACK");
  EXPECT_EQ(Fetch(o.handle, 0x80, 0, 0).results.at(0).rows.at(0).at(1).s, "n1");
}

TEST_F(ServerCursorTest, ParameterisedStatement) {
  std::vector<RpcParam> p = {OutInt(), Text("SELECT id FROM emp WHERE sal > @min"), IntParam(0x1000 | 0x18001, true),
                             IntParam(0x4C004, true), OutInt(), Text("@min int"), IntParam(750)};
  auto sink = Call("sp_cursoropen", p);
  ASSERT_EQ(sink.FirstError(), nullptr) << sink.FirstError()->text;
  EXPECT_EQ(p[4].value.i, 3);
  auto ids = Ids(Fetch(p[0].value.i, 0x01, 0, 10));
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_EQ(ids[0].first, 8);
}

// A statement without a result set needs no cursor (ODBC drivers open every
// statement of a scrollable handle this way): it runs as in a batch, with its
// row count, and the handle comes back 0. Bound values work the same way.
TEST_F(ServerCursorTest, StatementWithoutResultSetRunsWithoutACursor) {
  std::vector<RpcParam> update = {OutInt(), Text("UPDATE emp SET sal = 0 WHERE id <= 4"), IntParam(0x88008, true),
                                  IntParam(0x18001, true), OutInt()};
  std::int32_t status = -1;
  auto sink = Call("sp_cursoropen", update, &status);
  ASSERT_EQ(sink.FirstError(), nullptr) << sink.FirstError()->text;
  EXPECT_EQ(status, 0);
  EXPECT_EQ(update[0].value.i, 0);
  EXPECT_TRUE(sink.results.empty());
  ASSERT_FALSE(sink.dones.empty());
  EXPECT_TRUE(std::any_of(sink.dones.begin(), sink.dones.end(),
                          [](const DoneInfo& d) { return d.count && d.rowCount == 4; }));

  std::vector<RpcParam> insert = {OutInt(), Text("INSERT INTO emp VALUES (@id, 'new', 1)"),
                                  IntParam(0x1000 | 0x88008, true), IntParam(0x18001, true), OutInt(),
                                  Text("@id int"), IntParam(11)};
  sink = Call("sp_cursoropen", insert);
  ASSERT_EQ(sink.FirstError(), nullptr) << sink.FirstError()->text;
  EXPECT_EQ(insert[0].value.i, 0);

  auto check = Run("SELECT COUNT(*) FROM emp WHERE sal = 0 OR id = 11");
  EXPECT_EQ(check.results.at(0).rows.at(0).at(0).i, 5);
  // An error in such a statement is the call's error, still with no cursor.
  std::vector<RpcParam> duplicate = insert;
  duplicate[0] = OutInt();
  sink = Call("sp_cursoropen", duplicate);
  ASSERT_NE(sink.FirstError(), nullptr);
  EXPECT_EQ(sink.FirstError()->number, 2627);
  EXPECT_EQ(duplicate[0].value.i, 0);
}

// Misuse: each gives the error SQL Server gives, and the session goes on.
TEST_F(ServerCursorTest, MisuseIsRefused) {
  Opened fixed = Open("SELECT id, name FROM emp", 0x88008, 0x18001);
  ASSERT_EQ(Fetch(fixed.handle, 0x01, 0, 1).FirstError(), nullptr);
  std::vector<RpcParam> update = {IntParam(fixed.handle), IntParam(0x01), IntParam(1), Text("emp"), Text("x", "@name")};
  Opened keyset = Open("SELECT id, name FROM emp", 0x18001, 0x4C004);
  ASSERT_EQ(Fetch(keyset.handle, 0x01, 0, 2).FirstError(), nullptr);
  std::vector<RpcParam> otherTable = {IntParam(keyset.handle), IntParam(0x01), IntParam(1), Text("nokey"),
                                      Text("x", "@name")};
  std::vector<RpcParam> badColumn = {IntParam(keyset.handle), IntParam(0x01), IntParam(1), Text(""),
                                     Text("x", "@nosuch")};
  std::vector<RpcParam> outsideBlock = {IntParam(keyset.handle), IntParam(0x02), IntParam(3), Text("")};
  std::vector<RpcParam> badFetchType = {IntParam(keyset.handle), IntParam(0x40), IntParam(0), IntParam(1)};
  std::vector<RpcParam> unknown = {IntParam(12345), IntParam(0x02), IntParam(0), IntParam(1)};
  std::vector<RpcParam> twoSelects = {OutInt(), Text("SELECT 1; SELECT 2"), IntParam(0x88008, true),
                                      IntParam(0x18001, true), OutInt()};
  std::vector<RpcParam> badTable = {OutInt(), Text("SELECT * FROM missing"), IntParam(0x88008, true),
                                    IntParam(0x18001, true), OutInt()};
  struct Case {
    const char* what;
    const char* proc;
    std::vector<RpcParam>* params;
    int number;
  } cases[] = {
      {"update through a static cursor", "sp_cursor", &update, 16929},
      {"a table the cursor does not read", "sp_cursor", &otherTable, 16933},
      {"a column the cursor does not have", "sp_cursor", &badColumn, 16933},
      {"a row outside the fetched block", "sp_cursor", &outsideBlock, 16931},
      {"an unknown fetch type", "sp_cursorfetch", &badFetchType, 16902},
      {"an unknown handle", "sp_cursorfetch", &unknown, 16916},
      {"two queries", "sp_cursoropen", &twoSelects, 16937},
      {"a missing table", "sp_cursoropen", &badTable, 208},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::int32_t status = 0;
    auto sink = Call(c.proc, *c.params, &status);
    ASSERT_NE(sink.FirstError(), nullptr);
    EXPECT_EQ(sink.FirstError()->number, c.number);
    EXPECT_TRUE(sink.dones.back().error);
  }
  // A failed open hands back no cursor to close.
  EXPECT_EQ(badTable[0].value.i, 0);
  EXPECT_FALSE(badTable[0].value.null);
  // Options (FreeTDS's ODBC driver sets them after each open) are accepted on
  // an open cursor and refused on an unknown handle.
  std::vector<RpcParam> option = {IntParam(keyset.handle), IntParam(2), Text("C1")};
  EXPECT_EQ(Call("sp_cursoroption", option).FirstError(), nullptr);
  std::vector<RpcParam> optionUnknown = {IntParam(keyset.handle + 1000), IntParam(2), Text("C1")};
  ASSERT_NE(Call("sp_cursoroption", optionUnknown).FirstError(), nullptr);
  // Closing frees the handle; fetching from it afterwards fails.
  std::vector<RpcParam> close = {IntParam(keyset.handle)};
  ASSERT_EQ(Call("sp_cursorclose", close).FirstError(), nullptr);
  auto after = Fetch(keyset.handle, 0x02, 0, 1);
  ASSERT_NE(after.FirstError(), nullptr);
  EXPECT_EQ(after.FirstError()->number, 16916);
  EXPECT_EQ(Run("SELECT count(*) FROM emp").results.at(0).rows.at(0).at(0).i, 10);
}

}  // namespace
}  // namespace vornsrv::test
