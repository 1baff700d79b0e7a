#include "foundation/sql/parser.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/base/exception.h"
#include "foundation/sql/ms_parser.h"

namespace vorn {
namespace {

enum class Dialect { Base, SQL, MS };

std::unique_ptr<TParser> Make(Dialect d, std::string text) {
  switch (d) {
    case Dialect::Base: return std::make_unique<TParser>(std::move(text));
    case Dialect::SQL: return std::make_unique<TSQLParser>(std::move(text));
    case Dialect::MS: return std::make_unique<TMSParser>(std::move(text));
  }
  return nullptr;
}

using Lexemes = std::vector<std::pair<int, std::string>>;

struct Options {
  bool keepQuotes = false;
  bool skipBlanks = true;
  bool skipComments = false;
  bool upperKeywords = true;
};

Lexemes ReadAll(TParser& p) {
  Lexemes out;
  std::string text;
  for (int code; (code = p.NextLexeme(text)) != lxEnd;) out.emplace_back(code, text);
  EXPECT_EQ(p.Text(), "");
  return out;
}

struct LexCase {
  const char* name;
  Dialect dialect;
  std::string input;
  Lexemes expected;
  Options options = {};
};

// clang-format off
const LexCase kLexCases[] = {
  {"Empty", Dialect::MS, "", {}},
  {"OnlyBlanks", Dialect::MS, " \t\r\n ", {}},
  {"BracketNamesAndKeywords", Dialect::MS, "select [Order Details].[id] from t",
   {{147, "SELECT"}, {lxIdent, "[Order Details]"}, {14, "."}, {lxIdent, "[id]"}, {116, "FROM"}, {lxIdent, "t"}}},
  {"ParametersAndTempTable", Dialect::SQL, "@p1 = #tmp",
   {{22, "@"}, {lxIdent, "p1"}, {19, "="}, {lxIdent, "#tmp"}}},
  {"ColonParameter", Dialect::MS, "a=:name",
   {{lxIdent, "a"}, {19, "="}, {16, ":"}, {lxIdent, "name"}}},
  {"GlobalVariable", Dialect::MS, "@@IDENTITY", {{22, "@"}, {22, "@"}, {lxIdent, "IDENTITY"}}},
  {"DoubleColonIsTwoSymbols", Dialect::MS, "SCHEMA::dbo",
   {{lxIdent, "SCHEMA"}, {16, ":"}, {16, ":"}, {lxIdent, "dbo"}}},
  {"UnknownSymbolsInSqlTable", Dialect::SQL, "a<>b&c",
   {{lxIdent, "a"}, {lxSymbol, "<"}, {lxSymbol, ">"}, {lxIdent, "b"}, {lxSymbol, "&"}, {lxIdent, "c"}}},
  {"BaseSymbolTable", Dialect::Base, "a<>b #t $x",
   {{lxIdent, "a"}, {18, "<"}, {20, ">"}, {lxIdent, "b"}, {3, "#"}, {lxIdent, "t"}, {4, "$"}, {lxIdent, "x"}}},
  {"BaseKeywords", Dialect::Base, "a and not b Or c",
   {{lxIdent, "a"}, {29, "AND"}, {30, "NOT"}, {lxIdent, "b"}, {31, "OR"}, {lxIdent, "c"}}},
  {"DollarContinuesIdentifiers", Dialect::Base, "a$b", {{lxIdent, "a$b"}}},
  {"DelAndBraceAreSymbols", Dialect::SQL, "{\x7f}", {{lxSymbol, "{"}, {lxSymbol, "\x7f"}, {lxSymbol, "}"}}},
  {"Utf8InIdentifiersAndStrings", Dialect::MS, "SELECT Stra\xc3\x9f" "e, N'\xe2\x82\xac'",
   {{147, "SELECT"}, {lxIdent, "Stra\xc3\x9f" "e"}, {12, ","}, {lxString, "\xe2\x82\xac"}}},
  // Quoting.
  {"DoubleQuoteIsStringInBase", Dialect::Base, "\"x\" 'y'", {{lxString, "x"}, {lxString, "y"}}},
  {"DoubleQuoteIsIdentifierInSql", Dialect::SQL, "\"x\" 'y'", {{lxIdent, "\"x\""}, {lxString, "y"}}},
  {"DoubledQuoteEndsLiteralInBase", Dialect::Base, "'It''s'", {{lxString, "It"}, {lxString, "s"}}},
  {"DoubledQuoteEndsLiteralInBaseKept", Dialect::Base, "'It''s'", {{lxString, "'It'"}, {lxString, "'s'"}},
   {.keepQuotes = true}},
  {"DoubledQuoteInSqlString", Dialect::SQL, "'It''s' x", {{lxString, "It's"}, {lxIdent, "x"}}},
  {"DoubledQuoteInSqlStringKept", Dialect::MS, "'It''s'''", {{lxString, "'It''s'''"}}, {.keepQuotes = true}},
  {"EmptyString", Dialect::MS, "'' ''''", {{lxString, ""}, {lxString, "'"}}},
  {"DoubledDoubleQuoteInIdentifier", Dialect::SQL, "\"a\"\"b\".c", {{lxIdent, "\"a\"\"b\""}, {14, "."}, {lxIdent, "c"}}},
  {"BracketEscape", Dialect::MS, "[a]]b] [x]", {{lxIdent, "[a]]b]"}, {lxIdent, "[x]"}}},
  {"BracketEscapeAtEnd", Dialect::MS, "[a]]]:p", {{lxIdent, "[a]]]"}, {16, ":"}, {lxIdent, "p"}}},
  {"BracketHidesEverything", Dialect::MS, "[it's -- /* :p]", {{lxIdent, "[it's -- /* :p]"}}},
  {"BracketsAreSymbolsInSql", Dialect::SQL, "[a]", {{lxSymbol, "["}, {lxIdent, "a"}, {lxSymbol, "]"}}},
  {"QuotedKeywordStaysIdentifier", Dialect::MS, "select Select [SELECT] \"select\"",
   {{147, "SELECT"}, {147, "SELECT"}, {lxIdent, "[SELECT]"}, {lxIdent, "\"select\""}}},
  {"KeywordCaseKept", Dialect::MS, "select Go", {{147, "select"}, {1005, "Go"}}, {.upperKeywords = false}},
  {"NationalString", Dialect::MS, "N'abc' n'x''y'", {{lxString, "abc"}, {lxString, "x'y"}}},
  {"NationalStringKept", Dialect::MS, "N'abc'", {{lxString, "N'abc'"}}, {.keepQuotes = true}},
  {"NationalPrefixOnlyDirectly", Dialect::MS, "N 'a' Name'b' N",
   {{lxIdent, "N"}, {lxString, "a"}, {lxIdent, "Name"}, {lxString, "b"}, {lxIdent, "N"}}},
  {"NationalStringInGenericSql", Dialect::SQL, "N'abc'", {{lxIdent, "N"}, {lxString, "abc"}}},
  {"UnclosedString", Dialect::MS, "x 'abc", {{lxIdent, "x"}, {lxString, "abc"}}},
  {"UnclosedBracket", Dialect::MS, "x [abc", {{lxIdent, "x"}, {lxIdent, "[abc"}}},
  // Numbers.
  {"Numbers", Dialect::SQL, "1.5 1. 12", {{lxNumber, "1.5"}, {lxNumber, "1"}, {14, "."}, {lxNumber, "12"}}},
  {"NoExponent", Dialect::SQL, "1e5", {{lxNumber, "1"}, {lxIdent, "e5"}}},
  {"BinaryLiteralIsNumberThenName", Dialect::MS, "0x1F", {{lxNumber, "0"}, {lxIdent, "x1F"}}},
  {"NoSign", Dialect::SQL, "-1", {{lxSymbol, "-"}, {lxNumber, "1"}}},
  // Comments.
  {"LineCommentAtEnd", Dialect::SQL, "a -- note", {{lxIdent, "a"}, {lxComment, "-- note"}}},
  {"LineCommentSkipped", Dialect::SQL, "a -- note", {{lxIdent, "a"}}, {.skipComments = true}},
  {"LineCommentStopsAtBreak", Dialect::MS, "--x\r\nb", {{lxComment, "--x"}, {lxIdent, "b"}}},
  {"BaseLineComment", Dialect::Base, "a // b\n-- c",
   {{lxIdent, "a"}, {lxComment, "// b"}, {13, "-"}, {13, "-"}, {lxIdent, "c"}}},
  {"NestedBlockComment", Dialect::MS, "/* a /* b */ WHERE x = :p */x",
   {{lxComment, "/* a /* b */ WHERE x = :p */"}, {lxIdent, "x"}}},
  {"FlatBlockCommentInGenericSql", Dialect::SQL, "/* a /* b */ c */x",
   {{lxComment, "/* a /* b */"}, {lxIdent, "c"}, {10, "*"}, {15, "/"}, {lxIdent, "x"}}},
  {"UnclosedNestedComment", Dialect::MS, "/* a /* b */ c", {{lxComment, "/* a /* b */ c"}}},
  {"CommentMarksInsideStringsAreText", Dialect::MS, "'/*' x '--'", {{lxString, "/*"}, {lxIdent, "x"}, {lxString, "--"}}},
  {"BlanksReturned", Dialect::MS, "a \t\r\nb /*c*/ d",
   {{lxIdent, "a"}, {lxBlank, " \t\r\n"}, {lxIdent, "b"}, {lxBlank, " "}, {lxComment, "/*c*/"}, {lxBlank, " "}, {lxIdent, "d"}},
   {.skipBlanks = false}},
  {"BlanksAroundSkippedComment", Dialect::MS, "a /*c*/ b",
   {{lxIdent, "a"}, {lxBlank, " "}, {lxBlank, " "}, {lxIdent, "b"}}, {.skipBlanks = false, .skipComments = true}},
};
// clang-format on

TEST(ParserLexemes, GoldenTable) {
  for (const LexCase& c : kLexCases) {
    SCOPED_TRACE(c.name);
    auto p = Make(c.dialect, c.input);
    p->SetKeepQuotes(c.options.keepQuotes);
    p->SetSkipBlanks(c.options.skipBlanks);
    p->SetSkipComments(c.options.skipComments);
    p->SetUpperKeywords(c.options.upperKeywords);
    EXPECT_EQ(ReadAll(*p), c.expected);
  }
}

// A dialect with its own tables, as the filter lexer builds one: multi-character
// symbols take the longest match the table knows.
class TwoCharSymbolLexer : public TParser {
 public:
  explicit TwoCharSymbolLexer(std::string text) : TParser(std::move(text)) {
    static const TLexemList symbols{{"=", 1}, {">", 2}, {"<", 3}, {">=", 4}, {"<=", 5}, {"<>", 6}};
    static const TLexemList keywords{{"LIKE", 19}};
    SetTables(&symbols, &keywords);
  }

 protected:
  bool DoubledQuoteEscapes() const override { return true; }
};

TEST(ParserLexemes, DerivedTablesAndLongestSymbol) {
  TwoCharSymbolLexer p("a>=b<>c<d=>e<=>f like 'x''y' !");
  EXPECT_EQ(ReadAll(p), (Lexemes{{lxIdent, "a"}, {4, ">="}, {lxIdent, "b"}, {6, "<>"}, {lxIdent, "c"},
                                 {3, "<"}, {lxIdent, "d"}, {1, "="}, {2, ">"}, {lxIdent, "e"}, {5, "<="},
                                 {2, ">"}, {lxIdent, "f"}, {19, "LIKE"}, {lxString, "x'y"}, {lxSymbol, "!"}}));
}

TEST(ParserLexemes, DecimalMarkIsASetting) {
  TParser p("1,5 2.5");
  p.SetDecimalMark(',');
  EXPECT_EQ(ReadAll(p), (Lexemes{{lxNumber, "1,5"}, {lxNumber, "2"}, {14, "."}, {lxNumber, "5"}}));
}

TEST(ParserLexemes, OtherBlockCommentDelimiters) {
  TParser p("a {x} b");
  p.SetBlockComment("{", "}");
  EXPECT_EQ(ReadAll(p), (Lexemes{{lxIdent, "a"}, {lxComment, "{x}"}, {lxIdent, "b"}}));
  EXPECT_THROW(p.SetBlockComment("", "}"), ArgumentException);
}

TEST(ParserLexemes, ControlCharacterIsAnErrorAndLeavesThePositionOnIt) {
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"ab\x0c", std::string("Parser: The unknown symbol $0C  '\x0c'")},
      // what() is a C string, so the message ends at the NUL character itself.
      {std::string("ab\0", 3), "Parser: The unknown symbol $00  '"},
      {"ab\x1b", std::string("Parser: The unknown symbol $1B  '\x1b'")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    TMSParser p(c.text);
    EXPECT_EQ(p.NextCode(), lxIdent);
    try {
      p.NextCode();
      ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    EXPECT_EQ(p.Position(), 2);
  }
}

TEST(ParserPositions, MarksLinesColumnsAndStepBack) {
  // a1 b2 _3 _4 /5 *6 c7 *8 /9 _10 c11 d12 CR13 LF14 e15 f16
  TMSParser p("ab  /*c*/ cd\r\nef");
  p.SetSkipComments(true);
  EXPECT_EQ(p.NextCode(), lxIdent);
  EXPECT_EQ(p.Position(), 2);
  EXPECT_EQ(p.LexemeStart(), 0);
  EXPECT_EQ(p.LexemeIndex(), 1);

  EXPECT_EQ(p.NextCode(), lxIdent);
  EXPECT_EQ(p.Text(), "cd");
  EXPECT_EQ(p.LexemeIndex(), 11);
  EXPECT_EQ(p.Position(), 12);
  EXPECT_EQ(p.LexemeStart(), 2);
  EXPECT_EQ(p.EarlierLexemeStart(), 0);

  EXPECT_EQ(p.NextCode(), lxIdent);
  EXPECT_EQ(p.Text(), "ef");
  EXPECT_EQ(p.Position(), 16);
  EXPECT_EQ(p.LexemeStart(), 12);
  EXPECT_EQ(p.EarlierLexemeStart(), 2);
  EXPECT_EQ(p.Line(), 1);
  EXPECT_EQ(p.Column(), 2);
  EXPECT_EQ(p.LexemeLine(), 0);
  EXPECT_EQ(p.LexemeColumn(), 12);

  p.StepBack();
  EXPECT_EQ(p.Position(), 12);
  EXPECT_EQ(p.Line(), 0);
  EXPECT_EQ(p.NextCode(), lxIdent);
  EXPECT_EQ(p.Text(), "ef");
  EXPECT_EQ(p.Line(), 1);
  EXPECT_EQ(p.NextCode(), lxEnd);
  EXPECT_EQ(p.LexemeIndex(), 17);

  p.Reset();
  EXPECT_EQ(p.Position(), 0);
  EXPECT_EQ(p.Line(), 0);
  EXPECT_EQ(p.Code(), lxBlank);
  EXPECT_EQ(p.NextCode(), lxIdent);
  EXPECT_EQ(p.Text(), "ab");
}

TEST(ParserPositions, LineBreakKinds) {
  struct Case {
    const char* name;
    std::string text;
    bool trackLines;
    std::vector<std::int64_t> linesAfterEachLexeme;
  };
  const Case cases[] = {
      {"CrLfAndCrLf", "a\rb\nc\r\nd\n\re", false, {0, 1, 2, 3, 5}},
      {"InsideBlockCommentAlwaysCounted", "/*\r\n\n*/x", false, {2, 2}},
      {"InsideStringOnlyWhenTracking", "'x\r\ny' z", false, {0, 0}},
      {"InsideStringWhenTracking", "'x\r\ny' z", true, {1, 1}},
      {"InsideBracketsWhenTracking", "[x\ny\rz] w", true, {2, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TMSParser p(c.text);
    p.SetTrackLines(c.trackLines);
    std::vector<std::int64_t> lines;
    while (p.NextCode() != lxEnd) lines.push_back(p.Line());
    EXPECT_EQ(lines, c.linesAfterEachLexeme);
  }
}

TEST(ParserSkip, SkipToAndSkipToAny) {
  {
    TMSParser p("x (SELECT 1) SELECT 2");
    EXPECT_EQ(p.SkipTo(lxSELECT, true), lxSELECT);
    EXPECT_EQ(p.LexemeIndex(), 14);
    p.Reset();
    EXPECT_EQ(p.SkipTo(lxSELECT, false), lxSELECT);
    EXPECT_EQ(p.LexemeIndex(), 4);
    p.Reset();
    EXPECT_EQ(p.SkipTo(lxFROM, true), lxEnd);
  }
  {
    TMSParser p("a (b FROM c) d) FROM e");
    EXPECT_EQ(p.SkipToAny({lxFROM, lxWHERE}, true), lxRightParen);
    EXPECT_EQ(p.LexemeIndex(), 15);
    p.Reset();
    // Without the flag the level stays below 0, so the later FROM is not at level 0.
    EXPECT_EQ(p.SkipToAny({lxFROM, lxWHERE}, false), lxEnd);
    p.SetSource("a (b FROM c) FROM e");
    EXPECT_EQ(p.SkipToAny({lxFROM, lxWHERE}, false), lxFROM);
    EXPECT_EQ(p.LexemeIndex(), 14);
  }
}

TEST(SqlHooks, TopIsConsumedWithItsNumber) {
  {
    TMSParser p("TOP 10 *");
    ASSERT_EQ(p.NextCode(), lxTOP);
    EXPECT_TRUE(p.IsSelectModifier(lxTOP));
    EXPECT_EQ(p.NextCode(), lxAsterisk);
  }
  {
    TMSParser p("TOP (10)");
    ASSERT_EQ(p.NextCode(), lxTOP);
    EXPECT_TRUE(p.IsSelectModifier(lxTOP));
    EXPECT_EQ(p.NextCode(), lxLeftParen);
  }
  TSQLParser generic("TOP 10");
  EXPECT_EQ(generic.NextCode(), lxIdent);
  EXPECT_FALSE(generic.IsSelectModifier(lxIdent));
  EXPECT_TRUE(generic.IsSelectModifier(lxDISTINCT));
  EXPECT_TRUE(generic.IsSelectModifier(lxALL));
}

TEST(SqlHooks, ClauseOrderAndWordClasses) {
  TMSParser ms("");
  TSQLParser sql("");
  EXPECT_EQ(ms.CompareClauses(lxORDER, lxWHERE), 1);
  EXPECT_EQ(ms.CompareClauses(lxWHERE, lxOPTION), -1);
  EXPECT_EQ(ms.CompareClauses(lxGROUP, lxGROUP), 0);
  EXPECT_EQ(ms.CompareClauses(lxUNION, lxWHERE), -2);  // UNION is no clause for SQL Server
  EXPECT_EQ(sql.CompareClauses(lxUNION, lxWHERE), 1);
  EXPECT_EQ(sql.CompareClauses(lxFOR, lxWHERE), -2);
  EXPECT_TRUE(ms.IsClause(lxCOMPUTE));
  EXPECT_FALSE(sql.IsClause(lxCOMPUTE));
  EXPECT_TRUE(sql.IsClause(lxClause122));
  for (int code : {lxFULL, lxINNER, lxJOIN, lxLEFT, lxOUTER, lxRIGHT}) EXPECT_TRUE(ms.IsJoinWord(code));
  EXPECT_FALSE(ms.IsJoinWord(lxCROSS));
  EXPECT_TRUE(ms.IsNullWord("NULL"));
  EXPECT_FALSE(ms.IsNullWord("null"));
}

}  // namespace
}  // namespace vorn
