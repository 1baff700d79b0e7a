#pragma once
// TSQLInfo: the naming rules of a server: quote characters, which names need
// quoting, quoting and unquoting, splitting object names, name lists.
// TMSSQLInfo is SQL Server's ("[" and "]", ";" before a procedure number).
//
// Quoting is safe for any name: the closing quote character inside a name is
// doubled, and a name counts as already quoted only when it is one well-formed
// quoted identifier (every inner closing quote doubled). A crafted name such
// as "[a]; DROP TABLE x; --[b]" is therefore quoted as a whole, never passed
// through as "already quoted". Names in double quotes are rewritten in bracket
// form, so generated SQL never depends on QUOTED_IDENTIFIER.
//
// Thread: immutable after construction; shared freely.

#include <string>
#include <vector>

#include "foundation/sql/sql_parser.h"

namespace vorn {

enum class TIdentCase { icUpper = 0, icLower = 1, icMixed = 2 };

struct TObjectNameParts {
  std::string catalog;
  std::string schema;
  std::string name;
};

class TSQLInfo {
 public:
  explicit TSQLInfo(TSQLParserClass parserClass = nullptr) : parserClass_(parserClass) {}
  virtual ~TSQLInfo() = default;

  TSQLParserClass ParserClass() const { return parserClass_; }
  virtual char LeftQuote() const { return '"'; }
  virtual char RightQuote() const { return '"'; }
  virtual TIdentCase IdentCase() const { return TIdentCase::icMixed; }
  virtual bool QuotesNeeded() const { return true; }
  virtual char ProcedureNumberSeparator() const { return ':'; }
  virtual bool IsCursorKeyword(int code) const;
  virtual bool SupportsReturning() const { return false; }

  // One well-formed quoted identifier: opened by a left quote, closed by the
  // matching right quote at the very end, every inner right quote doubled.
  virtual bool IsQuoted(const std::string& name) const;
  // A quoted name is kept; otherwise the quotes are put around it with every
  // right quote inside doubled.
  virtual std::string Quote(const std::string& name) const;
  // Removes the quotes of a well-formed quoted name and un-doubles the inner
  // right quotes; any other name is returned unchanged.
  virtual std::string Unquote(const std::string& name) const;
  bool NeedsQuoting(const std::string& name) const;
  std::string QuoteIfNeeded(const std::string& name) const;

  // Splits "catalog.schema.name" at the dots outside quotes; parts are kept
  // as written (quoted or not). One part is the name, two schema and name.
  TObjectNameParts SplitObjectName(const std::string& name) const;
  // The names separated by `separator` (the dialect's list separator when
  // empty), each quoted when asked.
  virtual std::string NamesToList(const std::vector<std::string>& names, bool quote,
                                  const std::string& separator = "") const;
  // Splits at "," and ";" outside quotes, trims each piece, drops empty ones;
  // with `normalize` each piece is unquoted.
  std::vector<std::string> NamesFromList(const std::string& list, bool normalize = false) const;

 protected:
  virtual bool IsIdentStart(char c) const;
  virtual bool IsIdentChar(char c) const;

 private:
  TSQLParserClass parserClass_;
};

class TMSSQLInfo : public TSQLInfo {
 public:
  using TSQLInfo::TSQLInfo;
  char LeftQuote() const override { return '['; }
  char RightQuote() const override { return ']'; }
  char ProcedureNumberSeparator() const override { return ';'; }
  // Also a well-formed double-quoted name.
  bool IsQuoted(const std::string& name) const override;
  std::string Unquote(const std::string& name) const override;
  // A double-quoted name is rewritten in brackets.
  std::string Quote(const std::string& name) const override;
  std::string NamesToList(const std::vector<std::string>& names, bool quote,
                          const std::string& separator = "") const override;
  // Object names in generated SQL: a plain identifier (letter, "_", "@" or
  // "#" first; then letters, digits, "_", "$", "@", "#") is kept; anything
  // else is quoted in brackets, "]" doubled.
  std::string QuoteObjectName(const std::string& name) const;

 protected:
  bool IsIdentStart(char c) const override;
  bool IsIdentChar(char c) const override;
};

}  // namespace vorn
