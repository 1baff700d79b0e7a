#pragma once
// XmlTextWriter: writes markup, indented or not, into a StreamWriter. Text is
// collected in a pending buffer and written out when an element is ended (and
// before a new element once content has been written).
//
// Output rules worth knowing: an element with neither attributes nor content
// is written as a start tag and an end tag on the next line, never as "<x/>";
// one with attributes and no content ends with " />". Attribute values are
// escaped (& ' " < > and line breaks); WriteString writes its text unchanged
// (the caller escapes it).
//
// Thread: one thread at a time. Errors: XmlException.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/xml/stream_writer.h"
#include "foundation/xml/xml_exception.h"

namespace vorn {

enum class XmlFormatting { xfNone = 0, xfIndented = 1 };

class XmlTextWriter {
 public:
  // `writer` is borrowed and must outlive this object.
  explicit XmlTextWriter(StreamWriter& writer);

  XmlFormatting Formatting = XmlFormatting::xfNone;
  int Indentation = 2;
  char IndentChar = ' ';
  char QuoteChar = '"';

  void WriteStartElement(std::string_view localName) { WriteStartElement({}, localName, {}); }
  void WriteStartElement(std::string_view prefix, std::string_view localName,
                         std::string_view ns = {});
  // Throws "Token WriteAttributeString in state Content would result in an
  // invalid XML document" once the element has content.
  void WriteAttributeString(std::string_view localName, std::string_view value) {
    WriteAttributeString({}, localName, value);
  }
  void WriteAttributeString(std::string_view prefix, std::string_view localName,
                            std::string_view value);
  // Throws "There was no XML start tag open" without an open element.
  void WriteEndElement();
  void WriteFullEndElement();
  void WriteString(std::string_view text);
  // Writes out the pending text.
  void Flush();

  // The attribute value escaping: & ' " < > as hexadecimal references, CR and
  // LF as "&#13;" and "&#10;".
  static std::string Escape(std::string_view value);

 private:
  enum State { kAttributes = 0, kStartTag = 3, kContent = 2, kStart = 4 };

  void CloseStartTag();
  void AppendIndentation();
  void EndElement(bool full);

  StreamWriter& writer_;
  State state_ = kStart;
  int depth_ = 0;
  std::string pending_;
  std::vector<std::size_t> positions_;  // where the open start tag takes attributes
  std::vector<std::string> names_;
};

}  // namespace vorn
