// What one session can make the engine do to its thread: nesting that the
// parser and binder would walk recursively ends in error 191 (or 217 for
// views), and message texts are cut to the lengths SQL Server allows.

#include <gtest/gtest.h>

#include <string>

#include "server/engine/engine.h"
#include "server/engine/recording_sink.h"
#include "server/engine/tester_session.h"

namespace vornsrv::test {
namespace {

std::string Repeat(const std::string& s, int n) {
  std::string out;
  out.reserve(s.size() * static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

class EngineLimitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_ = CreateEngine(EngineOptions{});
    session_ = OpenTesterSession(*engine_);
  }
  RecordingSink Run(const std::string& sql) {
    RecordingSink sink;
    session_->ExecuteBatch(sql, sink);
    return sink;
  }
  int FirstErrorNumber(const std::string& sql) {
    RecordingSink sink = Run(sql);
    const ServerMessage* e = sink.FirstError();
    return e ? e->number : 0;
  }
  // The session still answers after the attack.
  void ExpectStillServing() {
    RecordingSink sink = Run("SELECT 42");
    ASSERT_EQ(sink.results.size(), 1u);
    EXPECT_EQ(sink.results[0].rows[0][0].i, 42);
  }
  std::unique_ptr<Engine> engine_;
  std::unique_ptr<Session> session_;
};

struct NestingCase {
  const char* name;
  std::string (*make)(int depth);
};

const NestingCase kNestingCases[] = {
    {"derived tables",
     [](int n) { return "SELECT * FROM " + Repeat("(SELECT * FROM ", n) + "(SELECT 1 AS a) t" + Repeat(") t", n); }},
    {"parenthesised joins",
     [](int n) {
       std::string from = "t1 AS a0";
       for (int i = 1; i <= n; ++i) from = "t1 AS a" + std::to_string(i) + " JOIN (" + from + ") ON 1 = 1";
       return "SELECT 1 FROM " + from;
     }},
    {"parenthesised query terms",
     [](int n) { return "SELECT * FROM (" + Repeat("(", n) + "SELECT 1 AS a" + Repeat(")", n) + ") t"; }},
    {"join chain",
     [](int n) {
       std::string sql = "SELECT 1 FROM t1 AS a0";
       for (int i = 1; i <= n; ++i) sql += " JOIN t1 AS a" + std::to_string(i) + " ON 1 = 1";
       return sql;
     }},
    {"subqueries in expressions", [](int n) { return Repeat("SELECT (", n) + "SELECT 1" + Repeat(")", n); }},
    {"IN subqueries",
     [](int n) { return "SELECT 1 WHERE 1 IN " + Repeat("(SELECT 1 WHERE 1 IN ", n) + "(SELECT 1)" + Repeat(")", n); }},
    {"blocks", [](int n) { return Repeat("IF 1 = 1 BEGIN ", n) + "SELECT 1" + Repeat(" END", n); }},
    {"CASE", [](int n) { return "SELECT " + Repeat("CASE WHEN 1 = 1 THEN ", n) + "1" + Repeat(" END", n); }},
};

TEST_F(EngineLimitsTest, DeepNestingIsRefusedWithError191AndTheSessionGoesOn) {
  Run("CREATE TABLE t1 (a int)");
  for (const auto& c : kNestingCases) {
    SCOPED_TRACE(c.name);
    // Modest nesting works; nesting that would exhaust the stack is error 191.
    RecordingSink ok = Run(c.make(3));
    EXPECT_EQ(ok.FirstError(), nullptr) << (ok.FirstError() ? ok.FirstError()->text : "");
    EXPECT_EQ(FirstErrorNumber(c.make(3000)), 191);
    ExpectStillServing();
  }
}

TEST_F(EngineLimitsTest, LongFlatListsAreNotNesting) {
  std::string list = "0";
  for (int i = 1; i < 5000; ++i) list += ", " + std::to_string(i);
  RecordingSink sink = Run("SELECT 1 WHERE 4999 IN (" + list + "); SELECT 2 WHERE 5000 NOT IN (" + list + ")");
  EXPECT_EQ(sink.FirstError(), nullptr) << sink.FirstError()->text;
  ASSERT_EQ(sink.results.size(), 2u);
  EXPECT_EQ(sink.results[0].rows.size(), 1u);
  EXPECT_EQ(sink.results[1].rows.size(), 1u);
}

TEST_F(EngineLimitsTest, ViewsOverViewsWorkAndACycleIsAnError) {
  Run("CREATE VIEW v0 AS SELECT 1 AS a");
  for (int i = 1; i <= 3; ++i)
    Run("CREATE VIEW v" + std::to_string(i) + " AS SELECT * FROM v" + std::to_string(i - 1));
  EXPECT_EQ(FirstErrorNumber("SELECT * FROM v3"), 0);

  // A cycle attempted by dropping and recreating a view: refused when made, or when read.
  Run("CREATE VIEW c1 AS SELECT 1 AS a");
  Run("CREATE VIEW c2 AS SELECT * FROM c1");
  Run("DROP VIEW c1");
  Run("CREATE VIEW c1 AS SELECT * FROM c2");
  EXPECT_NE(FirstErrorNumber("SELECT * FROM c1"), 0);
  ExpectStillServing();
}

// Characters as SQL Server counts them: UTF-16 code units.
std::size_t Units(const std::string& utf8) {
  std::size_t n = 0;
  for (unsigned char c : utf8) n += (c & 0xC0) != 0x80 ? (c >= 0xF0 ? 2 : 1) : 0;
  return n;
}

TEST_F(EngineLimitsTest, MessageTextsAreCutToSqlServersLimits) {
  const std::string big = "DECLARE @s nvarchar(max) = REPLICATE(CONVERT(nvarchar(max), N'\u00e9'), 40000); ";
  struct Case {
    const char* name;
    std::string sql;
    std::size_t chars;
    bool ellipsis;
  };
  const Case cases[] = {
      {"PRINT of Unicode text", big + "PRINT @s", 4000, false},
      {"PRINT of other text", big + "PRINT CONVERT(varchar(max), @s)", 8000, false},
      {"RAISERROR", big + "RAISERROR(@s, 16, 1)", 2047, true},
      {"RAISERROR as information", big + "RAISERROR(@s, 0, 1)", 2047, true},
      {"THROW", big + "THROW 50001, @s, 1", 2048, false},
      {"an error quoting a long value", big + "SELECT CONVERT(int, @s)", 2047, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingSink sink = Run(c.sql);
    ASSERT_FALSE(sink.messages.empty());
    const std::string& text = sink.messages[0].text;
    EXPECT_EQ(Units(text), c.chars);
    EXPECT_EQ(text.size() >= 3 && text.compare(text.size() - 3, 3, "...") == 0, c.ellipsis);
  }
}

}  // namespace
}  // namespace vornsrv::test
