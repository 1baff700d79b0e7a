#pragma once
// TSQLParser: the generic SQL dialect of the lexer. Adds the SQL keyword table,
// the clause list (the order in which clauses may follow each other in a
// SELECT), "--" line comments, double-quoted identifiers, '' inside strings and
// "" inside quoted identifiers, and the hooks the statement scanners ask.
//
// Thread: as TParser.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/sql/parser.h"

namespace vorn {

// SQL keyword codes.
inline constexpr int lxALL = 100;
inline constexpr int lxAND = 101;
inline constexpr int lxAS = 102;
inline constexpr int lxBEGIN = 103;
inline constexpr int lxBY = 104;
inline constexpr int lxCASE = 105;
inline constexpr int lxCOMMIT = 106;
inline constexpr int lxDECLARE = 107;  // SQL Server table only
inline constexpr int lxDELETE = 108;
inline constexpr int lxDESC = 109;
inline constexpr int lxDISTINCT = 110;
inline constexpr int lxELSE = 111;
inline constexpr int lxEND = 112;
inline constexpr int lxEXECUTE = 113;
inline constexpr int lxFETCH = 114;
inline constexpr int lxFOR = 115;
inline constexpr int lxFROM = 116;
inline constexpr int lxFULL = 117;
inline constexpr int lxGROUP = 118;
inline constexpr int lxHAVING = 119;
inline constexpr int lxINNER = 120;
inline constexpr int lxINSERT = 121;
inline constexpr int lxClause122 = 122;  // in the generic clause list; no word has it
inline constexpr int lxINTO = 123;
inline constexpr int lxIS = 124;
inline constexpr int lxJOIN = 125;
inline constexpr int lxLEFT = 126;
inline constexpr int lxLIMIT = 127;
inline constexpr int lxLOCK = 128;
inline constexpr int lxMINUS = 129;
inline constexpr int lxNOT = 130;
inline constexpr int lxOFFSET = 131;
inline constexpr int lxON = 132;
inline constexpr int lxOR = 134;
inline constexpr int lxORDER = 135;
inline constexpr int lxOUTER = 137;
inline constexpr int lxRELEASE = 142;
inline constexpr int lxRETURNING = 143;
inline constexpr int lxRIGHT = 144;
inline constexpr int lxROLLBACK = 145;
inline constexpr int lxSAVEPOINT = 146;
inline constexpr int lxSELECT = 147;
inline constexpr int lxSET = 148;
inline constexpr int lxTHEN = 149;
inline constexpr int lxTO = 150;
inline constexpr int lxTRANSACTION = 151;
inline constexpr int lxUNION = 152;
inline constexpr int lxUPDATE = 153;
inline constexpr int lxWHEN = 154;
inline constexpr int lxWHERE = 155;
inline constexpr int lxWITH = 156;
inline constexpr int lxVALUES = 157;
inline constexpr int lxCALL = 158;    // SQL Server table only
inline constexpr int lxCREATE = 159;  // SQL Server table only
inline constexpr int lxEXEC = 160;    // SQL Server table only
inline constexpr int lxCONFLICT = 161;

class TSQLParser : public TParser {
 public:
  explicit TSQLParser(std::string text);
  explicit TSQLParser(std::istream& stream, const Encoding* encoding = nullptr);
  TSQLParser(std::istream& stream, const Encoding* encoding, std::int64_t byteCount);

  // FULL, INNER, JOIN, LEFT, OUTER, RIGHT.
  virtual bool IsJoinWord(int code) const;
  // ALL and DISTINCT. A dialect may consume what belongs to the modifier
  // (SQL Server's "TOP 10").
  virtual bool IsSelectModifier(int code);
  // The text is "NULL" (case as given).
  virtual bool IsNullWord(std::string_view text) const;

  bool IsClause(int code) const;
  // -2 when either code is not a clause; otherwise 1 when a stands after b,
  // -1 when before, 0 when equal.
  int CompareClauses(int a, int b) const;
  const std::vector<int>& ClauseList() const { return *clauses_; }

 protected:
  bool IsIdentChar(unsigned char c) const override;
  bool IsStringQuote(unsigned char c) const override;
  bool IsIdentQuote(unsigned char c) const override;
  bool StartsLineComment(unsigned char c, std::int64_t pos) override;
  bool DoubledQuoteEscapes() const override { return true; }

  void SetClauseList(const std::vector<int>* clauses) { clauses_ = clauses; }

 private:
  void InitSQL();
  const std::vector<int>* clauses_ = nullptr;
};

// A parser class as a value: constructs a parser of one dialect on a text.
using TSQLParserClass = std::unique_ptr<TSQLParser> (*)(std::string text);
template <class T>
std::unique_ptr<TSQLParser> NewSQLParser(std::string text) {
  return std::make_unique<T>(std::move(text));
}
inline constexpr TSQLParserClass kSQLParserClass = &NewSQLParser<TSQLParser>;

const TLexemList& SQLSymbolTable();
const TLexemList& SQLKeywordTable();
const std::vector<int>& SQLClauseList();

}  // namespace vorn
