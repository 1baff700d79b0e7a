// How TMSScript cuts a script into statements, without a server: RunNext
// with a BeforeExecute handler that records each statement and omits it.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "components/ms_script.h"

namespace vorn {
namespace {

std::vector<std::string> Split(const std::string& text, const std::string& delimiter = ";",
                               int* steps = nullptr) {
  auto script = MakeComponent<TMSScript>();
  script->SetDelimiter(delimiter);
  script->SetSQL(text);
  std::vector<std::string> seen;
  script->BeforeExecute = [&](TObject&, std::string& sql, bool& omit) {
    seen.push_back(sql);
    omit = true;
  };
  int n = 0;
  while (script->RunNext()) {
    if (++n > 100) break;
  }
  if (steps) *steps = n;
  return seen;
}

struct SplitCase {
  const char* name;
  std::string text;
  std::vector<std::string> statements;
  std::string delimiter = ";";
};

class ScriptSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(ScriptSplit, GivesTheStatements) {
  const SplitCase& c = GetParam();
  EXPECT_EQ(Split(c.text, c.delimiter), c.statements) << c.text;
}

const std::string kCRLF = "\r\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, ScriptSplit,
    ::testing::Values(
        SplitCase{"Semicolons", "SELECT 1; SELECT 2", {"SELECT 1", "SELECT 2"}},
        SplitCase{"TrailingSemicolon", "SELECT 1; SELECT 2;  \r\n", {"SELECT 1", "SELECT 2"}},
        SplitCase{"EmptyStatements", ";;SELECT 1;;", {"SELECT 1"}},
        SplitCase{"CommentOnlyAtTheEnd", "SELECT 1;\r\n-- only a comment",
                  {"SELECT 1", "-- only a comment"}},
        SplitCase{"LeadingCommentKept", "-- c\r\nSELECT 1;  /* d */ SELECT 2",
                  {"-- c\r\nSELECT 1", "/* d */ SELECT 2"}},
        SplitCase{"DelimiterInCommentsAndStrings",
                  "SELECT 'a;b--c/*d''e' /* ; */; SELECT N'x;' -- ;\r\n;SELECT 3",
                  {"SELECT 'a;b--c/*d''e' /* ; */", "SELECT N'x;' -- ;", "SELECT 3"}},
        SplitCase{"UnclosedStringKeptAsWritten", "SELECT 'abc", {"SELECT 'abc"}},
        SplitCase{"SlashLine", "SELECT 1" + kCRLF + "/" + kCRLF + "SELECT 2", {"SELECT 1", "SELECT 2"}},
        SplitCase{"SlashAtTheEnd", "SELECT 1\n/", {"SELECT 1"}},
        SplitCase{"SlashNotAlone", "SELECT 4" + kCRLF + "/2", {"SELECT 4\r\n/2"}},
        SplitCase{"SlashBeforeBlankOnSameLine", "SELECT 4\r\n/ 2", {"SELECT 4\r\n/ 2"}},
        SplitCase{"SlashNotInColumnZero", "SELECT 4\r\n /\r\nSELECT 5", {"SELECT 4\r\n /\r\nSELECT 5"}},
        SplitCase{"Procedure",
                  "CREATE PROCEDURE p AS BEGIN SELECT 1; SELECT 2; END;\r\nSELECT 3;",
                  {"CREATE PROCEDURE p AS BEGIN SELECT 1; SELECT 2; END", "SELECT 3"}},
        SplitCase{"ProcedureWithoutBeginRunsToTheEnd", "CREATE PROCEDURE p AS SELECT 1; SELECT 2",
                  {"CREATE PROCEDURE p AS SELECT 1; SELECT 2"}},
        SplitCase{"ProcedureEndedByGo", "CREATE PROC p AS SELECT 1; SELECT 2\r\nGO\r\nSELECT 3",
                  {"CREATE PROC p AS SELECT 1; SELECT 2", "SELECT 3"}},
        SplitCase{"CaseInsideBlock",
                  "CREATE PROCEDURE p AS BEGIN SELECT CASE WHEN 1=1 THEN 1 END; END; SELECT 3",
                  {"CREATE PROCEDURE p AS BEGIN SELECT CASE WHEN 1=1 THEN 1 END; END", "SELECT 3"}},
        SplitCase{"NestedBeginEnd",
                  "ALTER TRIGGER t ON x AFTER INSERT AS BEGIN IF 1=1 BEGIN SELECT 1; END; SELECT 2; "
                  "END; SELECT 3",
                  {"ALTER TRIGGER t ON x AFTER INSERT AS BEGIN IF 1=1 BEGIN SELECT 1; END; SELECT 2; "
                   "END",
                   "SELECT 3"}},
        SplitCase{"DeclareStaysAtDepthZero", "DECLARE @x int; SET @x = 1;",
                  {"DECLARE @x int", "SET @x = 1"}},
        SplitCase{"BeginTranIsNoBlock", "BEGIN TRAN; SELECT 1", {"BEGIN TRAN", "SELECT 1"}},
        SplitCase{"AliasAbsorbsTheRest", "SELECT a AS b FROM t; SELECT 2;",
                  {"SELECT a AS b FROM t; SELECT 2;"}},
        SplitCase{"CreateTableIsNoBlock", "CREATE TABLE t (a int); INSERT INTO t VALUES (1)",
                  {"CREATE TABLE t (a int)", "INSERT INTO t VALUES (1)"}},
        SplitCase{"GoInBracketsAndStrings", "SELECT [GO] FROM t WHERE c = 'GO'\r\ngo\r\nSELECT 2",
                  {"SELECT [GO] FROM t WHERE c = 'GO'", "SELECT 2"}},
        SplitCase{"GoAsAWordSplits", "SELECT go FROM t", {"SELECT", "FROM t"}},
        SplitCase{"TwoCharacterDelimiter", "SELECT 1//SELECT 2", {"SELECT 1", "SELECT 2"}, "//"},
        SplitCase{"SplitTwoCharacterDelimiter", "SELECT 4 / /SELECT 5 /\r\n/", {"SELECT 4", "SELECT 5"},
                  "//"},
        SplitCase{"SplitDelimiterAroundComment", "SELECT 4 /* x */ //* y */ /SELECT 5",
                  {"SELECT 4 /* x */", "SELECT 5"}, "//"},
        SplitCase{"OtherDelimiterHasNoBlocks", "DECLARE @x int // SELECT 1 AS a; SELECT 2 //",
                  {"DECLARE @x int", "SELECT 1 AS a; SELECT 2"}, "//"},
        SplitCase{"SingleSlashDelimiterBeatsSlashLine", "SELECT 1/SELECT 2", {"SELECT 1", "SELECT 2"},
                  "/"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ScriptSteps, AnEmptyStatementEndedByGoIsAStepThatRunsNothing) {
  int steps = 0;
  EXPECT_EQ(Split("SELECT 1\r\nGO\r\nGO", ";", &steps), std::vector<std::string>{"SELECT 1"});
  EXPECT_EQ(steps, 2);
}

TEST(ScriptSteps, PositionsAndRestartAtTheTop) {
  auto script = MakeComponent<TMSScript>();
  script->SetSQL("SELECT 1;  SELECT 2");
  script->BeforeExecute = [](TObject&, std::string&, bool& omit) { omit = true; };
  ASSERT_TRUE(script->RunNext());
  EXPECT_EQ(script->StartPos(), 0);
  EXPECT_EQ(script->EndPos(), 9);  // just past the ";"
  ASSERT_TRUE(script->RunNext());
  EXPECT_EQ(script->StartPos(), 11);
  EXPECT_EQ(script->EndPos(), 19);
  EXPECT_FALSE(script->RunNext());
  // The text starts again from the top.
  std::string first;
  script->BeforeExecute = [&](TObject&, std::string& sql, bool& omit) {
    first = sql;
    omit = true;
  };
  ASSERT_TRUE(script->RunNext());
  EXPECT_EQ(first, "SELECT 1");
}

TEST(ScriptSteps, UnknownSymbolLeavesTheStep) {
  auto script = MakeComponent<TMSScript>();
  script->SetSQL(std::string("SELECT 1; SELECT \x1b 2"));
  script->BeforeExecute = [](TObject&, std::string&, bool& omit) { omit = true; };
  ASSERT_TRUE(script->RunNext());
  EXPECT_THROW(script->RunNext(), Exception);
}

TEST(ScriptSteps, RunWithoutConnectionExecutesNothing) {
  auto script = MakeComponent<TMSScript>();
  script->SetSQL("SELECT 1");
  bool called = false;
  script->BeforeExecute = [&](TObject&, std::string&, bool&) { called = true; };
  try {
    script->Run();
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Connection is not defined");
  }
  EXPECT_FALSE(called);
}

// A stream source is read block by block: statements and strings that cross
// the lexer's 64 KiB blocks come out whole.
TEST(ScriptSteps, StreamedSourceAcrossBlocks) {
  std::string text;
  const std::string filler(300, 'x');
  const int kCount = 1000;
  for (int i = 0; i < kCount; ++i) text += "INSERT INTO t VALUES (" + std::to_string(i) + ", '" + filler + "');\r\n";
  std::istringstream in(text);
  auto script = MakeComponent<TMSScript>();
  script->SetSQLStream(&in);
  int n = 0;
  bool allWhole = true;
  script->BeforeExecute = [&](TObject&, std::string& sql, bool& omit) {
    allWhole = allWhole && sql == "INSERT INTO t VALUES (" + std::to_string(n) + ", '" + filler + "')";
    ++n;
    omit = true;
  };
  while (script->RunNext()) {
  }
  EXPECT_EQ(n, kCount);
  EXPECT_TRUE(allWhole);
  // A second pass reads the stream again from where it started.
  n = 0;
  while (script->RunNext()) {
  }
  EXPECT_EQ(n, kCount);
}

}  // namespace
}  // namespace vorn
