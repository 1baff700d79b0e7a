/*
 * Finds "&NAME" references in SQL text and replaces them with macro values that may themselves
 * hold references. Lex cuts a text into pieces that remember their source span, and both NamesIn
 * and ExpandInto walk those pieces, so the two agree on what counts as a reference. Scan keeps the
 * collection in step with the statement, while SetValue adds the names a new value brings in. A
 * changed value or Active flag ends in the owner's Changed hook, which lets the owner rebuild its
 * text.
 */
#include "components/query/macros.h"

#include <algorithm>
#include <cctype>

#include "foundation/encoding/value_string_list.h"
#include "platform/data/db_error.h"

namespace vorn {

namespace {


// One lexeme with its source span.
struct Piece {
  int code;
  std::string text;
  std::size_t start;  // 0-based
  std::size_t length;
};

// Blanks and comments are kept as pieces of their own, because ExpandInto rebuilds the output from
// the spans and a skipped piece would vanish from the SQL. LexemeIndex counts from 1, hence the
// minus one.
std::vector<Piece> Lex(TSQLParserClass parserClass, const std::string& text) {
  auto parser = parserClass(text);
  parser->SetSkipBlanks(false);
  parser->SetSkipComments(false);
  parser->SetUpperKeywords(false);
  parser->SetKeepQuotes(true);
  std::vector<Piece> out;
  std::string lexeme;
  for (int code = parser->NextLexeme(lexeme); code != lxEnd; code = parser->NextLexeme(lexeme)) {
    out.push_back({code, lexeme, static_cast<std::size_t>(parser->LexemeIndex() - 1),
                   static_cast<std::size_t>(parser->LexemeLength())});
  }
  return out;
}

bool IsMacroMark(const Piece& p) { return p.code != lxString && p.code != lxComment && p.text == "&"; }

// The name after the "&" at `i`, or empty; `next` is the index after it.
std::string NameAfter(const std::vector<Piece>& pieces, const std::string& text, std::size_t i,
                      std::size_t& next) {
  // An "&" that is the last piece has no name. An empty result tells the callers to treat the "&"
  // as plain text, and `next` is then left as it was.
  if (i + 1 >= pieces.size()) return {};
  const Piece& p = pieces[i + 1];
  // Keywords have positive codes; symbols too, but their text is no word.
  bool word = p.code == lxIdent ||
              (p.code > 0 && !p.text.empty() &&
               (std::isalpha(static_cast<unsigned char>(p.text[0])) || p.text[0] == '_'));
  if (!word) return {};
  next = i + 2;
  // Taken from the source span and not from the lexeme text, so the name keeps its spelling.
  return text.substr(p.start, p.length);
}

}  // namespace

void TMacro::SetValue(std::string value) {
  value_ = std::move(value);
  // Names used by the new value must be in the collection before Changed runs: ExpandInto replaces
  // a name it cannot find with nothing.
  for (const auto& name : owner_->NamesIn(value_)) {
    if (!owner_->FindMacro(name)) owner_->Add(name);
  }
  owner_->Changed();
}

void TMacro::SetAsIdentifier(std::string_view name) {
  std::string quoted = "[";
  for (char c : name) {
    quoted += c;
    if (c == ']') quoted += ']';
  }
  SetValue(quoted + "]");
}

void TMacro::SetAsLiteral(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) {
    quoted += c;
    if (c == '\'') quoted += '\'';
  }
  SetValue(quoted + "'");
}

void TMacro::SetActive(bool value) {
  active_ = value;
  owner_->Changed();
}

TMacro& TMacros::Add(std::string name) {
  items_.push_back(std::make_unique<TMacro>(*this, std::move(name)));
  return *items_.back();
}

TMacro* TMacros::FindMacro(std::string_view name) const {
  for (const auto& m : items_) {
    if (SameText(m->name_, name)) return m.get();
  }
  return nullptr;
}

TMacro& TMacros::MacroByName(std::string_view name) const {
  if (TMacro* m = FindMacro(name)) return *m;
  DatabaseErrorFmt(SMacroNotFound, name);
}

std::vector<std::string> TMacros::NamesIn(const std::string& text) const {
  std::vector<std::string> names;
  // Texts without an "&" are common, so the lexer is not started for them.
  if (text.find('&') == std::string::npos) return names;
  auto pieces = Lex(parserClass_, text);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (!IsMacroMark(pieces[i])) continue;
    std::size_t next = 0;
    std::string name = NameAfter(pieces, text, i, next);
    if (name.empty()) continue;
    bool seen = std::any_of(names.begin(), names.end(), [&](const auto& n) { return SameText(n, name); });
    if (!seen) names.push_back(std::move(name));
    // The loop's own ++i then lands on the piece after the name.
    i = next - 1;
  }
  return names;
}

void TMacros::Scan(const std::string& sql) {
  auto names = NamesIn(sql);
  bool same = names.size() == items_.size();
  for (std::size_t i = 0; same && i < names.size(); ++i) same = SameText(names[i], items_[i]->name_);
  if (same) return;
  // With a different name list every TMacro is built anew and only value and Active are copied
  // over by name. Pointers and references to the former macros end with this call.
  std::vector<std::unique_ptr<TMacro>> old = std::move(items_);
  items_.clear();
  for (auto& name : names) {
    TMacro& m = Add(name);
    for (const auto& o : old) {
      if (SameText(o->name_, name)) {
        m.value_ = o->value_;
        m.active_ = o->active_;
        break;
      }
    }
  }
}

std::string TMacros::Expand(const std::string& sql) const {
  if (sql.find('&') == std::string::npos) return sql;
  std::string out;
  // The macros being expanded right now, outermost first; ExpandInto uses it to detect cycles.
  std::vector<const TMacro*> active;
  ExpandInto(sql, out, active);
  return out;
}

void TMacros::ExpandInto(const std::string& text, std::string& out,
                         std::vector<const TMacro*>& active) const {
  if (text.find('&') == std::string::npos) {
    out += text;
    return;
  }
  auto pieces = Lex(parserClass_, text);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const Piece& p = pieces[i];
    std::size_t next = 0;
    std::string name = IsMacroMark(p) ? NameAfter(pieces, text, i, next) : std::string();
    // Not a reference: the source span is copied unchanged.
    if (name.empty()) {
      out.append(text, p.start, p.length);
      continue;
    }
    i = next - 1;
    const TMacro* m = FindMacro(name);
    // An unknown or inactive macro leaves nothing behind, not even its "&NAME".
    if (!m || !m->active_) continue;
    // Only the chain of open expansions is searched, so "&A &A" is fine. With A = "&B" and B =
    // "&A", expanding A opens A, then B, then meets A again and raises.
    if (std::find(active.begin(), active.end(), m) != active.end()) {
      DatabaseErrorFmt(SMacroRecursive, m->name_);
    }
    active.push_back(m);
    ExpandInto(m->value_, out, active);
    active.pop_back();
  }
}

}  // namespace vorn
