#include "foundation/encoding/locale_compare.h"

#include <gtest/gtest.h>

#include <string>

namespace vorn {
namespace {

// Only facts that hold in every locale's order: no Windows-specific details.
TEST(LocaleCompare, CaseAndLengthRules) {
  EXPECT_EQ(AnsiCompareStr("a", "b"), -1);
  EXPECT_EQ(AnsiCompareStr("b", "a"), 1);
  EXPECT_EQ(AnsiCompareStr("abc", "abc"), 0);
  EXPECT_NE(AnsiCompareStr("abc", "ABC"), 0);
  EXPECT_EQ(AnsiCompareText("abc", "ABC"), 0);
  EXPECT_EQ(AnsiCompareText("a", "B"), -1);  // not byte order, where 'B' < 'a'
  EXPECT_EQ(AnsiCompareStr("ab", "abc"), -1);
  EXPECT_EQ(AnsiStrLComp("abcX", "abcY", 3), 0);
  EXPECT_EQ(AnsiStrLIComp("ABCx", "abcy", 3), 0);
  EXPECT_EQ(AnsiStrLComp("abcX", "abcY", 4), -1);
  EXPECT_NE(AnsiCompareStr("a-b", "ab"), 0);  // punctuation takes part

  EXPECT_EQ(WideCompareText(u"\u00C9t\u00E9", u"\u00E9T\u00C9"), 0);
  EXPECT_NE(WideCompareStr(u"\u00C9t\u00E9", u"\u00E9T\u00C9"), 0);
  EXPECT_EQ(WideCompareStr(u"e", u"\u00E9"), -1);
  EXPECT_EQ(WideStrLIComp(u"\U0001F600x", u"\U0001F600y", 2), 0);
}

}  // namespace
}  // namespace vorn
