#include "foundation/xml/xml_text_reader.h"

#include <algorithm>
#include <array>
#include <utility>

namespace vorn {

namespace {

constexpr std::size_t npos = std::string::npos;

bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 32; }

std::string_view TrimRight(std::string_view s) {
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view Trim(std::string_view s) {
  s = TrimRight(s);
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  return s;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
           return lower(x) == lower(y);
         });
}

struct Reference {
  std::string_view text;
  char character;
};

// Tried in this order at each "&"; the last four only on request. "&#x39;",
// "&#x92;" and "&#x96;" read as apostrophes because producers of these files
// wrote apostrophes that way.
constexpr std::array<Reference, 14> kReferences{{
    {"&#x27;", '\''},
    {"&#x39;", '\''},
    {"&#x92;", '\''},
    {"&#x96;", '\''},
    {"&#x22;", '"'},
    {"&#x3c;", '<'},
    {"&#x3e;", '>'},
    {"&#x26;", '&'},
    {"&#13;", '\r'},
    {"&#10;", '\n'},
    {"&amp;", '&'},
    {"&quot;", '"'},
    {"&gt;", '>'},
    {"&lt;", '<'},
}};
constexpr std::size_t kAlwaysDecoded = 10;

}  // namespace

XmlTextReader::XmlTextReader(ReadFunction read, bool decodeNamedEntities, XmlReaderLimits limits)
    : read_(std::move(read)), limits_(limits), decodeNamedEntities_(decodeNamedEntities) {
  if (limits_.BlockSize == 0) limits_.BlockSize = 1;
}

XmlTextReader::XmlTextReader(std::istream& stream, bool decodeNamedEntities, XmlReaderLimits limits)
    : XmlTextReader(
          [&stream](std::uint8_t* buffer, std::size_t size) -> std::size_t {
            stream.read(reinterpret_cast<char*>(buffer), static_cast<std::streamsize>(size));
            return static_cast<std::size_t>(stream.gcount());
          },
          decodeNamedEntities, limits) {
  stream.clear();
  stream.seekg(0);
}

XmlTextReader::XmlTextReader(std::string text, bool decodeNamedEntities, XmlReaderLimits limits)
    : limits_(limits), decodeNamedEntities_(decodeNamedEntities), buf_(std::move(text)), eof_(true) {}

XmlTextReader XmlTextReader::FromText(std::string_view text, bool decodeNamedEntities,
                                      XmlReaderLimits limits) {
  return XmlTextReader(std::string(text), decodeNamedEntities, limits);
}

void XmlTextReader::Fail(const std::string& message) {
  state_ = kFinished;
  throw XmlException(message, nodeStart_);
}

bool XmlTextReader::Fill() {
  if (eof_) return false;
  if (!read_) {
    eof_ = true;
    return false;
  }
  std::size_t old = buf_.size();
  buf_.resize(old + limits_.BlockSize);
  std::size_t n = read_(reinterpret_cast<std::uint8_t*>(buf_.data()) + old, limits_.BlockSize);
  n = std::min(n, limits_.BlockSize);
  buf_.resize(old + n);
  if (n == 0) eof_ = true;
  return n > 0;
}

std::size_t XmlTextReader::Find(std::string_view pattern, std::size_t from) {
  for (;;) {
    std::size_t at = buf_.find(pattern, from);
    if (at != npos) {
      CheckSize(pos_, at);
      return at;
    }
    CheckSize(pos_, buf_.size());
    // The pattern may straddle the old end and the next block.
    if (buf_.size() >= pattern.size()) from = std::max(from, buf_.size() - pattern.size() + 1);
    if (!Fill()) return npos;
  }
}

void XmlTextReader::CheckSize(std::size_t from, std::size_t to) {
  if (to > from && to - from > limits_.MaxNodeBytes)
    Fail("XML node larger than " + std::to_string(limits_.MaxNodeBytes) + " bytes");
}

bool XmlTextReader::StartsWith(std::size_t at, std::string_view text) {
  while (buf_.size() < at + text.size())
    if (!Fill()) return false;
  return std::string_view(buf_).substr(at, text.size()) == text;
}

void XmlTextReader::DropConsumed() {
  if (pos_ < limits_.BlockSize || pos_ < buf_.size() / 2) return;
  buf_.erase(0, pos_);
  dropped_ += static_cast<std::int64_t>(pos_);
  pos_ = 0;
}

bool XmlTextReader::Read() {
  if (state_ == kFinished) return false;
  attributes_.clear();
  try {
    bool more = ReadNode();
    if (!more) state_ = kFinished;
    return more;
  } catch (...) {
    state_ = kFinished;
    throw;
  }
}

bool XmlTextReader::ReadNode() {
  const bool first = state_ == kBefore;
  state_ = kReading;
  DropConsumed();
  nodeStart_ = dropped_ + static_cast<std::int64_t>(pos_);

  if (kind_ == XmlNodeKind::xnElement || kind_ == XmlNodeKind::xnEmptyElement) {
    // Text follows an element when anything but blanks stands before the next
    // tag. (Any visible byte counts: text made of punctuation or of non-ASCII
    // letters is text too, not to be skipped.)
    std::size_t lt = FindByte('<', pos_);
    std::size_t end = lt == npos ? buf_.size() : lt;
    for (std::size_t i = pos_; i < end; ++i) {
      if (!IsBlank(buf_[i])) {
        ReadText();
        return true;
      }
    }
    pos_ = end;
  }

  std::size_t lt = FindByte('<', pos_);
  if (lt == npos) {
    pos_ = buf_.size();
    if (first) Fail("Root element missing");
    kind_ = XmlNodeKind::xnNone;
    return false;
  }
  nodeStart_ = dropped_ + static_cast<std::int64_t>(lt);
  prefix_.clear();
  localName_.clear();
  value_.clear();

  if (StartsWith(lt + 1, "?")) {
    std::size_t end = Find("?>", lt + 2);
    if (end == npos) Fail("Invalid declaration tag");
    std::string_view content = std::string_view(buf_).substr(lt + 2, end - lt - 2);
    auto blank = std::find_if(content.begin(), content.end(), IsBlank);
    std::size_t nameLength = static_cast<std::size_t>(blank - content.begin());
    SetName(content.substr(0, nameLength));
    value_ = std::string(Trim(content.substr(nameLength)));
    kind_ = XmlNodeKind::xnDeclaration;
    pos_ = end + 2;
  } else if (StartsWith(lt + 1, "!--")) {
    std::size_t end = Find("-->", lt + 4);
    if (end == npos) Fail("Invalid comment tag");
    value_ = std::string(TrimRight(std::string_view(buf_).substr(lt + 4, end - lt - 4)));
    kind_ = XmlNodeKind::xnComment;
    pos_ = end + 3;
  } else if (StartsWith(lt + 1, "!DOCTYPE")) {
    // Only a document type with an internal subset is accepted; the subset is
    // handed out as text and never interpreted (no entity is ever expanded).
    std::size_t from = lt + 9;
    std::size_t gt = FindByte('>', from);
    std::size_t open = gt == npos ? npos : std::string_view(buf_).substr(0, gt).find("[<", from);
    if (open == npos) Fail("Invalid Document type tag");
    std::size_t close = Find(">]", open + 2);
    if (close == npos) Fail("Invalid Document type tag");
    SetName(std::string_view(buf_).substr(from, open - from));
    value_ = std::string(TrimRight(std::string_view(buf_).substr(open + 1, close + 1 - open - 1)));
    kind_ = XmlNodeKind::xnDocumentType;
    pos_ = close + 2;
  } else if (StartsWith(lt + 1, "/")) {
    std::size_t gt = FindByte('>', lt + 2);
    if (gt == npos) Fail("Unterminated tag");
    SetName(std::string_view(buf_).substr(lt + 2, gt - lt - 2));
    kind_ = XmlNodeKind::xnEndElement;
    if (depth_ > 0) --depth_;
    pos_ = gt + 1;
  } else {
    ReadElement(lt);
  }
  return true;
}

void XmlTextReader::ReadElement(std::size_t lt) {
  std::size_t gt = FindByte('>', lt + 1);
  if (gt == npos) Fail("Unterminated tag");
  std::string_view content = std::string_view(buf_).substr(lt + 1, gt - lt - 1);
  auto blank = std::find_if(content.begin(), content.end(), IsBlank);
  bool empty = !content.empty() && content.back() == '/';
  if (blank == content.end()) {
    SetName(empty ? content.substr(0, content.size() - 1) : content);
  } else {
    std::size_t nameLength = static_cast<std::size_t>(blank - content.begin());
    SetName(content.substr(0, nameLength));
    ParseAttributes(content.substr(nameLength));
  }
  kind_ = empty ? XmlNodeKind::xnEmptyElement : XmlNodeKind::xnElement;
  lastElement_ = Name();
  lastElementEmpty_ = empty;
  if (!empty && ++depth_ > limits_.MaxDepth)
    Fail("XML elements nested deeper than " + std::to_string(limits_.MaxDepth));
  pos_ = gt + 1;
}

void XmlTextReader::ReadText() {
  // The text of an element runs to its own end tag (nested markup included);
  // reading goes on at that end tag.
  std::size_t end;
  if (!lastElementEmpty_) {
    end = Find("</" + lastElement_ + ">", pos_);
    if (end == npos) Fail("Missing end tag </" + lastElement_ + ">");
  } else {
    end = FindByte('<', pos_);
    if (end == npos) end = buf_.size();
  }
  prefix_.clear();
  localName_.clear();
  value_ = Decode(TrimRight(std::string_view(buf_).substr(pos_, end - pos_)));
  kind_ = XmlNodeKind::xnText;
  pos_ = end;
}

void XmlTextReader::SetName(std::string_view fullName) {
  fullName = Trim(fullName);
  std::size_t colon = fullName.find(':');
  if (colon == npos) {
    prefix_.clear();
    localName_ = std::string(fullName);
  } else {
    prefix_ = std::string(Trim(fullName.substr(0, colon)));
    localName_ = std::string(Trim(fullName.substr(colon + 1)));
  }
}

void XmlTextReader::ParseAttributes(std::string_view text) {
  // Tokens end at a blank, or at one of / : < = > which is then the token's
  // terminator; inside quotes nothing ends a token but the quote that opened
  // it (a ' inside "..." is an ordinary character).
  std::string prefix;
  std::string localName;
  std::string bare;  // a name followed by blanks before its "="
  bool expectValue = false;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t start = i;
    char quote = 0;
    char terminator = 0;
    for (; i < text.size(); ++i) {
      char c = text[i];
      if (quote != 0) {
        if (c == quote) quote = 0;
        continue;
      }
      if (c == '\'' || c == '"') {
        quote = c;
      } else if (IsBlank(c)) {
        break;
      } else if (c == '/' || c == ':' || c == '<' || c == '=' || c == '>') {
        terminator = c;
        break;
      }
    }
    std::string_view token = text.substr(start, i - start);
    if (i < text.size()) ++i;  // past the blank or terminator
    if (expectValue && !token.empty()) {
      if (token.size() >= 2 && (token.front() == '\'' || token.front() == '"') &&
          token.back() == token.front()) {
        token = token.substr(1, token.size() - 2);
      } else if (!token.empty() && (token.front() == '\'' || token.front() == '"')) {
        token.remove_prefix(1);
      }
      if (!localName.empty()) {
        if (attributes_.size() >= limits_.MaxAttributes)
          Fail("More than " + std::to_string(limits_.MaxAttributes) + " attributes");
        attributes_.push_back({std::string(Trim(prefix)), std::string(Trim(localName)), Decode(token)});
      }
      prefix.clear();
      localName.clear();
      bare.clear();
      expectValue = false;
    } else if (terminator == ':') {
      prefix = std::string(token);
      bare.clear();
    } else if (terminator == '=') {
      localName = std::string(token.empty() ? std::string_view(bare) : token);
      bare.clear();
      expectValue = true;
    } else if (!token.empty()) {
      bare = std::string(token);
    }
    if (terminator == '/' || terminator == '<' || terminator == '>') break;
  }
}

std::string XmlTextReader::Decode(std::string_view text) const {
  std::size_t amp = text.find('&');
  if (amp == npos) return std::string(text);
  const std::size_t count = decodeNamedEntities_ ? kReferences.size() : kAlwaysDecoded;
  std::string out(text.substr(0, amp));
  out.reserve(text.size());
  std::size_t i = amp;
  while (i < text.size()) {
    if (text[i] != '&') {
      out.push_back(text[i++]);
      continue;
    }
    bool replaced = false;
    for (std::size_t r = 0; r < count; ++r) {
      if (text.substr(i).starts_with(kReferences[r].text)) {
        out.push_back(kReferences[r].character);
        i += kReferences[r].text.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out.push_back(text[i++]);
  }
  return out;
}

const std::string& XmlTextReader::AttributeValue(int index) const {
  if (index < 0 || index >= AttributeCount())
    throw XmlException("Attribute not found (" + std::to_string(index) + ")");
  return attributes_[static_cast<std::size_t>(index)].value;
}

void XmlTextReader::MoveToAttribute(int index) {
  if (index < 0 || index >= AttributeCount())
    throw XmlException("Attribute not found (" + std::to_string(index) + ")");
  const Attribute& a = attributes_[static_cast<std::size_t>(index)];
  prefix_ = a.prefix;
  localName_ = a.localName;
  value_ = a.value;
}

bool XmlTextReader::MoveToAttribute(std::string_view name) {
  for (int i = 0; i < AttributeCount(); ++i) {
    const Attribute& a = attributes_[static_cast<std::size_t>(i)];
    if (EqualsIgnoreCase(a.localName, name) ||
        (!a.prefix.empty() && EqualsIgnoreCase(a.prefix + ":" + a.localName, name))) {
      MoveToAttribute(i);
      return true;
    }
  }
  return false;
}

}  // namespace vorn
