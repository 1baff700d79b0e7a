#include "foundation/sql/parser.h"

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstring>

#include "foundation/base/exception.h"
#include "foundation/encoding/code_page.h"
#include "foundation/encoding/encoding.h"
#include "foundation/encoding/text_functions.h"

namespace vorn {
namespace {

inline bool IsLineBreak(int c) { return c == '\r' || c == '\n'; }

void AppendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

const TLexemList& BaseSymbolTable() {
  static const TLexemList table{
      {"!", 1},  {"\"", 2}, {"#", 3},  {"$", 4},  {"%", 5},  {"&", 6},  {"'", 7},
      {"(", 8},  {")", 9},  {"*", 10}, {"+", 11}, {",", 12}, {"-", 13}, {".", 14},
      {"/", 15}, {":", 16}, {";", 17}, {"<", 18}, {"=", 19}, {">", 20}, {"?", 21},
      {"@", 22}, {"[", 23}, {"\\", 24}, {"]", 25}, {"^", 26}, {"_", 27}, {"`", 28}};
  return table;
}

const TLexemList& BaseKeywordTable() {
  static const TLexemList table{{"AND", lxBaseAND}, {"NOT", lxBaseNOT}, {"OR", lxBaseOR}};
  return table;
}

TParser::TParser(std::string text) : buf_(std::move(text)) { Init(); }

TParser::TParser(std::istream& stream, const Encoding* encoding) : streamed_(true), stream_(&stream) {
  ChooseDecoding(encoding);
  Init();
}

TParser::TParser(std::istream& stream, const Encoding* encoding, std::int64_t byteCount)
    : streamed_(true), stream_(&stream), bytesLeft_(std::max<std::int64_t>(byteCount, 0)) {
  ChooseDecoding(encoding);
  Init();
}

void TParser::ChooseDecoding(const Encoding* encoding) {
  encoding_ = encoding ? encoding : &Encoding::Default();
  switch (encoding_->CodePage()) {
    case kCodePageUtf8: decoding_ = Decoding::kUtf8; break;
    case 1200: decoding_ = Decoding::kUtf16LE; break;
    case 1201: decoding_ = Decoding::kUtf16BE; break;
    default: decoding_ = Decoding::kCodePage; break;
  }
}

TParser::~TParser() = default;

void TParser::Init() {
  symbols_ = &BaseSymbolTable();
  keywords_ = &BaseKeywordTable();
  // The base lexer follows the locale's decimal separator; the SQL dialects set ".".
  const std::lconv* conv = std::localeconv();
  decimalMark_ = (conv && conv->decimal_point && conv->decimal_point[0]) ? conv->decimal_point[0] : '.';
  Reset();
}

void TParser::SetTables(const TLexemList* symbols, const TLexemList* keywords) {
  symbols_ = symbols;
  keywords_ = keywords;
}

void TParser::SetBlockComment(std::string open, std::string close) {
  if (open.empty() || close.empty()) throw ArgumentException("Block comment delimiters must not be empty");
  blockCommentOpen_ = std::move(open);
  blockCommentClose_ = std::move(close);
}

void TParser::SetBlockSize(std::size_t bytes) {
  if (bytes == 0) throw ArgumentException("Block size must be positive");
  blockSize_ = bytes;
}

void TParser::SetSource(std::string text) {
  streamed_ = false;
  stream_ = nullptr;
  carry_.clear();
  streamEnded_ = false;
  bytesLeft_ = -1;
  buf_ = std::move(text);
  base_ = 1;
  Reset();
}

void TParser::Reset() {
  if (base_ != 1) throw InvalidOperationException("Cannot reset a streamed source after blocks were dropped");
  pos_ = mark_ = earlierMark_ = 1;
  line_ = markLine_ = 0;
  lineBegin_ = markLineBegin_ = 1;
  code_ = lxBlank;
  text_.clear();
  lexStart_ = 1;
  lexLength_ = 0;
}

// ---- character classes -----------------------------------------------------

bool TParser::IsSymbolChar(unsigned char c) const {
  return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '^') || c == '`' ||
         (c >= '{' && c <= 127);
}

bool TParser::IsIdentChar(unsigned char c) const {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 128;
}

bool TParser::IsDigitChar(unsigned char c) const { return c >= '0' && c <= '9'; }

bool TParser::IsStringQuote(unsigned char c) const { return c == '"' || c == '\''; }

bool TParser::IsIdentQuote(unsigned char) const { return false; }

bool TParser::StartsLineComment(unsigned char c, std::int64_t pos) {
  return c == '/' && CharAt(pos + 1) == '/';
}

int TParser::StringPrefixLength(std::int64_t) { return 0; }

void TParser::BuildCharClasses() {
  // The hooks are virtual, so the table is built at the first read, when the
  // most derived class is complete.
  for (int c = 0; c < 256; ++c) {
    const auto u = static_cast<unsigned char>(c);
    std::uint8_t k = 0;
    if (IsIdentChar(u)) k |= kIdent;
    if (IsDigitChar(u)) k |= kDigit;
    if (IsSymbolChar(u)) k |= kSymbol;
    if (IsStringQuote(u)) k |= kStringQuote;
    if (IsIdentQuote(u)) k |= kIdentQuote;
    classes_[c] = k;
  }
  classesBuilt_ = true;
}

// ---- reading ---------------------------------------------------------------

int TParser::NextLexeme(std::string& text) {
  const int code = Read();
  text = text_;
  return code;
}

int TParser::NextCode() { return Read(); }

std::string TParser::Slice(std::int64_t start, std::int64_t end) const {
  if (end <= start) return {};
  return buf_.substr(static_cast<std::size_t>(start - base_), static_cast<std::size_t>(end - start));
}

int TParser::Finish(int code, std::int64_t start, std::int64_t end) {
  code_ = code;
  lexStart_ = start;
  lexLength_ = end - start;
  text_ = Slice(start, end);
  return code;
}

void TParser::CountLineBreak(int c) {
  // pos_ is on a CR or LF: CR LF counts once.
  ++pos_;
  if (c == '\r' && CharAt(pos_) == '\n') ++pos_;
  ++line_;
  lineBegin_ = pos_;
}

void TParser::SkipWhite() {
  for (;;) {
    const int c = CharAt(pos_);
    if (c == ' ' || c == '\t') {
      ++pos_;
    } else if (IsLineBreak(c)) {
      CountLineBreak(c);
    } else {
      return;
    }
  }
}

bool TParser::ScanComment() {
  const int c = CharAt(pos_);
  if (!noLineComments_ && StartsLineComment(static_cast<unsigned char>(c), pos_)) {
    for (;;) {
      const int d = CharAt(pos_);
      if (d < 0 || IsLineBreak(d)) return true;
      ++pos_;
    }
  }
  return ScanBlockComment();
}

bool TParser::ScanBlockComment() {
  auto matches = [this](std::int64_t p, const std::string& s) {
    for (std::size_t i = 0; i < s.size(); ++i)
      if (CharAt(p + static_cast<std::int64_t>(i)) != static_cast<unsigned char>(s[i])) return false;
    return true;
  };
  if (!matches(pos_, blockCommentOpen_)) return false;
  const bool nested = NestedBlockComments();
  const auto openLen = static_cast<std::int64_t>(blockCommentOpen_.size());
  const auto closeLen = static_cast<std::int64_t>(blockCommentClose_.size());
  pos_ += openLen;
  std::int64_t depth = 1;
  for (;;) {
    const int d = CharAt(pos_);
    if (d < 0) return true;  // unclosed: runs to the end of the text
    if (matches(pos_, blockCommentClose_)) {
      pos_ += closeLen;
      if (--depth == 0) return true;
    } else if (nested && matches(pos_, blockCommentOpen_)) {
      pos_ += openLen;
      ++depth;
    } else if (IsLineBreak(d)) {
      CountLineBreak(d);
    } else {
      ++pos_;
    }
  }
}

void TParser::ScanQuoted(std::int64_t p, unsigned char close, bool escapes, bool* closed) {
  const bool countLines = TrackLines();
  pos_ = p;
  for (;;) {
    if (!countLines && !streamed_) {
      // In-memory and no line counting: a plain byte search.
      const std::size_t from = static_cast<std::size_t>(pos_ - base_);
      const void* hit = from < buf_.size() ? std::memchr(buf_.data() + from, close, buf_.size() - from) : nullptr;
      if (!hit) {
        pos_ = base_ + static_cast<std::int64_t>(buf_.size());
        *closed = false;
        return;
      }
      pos_ = base_ + (static_cast<const char*>(hit) - buf_.data());
    } else {
      for (;;) {
        const int d = CharAt(pos_);
        if (d < 0) {
          *closed = false;
          return;
        }
        if (d == close) break;
        if (IsLineBreak(d))
          CountLineBreak(d);
        else
          ++pos_;
      }
    }
    // pos_ is on the closing character.
    if (escapes && CharAt(pos_ + 1) == close) {
      pos_ += 2;
      continue;
    }
    ++pos_;
    *closed = true;
    return;
  }
}

void TParser::RaiseUnknownSymbol(unsigned char c) {
  char hex[3];
  std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned>(c));
  std::string message = "Parser: The unknown symbol $";
  message += hex;
  message += "  '";
  message += static_cast<char>(c);
  message += "'";
  throw Exception(message);
}

int TParser::Read() {
  if (!classesBuilt_) BuildCharClasses();
  earlierMark_ = mark_;
  mark_ = pos_;
  markLine_ = line_;
  markLineBegin_ = lineBegin_;
  if (streamed_) DropBeforeMark();

  for (;;) {
    if (CharAt(pos_) < 0) return Finish(lxEnd, pos_, pos_);
    const std::int64_t blankStart = pos_;
    SkipWhite();
    if (!skipBlanks_ && pos_ > blankStart) return Finish(lxBlank, blankStart, pos_);
    if (CharAt(pos_) < 0) return Finish(lxEnd, pos_, pos_);
    const std::int64_t commentStart = pos_;
    if (ScanComment()) {
      if (!skipComments_) return Finish(lxComment, commentStart, pos_);
      continue;
    }
    break;
  }

  const std::int64_t start = pos_;
  const auto c = static_cast<unsigned char>(CharAt(pos_));
  const std::uint8_t cls = classes_[c];
  auto isClass = [this](std::int64_t p, std::uint8_t mask) {
    const int d = CharAt(p);
    return d >= 0 && (classes_[d] & mask) != 0;
  };

  bool quotedText = false;  // string or quoted identifier
  unsigned char quote = 0;
  std::int64_t contentStart = 0;
  if (cls & kIdent) {
    const int prefix = StringPrefixLength(pos_);
    if (prefix > 0) {
      quote = static_cast<unsigned char>(CharAt(pos_ + prefix));
      contentStart = pos_ + prefix + 1;
      quotedText = true;
    } else {
      ++pos_;
      for (;;) {
        const int d = CharAt(pos_);
        if (d < 0 || !((classes_[d] & (kIdent | kDigit)) || d == '$')) break;
        ++pos_;
      }
      Finish(lxIdent, start, pos_);
      if (keywords_) {
        if (auto code = keywords_->Find(text_)) {
          code_ = *code;
          if (upperKeywords_)
            for (char& ch : text_)
              if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
        }
      }
      return code_;
    }
  } else if (cls & kDigit) {
    while (isClass(pos_, kDigit)) ++pos_;
    if (CharAt(pos_) == static_cast<unsigned char>(decimalMark_) && isClass(pos_ + 1, kDigit)) {
      ++pos_;
      while (isClass(pos_, kDigit)) ++pos_;
    }
    return Finish(lxNumber, start, pos_);
  } else if (!(cls & (kSymbol | kStringQuote | kIdentQuote))) {
    RaiseUnknownSymbol(c);
  }

  if (quotedText || (cls & kStringQuote)) {
    if (!quotedText) {
      quote = c;
      contentStart = pos_ + 1;
    }
    const bool escapes = DoubledQuoteEscapes();
    bool closed = false;
    ScanQuoted(contentStart, quote, escapes, &closed);
    Finish(lxString, start, pos_);
    if (!keepQuotes_) {
      const std::int64_t contentEnd = closed ? pos_ - 1 : pos_;
      std::string content = Slice(contentStart, contentEnd);
      if (escapes) {
        // Inside the literal a quote only appears doubled.
        std::string single;
        single.reserve(content.size());
        for (std::size_t i = 0; i < content.size(); ++i) {
          single += content[i];
          if (static_cast<unsigned char>(content[i]) == quote) ++i;
        }
        content = std::move(single);
      }
      text_ = std::move(content);
    }
    return code_;
  }

  if (cls & kIdentQuote) {
    bool closed = false;
    ScanQuoted(pos_ + 1, ClosingQuote(c), DoubledQuoteEscapes(), &closed);
    return Finish(lxIdent, start, pos_);  // delimiters always kept; never a keyword
  }

  // Symbol: the longest run of symbol characters that the table knows.
  std::int64_t run = 1;
  const std::int64_t maxLen = symbols_ ? symbols_->MaxLength() : 1;
  while (run < maxLen && isClass(pos_ + run, kSymbol)) ++run;
  if (symbols_) {
    for (std::int64_t len = run; len >= 1; --len) {
      const std::string_view candidate(buf_.data() + (pos_ - base_), static_cast<std::size_t>(len));
      if (auto code = symbols_->Find(candidate)) {
        pos_ += len;
        return Finish(*code, start, pos_);
      }
    }
  }
  ++pos_;
  return Finish(lxSymbol, start, pos_);
}

// ---- skipping and stepping back --------------------------------------------

int TParser::SkipTo(int code, bool balanced) {
  std::int64_t depth = 0;
  for (;;) {
    const int c = Read();
    if (c == lxEnd) return c;
    if (c == code && (!balanced || depth == 0)) return c;
    if (balanced) {
      if (c == lxLeftParen)
        ++depth;
      else if (c == lxRightParen)
        --depth;
    }
  }
}

int TParser::SkipToAny(std::span<const int> codes, bool stopOnUnbalanced) {
  std::int64_t depth = 0;
  for (;;) {
    const int c = Read();
    if (c == lxEnd) return c;
    if (c == lxLeftParen) {
      ++depth;
    } else if (c == lxRightParen) {
      if (--depth < 0 && stopOnUnbalanced) return c;
    } else if (depth == 0 && std::find(codes.begin(), codes.end(), c) != codes.end()) {
      return c;
    }
  }
}

void TParser::StepBack() {
  pos_ = mark_;
  line_ = markLine_;
  lineBegin_ = markLineBegin_;
}

// ---- streamed source -------------------------------------------------------

int TParser::FillAndGet(std::int64_t pos) {
  if (pos < base_) return -1;  // dropped already; never reached by the lexer itself
  const auto idx = static_cast<std::uint64_t>(pos - base_);
  while (idx >= buf_.size()) {
    if (!ReadBlock()) return -1;
  }
  return static_cast<unsigned char>(buf_[static_cast<std::size_t>(idx)]);
}

bool TParser::ReadBlock() {
  if (streamEnded_ || !stream_) return false;
  std::size_t want = blockSize_;
  if (bytesLeft_ >= 0) want = static_cast<std::size_t>(std::min<std::int64_t>(bytesLeft_, static_cast<std::int64_t>(want)));
  std::string bytes = std::move(carry_);
  carry_.clear();
  const std::size_t old = bytes.size();
  std::size_t got = 0;
  if (want > 0) {
    bytes.resize(old + want);
    stream_->read(bytes.data() + old, static_cast<std::streamsize>(want));
    got = static_cast<std::size_t>(std::max<std::streamsize>(stream_->gcount(), 0));
    bytes.resize(old + got);
  }
  if (bytesLeft_ >= 0) bytesLeft_ -= static_cast<std::int64_t>(got);
  if (want == 0 || got < want || bytesLeft_ == 0) streamEnded_ = true;

  switch (decoding_) {
    case Decoding::kUtf8: {
      // The text is UTF-8 already; a character that the block cut in two
      // waits for the next block.
      const std::size_t tail = streamEnded_ ? 0 : Utf8IncompleteTail(bytes);
      buf_.append(bytes, 0, bytes.size() - tail);
      carry_.assign(bytes, bytes.size() - tail, tail);
      break;
    }
    case Decoding::kUtf16LE:
    case Decoding::kUtf16BE:
      DecodeUtf16(bytes, decoding_ == Decoding::kUtf16LE);
      break;
    case Decoding::kCodePage: {
      // Double-byte code pages never use CR or LF as a trail byte, so a block
      // cut after the last line break keeps every character whole.
      std::size_t take = bytes.size();
      if (!streamEnded_ && !encoding_->IsSingleByte()) {
        const std::size_t brk = bytes.find_last_of("\r\n");
        take = brk == std::string::npos ? 0 : brk + 1;
      }
      const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
      buf_ += Utf16ToUtf8(encoding_->GetWideString(std::span<const std::uint8_t>(data, take)));
      carry_.assign(bytes, take, bytes.size() - take);
      break;
    }
  }
  return true;
}

void TParser::DecodeUtf16(const std::string& bytes, bool le) {
  auto unitAt = [&](std::size_t i) -> std::uint32_t {
    const auto b0 = static_cast<unsigned char>(bytes[i]);
    const auto b1 = static_cast<unsigned char>(bytes[i + 1]);
    return le ? (b0 | (b1 << 8)) : ((b0 << 8) | b1);
  };
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i + 1 < n) {
    const std::uint32_t u = unitAt(i);
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 3 < n) {
        const std::uint32_t low = unitAt(i + 2);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          AppendUtf8(buf_, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
          i += 4;
          continue;
        }
      } else if (!streamEnded_) {
        break;  // the low surrogate is in the next block
      }
      AppendUtf8(buf_, 0xFFFD);
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      AppendUtf8(buf_, 0xFFFD);
    } else {
      AppendUtf8(buf_, u);
    }
    i += 2;
  }
  // An odd last byte at the end of the stream is dropped.
  if (!streamEnded_) carry_.assign(bytes, i, n - i);
}

void TParser::DropBeforeMark() {
  const std::int64_t before = mark_ - base_;
  if (before >= static_cast<std::int64_t>(blockSize_)) {
    buf_.erase(0, static_cast<std::size_t>(before));
    base_ = mark_;
  }
}

}  // namespace vorn
