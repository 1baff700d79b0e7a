#pragma once
// TMacro / TMacros: text placeholders of a statement. "&NAME" in the SQL
// text is replaced by the macro's value before the text reaches the server
// (an inactive macro by nothing). Macro values are SQL: a value built from
// user input must be quoted by the caller (SetAsIdentifier, SetAsLiteral).
//
// Scanning and expansion run the dialect's lexer with blanks and comments
// kept and rebuild the text from the lexemes' source spans, so quotes, case
// and comments come back as written. An "&" inside a string literal or a
// comment is not a macro. A name is an identifier or a keyword; a number
// never starts one (T-SQL's "flags & 4" and "flags&4" stay bitwise ANDs).
// "a&b" without blanks is a macro reference: bitwise AND of two names needs
// blanks around the "&".
//
// Thread: the owner component's thread.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/sql/sql_parser.h"

namespace vorn {

inline constexpr const char* SMacroNotFound = "Macro %s not found";
inline constexpr const char* SMacroRecursive = "Macro %s refers to itself";

class TMacros;

class TMacro {
 public:
  TMacro(TMacros& owner, std::string name) : owner_(&owner), name_(std::move(name)) {}

  const std::string& Name() const { return name_; }
  const std::string& Value() const { return value_; }
  // Adds the macros the value names, then tells the owner the text changed.
  void SetValue(std::string value);
  // Quoted as a name with the dialect's brackets ("]" doubled).
  void SetAsIdentifier(std::string_view name);
  // A string literal ("'" doubled).
  void SetAsLiteral(std::string_view text);
  bool Active() const { return active_; }
  void SetActive(bool value);

 private:
  friend class TMacros;
  TMacros* owner_;
  std::string name_;
  std::string value_;
  bool active_ = true;
};

class TMacros {
 public:
  explicit TMacros(TSQLParserClass parserClass = kSQLParserClass) : parserClass_(parserClass) {}
  TMacros(const TMacros&) = delete;
  TMacros& operator=(const TMacros&) = delete;

  int Count() const { return static_cast<int>(items_.size()); }
  TMacro& operator[](int index) const { return *items_.at(static_cast<std::size_t>(index)); }
  TMacro& Add(std::string name);
  void Clear() { items_.clear(); }
  // Case-insensitive.
  TMacro* FindMacro(std::string_view name) const;
  // Raises EDatabaseError "Macro %s not found".
  TMacro& MacroByName(std::string_view name) const;

  // Makes the collection list the macros `sql` names, in order; macros that
  // stay keep their value and Active. Untouched when the names are the same.
  void Scan(const std::string& sql);
  // `sql` with every macro reference replaced (values are expanded too).
  // Raises EDatabaseError "Macro %s refers to itself" for a cycle.
  std::string Expand(const std::string& sql) const;

  // The owner's hook: a value or Active changed.
  std::function<void()> OnChanged;

 private:
  friend class TMacro;
  // The names `text` refers to, each once, in order of appearance.
  std::vector<std::string> NamesIn(const std::string& text) const;
  void ExpandInto(const std::string& text, std::string& out, std::vector<const TMacro*>& active) const;
  void Changed() {
    if (OnChanged) OnChanged();
  }

  TSQLParserClass parserClass_;
  std::vector<std::unique_ptr<TMacro>> items_;
};

}  // namespace vorn
