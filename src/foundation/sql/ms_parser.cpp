#include "foundation/sql/ms_parser.h"

#include "foundation/sql/sql_keywords.h"

namespace vorn {

const TLexemList& MSKeywordTable() {
  static const TLexemList table{
      VORN_SQL_KEYWORDS,       {"ALTER", lxALTER},   {"CALL", lxCALL},         {"COMPUTE", lxCOMPUTE},
      {"CREATE", lxCREATE},    {"CROSS", lxCROSS},   {"DECLARE", lxDECLARE},   {"DEFAULT", lxDEFAULT},
      {"EXEC", lxEXEC},        {"FUNCTION", lxFUNCTION}, {"GO", lxGO},         {"OPTION", lxOPTION},
      {"PROC", lxPROC},        {"PROCEDURE", lxPROCEDURE}, {"REPLACE", lxREPLACE}, {"RULE", lxRULE},
      {"TABLE", lxTABLE},      {"TOP", lxTOP},       {"TRIGGER", lxTRIGGER},   {"VIEW", lxVIEW}};
  return table;
}

const std::vector<int>& MSClauseList() {
  static const std::vector<int> list{lxWHERE, lxGROUP, lxHAVING, lxORDER, lxCOMPUTE, lxFOR, lxOPTION};
  return list;
}

TMSParser::TMSParser(std::string text) : TSQLParser(std::move(text)) { InitMS(); }

TMSParser::TMSParser(std::istream& stream, const Encoding* encoding) : TSQLParser(stream, encoding) {
  InitMS();
}

TMSParser::TMSParser(std::istream& stream, const Encoding* encoding, std::int64_t byteCount)
    : TSQLParser(stream, encoding, byteCount) {
  InitMS();
}

void TMSParser::InitMS() {
  SetTables(&SQLSymbolTable(), &MSKeywordTable());
  SetClauseList(&MSClauseList());
}

bool TMSParser::IsIdentQuote(unsigned char c) const { return c == '"' || c == '[' || c == ']'; }

unsigned char TMSParser::ClosingQuote(unsigned char open) const { return open == '[' ? ']' : open; }

int TMSParser::StringPrefixLength(std::int64_t pos) {
  const int c = CharAt(pos);
  return (c == 'N' || c == 'n') && CharAt(pos + 1) == '\'' ? 1 : 0;
}

bool TMSParser::IsSelectModifier(int code) {
  if (TSQLParser::IsSelectModifier(code)) return true;
  if (code != lxTOP) return false;
  if (NextCode() != lxNumber) StepBack();
  return true;
}

}  // namespace vorn
