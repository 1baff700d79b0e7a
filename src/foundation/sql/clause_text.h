#pragma once
// Text surgery on the clauses of a statement's main SELECT: find, add,
// replace or remove the FROM, WHERE and ORDER BY parts without building a
// syntax tree. Each routine runs a parser of the given dialect over the text;
// positions are byte indexes into the text given. The main SELECT is the first
// SELECT at nesting level 0, after any WITH common table expressions.
//
// None of them raises for SQL it does not understand: the text comes back
// unchanged, or the result is empty. A character no lexeme can hold raises the
// lexer's "unknown symbol" error. `macroChar` is the macro prefix of the
// component layer: a keyword right after it names a macro, not a clause.
//
// Thread: stateless; safe from any thread.

#include <string>
#include <string_view>

#include "foundation/sql/sql_parser.h"

namespace vorn {

// The FROM body of the main SELECT (comments inside kept), or empty.
std::string ExtractFromText(std::string_view sql, TSQLParserClass parserClass, char macroChar = '&');
// The WHERE body of the main SELECT (comments inside kept), or empty.
std::string ExtractWhereText(std::string_view sql, TSQLParserClass parserClass, char macroChar = '&');
// The ORDER BY list of the main SELECT, trimmed, or empty.
std::string ExtractOrderByText(std::string_view sql, TSQLParserClass parserClass);

// Where a condition goes into the main SELECT's WHERE clause.
struct TWhereInsertion {
  bool found = false;          // false: no main SELECT
  bool hasWhere = false;       // a WHERE clause exists
  bool bodyEmpty = true;       // ... and has nothing in it
  std::int64_t bodyStart = -1; // 1-based index of the body's first character
  std::int64_t endPoint = -1;  // 1-based index of the last character the clause keeps
  std::string text;            // the condition reshaped for insertion after endPoint
};
TWhereInsertion LocateWhereInsertion(std::string_view sql, std::string_view condition,
                                     TSQLParserClass parserClass, char macroChar = '&');

// Adds `condition` to the main SELECT's WHERE clause (AND with the existing
// body, which is put in parentheses) or adds a WHERE clause.
std::string AddWhereCondition(std::string_view sql, std::string_view condition, TSQLParserClass parserClass,
                              char macroChar = '&');
// As AddWhereCondition, but an existing WHERE body is replaced.
std::string ReplaceWhereCondition(std::string_view sql, std::string_view condition,
                                  TSQLParserClass parserClass, char macroChar = '&');
// Removes the main SELECT's WHERE clause.
std::string RemoveWhereClause(std::string_view sql, TSQLParserClass parserClass, char macroChar = '&');
// Replaces the main SELECT's ORDER BY list with `fields` (";" separators become
// ","), adds an ORDER BY clause, or with empty `fields` removes it.
std::string SetOrderByText(std::string_view sql, std::string_view fields, TSQLParserClass parserClass);

}  // namespace vorn
