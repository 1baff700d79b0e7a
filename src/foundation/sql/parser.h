#pragma once
// TParser: the lexer every piece of the client uses to look inside text. It
// never validates SQL; it cuts text into lexemes, classifies each by an integer
// code, and tracks positions and lines. Dialects (TSQLParser, TMSParser, the
// filter and connection-string lexers) derive from it and override the
// character-class hooks and the tables.
//
// Text is UTF-8 held in std::string; every position is a 1-based byte index
// into the whole source (bytes dropped from the front of a streamed source
// included). Bytes 128-255 are identifier characters, so multi-byte
// characters pass through identifiers, strings and comments untouched.
//
// Thread: one thread at a time per parser. The tables it points to are
// immutable and shared by every parser.

#include <cstdint>
#include <initializer_list>
#include <istream>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "foundation/sql/lexem_list.h"

namespace vorn {

// Lexeme codes. Callers compare against these fixed numbers.
inline constexpr int lxEnd = 0;
inline constexpr int lxSymbol = -102;   // a symbol character not in the symbol table
inline constexpr int lxIdent = -103;    // plain or quoted identifier (quotes kept in the text)
inline constexpr int lxNumber = -105;   // unsigned decimal number
inline constexpr int lxString = -106;   // string literal
inline constexpr int lxBlank = -107;    // white space, only when SkipBlanks is off
inline constexpr int lxComment = -108;  // a comment, only when SkipComments is off

// Symbol codes shared by every dialect's symbol table.
inline constexpr int lxLeftParen = 8;
inline constexpr int lxRightParen = 9;
inline constexpr int lxAsterisk = 10;
inline constexpr int lxComma = 12;
inline constexpr int lxDot = 14;
inline constexpr int lxSlash = 15;
inline constexpr int lxColon = 16;
inline constexpr int lxSemicolon = 17;
inline constexpr int lxEqual = 19;
inline constexpr int lxQuestion = 21;
inline constexpr int lxAt = 22;

// Keywords of the base table (TParser only).
inline constexpr int lxBaseAND = 29;
inline constexpr int lxBaseNOT = 30;
inline constexpr int lxBaseOR = 31;

class Encoding;

class TParser {
 public:
  static constexpr std::size_t kDefaultBlockSize = 65536;

  // In-memory source: the whole text is kept.
  explicit TParser(std::string text);
  // Streamed source: reads from the stream's current position to its end, or
  // at most `byteCount` bytes, in blocks; only the blocks from the current
  // lexeme on are kept. The bytes are decoded with `encoding` (null: the
  // encoding of the process ANSI code page) into UTF-8; a character is never
  // cut at a block end. The stream and the encoding must outlive the parser.
  explicit TParser(std::istream& stream, const Encoding* encoding = nullptr);
  TParser(std::istream& stream, const Encoding* encoding, std::int64_t byteCount);
  virtual ~TParser();
  TParser(const TParser&) = delete;
  TParser& operator=(const TParser&) = delete;

  // Settings.
  bool SkipBlanks() const { return skipBlanks_; }
  void SetSkipBlanks(bool value) { skipBlanks_ = value; }
  bool SkipComments() const { return skipComments_; }
  void SetSkipComments(bool value) { skipComments_ = value; }
  bool NoLineComments() const { return noLineComments_; }
  void SetNoLineComments(bool value) { noLineComments_ = value; }
  bool UpperKeywords() const { return upperKeywords_; }
  void SetUpperKeywords(bool value) { upperKeywords_ = value; }
  bool KeepQuotes() const { return keepQuotes_; }
  void SetKeepQuotes(bool value) { keepQuotes_ = value; }
  bool TrackLines() const { return trackLines_ || streamed_; }
  void SetTrackLines(bool value) { trackLines_ = value; }
  char DecimalMark() const { return decimalMark_; }
  void SetDecimalMark(char value) { decimalMark_ = value; }
  const std::string& BlockCommentOpen() const { return blockCommentOpen_; }
  const std::string& BlockCommentClose() const { return blockCommentClose_; }
  // Both must be non-empty; throws ArgumentException otherwise.
  void SetBlockComment(std::string open, std::string close);
  // Block size of a streamed source (bytes per read). Takes effect at the next read.
  void SetBlockSize(std::size_t bytes);

  // Replaces the text (the source becomes in-memory) and resets.
  void SetSource(std::string text);
  // Back to the start of the source. For a streamed source only possible while
  // nothing has been dropped from the front; throws InvalidOperationException otherwise.
  void Reset();

  // Reads one lexeme. Throws Exception("Parser: The unknown symbol $XX  'c'")
  // on a character that belongs to no class; the position then stays on it.
  int NextLexeme(std::string& text);
  int NextCode();
  // Code and text of the last lexeme read.
  int Code() const { return code_; }
  const std::string& Text() const { return text_; }
  // 1-based index and byte length of the last lexeme's span in the source
  // (for lxEnd: the index after the last character and length 0).
  std::int64_t LexemeIndex() const { return lexStart_; }
  std::int64_t LexemeLength() const { return lexLength_; }

  // Reads until `code` comes back or the text ends; returns the last code read.
  // With `balanced`, stops at `code` only while the count of "(" minus ")" is 0.
  int SkipTo(int code, bool balanced);
  // Reads until one of `codes` is met at nesting level 0 and returns it, or
  // lxEnd. With `stopOnUnbalanced`, a ")" that takes the level below 0 stops
  // the scan and its code is returned.
  int SkipToAny(std::span<const int> codes, bool stopOnUnbalanced);
  int SkipToAny(std::initializer_list<int> codes, bool stopOnUnbalanced) {
    return SkipToAny(std::span<const int>(codes.begin(), codes.size()), stopOnUnbalanced);
  }
  // Makes the next read return the last lexeme again (with the blanks and
  // comments skipped before it). Only one step back is possible.
  void StepBack();

  // Positions: 1-based, in bytes from the start of the source.
  // Characters consumed so far (the index of the last one consumed).
  std::int64_t Position() const { return pos_ - 1; }
  // The last character before the blanks and comments skipped by the last read.
  std::int64_t LexemeStart() const { return mark_ - 1; }
  // The same for the read before the last one.
  std::int64_t EarlierLexemeStart() const { return earlierMark_ - 1; }
  // Lines counted from 0.
  std::int64_t Line() const { return line_; }
  std::int64_t LexemeLine() const { return markLine_; }
  std::int64_t Column() const { return pos_ - lineBegin_; }
  std::int64_t LexemeColumn() const { return mark_ - markLineBegin_; }

 protected:
  // Character classes. The defaults are TParser's; dialects override them.
  virtual bool IsSymbolChar(unsigned char c) const;
  virtual bool IsIdentChar(unsigned char c) const;
  virtual bool IsDigitChar(unsigned char c) const;
  virtual bool IsStringQuote(unsigned char c) const;
  virtual bool IsIdentQuote(unsigned char c) const;
  // The character that closes a quoted identifier opened by `open`.
  virtual unsigned char ClosingQuote(unsigned char open) const { return open; }
  // True when a line comment starts at `pos` (whose character is `c`).
  virtual bool StartsLineComment(unsigned char c, std::int64_t pos);
  // True when a doubled closing quote stands for one quote inside strings and
  // quoted identifiers (SQL), false when it ends the literal (base lexer).
  virtual bool DoubledQuoteEscapes() const { return false; }
  // True when block comments nest.
  virtual bool NestedBlockComments() const { return false; }
  // Length of a prefix at `pos` that belongs to a string literal right after
  // it (T-SQL's N'...'), or 0.
  virtual int StringPrefixLength(std::int64_t pos);

  // The tables in use; not owned.
  void SetTables(const TLexemList* symbols, const TLexemList* keywords);
  const TLexemList* Keywords() const { return keywords_; }

  // The byte at the 1-based index `pos`, or -1 past the end of the source.
  int CharAt(std::int64_t pos) {
    const auto idx = static_cast<std::uint64_t>(pos - base_);
    if (idx < buf_.size()) return static_cast<unsigned char>(buf_[static_cast<std::size_t>(idx)]);
    return streamed_ ? FillAndGet(pos) : -1;
  }

 private:
  enum : std::uint8_t { kIdent = 1, kDigit = 2, kSymbol = 4, kStringQuote = 8, kIdentQuote = 16 };

  void Init();
  void BuildCharClasses();
  int Read();
  int Finish(int code, std::int64_t start, std::int64_t end);
  void SkipWhite();
  bool ScanComment();
  bool ScanBlockComment();
  void ScanQuoted(std::int64_t contentStart, unsigned char close, bool escapes, bool* closed);
  void CountLineBreak(int c);
  std::string Slice(std::int64_t start, std::int64_t end) const;
  [[noreturn]] void RaiseUnknownSymbol(unsigned char c);

  // Streamed source.
  int FillAndGet(std::int64_t pos);
  bool ReadBlock();
  void DropBeforeMark();
  void ChooseDecoding(const Encoding* encoding);
  void DecodeUtf16(const std::string& bytes, bool littleEndian);

  // Settings.
  bool skipBlanks_ = true;
  bool skipComments_ = false;
  bool noLineComments_ = false;
  bool upperKeywords_ = true;
  bool keepQuotes_ = false;
  bool trackLines_ = false;
  char decimalMark_ = '.';
  std::string blockCommentOpen_ = "/*";
  std::string blockCommentClose_ = "*/";

  // Positions (absolute, 1-based).
  std::int64_t pos_ = 1;
  std::int64_t mark_ = 1;
  std::int64_t earlierMark_ = 1;
  std::int64_t line_ = 0;
  std::int64_t markLine_ = 0;
  std::int64_t lineBegin_ = 1;
  std::int64_t markLineBegin_ = 1;

  // The current lexeme.
  std::int64_t lexStart_ = 1;
  std::int64_t lexLength_ = 0;
  int code_ = lxBlank;
  std::string text_;

  // Source: buf_ holds the text from index base_ on (base_ - 1 bytes dropped).
  std::string buf_;
  std::int64_t base_ = 1;
  bool streamed_ = false;
  std::istream* stream_ = nullptr;
  enum class Decoding { kUtf8, kUtf16LE, kUtf16BE, kCodePage };
  Decoding decoding_ = Decoding::kUtf8;
  const Encoding* encoding_ = nullptr;
  std::int64_t bytesLeft_ = -1;  // -1: to the end of the stream
  bool streamEnded_ = false;
  std::string carry_;  // bytes of a character cut at a block end
  std::size_t blockSize_ = kDefaultBlockSize;

  const TLexemList* symbols_ = nullptr;
  const TLexemList* keywords_ = nullptr;
  bool classesBuilt_ = false;
  std::uint8_t classes_[256] = {};
};

// The tables of TParser.
const TLexemList& BaseSymbolTable();
const TLexemList& BaseKeywordTable();

}  // namespace vorn
