#include "foundation/encoding/string_builder.h"

#include <gtest/gtest.h>

#include <string>

namespace vorn {
namespace {

TEST(StringBuilder, GrowsByNeededPlusLengthPlusHalfTheCapacity) {
  AnsiStringBuilder a(4);
  a.Append("0123456789");
  EXPECT_EQ(a.Capacity(), 12u);  // 10 + 0 + 4 / 2
  a.Append("ab");                // fits exactly
  EXPECT_EQ(a.Capacity(), 12u);
  a.Append('c');
  EXPECT_EQ(a.Capacity(), 1u + 12 + 6);
  EXPECT_EQ(a.ToString(), "0123456789abc");

  WideStringBuilder w(4);
  const char16_t part[] = u"xxHELLOxx";
  w.Append(std::span<const char16_t>(part, 9), 2, 5);
  EXPECT_EQ(w.ToString(), u"HELLO");
  EXPECT_EQ(w.Capacity(), 5u + 0 + 2);
  EXPECT_THROW(w.Append(std::span<const char16_t>(part, 9), 6, 4), ArgumentException);
}

TEST(StringBuilder, SetLengthPadsWithZerosAndCharAtStopsAtTheLength) {
  WideStringBuilder w(u"abcdef", 8);
  w.SetLength(2);
  EXPECT_EQ(w.ToString(), u"ab");
  EXPECT_EQ(w.CharAt(1), u'b');
  EXPECT_EQ(w.CharAt(2), 0);  // "cdef" is still in the array but not part of the text
  EXPECT_EQ(w.CharAt(100), 0);
  w.SetLength(4);
  EXPECT_EQ(w.ToString(), std::u16string(u"ab\0\0", 4));
}

TEST(StringBuilder, InsertAndReplace) {
  WideStringBuilder w(u"ac", 2);
  w.Insert(1, u"b").Insert(0, u"<").Insert(w.Length(), u">");
  EXPECT_EQ(w.ToString(), u"<abc>");
  EXPECT_THROW(w.Insert(6, u"x"), ArgumentException);

  struct Case {
    std::u16string text, from, to, expected;
  };
  const Case cases[] = {
      {u"a.b.c", u".", u"..", u"a..b..c"},  // the inserted text is not searched again
      {u"aaaa", u"aa", u"a", u"aa"},
      {u"abc", u"x", u"y", u"abc"},
      {u"abab", u"ab", u"", u""},
  };
  for (const Case& c : cases) {
    WideStringBuilder b(c.text, 1);
    b.Replace(c.from, c.to);
    EXPECT_EQ(b.ToString(), c.expected);
  }
  EXPECT_THROW(w.Replace(u"", u"x"), ArgumentException);
}

}  // namespace
}  // namespace vorn
