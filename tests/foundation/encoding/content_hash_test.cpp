#include "foundation/encoding/content_hash.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vorn {
namespace {

std::string Sequence(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s.push_back(static_cast<char>(i));
  return s;
}

// Expected values come from a separate Python implementation of lookup3 that
// reproduces the published hashlittle vectors ("Four score and seven years ago"
// -> 0x17770551 with initval 0, 0xCD628161 with initval 1) and then starts the
// state at 0xDEADBEEF + 4n. Lengths 12, 13, 24 and 25 sit on the block boundary.
TEST(ContentHash, MatchesIndependentVectors) {
  struct Case {
    std::string text;
    std::uint32_t hash;
  };
  const std::vector<Case> cases = {
      {"", 0xDEADBEEFu},
      {"a", 0x20C3349Du},
      {"abc", 0x40607FDFu},
      {"Four score and seven years ago", 0xA3CF528Bu},
      {Sequence(12), 0xFF50512Au},
      {Sequence(13), 0xB9B90D9Fu},
      {Sequence(24), 0xE652A18Bu},
      {Sequence(25), 0x9E3C5BB7u},
      {"SELECT * FROM dbo.Orders", 0xCEB22785u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.size());
    EXPECT_EQ(ContentHash(c.text), c.hash);
  }
}

// The initial value is added to the starting state; with no bytes no step runs.
TEST(ContentHash, InitvalEntersTheState) {
  EXPECT_NE(ContentHash("abc", 1), ContentHash("abc", 0));
  EXPECT_EQ(ContentHash("", 5), 0xDEADBEEFu + 5u);
}

}  // namespace
}  // namespace vorn
