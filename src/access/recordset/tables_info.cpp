#include "access/recordset/tables_info.h"

#include "foundation/base/exception.h"
#include "foundation/sql/ms_parser.h"

namespace vorn {

namespace {
bool SameAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// "[db].[dbo].[Orders]" -> "Orders"
std::string_view PlainName(std::string_view name) {
  std::size_t dot = std::string_view::npos;
  bool quoted = false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c == '[' || c == '"') quoted = true;
    else if (c == ']' || (c == '"' && quoted)) quoted = false;
    else if (c == '.' && !quoted) dot = i;
  }
  std::string_view last = dot == std::string_view::npos ? name : name.substr(dot + 1);
  if (last.size() >= 2 && ((last.front() == '[' && last.back() == ']') ||
                           (last.front() == '"' && last.back() == '"')))
    last = last.substr(1, last.size() - 2);
  return last;
}
}  // namespace

TKxTableInfo& TKxTablesInfo::Add(std::string name, std::string alias) {
  TKxTableInfo info;
  info.Index = Count();
  info.TableName = std::move(name);
  info.TableAlias = std::move(alias);
  items_.push_back(std::move(info));
  return items_.back();
}

int TKxTablesInfo::IndexByName(std::string_view name) const {
  for (const auto& t : items_)
    if (SameAscii(t.TableName, name)) return t.Index;
  return -1;
}

int TKxTablesInfo::IndexByAlias(std::string_view alias) const {
  if (alias.empty()) return -1;
  for (const auto& t : items_)
    if (SameAscii(t.TableAlias, alias)) return t.Index;
  return -1;
}

int TKxTablesInfo::IndexByPlainName(std::string_view name) const {
  for (const auto& t : items_)
    if (SameAscii(PlainName(t.TableName), PlainName(name))) return t.Index;
  return -1;
}

}  // namespace vorn

// ---- the FROM clause ------------------------------------------------------------

namespace vorn {

namespace {

struct Lexeme {
  int code;
  std::string text;
};

bool IsWord(const Lexeme& l, const char* word) {
  return l.code == lxIdent && SameAscii(l.text, word);
}

// "[a]]b]" -> "a]b", "\"x\"" -> "x", "x" -> "x".
std::string UnquotePart(const std::string& s) {
  if (s.size() >= 2 && ((s.front() == '[' && s.back() == ']') || (s.front() == '"' && s.back() == '"'))) {
    const char close = s.back();
    std::string out;
    for (std::size_t i = 1; i + 1 < s.size(); ++i) {
      out += s[i];
      if (s[i] == close && i + 2 < s.size() && s[i + 1] == close) ++i;
    }
    return out;
  }
  return s;
}

std::string QuoteIfNeeded(const std::string& part) {
  bool plain = !part.empty() && !(part[0] >= '0' && part[0] <= '9');
  for (char c : part) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '@' || c == '#' || c == '$' || static_cast<unsigned char>(c) >= 0x80;
    if (!ok) plain = false;
  }
  if (plain) return part;
  std::string out = "[";
  for (char c : part) {
    out += c;
    if (c == ']') out += ']';
  }
  return out + "]";
}

bool EndsClause(const Lexeme& l) {
  switch (l.code) {
    case lxEnd: case lxSemicolon: case lxWHERE: case lxGROUP: case lxHAVING: case lxORDER:
    case lxUNION: case lxOPTION: case lxFOR: case lxCOMPUTE:
      return true;
    default:
      return IsWord(l, "EXCEPT") || IsWord(l, "INTERSECT") || IsWord(l, "WINDOW");
  }
}

bool StartsJoin(const Lexeme& l) {
  return l.code == lxJOIN || l.code == lxINNER || l.code == lxLEFT || l.code == lxRIGHT ||
         l.code == lxFULL || l.code == lxOUTER || l.code == lxCROSS || IsWord(l, "APPLY");
}

class FromReader {
 public:
  FromReader(TKxTablesInfo& info, const std::string& sql, const std::string& db)
      : info_(info), db_(db) {
    TMSParser parser(sql);
    std::string text;
    for (int code = parser.NextLexeme(text);; code = parser.NextLexeme(text)) {
      lex_.push_back({code, text});
      if (code == lxEnd) break;
    }
  }

  void Run() {
    // The first SELECT at the outer level (a WITH's queries are in parentheses).
    std::size_t i = 0;
    int depth = 0;
    for (; lex_[i].code != lxEnd; ++i) {
      if (lex_[i].code == lxLeftParen) ++depth;
      else if (lex_[i].code == lxRightParen) --depth;
      else if (depth == 0 && lex_[i].code == lxSELECT) break;
    }
    if (lex_[i].code == lxEnd) return;
    for (int k = 0; k < info_.Count(); ++k) info_[k].TableAlias.clear();
    // Up to the end of this statement (a ";" at the outer level).
    while (lex_[i].code != lxEnd && lex_[i].code != lxSemicolon) {
      // This branch's FROM, then on to the next branch's SELECT.
      i = SkipToOuter(i + 1, [](const Lexeme& l) {
        return l.code == lxFROM || l.code == lxUNION || l.code == lxSemicolon || IsWord(l, "EXCEPT") ||
               IsWord(l, "INTERSECT");
      });
      if (lex_[i].code == lxFROM) i = ReadReferences(i + 1);
      i = SkipToOuter(i, [](const Lexeme& l) { return l.code == lxSELECT || l.code == lxSemicolon; });
    }
  }

 private:
  template <class Pred>
  std::size_t SkipToOuter(std::size_t i, Pred stop) {
    int depth = 0;
    for (; lex_[i].code != lxEnd; ++i) {
      if (lex_[i].code == lxLeftParen) ++depth;
      else if (lex_[i].code == lxRightParen) depth = depth > 0 ? depth - 1 : 0;
      else if (depth == 0 && stop(lex_[i])) break;
    }
    return i;
  }

  // Past the ")" matching the "(" at i.
  std::size_t SkipGroup(std::size_t i) {
    int depth = 0;
    for (; lex_[i].code != lxEnd; ++i) {
      if (lex_[i].code == lxLeftParen) ++depth;
      else if (lex_[i].code == lxRightParen && --depth == 0) return i + 1;
    }
    return i;
  }

  // The references of one FROM clause, from i; answers where the clause ends.
  std::size_t ReadReferences(std::size_t i) {
    int groups = 0;  // open parenthesised join groups
    bool expectReference = true;
    while (true) {
      const Lexeme& l = lex_[i];
      if (expectReference) {
        if (l.code == lxLeftParen) {
          const int next = lex_[i + 1].code;
          if (next == lxSELECT || next == lxWITH || next == lxVALUES) {
            i = SkipColumnList(SkipAlias(SkipGroup(i)));  // a derived table
            expectReference = false;
          } else {
            ++groups;
            ++i;
          }
          continue;
        }
        if (l.code == lxIdent || l.code == lxDot) {
          i = ReadTable(i);
        } else if (l.code == lxEnd || l.code == lxComma || l.code == lxON || l.code == lxRightParen ||
                   StartsJoin(l) || EndsClause(l)) {
          throw Exception(STableNameEmpty);
        } else {
          // A table variable (@t) or a form this reading does not know: not a
          // table a statement can be generated for; it adds nothing.
          i = SkipReference(i);
        }
        expectReference = false;
        continue;
      }
      if (l.code == lxComma) {
        expectReference = true;
        ++i;
      } else if (StartsJoin(l)) {
        while (StartsJoin(lex_[i])) ++i;
        expectReference = true;
      } else if (l.code == lxON) {
        // The condition runs to the next join, comma, group end or clause end.
        int depth = 0;
        for (++i; lex_[i].code != lxEnd; ++i) {
          const Lexeme& c = lex_[i];
          if (c.code == lxLeftParen) ++depth;
          else if (c.code == lxRightParen) {
            if (depth == 0) break;
            --depth;
          } else if (depth == 0 && (StartsJoin(c) || c.code == lxComma || EndsClause(c))) break;
        }
      } else if (IsWord(l, "TABLESAMPLE")) {
        // TABLESAMPLE [SYSTEM] (n PERCENT) [REPEATABLE (seed)]
        ++i;
        if (IsWord(lex_[i], "SYSTEM")) ++i;
        if (lex_[i].code == lxLeftParen) i = SkipGroup(i);
        if (IsWord(lex_[i], "REPEATABLE") && lex_[i + 1].code == lxLeftParen) i = SkipGroup(i + 1);
      } else if ((IsWord(l, "PIVOT") || IsWord(l, "UNPIVOT")) && lex_[i + 1].code == lxLeftParen) {
        i = SkipAlias(SkipGroup(i + 1));
      } else if (l.code == lxRightParen && groups > 0) {
        --groups;
        i = SkipAlias(i + 1);
      } else {
        return i;  // WHERE, GROUP, ..., or the end
      }
    }
  }

  // A name (parts joined by dots), then an optional function call's
  // arguments, alias and table hints.
  std::size_t ReadTable(std::size_t i) {
    std::vector<std::string> parts(1);
    for (;; ++i) {
      const Lexeme& l = lex_[i];
      if (l.code == lxDot) {
        parts.emplace_back();
      } else if (l.code == lxIdent && parts.back().empty()) {
        parts.back() = UnquotePart(l.text);
      } else {
        break;
      }
    }
    if (parts.back().empty() || parts.size() > 4) throw Exception(STableNameEmpty);
    const bool function = lex_[i].code == lxLeftParen;
    if (function) i = SkipGroup(i);
    std::string alias;
    i = SkipAlias(i, &alias);
    if (lex_[i].code == lxWITH && lex_[i + 1].code == lxLeftParen) i = SkipGroup(i + 1);
    if (!function) Record(parts, alias);
    return i;
  }

  // Up to the next comma, join or clause end at this level.
  std::size_t SkipReference(std::size_t i) {
    int depth = 0;
    for (; lex_[i].code != lxEnd; ++i) {
      const Lexeme& c = lex_[i];
      if (c.code == lxLeftParen) ++depth;
      else if (c.code == lxRightParen) {
        if (depth == 0) break;
        --depth;
      } else if (depth == 0 && (StartsJoin(c) || c.code == lxComma || c.code == lxON || EndsClause(c))) {
        break;
      }
    }
    return i;
  }

  // A derived table's column names: "v(a, b)".
  std::size_t SkipColumnList(std::size_t i) {
    return lex_[i].code == lxLeftParen ? SkipGroup(i) : i;
  }

  static bool NotAnAlias(const Lexeme& l) {
    return StartsJoin(l) || EndsClause(l) || IsWord(l, "TABLESAMPLE") || IsWord(l, "PIVOT") ||
           IsWord(l, "UNPIVOT");
  }

  std::size_t SkipAlias(std::size_t i, std::string* alias = nullptr) {
    if (lex_[i].code == lxAS) ++i;
    if (lex_[i].code == lxIdent && !NotAnAlias(lex_[i])) {
      if (alias) *alias = UnquotePart(lex_[i].text);
      ++i;
    }
    return i;
  }

  void Record(std::vector<std::string> parts, const std::string& alias) {
    const std::string name = WriteTableName(std::move(parts), db_);
    int index = info_.IndexByName(name);
    if (index < 0) {
      // A name the server reported with more parts; tables read from the text
      // match only by their whole name.
      const int plain = info_.IndexByPlainName(name);
      if (plain >= 0 && !info_[plain].FromText) index = plain;
    }
    if (index < 0) {
      TKxTableInfo& added = info_.Add(name, alias);
      added.FromText = true;
    } else if (info_[index].TableAlias.empty()) {
      info_[index].TableAlias = alias;
    }
  }

  TKxTablesInfo& info_;
  std::string db_;
  std::vector<Lexeme> lex_;
};

}  // namespace

std::string WriteTableName(std::vector<std::string> parts, const std::string& currentDatabase) {
  // [server.]catalog.schema.name: the catalog is left out when it is the
  // session's current one.
  if (parts.size() == 3 && SameAscii(parts[0], currentDatabase)) parts[0].clear();
  std::size_t first = 0;
  while (first + 1 < parts.size() && parts[first].empty()) ++first;
  std::string name;
  for (std::size_t k = first; k < parts.size(); ++k) {
    if (k > first) name += ".";
    if (!parts[k].empty()) name += QuoteIfNeeded(parts[k]);
  }
  return name;
}

void ReadTablesFromSQL(TKxTablesInfo& info, const std::string& sql, const std::string& currentDatabase) {
  FromReader(info, sql, currentDatabase).Run();
}

}  // namespace vorn
