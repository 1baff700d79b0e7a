#include "foundation/sql/sql_parser.h"

#include <algorithm>

#include "foundation/sql/sql_keywords.h"

namespace vorn {

const TLexemList& SQLSymbolTable() {
  static const TLexemList table{{"(", 8},  {")", 9},  {"*", 10}, {",", 12}, {".", 14}, {"/", 15},
                                {":", 16}, {";", 17}, {"=", 19}, {"?", 21}, {"@", 22}};
  return table;
}



const TLexemList& SQLKeywordTable() {
  static const TLexemList table{VORN_SQL_KEYWORDS};
  return table;
}

const std::vector<int>& SQLClauseList() {
  static const std::vector<int> list{lxWHERE, lxGROUP, lxHAVING, lxUNION, lxClause122, lxMINUS, lxORDER};
  return list;
}

TSQLParser::TSQLParser(std::string text) : TParser(std::move(text)) { InitSQL(); }

TSQLParser::TSQLParser(std::istream& stream, const Encoding* encoding) : TParser(stream, encoding) {
  InitSQL();
}

TSQLParser::TSQLParser(std::istream& stream, const Encoding* encoding, std::int64_t byteCount)
    : TParser(stream, encoding, byteCount) {
  InitSQL();
}

void TSQLParser::InitSQL() {
  SetTables(&SQLSymbolTable(), &SQLKeywordTable());
  SetDecimalMark('.');
  clauses_ = &SQLClauseList();
}

bool TSQLParser::IsIdentChar(unsigned char c) const {
  return TParser::IsIdentChar(c) || c == '#' || c == '$';
}

bool TSQLParser::IsStringQuote(unsigned char c) const { return c == '\''; }

bool TSQLParser::IsIdentQuote(unsigned char c) const { return c == '"'; }

bool TSQLParser::StartsLineComment(unsigned char c, std::int64_t pos) {
  return c == '-' && CharAt(pos + 1) == '-';
}

bool TSQLParser::IsJoinWord(int code) const {
  return code == lxFULL || code == lxINNER || code == lxJOIN || code == lxLEFT || code == lxOUTER ||
         code == lxRIGHT;
}

bool TSQLParser::IsSelectModifier(int code) { return code == lxALL || code == lxDISTINCT; }

bool TSQLParser::IsNullWord(std::string_view text) const { return text == "NULL"; }

bool TSQLParser::IsClause(int code) const {
  return std::find(clauses_->begin(), clauses_->end(), code) != clauses_->end();
}

int TSQLParser::CompareClauses(int a, int b) const {
  const auto ia = std::find(clauses_->begin(), clauses_->end(), a);
  const auto ib = std::find(clauses_->begin(), clauses_->end(), b);
  if (ia == clauses_->end() || ib == clauses_->end()) return -2;
  if (ia == ib) return 0;
  return ia > ib ? 1 : -1;
}

}  // namespace vorn
