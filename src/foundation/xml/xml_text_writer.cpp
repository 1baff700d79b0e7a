#include "foundation/xml/xml_text_writer.h"

namespace vorn {

XmlTextWriter::XmlTextWriter(StreamWriter& writer) : writer_(writer) { pending_.reserve(8192); }

std::string XmlTextWriter::Escape(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    switch (c) {
      case '&': out += "&#x26;"; break;
      case '\'': out += "&#x27;"; break;
      case '"': out += "&#x22;"; break;
      case '<': out += "&#x3c;"; break;
      case '>': out += "&#x3e;"; break;
      // A line break written raw would be read back by other XML readers as a
      // blank (attribute values are normalised); the reader here decodes both.
      case '\r': out += "&#13;"; break;
      case '\n': out += "&#10;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

void XmlTextWriter::CloseStartTag() {
  if (state_ != kAttributes && state_ != kStartTag) return;
  while (!pending_.empty() && static_cast<unsigned char>(pending_.back()) <= 32) pending_.pop_back();
  pending_.push_back('>');
}

void XmlTextWriter::AppendIndentation() {
  if (Formatting == XmlFormatting::xfIndented && depth_ > 0 && Indentation > 0)
    pending_.append(static_cast<std::size_t>(depth_) * static_cast<std::size_t>(Indentation), IndentChar);
}

void XmlTextWriter::WriteStartElement(std::string_view prefix, std::string_view localName,
                                      std::string_view ns) {
  CloseStartTag();
  if (state_ == kContent) Flush();
  if (depth_ > 0) pending_ += "\r\n";
  AppendIndentation();
  std::string name;
  if (!prefix.empty()) (name += prefix) += ':';
  name += localName;
  pending_ += '<';
  pending_ += name;
  if (!ns.empty()) {
    pending_ += prefix.empty() ? " xmlns=" : std::string(" xmlns:") + std::string(prefix) + "=";
    pending_ += QuoteChar;
    pending_ += Escape(ns);
    pending_ += QuoteChar;
  }
  positions_.push_back(pending_.size());
  ++depth_;
  names_.push_back(std::move(name));
  state_ = kStartTag;
}

void XmlTextWriter::WriteAttributeString(std::string_view prefix, std::string_view localName,
                                         std::string_view value) {
  if ((state_ != kAttributes && state_ != kStartTag) || positions_.empty())
    throw XmlException("Token WriteAttributeString in state Content would result in an invalid XML document");
  std::string text = " ";
  if (!prefix.empty()) (text += prefix) += ':';
  text += localName;
  text += '=';
  text += QuoteChar;
  text += Escape(value);
  text += QuoteChar;
  std::size_t& at = positions_.back();
  pending_.insert(at, text);
  at += text.size();
  state_ = kAttributes;
}

void XmlTextWriter::EndElement(bool full) {
  if (names_.empty()) throw XmlException("There was no XML start tag open");
  --depth_;
  if (!full && state_ == kAttributes) {
    pending_ += " />";
  } else {
    CloseStartTag();
    if (pending_.size() < 2 || pending_.compare(pending_.size() - 2, 2, "\r\n") != 0) {
      pending_ += "\r\n";
      AppendIndentation();
    }
    pending_ += "</";
    pending_ += names_.back();
    pending_ += '>';
  }
  names_.pop_back();
  positions_.pop_back();
  state_ = kContent;
  Flush();
}

void XmlTextWriter::WriteEndElement() { EndElement(false); }

void XmlTextWriter::WriteFullEndElement() { EndElement(true); }

void XmlTextWriter::WriteString(std::string_view text) {
  // Text inside a start tag would break it: the tag is closed first.
  CloseStartTag();
  pending_ += text;
  state_ = kContent;
}

void XmlTextWriter::Flush() {
  writer_.Write(pending_);
  pending_.clear();
  // An open start tag now ends the written text: its attributes go to the
  // front of the new pending text.
  for (std::size_t& at : positions_) at = 0;
}

}  // namespace vorn
