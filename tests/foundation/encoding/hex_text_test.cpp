#include "foundation/encoding/hex_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "foundation/base/exception.h"

namespace vorn {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(HexText, LenientDecoding) {
  struct Case {
    const char* text;
    Bytes bytes;
  };
  const Case cases[] = {
      {"0A1b", {0x0A, 0x1B}},
      {"0G", {0x00}},  // 'G' lies inside '0'..'f' and counts as 0
      {"0/", {}},      // '/' is below '0': decoding stops
      {"1:@`", {0x10, 0x00}},
      {"ff0g12", {0xFF}},  // 'g' is above 'f'
      {"ABC", {0xAB}},     // a lone last digit is ignored
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(HexToBin(c.text), c.bytes);
    std::u16string wide(c.text, c.text + std::char_traits<char>::length(c.text));
    Bytes out(8, 0xEE);
    out.resize(HexToBin(std::u16string_view(wide), out));
    EXPECT_EQ(out, c.bytes);
  }
  Bytes small(1);
  EXPECT_EQ(HexToBin(std::string_view("AABBCC"), small), 1u);  // never past the target
  EXPECT_EQ(small[0], 0xAA);
}

TEST(HexText, EncodingFlavours) {
  const Bytes b = {0x00, 0xAB, 0x7F};
  EXPECT_EQ(BinToHex(b), "00AB7F");
  EXPECT_EQ(BinToHexWide(b), u"00AB7F");
  EXPECT_EQ(BytesToHexString(b), "00ab7f");
  EXPECT_EQ(BytesToHexString(b, ":"), "00:ab:7f");
  EXPECT_EQ(BytesToHexString(Bytes{}, "-"), "");
  try {
    BytesToHexString(b, "");
    FAIL();
  } catch (const ArgumentException& e) {
    EXPECT_STREQ(e.what(), "Invalid input arguments");
  }
}

TEST(HexText, StrictDecoding) {
  EXPECT_EQ(HexStringToBytes("ABC"), (Bytes{0x0A, 0xBC}));
  EXPECT_EQ(HexStringToBytes("00ff"), (Bytes{0x00, 0xFF}));
  EXPECT_EQ(HexStringToBytes(""), Bytes{});
  EXPECT_THROW(HexStringToBytes("0G"), EConvertError);
  EXPECT_THROW(HexStringToBytes("a b"), EConvertError);
}

}  // namespace
}  // namespace vorn
