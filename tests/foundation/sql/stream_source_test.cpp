// The streamed source must give exactly the lexemes, spans and lines of the
// in-memory source, whatever the block size and wherever a block boundary
// falls (inside a string, a comment, a keyword or a multi-byte character).
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "foundation/base/exception.h"
#include "foundation/sql/ms_parser.h"
#include "foundation/sql/utf8_tail.h"

namespace vorn {
namespace {

using Lexeme = std::tuple<int, std::string, std::int64_t, std::int64_t, std::int64_t>;

std::vector<Lexeme> ReadAll(TParser& p) {
  p.SetSkipBlanks(false);
  p.SetKeepQuotes(true);
  p.SetTrackLines(true);
  std::vector<Lexeme> out;
  while (p.NextCode() != lxEnd)
    out.emplace_back(p.Code(), p.Text(), p.LexemeIndex(), p.Line(), p.LexemeColumn());
  return out;
}

const std::string kScript =
    "SELECT [Order]]s], N'\xe2\x82\xac uro', 'It''s' -- caf\xc3\xa9\r\n"
    "FROM t /* outer /* inner \xf0\x9f\x98\x80 */ still */ WHERE a=:p AND b=@q\n"
    "GO\r\n\xc3\xa9t\xc3\xa9 = 1.25; \"x\"\"y\" [open";

TEST(StreamSource, SameLexemesAsInMemoryForEveryBlockSize) {
  TMSParser memory(kScript);
  const auto expected = ReadAll(memory);
  ASSERT_GT(expected.size(), 30u);
  for (std::size_t block = 1; block <= 17; ++block) {
    SCOPED_TRACE(block);
    std::istringstream in(kScript);
    TMSParser streamed(in);
    streamed.SetBlockSize(block);
    EXPECT_EQ(ReadAll(streamed), expected);
  }
}

TEST(StreamSource, ByteCountLimitsTheText) {
  std::istringstream in("a b c d");
  in.seekg(2);
  TMSParser p(in, TStreamEncoding::seUTF8, 3);  // "b c"
  EXPECT_EQ(p.NextCode(), lxIdent);
  EXPECT_EQ(p.Text(), "b");
  EXPECT_EQ(p.NextCode(), lxIdent);
  EXPECT_EQ(p.Text(), "c");
  EXPECT_EQ(p.NextCode(), lxEnd);
}

std::string Utf16(const std::u16string& s, bool le) {
  std::string out;
  for (char16_t u : s) {
    const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
    out += le ? lo : hi;
    out += le ? hi : lo;
  }
  return out;
}

TEST(StreamSource, Utf16IsDecodedAcrossBlocks) {
  // A surrogate pair and a character cut at every block size, then an odd last byte (dropped).
  const std::u16string text = u"SELECT N'\U0001F600\u20AC' AS [x]";
  const std::string utf8 = "SELECT N'\xf0\x9f\x98\x80\xe2\x82\xac' AS [x]";
  TMSParser memory(utf8);
  const auto expected = ReadAll(memory);
  for (bool le : {true, false}) {
    for (std::size_t block = 1; block <= 17; ++block) {
      SCOPED_TRACE(testing::Message() << (le ? "LE " : "BE ") << block);
      std::istringstream in(Utf16(text, le) + "\x00"[0]);
      TMSParser streamed(in, le ? TStreamEncoding::seUTF16LE : TStreamEncoding::seUTF16BE);
      streamed.SetBlockSize(block);
      EXPECT_EQ(ReadAll(streamed), expected);
    }
  }
  std::istringstream lone(Utf16(u"a\xDC00", true));
  TMSParser p(lone, TStreamEncoding::seUTF16LE);
  EXPECT_EQ(p.NextCode(), lxIdent);
  EXPECT_EQ(p.Text(), "a\xef\xbf\xbd");
}

TEST(StreamSource, LongScriptKeepsOnlyRecentBlocks) {
  std::string script;
  for (int i = 0; i < 6000; ++i) script += "INSERT INTO t VALUES (" + std::to_string(i) + ", 'row''s text');\r\n";
  ASSERT_GT(script.size(), 200000u);
  TMSParser memory(script);
  std::istringstream in(script);
  TMSParser streamed(in);
  EXPECT_EQ(ReadAll(streamed), ReadAll(memory));
  EXPECT_EQ(streamed.Line(), 6000);
  // Blocks before the last lexeme were dropped, so the start can no longer be re-read.
  EXPECT_THROW(streamed.Reset(), InvalidOperationException);
}

TEST(Utf8IncompleteTail, CountsTheBytesOfACutCharacter) {
  struct Case {
    std::string bytes;
    std::size_t tail;
  };
  const Case cases[] = {
      {"", 0},         {"a", 0},         {"\xc3", 1},         {"\xc3\xa9", 0},     {"a\xe2\x82", 2},
      {"\xe2\x82\xac", 0}, {"\xf0\x9f\x98", 3}, {"\xf0\x9f\x98\x80", 0}, {"a\x80", 0}, {"\xfc\x80\x80", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes.size());
    EXPECT_EQ(Utf8IncompleteTail(c.bytes), c.tail);
  }
}

}  // namespace
}  // namespace vorn
