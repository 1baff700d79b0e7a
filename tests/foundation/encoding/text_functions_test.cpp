#include "foundation/encoding/text_functions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/encoding/fixed_text.h"

namespace vorn {
namespace {

TEST(TextFunctions, Utf8IncompleteTail) {
  struct Case {
    std::string block;
    std::size_t tail;
  };
  const Case cases[] = {
      {"ab\xE2\x82", 2},      // euro sign cut after two bytes
      {"ab\xE2\x82\xAC", 0},  // complete
      {"\xF0\x9F\x98", 3},    // four-byte sequence cut after three
      {"\xF0\x9F\x98\x80", 0},
      {"x\xC3", 1},
      {"abc", 0},
      {"", 0},
      {"\x82\xAC", 0},              // continuation bytes with no lead in reach
      {"\xFC\x80\x80\x80\x80", 5},  // old six-byte form cut after five
      {"\x80\x80\x80\x80\x80\x80\x80", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.block));
    EXPECT_EQ(Utf8IncompleteTail(c.block), c.tail);
  }
}

TEST(TextFunctions, ExtractQuotedText) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] =
      {
          {"'abc'", "abc"},          {"'it''s'", "it's"}, {"abc", "abc"},
          {"'a'b", "'a'b"},          {"''", ""},          {"", ""},
          {"'unclosed", "unclosed"}, {"\"x\"", "\"x\""},  // another quote character is text
      };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ExtractQuotedText(c.text, '\''), c.expected);
  }
  EXPECT_EQ(ExtractQuotedText("\"a\"\"b\"", '"'), "a\"b");
}

TEST(TextFunctions, SplitKeepsEmptyPieces) {
  using V = std::vector<std::string>;
  EXPECT_EQ(SplitText("a,b;;c", ",;"), (V{"a", "b", "", "c"}));
  EXPECT_EQ(SplitText(",", ","), (V{"", ""}));
  EXPECT_EQ(SplitText("abc", ","), (V{"abc"}));
  EXPECT_EQ(SplitText("", ","), V{});
}

TEST(FixedText, TrimsBlanksAndZerosAndTerminates) {
  char buf[8] = {'a', 'b', ' ', '\0', ' ', 'x', 'x', 'x'};
  EXPECT_EQ(TrimFixedText(std::span<char>(buf, 8), 5), 2u);
  EXPECT_EQ(buf[2], '\0');
  char full[3] = {'a', 'b', 'c'};
  EXPECT_EQ(TrimFixedText(std::span<char>(full, 3), 3), 3u);  // no room: nothing written
  EXPECT_THROW(TrimFixedText(std::span<char>(full, 3), 4), ArgumentException);
  char16_t wide[4] = {u'x', u' ', u' ', u' '};
  EXPECT_EQ(TrimFixedText(std::span<char16_t>(wide, 4), 4), 1u);
  EXPECT_EQ(wide[1], 0);

  const char text[] = {'h', 'i', ' ', '\0', 'z', ' '};
  EXPECT_EQ(TrimmedFixedText(std::span<const char>(text, 6)), "hi");
  EXPECT_EQ(TrimmedFixedText(std::span<const char>(text, 6), 6), std::string("hi \0z", 5));
  EXPECT_EQ(TrimmedFixedText(std::span<const char>(full, 3)), "abc");  // no terminator
  EXPECT_THROW(TrimmedFixedText(std::span<const char>(text, 6), 7), ArgumentException);
}

}  // namespace
}  // namespace vorn
