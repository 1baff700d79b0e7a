#pragma once
// TBoolParser: the lexer of filter, constraint, aggregate and internal
// calculation expressions, on the SQL lexer's base. Strings are in single
// (or double) quotes, a doubled quote standing for one; a name in square
// brackets is one identifier lexeme with its brackets, taken literally up to
// the first "]" (spaces allowed). Numbers use the locale's decimal mark
// unless DecimalMark is set. The two lexeme tables are built once per process.
// Thread: one thread at a time per parser; the tables are shared and immutable.

#include <string>

#include "foundation/sql/parser.h"

namespace vorn {

// Symbol codes.
inline constexpr int bpEqual = 1;
inline constexpr int bpGreater = 2;
inline constexpr int bpLess = 3;
inline constexpr int bpGreaterEqual = 4;
inline constexpr int bpLessEqual = 5;
inline constexpr int bpNotEqual = 6;
inline constexpr int bpLeftParen = 7;
inline constexpr int bpInList = 8;  // internal: the start of an IN list
inline constexpr int bpRightParen = 9;
inline constexpr int bpMinus = 10;
inline constexpr int bpPlus = 11;
inline constexpr int bpMultiply = 12;
inline constexpr int bpDivide = 13;
inline constexpr int bpLeftBracket = 14;
inline constexpr int bpRightBracket = 15;
inline constexpr int bpComma = 40;
inline constexpr int bpDot = 41;
// Keyword codes.
inline constexpr int bpAND = 16;
inline constexpr int bpFALSE = 17;
inline constexpr int bpIS = 18;
inline constexpr int bpLIKE = 19;
inline constexpr int bpNOT = 20;
inline constexpr int bpNULL = 21;
inline constexpr int bpOR = 22;
inline constexpr int bpTRUE = 23;
inline constexpr int bpIN = 24;
inline constexpr int bpLOWER = 25;
inline constexpr int bpUPPER = 26;
inline constexpr int bpBETWEEN = 27;
inline constexpr int bpYEAR = 28;
inline constexpr int bpMONTH = 29;
inline constexpr int bpDAY = 30;
inline constexpr int bpHOUR = 31;
inline constexpr int bpMINUTE = 32;
inline constexpr int bpSECOND = 33;
inline constexpr int bpGETDATE = 34;
inline constexpr int bpDATE = 35;
inline constexpr int bpTIME = 36;
inline constexpr int bpTRIM = 37;
inline constexpr int bpTRIMLEFT = 38;
inline constexpr int bpTRIMRIGHT = 39;

class TBoolParser : public TParser {
 public:
  explicit TBoolParser(std::string text);

 protected:
  bool IsIdentQuote(unsigned char c) const override { return c == '['; }
  unsigned char ClosingQuote(unsigned char open) const override { return open == '[' ? ']' : open; }
  bool DoubledQuoteEscapes() const override { return true; }
};

const TLexemList& BoolSymbolTable();
const TLexemList& BoolKeywordTable();

}  // namespace vorn
