// The streamed source must give exactly the lexemes, spans and lines of the
// in-memory source, whatever the block size and wherever a block boundary
// falls (inside a string, a comment, a keyword or a multi-byte character).
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "foundation/base/exception.h"
#include "foundation/encoding/encoding.h"
#include "foundation/sql/ms_parser.h"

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
    TMSParser streamed(in, &Encoding::UTF8());
    streamed.SetBlockSize(block);
    EXPECT_EQ(ReadAll(streamed), expected);
  }
}

TEST(StreamSource, ByteCountLimitsTheText) {
  std::istringstream in("a b c d");
  in.seekg(2);
  TMSParser p(in, &Encoding::UTF8(), 3);  // "b c"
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
      TMSParser streamed(in, le ? &Encoding::Unicode() : &Encoding::BigEndianUnicode());
      streamed.SetBlockSize(block);
      EXPECT_EQ(ReadAll(streamed), expected);
    }
  }
  std::istringstream lone(Utf16(u"a\xDC00", true));
  TMSParser p(lone, &Encoding::Unicode());
  EXPECT_EQ(p.NextCode(), lxIdent);
  EXPECT_EQ(p.Text(), "a\xef\xbf\xbd");
}

TEST(StreamSource, LongScriptKeepsOnlyRecentBlocks) {
  std::string script;
  for (int i = 0; i < 6000; ++i) script += "INSERT INTO t VALUES (" + std::to_string(i) + ", 'row''s text');\r\n";
  ASSERT_GT(script.size(), 200000u);
  TMSParser memory(script);
  std::istringstream in(script);
  TMSParser streamed(in, &Encoding::UTF8());
  EXPECT_EQ(ReadAll(streamed), ReadAll(memory));
  EXPECT_EQ(streamed.Line(), 6000);
  // Blocks before the last lexeme were dropped, so the start can no longer be re-read.
  EXPECT_THROW(streamed.Reset(), InvalidOperationException);
}

TEST(StreamSource, CodePagesAreDecodedWithoutCuttingCharacters) {
  struct Case {
    int codePage;
    std::string bytes;
  };
  // A double-byte code page, where the trail byte 0x41 of katakana A looks
  // like an ASCII letter.
  const std::string utf8 = "SELECT '\xe3\x82\xa2 \xe3\x82\xa2' AS x\r\nFROM t WHERE a='\xe3\x82\xa2'";
  const Case cases[] = {
      {932, "SELECT '\x83\x41 \x83\x41' AS x\r\nFROM t WHERE a='\x83\x41'"},
  };
  TMSParser memory(utf8);
  const auto expected = ReadAll(memory);
  for (const Case& c : cases) {
    for (std::size_t block = 1; block <= 17; ++block) {
      SCOPED_TRACE(testing::Message() << c.codePage << " block " << block);
      std::istringstream in(c.bytes);
      TMSParser streamed(in, &EncodingForCodePage(c.codePage));
      streamed.SetBlockSize(block);
      EXPECT_EQ(ReadAll(streamed), expected);
    }
  }
  std::istringstream latin("caf\xe9 'x'");
  TMSParser p(latin, &EncodingForCodePage(1252));
  EXPECT_EQ(p.NextCode(), lxIdent);
  EXPECT_EQ(p.Text(), "caf\xc3\xa9");
}

}  // namespace
}  // namespace vorn
