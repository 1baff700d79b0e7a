#include "foundation/xml/xml_text_writer.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/xml/xml_text_reader.h"

namespace vorn {
namespace {

struct Output {
  std::string text;
  int writes = 0;
  StreamWriter writer{[this](std::string_view bytes) {
    text += bytes;
    ++writes;
  }};
};

TEST(XmlTextWriter, IndentedElementsWithApostropheQuotes) {
  Output out;
  XmlTextWriter w(out.writer);
  w.Formatting = XmlFormatting::xfIndented;
  w.Indentation = 2;
  w.QuoteChar = '\'';
  w.WriteStartElement("r");
  w.WriteAttributeString("n", "a<b");
  w.WriteStartElement("c");
  w.WriteAttributeString("v", "1");
  w.WriteEndElement();
  w.WriteEndElement();
  EXPECT_EQ(out.text, "<r n='a&#x3c;b'>\r\n  <c v='1' />\r\n</r>");
}

TEST(XmlTextWriter, ElementWithoutAttributesOrContentGetsEndTag) {
  Output out;
  XmlTextWriter w(out.writer);
  w.Formatting = XmlFormatting::xfIndented;
  w.WriteStartElement("r");
  w.WriteStartElement("c");
  w.WriteEndElement();
  w.WriteFullEndElement();
  EXPECT_EQ(out.text, "<r>\r\n  <c>\r\n  </c>\r\n</r>");
}

// The shape of the rowset file: namespaces, prefixed attributes, raw text
// after a closed element, the default double quote and no indentation.
TEST(XmlTextWriter, PrefixesNamespacesAndRawText) {
  Output out;
  XmlTextWriter w(out.writer);
  w.WriteStartElement("s", "Schema", "uuid:1");
  w.WriteAttributeString("rs", "number", "1");
  w.WriteFullEndElement();
  w.WriteString("\r  <rs:data>\r  </rs:data>");
  w.Flush();
  EXPECT_EQ(out.text, "<s:Schema xmlns:s=\"uuid:1\" rs:number=\"1\">\r\n</s:Schema>\r  <rs:data>\r  </rs:data>");
  // WriteString does not write out by itself.
  Output root;
  XmlTextWriter r(root.writer);
  r.WriteStartElement("xml");
  r.WriteString("x & y");
  EXPECT_EQ(root.text, "");
  r.WriteEndElement();
  EXPECT_EQ(root.text, "<xml>x & y\r\n</xml>");
}

TEST(XmlTextWriter, EscapesAttributeValuesAndReadsThemBack) {
  const std::string value = "& ' \" < > \r\n end";
  EXPECT_EQ(XmlTextWriter::Escape(value), "&#x26; &#x27; &#x22; &#x3c; &#x3e; &#13;&#10; end");
  Output out;
  XmlTextWriter w(out.writer);
  w.WriteStartElement("a");
  w.WriteAttributeString("v", value);
  w.WriteEndElement();
  auto reader = XmlTextReader::FromText(out.text, false);
  ASSERT_TRUE(reader.Read());
  EXPECT_EQ(reader.AttributeValue(0), value);
}

TEST(XmlTextWriter, UsageErrors) {
  Output out;
  XmlTextWriter w(out.writer);
  try {
    w.WriteEndElement();
    FAIL() << "no error";
  } catch (const XmlException& e) {
    EXPECT_STREQ(e.what(), "There was no XML start tag open");
  }
  w.WriteStartElement("a");
  w.WriteString("text");
  try {
    w.WriteAttributeString("v", "1");
    FAIL() << "no error";
  } catch (const XmlException& e) {
    EXPECT_STREQ(e.what(), "Token WriteAttributeString in state Content would result in an invalid XML document");
  }
}

// Writing out while a start tag is open keeps the tag whole.
TEST(XmlTextWriter, FlushInsideStartTag) {
  Output out;
  XmlTextWriter w(out.writer);
  w.WriteStartElement("a");
  w.Flush();
  w.WriteAttributeString("v", "1");
  w.WriteEndElement();
  EXPECT_EQ(out.text, "<a v=\"1\" />");
}

}  // namespace
}  // namespace vorn
