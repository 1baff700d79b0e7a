#include "access/command/sql_info.h"
#include "foundation/base/trim.h"

#include <cctype>

namespace vorn {

namespace {

bool IsLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// True when `name` is `open` + body + `close` with every `close` in the body
// doubled.
bool WellFormedQuoted(const std::string& name, char open, char close) {
  if (name.size() < 2 || name.front() != open || name.back() != close) return false;
  for (std::size_t i = 1; i + 1 < name.size(); ++i) {
    if (name[i] != close) continue;
    if (i + 2 < name.size() && name[i + 1] == close) {
      ++i;
      continue;
    }
    return false;  // an undoubled closing quote ends the identifier early
  }
  return true;
}

std::string UnquoteWith(const std::string& name, char close) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 1; i + 1 < name.size(); ++i) {
    out += name[i];
    if (name[i] == close) ++i;  // skip the doubling
  }
  return out;
}

std::string QuoteWith(const std::string& name, char open, char close) {
  std::string out(1, open);
  for (char c : name) {
    out += c;
    if (c == close) out += close;
  }
  out += close;
  return out;
}

// Splits at any of `separators` outside quoted identifiers.
std::vector<std::string> SplitOutsideQuotes(const std::string& text, const std::string& separators,
                                            const TSQLInfo& info) {
  std::vector<std::string> parts;
  std::string current;
  char closing = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (closing) {
      current += c;
      if (c == closing) {
        if (i + 1 < text.size() && text[i + 1] == closing) {
          current += text[++i];
        } else {
          closing = 0;
        }
      }
      continue;
    }
    if (c == info.LeftQuote()) {
      closing = info.RightQuote();
    } else if (c == '"') {
      closing = '"';
    } else if (separators.find(c) != std::string::npos) {
      parts.push_back(current);
      current.clear();
      continue;
    }
    current += c;
  }
  parts.push_back(current);
  return parts;
}

}  // namespace

bool TSQLInfo::IsCursorKeyword(int /*code*/) const {
  return false;
}

bool TSQLInfo::IsIdentStart(char c) const {
  switch (IdentCase()) {
    case TIdentCase::icUpper:
      return c >= 'A' && c <= 'Z';
    case TIdentCase::icLower:
      return c >= 'a' && c <= 'z';
    default:
      return IsLetter(c);
  }
}

bool TSQLInfo::IsIdentChar(char c) const {
  return IsIdentStart(c) || (c >= '0' && c <= '9') || c == '_' || c == '$';
}

bool TSQLInfo::IsQuoted(const std::string& name) const {
  return WellFormedQuoted(name, LeftQuote(), RightQuote());
}

std::string TSQLInfo::Quote(const std::string& name) const {
  if (IsQuoted(name)) return name;
  return QuoteWith(name, LeftQuote(), RightQuote());
}

std::string TSQLInfo::Unquote(const std::string& name) const {
  if (!IsQuoted(name)) return name;
  return UnquoteWith(name, RightQuote());
}

bool TSQLInfo::NeedsQuoting(const std::string& name) const {
  if (name.empty()) return true;
  if (!IsIdentStart(name[0])) return true;
  for (std::size_t i = 1; i < name.size(); ++i)
    if (!IsIdentChar(name[i])) return true;
  return false;
}

std::string TSQLInfo::QuoteIfNeeded(const std::string& name) const {
  if (IsQuoted(name)) return Quote(name);
  return NeedsQuoting(name) ? Quote(name) : name;
}

TObjectNameParts TSQLInfo::SplitObjectName(const std::string& name) const {
  auto parts = SplitOutsideQuotes(name, ".", *this);
  TObjectNameParts out;
  std::size_t n = parts.size();
  if (n >= 1) out.name = Trim(parts[n - 1]);
  if (n >= 2) out.schema = Trim(parts[n - 2]);
  if (n >= 3) {
    // Anything before the schema (server and database) stays together.
    std::string catalog;
    for (std::size_t i = 0; i + 2 < n; ++i) {
      if (i) catalog += '.';
      catalog += parts[i];
    }
    out.catalog = Trim(catalog);
  }
  return out;
}

std::string TSQLInfo::NamesToList(const std::vector<std::string>& names, bool quote,
                                  const std::string& separator) const {
  std::string sep = separator.empty() ? std::string(";") : separator;
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += sep;
    out += quote ? Quote(names[i]) : names[i];
  }
  return out;
}

std::vector<std::string> TSQLInfo::NamesFromList(const std::string& list, bool normalize) const {
  std::vector<std::string> out;
  for (auto& piece : SplitOutsideQuotes(list, ",;", *this)) {
    std::string t(Trim(piece));
    if (t.empty()) continue;
    out.push_back(normalize ? Unquote(t) : t);
  }
  return out;
}

bool TMSSQLInfo::IsIdentStart(char c) const {
  return IsLetter(c) || c == '_' || c == '@' || c == '#';
}

bool TMSSQLInfo::IsIdentChar(char c) const {
  return IsIdentStart(c) || (c >= '0' && c <= '9') || c == '$';
}

bool TMSSQLInfo::IsQuoted(const std::string& name) const {
  return WellFormedQuoted(name, '[', ']') || WellFormedQuoted(name, '"', '"');
}

std::string TMSSQLInfo::Unquote(const std::string& name) const {
  if (WellFormedQuoted(name, '[', ']')) return UnquoteWith(name, ']');
  if (WellFormedQuoted(name, '"', '"')) return UnquoteWith(name, '"');
  return name;
}

std::string TMSSQLInfo::Quote(const std::string& name) const {
  if (WellFormedQuoted(name, '[', ']')) return name;
  // A double-quoted name means its content; brackets do not depend on
  // QUOTED_IDENTIFIER.
  if (WellFormedQuoted(name, '"', '"')) return QuoteWith(UnquoteWith(name, '"'), '[', ']');
  return QuoteWith(name, '[', ']');
}

std::string TMSSQLInfo::NamesToList(const std::vector<std::string>& names, bool quote,
                                    const std::string& separator) const {
  return TSQLInfo::NamesToList(names, quote, separator.empty() ? std::string(",") : separator);
}

std::string TMSSQLInfo::QuoteObjectName(const std::string& name) const {
  if (IsQuoted(name)) return Quote(name);
  return NeedsQuoting(name) ? QuoteWith(name, '[', ']') : name;
}

}  // namespace vorn
