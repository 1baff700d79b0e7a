/*
 * Reads table, procedure and order-field names with a small hand-written grammar and writes them
 * back in one quoted form, so the result can be placed in SQL text. ReadPart takes one identifier,
 * ReadObjectName joins up to four with dots, and the public functions add what may follow. A
 * shared position moves forward through the text; whatever is left over at the end makes the whole
 * input refused, with the caller's original string in the message.
 */
#include "components/object_names.h"

#include <cctype>
#include <optional>
#include <vector>

#include "access/command/sql_info.h"
#include "foundation/sql/ms_parser.h"
#include "platform/data/db_error.h"
#include "platform/database_error.h"

namespace vorn {

namespace {

// Bytes from 0x80 up are accepted so that non-ASCII letters in a multi-byte encoding pass. The
// parameter is unsigned because the ctype functions are undefined for negative values.
bool IdentStart(unsigned char c) { return std::isalpha(c) || c == '_' || c == '@' || c == '#' || c >= 0x80; }
bool IdentChar(unsigned char c) { return IdentStart(c) || std::isdigit(c) || c == '$'; }

// Reads one name part at `pos`: a plain identifier or a quoted one with its
// closing quote doubled inside. Gives the part as written, or nothing.
std::optional<std::string> ReadPart(const std::string& text, std::size_t& pos) {
  if (pos >= text.size()) return std::nullopt;
  char open = text[pos];
  if (open == '[' || open == '"') {
    char close = open == '[' ? ']' : '"';
    std::size_t i = pos + 1;
    for (;;) {
      if (i >= text.size()) return std::nullopt;
      if (text[i] == close) {
        // A doubled closing quote is part of the name. In "[a]]b]" the pair at 2 and 3 is skipped,
        // the quote at 5 ends the part, and all six characters are returned with pos at 6.
        if (i + 1 < text.size() && text[i + 1] == close) {
          i += 2;
          continue;
        }
        break;
      }
      ++i;
    }
    if (i == pos + 1) return std::nullopt;  // [] names nothing
    std::string part = text.substr(pos, i + 1 - pos);
    pos = i + 1;
    return part;
  }
  if (!IdentStart(static_cast<unsigned char>(open))) return std::nullopt;
  std::size_t start = pos;
  while (pos < text.size() && IdentChar(static_cast<unsigned char>(text[pos]))) ++pos;
  return text.substr(start, pos - start);
}

// A dotted name from `pos`; stops before the first character that cannot
// continue it. Parts are written back bracketed when quoted or needing it.
std::optional<std::string> ReadObjectName(const std::string& text, std::size_t& pos) {
  // Built on the first call and shared by later ones.
  static const TMSSQLInfo info(kMSParserClass);
  std::vector<std::string> parts;
  for (;;) {
    // In "db..t" the second dot is met where a part should start, so an empty part is stored and
    // the dot is then consumed as the separator. A trailing dot, as in "t.", fails in ReadPart
    // instead.
    bool emptyPart = pos < text.size() && text[pos] == '.';
    if (emptyPart) {
      parts.emplace_back();
    } else {
      auto part = ReadPart(text, pos);
      if (!part) return std::nullopt;
      parts.push_back(info.IsQuoted(*part) ? info.Quote(*part) : info.QuoteObjectName(*part));
    }
    if (pos >= text.size() || text[pos] != '.') break;
    ++pos;
  }
  // Only a middle part may be left out (db..table); at most four parts.
  if (parts.size() > 4 || parts.front().empty() || parts.back().empty()) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? "." : "") + parts[i];
  return out;
}

std::string Trim(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

[[noreturn]] void Refuse(const char* pattern, const std::string& name) {
  throw EDatabaseError(FormatDbMessage(pattern, {name}));
}

}  // namespace

std::string NormalizeObjectName(const std::string& name) {
  std::string text = Trim(name);
  std::size_t pos = 0;
  auto out = ReadObjectName(text, pos);
  // The name has to use up the whole text: "t x" stops at the blank and is refused rather than cut
  // to "t".
  if (!out || pos != text.size()) Refuse(SInvalidObjectName, name);
  return *out;
}

std::string NormalizeProcName(const std::string& name) {
  std::string text = Trim(name);
  std::size_t pos = 0;
  auto out = ReadObjectName(text, pos);
  if (!out) Refuse(SInvalidObjectName, name);
  if (pos < text.size() && text[pos] == ';') {
    // For "p;2" digits is 2 and pos ends at 3, so ";2" is appended. No digits or more than five
    // are refused, and so is a blank around the semicolon.
    std::size_t digits = ++pos;
    while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) ++pos;
    if (pos == digits || pos - digits > 5) Refuse(SInvalidObjectName, name);
    *out += ";" + text.substr(digits, pos - digits);
  }
  if (pos != text.size()) Refuse(SInvalidObjectName, name);
  return *out;
}

// Blank input gives an empty string, which means no order.
std::string NormalizeOrderFields(const std::string& fields) {
  std::string out;
  std::string text = Trim(fields);
  std::size_t pos = 0;
  auto skipBlanks = [&] {
    while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
  };
  while (pos < text.size()) {
    auto name = ReadObjectName(text, pos);
    if (!name) Refuse(SInvalidOrderFields, fields);
    out += (out.empty() ? "" : ", ") + *name;
    skipBlanks();
    std::size_t wordStart = pos;
    while (pos < text.size() && std::isalpha(static_cast<unsigned char>(text[pos]))) ++pos;
    if (pos > wordStart) {
      std::string word = text.substr(wordStart, pos - wordStart);
      for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      // A second word is only allowed as a direction, in upper or lower case, so "a b" is refused.
      if (word != "ASC" && word != "DESC") Refuse(SInvalidOrderFields, fields);
      out += " " + word;
      skipBlanks();
    }
    if (pos >= text.size()) break;
    // Both separators are read, but the output is joined with ", ".
    if (text[pos] != ',' && text[pos] != ';') Refuse(SInvalidOrderFields, fields);
    ++pos;
    skipBlanks();
    if (pos >= text.size()) Refuse(SInvalidOrderFields, fields);  // a list may not end in a separator
  }
  return out;
}

std::string LockSavepointName(const std::string& dataSetName, bool cached) {
  std::string name = cached ? "LOCK_CU_" : "LOCK_";
  // Characters other than letters, digits and underscores are dropped, so "My Table-1" gives
  // "LOCK_MyTable1".
  for (char c : dataSetName)
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') name += c;
  // The prefix counts towards the 30: "LOCK_CU_" leaves 22 characters, so longer names that differ
  // only after those give the same savepoint name.
  if (name.size() > 30) name.resize(30);
  return name;
}

}  // namespace vorn
