#include "foundation/encoding/encoding.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/base/exception.h"

namespace vorn {
namespace {

using Bytes = ByteVector;

Bytes B(std::initializer_list<int> v) {
  Bytes out;
  for (int x : v) out.push_back(static_cast<std::uint8_t>(x));
  return out;
}

std::string S(const Bytes& b) {
  return std::string(b.begin(), b.end());
}

// Switches the process ANSI code page for one test and restores it.
class AnsiCodePageScope {
 public:
  explicit AnsiCodePageScope(int codePage) : saved_(GetAnsiCodePage()) {
    SetAnsiCodePage(codePage);
  }
  ~AnsiCodePageScope() { SetAnsiCodePage(saved_); }

 private:
  int saved_;
};

// Byte sequences from Python's codecs (an independent implementation of the
// same Windows tables); 932 includes the half-width katakana, U+FF5E at 81 60
// and the backslash at 5C that set Microsoft's Shift-JIS apart.
struct RoundTrip {
  int codePage;
  std::u16string text;
  Bytes bytes;
};

class CodePageRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(CodePageRoundTrip, EncodesAndDecodes) {
  const RoundTrip& c = GetParam();
  const Encoding& e = EncodingForCodePage(c.codePage);
  EXPECT_EQ(e.CodePage(), c.codePage);
  EXPECT_EQ(e.GetBytes(c.text), c.bytes);
  EXPECT_EQ(e.GetWideString(c.bytes), c.text);
  EXPECT_LE(c.bytes.size(), e.GetMaxByteCount(c.text.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Pages, CodePageRoundTrip,
    ::testing::Values(
        RoundTrip{1252, u"Gr\u00FC\u00DFe \u20AC", B({0x47, 0x72, 0xFC, 0xDF, 0x65, 0x20, 0x80})},
        RoundTrip{932, u"\u65E5\u672C\u8A9E\uFF71\uFF5E\\",
                  B({0x93, 0xFA, 0x96, 0x7B, 0x8C, 0xEA, 0xB1, 0x81, 0x60, 0x5C})},
        RoundTrip{936, u"\u4E2D\u6587\u7B80\u4F53",
                  B({0xD6, 0xD0, 0xCE, 0xC4, 0xBC, 0xF2, 0xCC, 0xE5})},
        RoundTrip{949, u"\uD55C\uAD6D\uC5B4", B({0xC7, 0xD1, 0xB1, 0xB9, 0xBE, 0xEE})},
        RoundTrip{950, u"\u4E2D\u6587\u5B57", B({0xA4, 0xA4, 0xA4, 0xE5, 0xA6, 0x72})},
        RoundTrip{65001, u"Gr\u00FC\u00DFe \u20AC\U0001F600",
                  B({0x47, 0x72, 0xC3, 0xBC, 0xC3, 0x9F, 0x65, 0x20, 0xE2, 0x82, 0xAC, 0xF0, 0x9F,
                     0x98, 0x80})},
        RoundTrip{1200, u"ab", B({0x61, 0x00, 0x62, 0x00})},
        RoundTrip{1201, u"ab", B({0x00, 0x61, 0x00, 0x62})}),
    [](const auto& info) { return "cp" + std::to_string(info.param.codePage); });

// Windows maps every byte of 1252, including the five holes, to a character;
// text stored by a Windows client must come back byte for byte.
TEST(Encoding, Cp1252HighControlRangeRoundTrips) {
  const std::u16string expected =
      u"\u20AC\u0081\u201A\u0192\u201E\u2026\u2020\u2021\u02C6\u2030\u0160\u2039\u0152\u008D"
      u"\u017D\u008F\u0090\u2018\u2019\u201C\u201D\u2022\u2013\u2014\u02DC\u2122\u0161\u203A"
      u"\u0153\u009D\u017E\u0178";
  Bytes all;
  for (int b = 0x80; b <= 0x9F; ++b) all.push_back(static_cast<std::uint8_t>(b));
  const Encoding& e = EncodingForCodePage(1252);
  EXPECT_EQ(e.GetWideString(all), expected);
  EXPECT_EQ(e.GetBytes(expected), all);
}

// Malformed input becomes U+FFFD (one per maximal bad subpart); characters a
// page cannot hold become "?"; nothing throws and nothing is skipped silently.
TEST(Encoding, MalformedInputBecomesReplacementCharacters) {
  struct Case {
    const char* name;
    int codePage;
    Bytes bytes;
    std::u16string text;
  };
  const std::vector<Case> cases = {
      {"utf8 cut lead", 65001, B({0x61, 0xC3}), u"a\uFFFD"},
      {"utf8 cut 3-byte", 65001, B({0xE2, 0x82}), u"\uFFFD"},
      {"utf8 stray byte", 65001, B({0x61, 0xFF, 0x62}), u"a\uFFFDb"},
      {"utf8 overlong", 65001, B({0xC0, 0xAF}), u"\uFFFD\uFFFD"},
      {"utf8 surrogate", 65001, B({0xED, 0xA0, 0x80}), u"\uFFFD\uFFFD\uFFFD"},
      {"932 cut lead", 932, B({0x41, 0x93}), u"A\uFFFD"},
      {"1253 hole", 1253, B({0xD2}), u"\uFFFD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EncodingForCodePage(c.codePage).GetWideString(c.bytes), c.text);
  }
  EXPECT_EQ(Encoding::UTF8().GetBytes(std::u16string(u"a\xD800z")),
            B({0x61, 0xEF, 0xBF, 0xBD, 0x7A}));
  EXPECT_EQ(Encoding::UTF8().GetBytes(std::u16string(u"\xDC00")), B({0xEF, 0xBF, 0xBD}));
  EXPECT_EQ(EncodingForCodePage(1252).GetBytes(std::u16string(u"a\u65E5\xD800")),
            B({0x61, 0x3F, 0x3F}));
  EXPECT_EQ(EncodingForCodePage(932).GetBytes(std::u16string(u"\u00E9")), B({0x3F}));
}

TEST(Encoding, Utf16DecodingDropsAnOddLastByte) {
  EXPECT_EQ(Encoding::BigEndianUnicode().GetWideString(B({0x00, 0x61, 0x00})), u"a");
  EXPECT_EQ(Encoding::Unicode().GetWideString(B({0x61, 0x00, 0x62})), u"a");
  EXPECT_EQ(Encoding::Unicode().GetMaxByteCount(5), 10u);
  EXPECT_EQ(Encoding::Unicode().GetMaxCharCount(5), 2u);
}

TEST(Encoding, SizesAndSingleByteFlags) {
  AnsiCodePageScope scope(65001);
  struct Case {
    int codePage;
    bool singleByte;
    std::size_t maxBytesFor10;
  };
  for (Case c : {Case{1252, true, 10}, Case{932, false, 20}, Case{950, false, 20},
                 Case{65001, false, 30}, Case{20127, true, 30 /* converts with UTF-8 ANSI */}}) {
    SCOPED_TRACE(c.codePage);
    const Encoding& e = EncodingForCodePage(c.codePage);
    EXPECT_EQ(e.IsSingleByte(), c.singleByte);
    EXPECT_EQ(e.GetMaxByteCount(10), c.maxBytesFor10);
  }
}

TEST(Encoding, WritingIntoACallersArrayIsBoundsChecked) {
  std::vector<std::uint8_t> out(4, 0xEE);
  const std::u16string euro = u"x\u20AC";
  EXPECT_EQ(Encoding::UTF8().GetBytes(euro, 1, 1, out, 1), 3u);
  EXPECT_EQ(out, B({0xEE, 0xE2, 0x82, 0xAC}));
  auto message = [&](auto&& f) {
    try {
      f();
    } catch (const ArgumentException& e) {
      return std::string(e.what());
    }
    return std::string("no exception");
  };
  EXPECT_EQ(message([&] { Encoding::UTF8().GetBytes(euro, 0, 2, out, 1); }),
            "Invalid buffer length");
  EXPECT_EQ(message([&] { Encoding::Unicode().GetBytes(euro, 0, 2, out, 1); }),
            "Invalid buffer length");
  EXPECT_EQ(message([&] { Encoding::UTF8().GetBytes(euro, 0, 1, out, 5); }),
            "Invalid buffer length");
  EXPECT_NE(message([&] { Encoding::UTF8().GetBytes(euro, 1, 2, out, 0); }), "no exception");
  EXPECT_NE(message([&] { Encoding::UTF8().GetWideString(out, 3, 2); }), "no exception");
  EXPECT_EQ(out, B({0xEE, 0xE2, 0x82, 0xAC}));  // nothing written by a failed call
}

TEST(Encoding, SharedObjectsAndTheCodePageCache) {
  EXPECT_EQ(&EncodingForCodePage(1200), &Encoding::Unicode());
  EXPECT_EQ(&EncodingForCodePage(1201), &Encoding::BigEndianUnicode());
  EXPECT_EQ(&EncodingForCodePage(20127), &Encoding::ASCII());
  EXPECT_EQ(&EncodingForCodePage(65001), &Encoding::UTF8());
  EXPECT_EQ(&EncodingForCodePage(GetAnsiCodePage()), &Encoding::Default());
  EXPECT_EQ(&EncodingForCodePage(949), &EncodingForCodePage(949));
  EXPECT_THROW(EncodingForCodePage(12345), EOSError);
  EXPECT_THROW(SetAnsiCodePage(1200), ArgumentException);
  EXPECT_THROW(SetAnsiCodePage(12345), EOSError);
}

// The UTF-8 ANSI page (the Linux default): 8-bit text is UTF-8.
TEST(Encoding, Utf8AnsiCodePage) {
  AnsiCodePageScope scope(65001);
  EXPECT_EQ(&Encoding::Default(), &Encoding::UTF8());
  EXPECT_EQ(Encoding::Unicode().GetBytes(std::string_view("ab")), B({0x61, 0x00, 0x62, 0x00}));
  EXPECT_EQ(Encoding::BigEndianUnicode().GetBytes(std::string_view("ab")),
            B({0x00, 0x61, 0x00, 0x62}));
  EXPECT_EQ(AnsiToWide("\xE2\x82\xAC"), u"\u20AC");
  EXPECT_EQ(Encoding::Unicode().GetString(B({0xAC, 0x20})), "\xE2\x82\xAC");
  // Malformed bytes are repaired on the way into 8-bit text, valid text is kept.
  EXPECT_EQ(Encoding::UTF8().GetString(B({0x61, 0xC3})), "a\xEF\xBF\xBD");
  EXPECT_EQ(S(Encoding::UTF8().GetBytes(std::string_view("a\xC3"))), "a\xEF\xBF\xBD");
  EXPECT_EQ(Encoding::UTF8().GetString(B({0xC3, 0xA9})), "\xC3\xA9");
}

// A 1252 ANSI page: 8-bit text holds 1252 bytes and every path honours it.
TEST(Encoding, Cp1252AnsiCodePage) {
  AnsiCodePageScope scope(1252);
  const Encoding& def = Encoding::Default();
  EXPECT_EQ(def.CodePage(), 1252);
  EXPECT_TRUE(def.IsSingleByte());
  EXPECT_EQ(&EncodingForCodePage(1252), &def);
  EXPECT_EQ(def.GetBytes(std::string_view("\x80\x81")), B({0x80, 0x81}));  // same bytes
  EXPECT_EQ(def.GetWideString(B({0x80})), u"\u20AC");
  EXPECT_EQ(Encoding::UTF8().GetBytes(std::string_view("\x80")), B({0xE2, 0x82, 0xAC}));
  EXPECT_EQ(Encoding::UTF8().GetString(B({0xE2, 0x82, 0xAC})), "\x80");
  EXPECT_EQ(Encoding::Unicode().GetString(B({0xAC, 0x20})), "\x80");
  EXPECT_EQ(WideToAnsi(u"\u65E5"), "?");
  // ASCII passes bytes through in both directions, with no 7-bit mask.
  EXPECT_EQ(Encoding::ASCII().GetString(B({0xE9})), "\xE9");
  EXPECT_EQ(Encoding::ASCII().GetBytes(std::string_view("\xE9")), B({0xE9}));
  EXPECT_EQ(Encoding::ASCII().GetWideString(B({0xE9})), u"\u00E9");
}

TEST(Encoding, ConvertBytes) {
  const Bytes latin = B({0x41, 0xE9, 0x80, 0x42});
  const Encoding& cp1252 = EncodingForCodePage(1252);
  EXPECT_EQ(ConvertBytes(cp1252, Encoding::UTF8(), latin),
            B({0x41, 0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0x42}));
  EXPECT_EQ(ConvertBytes(cp1252, EncodingForCodePage(932), latin, 0, 2), B({0x41, 0x3F}));
  // Same object: a plain copy of the range, even of bytes the page would repair.
  const Bytes bad = B({0x61, 0xFF, 0xC3, 0x62});
  EXPECT_EQ(ConvertBytes(Encoding::UTF8(), Encoding::UTF8(), bad, 1, 2), B({0xFF, 0xC3}));
  EXPECT_THROW(ConvertBytes(cp1252, cp1252, latin, 3, 2), ArgumentException);
}

}  // namespace
}  // namespace vorn
