#include "foundation/encoding/guid.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "foundation/base/exception.h"

namespace vorn {
namespace {

// The compressed-blob marker: its text form and the 16 bytes stored on disk
// (Data1-3 little-endian).
TEST(Guid, TextAndBinaryForms) {
  Guid g;
  ASSERT_TRUE(TryStringToGuid("{F19D8C39-5558-3849-A652-87CEE0C6DA7E}", g));
  EXPECT_EQ(g.Data1, 0xF19D8C39u);
  EXPECT_EQ(g.Data2, 0x5558);
  EXPECT_EQ(g.Data3, 0x3849);
  const std::array<std::uint8_t, 16> bytes = {0x39, 0x8C, 0x9D, 0xF1, 0x58, 0x55, 0x49, 0x38,
                                              0xA6, 0x52, 0x87, 0xCE, 0xE0, 0xC6, 0xDA, 0x7E};
  EXPECT_EQ(g.ToBytes(), bytes);
  EXPECT_EQ(Guid::FromBytes(bytes), g);
  EXPECT_EQ(GuidToString(g), "{F19D8C39-5558-3849-A652-87CEE0C6DA7E}");
  EXPECT_EQ(GuidToString(g, false), "F19D8C39-5558-3849-A652-87CEE0C6DA7E");
  Guid lower;
  ASSERT_TRUE(TryStringToGuid("f19d8c39-5558-3849-a652-87cee0c6da7e", lower));
  EXPECT_EQ(lower, g);
  EXPECT_THROW(Guid::FromBytes(std::span(bytes).first(15)), ArgumentException);
}

TEST(Guid, BadTextIsFalseAndLeavesTheTargetAlone) {
  const char* bad[] = {
      "",
      "{F19D8C39-5558-3849-A652-87CEE0C6DA7E",  // no closing brace
      "(F19D8C39-5558-3849-A652-87CEE0C6DA7E)",
      "F19D8C39-5558-3849-A652-87CEE0C6DA7",  // short
      "F19D8C39+5558-3849-A652-87CEE0C6DA7E",
      "G19D8C39-5558-3849-A652-87CEE0C6DA7E",
      "{F19D8C39-5558-3849-A652-87CEE0C6DA7E}x",
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    Guid g;
    g.Data1 = 7;
    EXPECT_FALSE(TryStringToGuid(text, g));
    EXPECT_EQ(g.Data1, 7u);
  }
}

TEST(Guid, NewGuidsAreVersion4AndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    Guid g = NewGuid();
    EXPECT_EQ(g.Data3 >> 12, 4);
    EXPECT_EQ(g.Data4[0] & 0xC0, 0x80);
    seen.insert(GuidToString(g));
  }
  EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
}  // namespace vorn
