#include "memdata/bool_parser.h"

namespace vorn {

const TLexemList& BoolSymbolTable() {
  static const TLexemList table{
      {"=", bpEqual},      {">", bpGreater},    {"<", bpLess},      {">=", bpGreaterEqual},
      {"<=", bpLessEqual}, {"<>", bpNotEqual},  {"(", bpLeftParen}, {")", bpRightParen},
      {"-", bpMinus},      {"+", bpPlus},       {"*", bpMultiply},  {"/", bpDivide},
      {"[", bpLeftBracket}, {"]", bpRightBracket}, {",", bpComma},  {".", bpDot}};
  return table;
}

const TLexemList& BoolKeywordTable() {
  static const TLexemList table{
      {"AND", bpAND},         {"FALSE", bpFALSE},   {"IS", bpIS},           {"LIKE", bpLIKE},
      {"NOT", bpNOT},         {"NULL", bpNULL},     {"OR", bpOR},           {"TRUE", bpTRUE},
      {"IN", bpIN},           {"LOWER", bpLOWER},   {"UPPER", bpUPPER},     {"BETWEEN", bpBETWEEN},
      {"YEAR", bpYEAR},       {"MONTH", bpMONTH},   {"DAY", bpDAY},         {"HOUR", bpHOUR},
      {"MINUTE", bpMINUTE},   {"SECOND", bpSECOND}, {"GETDATE", bpGETDATE}, {"DATE", bpDATE},
      {"TIME", bpTIME},       {"TRIM", bpTRIM},     {"TRIMLEFT", bpTRIMLEFT},
      {"TRIMRIGHT", bpTRIMRIGHT}};
  return table;
}

TBoolParser::TBoolParser(std::string text) : TParser(std::move(text)) {
  SetTables(&BoolSymbolTable(), &BoolKeywordTable());
  SetNoLineComments(true);
  SetUpperKeywords(false);
}

}  // namespace vorn
