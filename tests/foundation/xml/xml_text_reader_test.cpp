#include "foundation/xml/xml_text_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace vorn {
namespace {

// One line per node: kind, name, value and attributes (prefix:name=value).
std::string Describe(XmlTextReader& reader) {
  std::string out = std::to_string(static_cast<int>(reader.NodeKind())) + " " + reader.Name();
  if (!reader.Value().empty()) out += " [" + reader.Value() + "]";
  for (int i = 0; i < reader.AttributeCount(); ++i) {
    reader.MoveToAttribute(i);
    out += " " + reader.Name() + "=" + reader.Value();
  }
  return out;
}

std::vector<std::string> ReadAll(XmlTextReader& reader) {
  std::vector<std::string> nodes;
  try {
    while (reader.Read()) nodes.push_back(Describe(reader));
  } catch (const XmlException& e) {
    nodes.push_back(std::string("error: ") + e.what());
  }
  return nodes;
}

std::vector<std::string> ReadText(const std::string& text, bool named = false) {
  auto reader = XmlTextReader::FromText(text, named);
  return ReadAll(reader);
}

using Nodes = std::vector<std::string>;

struct ReaderCase {
  const char* name;
  std::string xml;
  bool named;
  Nodes nodes;
};

class XmlReaderCases : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(XmlReaderCases, ReadsNodes) {
  const ReaderCase& c = GetParam();
  EXPECT_EQ(ReadText(c.xml, c.named), c.nodes);
}

// Kinds: 1 element, 2 end element, 3 empty element, 5 comment, 6 declaration,
// 7 document type, 8 text.
INSTANTIATE_TEST_SUITE_P(
    Documents, XmlReaderCases,
    ::testing::Values(
        ReaderCase{"EmptyElementWithPrefixedAttribute", "<a x='1' p:y=\"2\"/>", false,
                   {"3 a x=1 p:y=2"}},
        ReaderCase{"BlankContentIsNoText", "<a>  </a>", false, {"1 a", "2 a"}},
        ReaderCase{"TextKeepsLeadingBlank", "<a> b </a>", false, {"1 a", "8  [ b]", "2 a"}},
        ReaderCase{"AmpKeptWithoutNamedEntities", "<a>&amp;</a>", false, {"1 a", "8  [&amp;]", "2 a"}},
        ReaderCase{"AmpDecodedWithNamedEntities", "<a>&amp;&lt;&gt;&quot;</a>", true,
                   {"1 a", "8  [&<>\"]", "2 a"}},
        ReaderCase{"HexReferencesAlwaysDecoded", "<a v='&#x39;&#x22;&#x3c;&#13;&#10;&#x26;lt;'>&#x92;&#x96;</a>",
                   false, {"1 a v='\"<\r\n&lt;", "8  ['']", "2 a"}},
        ReaderCase{"UnknownReferenceKept", "<a>&#65;&bogus;&</a>", true, {"1 a", "8  [&#65;&bogus;&]", "2 a"}},
        ReaderCase{"DeclarationCommentAndNesting",
                   "<?xml version=\"1.0\"?>\r\n<!-- note -->\r\n<r><s:c k='v'/></r>", false,
                   {"6 xml [version=\"1.0\"]", "5  [ note]", "1 r", "3 s:c k=v", "2 r"}},
        ReaderCase{"DocumentTypeSubsetIsNeverExpanded", "<!DOCTYPE x [<!ENTITY e \"boom\">]><x>&e;</x>", true,
                   {"7 x [<!ENTITY e \"boom\">]", "1 x", "8  [&e;]", "2 x"}},
        // Text of an element runs to its own end tag, nested markup included.
        ReaderCase{"TextRunsToOwnEndTag", "<a>x<b>y</b></a><c/>", false, {"1 a", "8  [x<b>y</b>]", "2 a", "3 c"}},
        // Text made of punctuation or of non-ASCII letters is text, not noise.
        ReaderCase{"NonAsciiTextIsKept", "<a>\xD0\x96\xD0\xB8</a><b>-?</b>", false,
                   {"1 a", "8  [\xD0\x96\xD0\xB8]", "2 a", "1 b", "8  [-?]", "2 b"}},
        // Only the quote that opened a value closes it.
        ReaderCase{"OtherQuoteInsideValue", "<a n=\"it's\" m='say \"hi\"' k=1/>", false,
                   {"3 a n=it's m=say \"hi\" k=1"}},
        ReaderCase{"BlanksAroundEquals", "<a n = 'v' >", false, {"1 a n=v"}},
        ReaderCase{"RootMissing", "just text", false, {"error: Root element missing"}},
        ReaderCase{"EmptyDocument", "", false, {"error: Root element missing"}},
        ReaderCase{"UnterminatedComment", "<a/><!-- open", false, {"3 a", "error: Invalid comment tag"}},
        ReaderCase{"UnterminatedDeclaration", "<?xml version='1'", false, {"error: Invalid declaration tag"}},
        ReaderCase{"DocumentTypeWithoutSubset", "<!DOCTYPE html><html/>", false,
                   {"error: Invalid Document type tag"}},
        ReaderCase{"UnterminatedTag", "<a><b x='1'", false, {"1 a", "error: Unterminated tag"}},
        ReaderCase{"TextWithoutEndTag", "<a>text<b/>", false, {"1 a", "error: Missing end tag </a>"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(XmlTextReader, StaysFinishedAfterAnError) {
  auto reader = XmlTextReader::FromText("<a/><!-- open <b/>", false);
  ASSERT_TRUE(reader.Read());
  try {
    reader.Read();
    FAIL() << "no error";
  } catch (const XmlException& e) {
    EXPECT_STREQ(e.what(), "Invalid comment tag");
    EXPECT_EQ(e.Position(), 4);
  }
  EXPECT_FALSE(reader.Read());
}

TEST(XmlTextReader, AttributeLookup) {
  auto reader = XmlTextReader::FromText("<z:row EMPNO='1' rs:Name='x'/>", false);
  ASSERT_TRUE(reader.Read());
  EXPECT_EQ(reader.Prefix(), "z");
  EXPECT_EQ(reader.LocalName(), "row");
  EXPECT_EQ(reader.AttributeValue(1), "x");
  EXPECT_TRUE(reader.MoveToAttribute("empno"));
  EXPECT_EQ(reader.Value(), "1");
  EXPECT_TRUE(reader.MoveToAttribute("RS:NAME"));
  EXPECT_EQ(reader.Value(), "x");
  EXPECT_FALSE(reader.MoveToAttribute("other"));
  auto padded = XmlTextReader::FromText("<z:row S='ab  '/>", false);
  ASSERT_TRUE(padded.Read());
  padded.MoveToAttribute(0);
  EXPECT_EQ(padded.Value(), "ab  ") << "trailing blanks of a value are kept";
  try {
    reader.MoveToAttribute(2);
    FAIL() << "no error";
  } catch (const XmlException& e) {
    EXPECT_STREQ(e.what(), "Attribute not found (2)");
  }
  EXPECT_THROW(reader.AttributeValue(-1), XmlException);
}

// A stream read in tiny blocks gives the same nodes as the whole text, for
// every block size: searches that straddle blocks, and blocks dropped behind.
TEST(XmlTextReader, StreamBlocksAgreeWithText) {
  std::string doc =
      "<?xml version='1.0'?><xml xmlns:rs='urn:schemas-microsoft-com:rowset'>\r\n"
      "  <!-- a comment that spans several blocks -->\r\n"
      "  <rs:data>\r";
  for (int i = 0; i < 50; ++i) doc += "    <z:row ID='" + std::to_string(i) + "' NAME='O&#x27;Neil' />\r";
  doc += "  </rs:data><t>some &#x26; text</t>\r\n</xml>";
  const Nodes expected = ReadText(doc);
  ASSERT_GT(expected.size(), 50u);
  for (std::size_t block : {1u, 2u, 3u, 7u, 64u, 8192u}) {
    SCOPED_TRACE("block " + std::to_string(block));
    std::istringstream in(doc);
    XmlReaderLimits limits;
    limits.BlockSize = block;
    XmlTextReader reader(in, false, limits);
    EXPECT_EQ(ReadAll(reader), expected);
  }
}

// Caps on what an outside document can make the reader hold.
TEST(XmlTextReader, LimitsStopHostileDocuments) {
  XmlReaderLimits limits;
  limits.MaxNodeBytes = 100;
  limits.MaxAttributes = 3;
  limits.MaxDepth = 4;

  auto huge = XmlTextReader::FromText("<a v='" + std::string(500, 'x') + "'/>", false, limits);
  EXPECT_EQ(ReadAll(huge), Nodes{"error: XML node larger than 100 bytes"});

  auto many = XmlTextReader::FromText("<a b='1' c='2' d='3' e='4'/>", false, limits);
  EXPECT_EQ(ReadAll(many), Nodes{"error: More than 3 attributes"});

  auto deep = XmlTextReader::FromText("<a><a><a><a><a>", false, limits);
  Nodes nodes = ReadAll(deep);
  ASSERT_FALSE(nodes.empty());
  EXPECT_EQ(nodes.back(), "error: XML elements nested deeper than 4");

  // A stream without any "<" is not buffered without bound.
  std::size_t served = 0;
  XmlTextReader endless(
      [&](std::uint8_t* buffer, std::size_t size) {
        std::memset(buffer, 'x', size);
        served += size;
        return size;
      },
      false, limits);
  EXPECT_THROW(endless.Read(), XmlException);
  EXPECT_LT(served, 20000u);
}

}  // namespace
}  // namespace vorn
