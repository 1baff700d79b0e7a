#pragma once
// XmlTextReader: a small forward-only XML reader, enough for the data set XML
// file and the Service Broker and query notification bodies. It is not a
// validating parser: tags are found by text search, a handful of node kinds are
// recognised and a fixed list of character references is decoded. It never
// expands entities of a document type, never fetches anything, and caps what a
// hostile document can make it hold (XmlReaderLimits); a document beyond a cap
// is an XmlException with the byte offset of the node.
//
// Texts are returned as UTF-8 exactly as they stand in the document (non-ASCII
// characters are kept).
//
// Thread: one thread at a time.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/xml/xml_exception.h"

namespace vorn {

enum class XmlNodeKind : std::uint8_t {
  xnNone = 0,
  xnElement = 1,
  xnEndElement = 2,
  xnEmptyElement = 3,
  xnComment = 5,
  xnDeclaration = 6,
  xnDocumentType = 7,
  xnText = 8,
};

struct XmlReaderLimits {
  std::size_t BlockSize = 8192;             // bytes read from a stream at a time
  std::size_t MaxNodeBytes = 64u << 20;     // one node (tag, text, comment) at most
  std::size_t MaxAttributes = 4096;         // per element
  int MaxDepth = 1024;                      // open elements
};

class XmlTextReader {
 public:
  // Reads `read(buffer, size)` bytes at a time (0 at the end of the data).
  using ReadFunction = std::function<std::size_t(std::uint8_t* buffer, std::size_t size)>;

  XmlTextReader(ReadFunction read, bool decodeNamedEntities, XmlReaderLimits limits = {});
  // A stream, read from position 0.
  XmlTextReader(std::istream& stream, bool decodeNamedEntities, XmlReaderLimits limits = {});
  // A whole document held in memory (UTF-8).
  static XmlTextReader FromText(std::string_view text, bool decodeNamedEntities,
                                XmlReaderLimits limits = {});

  // Advances to the next node; false at the end of the document. After an
  // error the reader is finished and answers false.
  bool Read();

  XmlNodeKind NodeKind() const noexcept { return kind_; }
  const std::string& LocalName() const noexcept { return localName_; }
  const std::string& Prefix() const noexcept { return prefix_; }
  std::string Name() const { return prefix_.empty() ? localName_ : prefix_ + ":" + localName_; }
  // The node's value with trailing blanks trimmed; after MoveToAttribute the
  // attribute's value exactly as written (a data value's trailing blanks are
  // data).
  const std::string& Value() const noexcept { return value_; }
  // Offset of the current node's "<" (or of a text node's first byte).
  std::int64_t Position() const noexcept { return nodeStart_; }

  int AttributeCount() const noexcept { return static_cast<int>(attributes_.size()); }
  // Throws XmlException "Attribute not found (%d)" for a bad index.
  const std::string& AttributeValue(int index) const;
  // Makes the attribute's prefix, local name and value current.
  void MoveToAttribute(int index);
  // The first attribute whose local name, or prefix:local name, equals `name`
  // ignoring ASCII case; false when there is none.
  bool MoveToAttribute(std::string_view name);

 private:
  struct Attribute {
    std::string prefix;
    std::string localName;
    std::string value;
  };
  enum State { kBefore = 0, kReading = 1, kFinished = 2 };

  XmlTextReader(std::string text, bool decodeNamedEntities, XmlReaderLimits limits);

  bool ReadNode();
  [[noreturn]] void Fail(const std::string& message);
  // Offset (in buf_) of `pattern` at or after `from`, reading more blocks as
  // needed; npos when the data ends first.
  std::size_t Find(std::string_view pattern, std::size_t from);
  std::size_t FindByte(char c, std::size_t from) { return Find(std::string_view(&c, 1), from); }
  // Reads one more block; false at the end of the data.
  bool Fill();
  bool StartsWith(std::size_t at, std::string_view text);
  void DropConsumed();
  void ReadElement(std::size_t lt);
  void ReadText();
  void ParseAttributes(std::string_view text);
  void SetName(std::string_view fullName);
  std::string Decode(std::string_view text) const;
  void CheckSize(std::size_t from, std::size_t to);

  ReadFunction read_;
  XmlReaderLimits limits_;
  bool decodeNamedEntities_;
  std::string buf_;
  std::size_t pos_ = 0;          // next unread byte in buf_
  std::int64_t dropped_ = 0;     // bytes dropped from the front of buf_
  bool eof_ = false;
  State state_ = kBefore;
  int depth_ = 0;

  XmlNodeKind kind_ = XmlNodeKind::xnNone;
  std::string prefix_;
  std::string localName_;
  std::string value_;
  std::string lastElement_;      // full name of the last element
  bool lastElementEmpty_ = false;
  std::int64_t nodeStart_ = 0;
  std::vector<Attribute> attributes_;
};

}  // namespace vorn
