#include "access/command/ms_sql_command_helper.h"

#include <cctype>

#include "foundation/base/trim.h"
#include "foundation/sql/ms_parser.h"

namespace vorn {

namespace {

std::string Repeat(const std::string& statement, int n) {
  const bool ends = !statement.empty() && statement.back() == ';';
  std::string out;
  out.reserve((statement.size() + 1) * static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    out += statement;
    if (!ends) out += ';';
  }
  return out;
}

}  // namespace

std::string TMSSQLCommandHelper::CreateBatchSQL(const std::string& sql, TSQLStatementKind kind,
                                                int iterations, const TRAParamsInfo& positions) {
  std::string statement(Trim(sql));
  const bool insert = kind == qtInsert || kind == qtInsertReturning;
  if (!insert || positions.empty()) return Repeat(statement, iterations);

  // Find the parenthesised list after VALUES, at nesting level 0.
  TMSParser parser(statement);
  std::string lex;
  std::size_t open = std::string::npos, close = std::string::npos;
  for (int code = parser.NextLexeme(lex); code != lxEnd; code = parser.NextLexeme(lex)) {
    if (code != lxVALUES) continue;
    if (parser.NextLexeme(lex) != lxLeftParen) break;
    open = static_cast<std::size_t>(parser.LexemeIndex() - 1);
    int depth = 1;
    for (code = parser.NextLexeme(lex); code != lxEnd; code = parser.NextLexeme(lex)) {
      if (code == lxLeftParen) ++depth;
      if (code == lxRightParen && --depth == 0) {
        close = static_cast<std::size_t>(parser.LexemeIndex() - 1);
        break;
      }
    }
    break;
  }
  if (open == std::string::npos || close == std::string::npos)
    return Repeat(statement, iterations);  // INSERT ... SELECT and the like
  const std::string head = statement.substr(0, open);
  const std::string row = statement.substr(open, close - open + 1);
  const std::string tail = statement.substr(close + 1);
  std::string out;
  out.reserve(head.size() + (row.size() + 1) * static_cast<std::size_t>(iterations) + tail.size());
  out += head;
  for (int i = 0; i < iterations; ++i) {
    if (i) out += ',';
    out += row;
  }
  out += tail;
  return out;
}

}  // namespace vorn
