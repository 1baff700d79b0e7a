// Table-valued parameters of remote procedure calls: the rows a client sends
// are checked against the table type the procedure (or sp_executesql) declares.

#include <gtest/gtest.h>

#include "server/engine/engine.h"
#include "server/engine/recording_sink.h"
#include "server/engine/tester_session.h"
#include "server/engine/types.h"

namespace vornsrv::test {
namespace {

Value IntValue(std::int64_t v) {
  Value x;
  x.null = false;
  x.i = v;
  return x;
}

Value TextValue(const std::string& s) {
  Value x;
  x.null = false;
  x.s = s;
  return x;
}

class TableValuedRpcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_ = CreateEngine(EngineOptions{});
    session_ = OpenTesterSession(*engine_);
    for (const char* sql : {"CREATE TYPE dbo.Line AS TABLE (id int NOT NULL, name nvarchar(10), qty int DEFAULT 5)",
                            "CREATE PROCEDURE echo @n int, @lines dbo.Line READONLY AS "
                            "SELECT id, name, qty FROM @lines WHERE id > @n ORDER BY id"}) {
      RecordingSink sink;
      session_->ExecuteBatch(sql, sink);
      ASSERT_EQ(sink.FirstError(), nullptr) << sink.FirstError()->text;
    }
  }
  // A table parameter with columns id int, name nvarchar(20), qty int (fDefault when `defaultQty`).
  static RpcParam Lines(std::vector<Row> rows, const std::string& typeName = "Line", bool defaultQty = false) {
    auto t = std::make_shared<RpcTableValue>();
    t->schema = "dbo";
    t->typeName = typeName;
    for (auto [name, type] : {std::pair{"id", MakeType(SqlType::Int)}, std::pair{"name", MakeType(SqlType::NVarChar, 20)},
                              std::pair{"qty", MakeType(SqlType::Int)}}) {
      ColumnDesc c;
      c.name = name;
      c.type = type;
      t->columns.push_back(c);
    }
    t->defaultColumns = {false, false, defaultQty};
    t->rows = std::move(rows);
    RpcParam p;
    p.name = "@lines";
    p.table = std::move(t);
    return p;
  }
  static RpcParam Int(const std::string& name, std::int64_t v) {
    RpcParam p;
    p.name = name;
    p.type = MakeType(SqlType::Int);
    p.value = IntValue(v);
    return p;
  }
  RecordingSink Call(const std::string& proc, std::vector<RpcParam> params) {
    RecordingSink sink;
    std::int32_t status = 0;
    session_->ExecuteRpc(proc, params, sink, status);
    return sink;
  }
  static std::vector<std::string> Rows(const RecordingSink& sink) {
    std::vector<std::string> out;
    if (sink.results.empty()) return out;
    for (const auto& r : sink.results[0].rows) {
      std::string line;
      for (std::size_t i = 0; i < r.size(); ++i)
        line += (i ? "|" : "") + (r[i].null ? std::string("NULL") : r[i].s.empty() ? std::to_string(r[i].i) : r[i].s);
      out.push_back(line);
    }
    return out;
  }

  std::unique_ptr<Engine> engine_;
  std::unique_ptr<Session> session_;
};

TEST_F(TableValuedRpcTest, RowsReachTheProcedureAndSpExecuteSql) {
  const std::vector<Row> rows = {{IntValue(1), TextValue("one"), IntValue(10)},
                                 {IntValue(2), Value::Null(), Value::Null()},
                                 {IntValue(3), TextValue("three"), IntValue(30)}};
  auto sink = Call("dbo.echo", {Int("@n", 1), Lines(rows)});
  ASSERT_EQ(sink.FirstError(), nullptr) << sink.FirstError()->text;
  EXPECT_EQ(Rows(sink), (std::vector<std::string>{"2|NULL|NULL", "3|three|30"}));

  // The type name may be left out, schema-qualified or given alone; a column sent with
  // fDefault takes the type's default.
  for (const char* name : {"", "Line", "LINE"}) {
    SCOPED_TRACE(name);
    auto d = Call("echo", {Int("@n", 0), Lines({{IntValue(9), TextValue("x"), Value::Null()}}, name, true)});
    ASSERT_EQ(d.FirstError(), nullptr) << d.FirstError()->text;
    EXPECT_EQ(Rows(d), (std::vector<std::string>{"9|x|5"}));
  }

  // A table-typed parameter left out is an empty table.
  auto empty = Call("echo", {Int("@n", 0)});
  ASSERT_EQ(empty.FirstError(), nullptr) << empty.FirstError()->text;
  EXPECT_TRUE(Rows(empty).empty());

  RpcParam stmt, decl;
  stmt.type = decl.type = MakeType(SqlType::NVarChar, kMaxLength);
  stmt.value = TextValue("SELECT count(*), max(name) FROM @lines");
  decl.value = TextValue("@lines dbo.Line READONLY");
  auto q = Call("sp_executesql", {stmt, decl, Lines(rows)});
  ASSERT_EQ(q.FirstError(), nullptr) << q.FirstError()->text;
  EXPECT_EQ(Rows(q), (std::vector<std::string>{"3|three"}));
}

TEST_F(TableValuedRpcTest, RowsThatDoNotFitTheTypeAreRefused) {
  struct Case {
    const char* what;
    RpcParam lines;
    int number;
  };
  RpcParam twoColumns = Lines({});
  {
    auto t = std::make_shared<RpcTableValue>(*twoColumns.table);
    t->columns.pop_back();
    t->defaultColumns.pop_back();
    twoColumns.table = t;
  }
  RpcParam notInt = Lines({{IntValue(1), TextValue("a"), Value::Null()}});
  {
    auto t = std::make_shared<RpcTableValue>(*notInt.table);
    t->columns[0].type = MakeType(SqlType::NVarChar, 10);
    t->rows[0][0] = TextValue("abc");
    notInt.table = t;
  }
  const Case cases[] = {
      {"NULL for a NOT NULL column", Lines({{Value::Null(), TextValue("a"), IntValue(1)}}), 515},
      {"too few columns", twoColumns, 8047},
      {"a value that does not convert", notInt, 245},
      {"a text too long for its column", Lines({{IntValue(1), TextValue("eleven chars"), IntValue(1)}}), 8152},
      {"another table type's name", Lines({}, "OtherType"), 206},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto sink = Call("echo", {Int("@n", 0), c.lines});
    ASSERT_NE(sink.FirstError(), nullptr);
    EXPECT_EQ(sink.FirstError()->number, c.number) << sink.FirstError()->text;
    EXPECT_TRUE(sink.results.empty());
  }
  // A table for a scalar parameter.
  RpcParam forScalar = Lines({});
  forScalar.name = "@n";
  auto scalar = Call("echo", {forScalar});
  ASSERT_NE(scalar.FirstError(), nullptr);
  EXPECT_EQ(scalar.FirstError()->number, 206);
}

}  // namespace
}  // namespace vornsrv::test
