#pragma once
// TMSParser: the SQL Server dialect. Adds the SQL Server keywords and clause
// list, [bracketed] identifiers with "]]" inside, N'...' literals as one
// string lexeme, nested block comments, and consumes "TOP n" as a select
// modifier.
//
// Thread: as TParser.

#include "foundation/sql/sql_parser.h"

namespace vorn {

// SQL Server keyword codes (besides DECLARE 107, CALL 158, CREATE 159, EXEC 160).
inline constexpr int lxALTER = 1000;
inline constexpr int lxCOMPUTE = 1001;
inline constexpr int lxCROSS = 1002;
inline constexpr int lxDEFAULT = 1003;
inline constexpr int lxFUNCTION = 1004;
inline constexpr int lxGO = 1005;
inline constexpr int lxOPTION = 1006;
inline constexpr int lxPROC = 1007;
inline constexpr int lxPROCEDURE = 1008;
inline constexpr int lxREPLACE = 1009;
inline constexpr int lxRULE = 1010;
inline constexpr int lxTABLE = 1011;
inline constexpr int lxTOP = 1012;
inline constexpr int lxTRIGGER = 1013;
inline constexpr int lxVIEW = 1014;

class TMSParser : public TSQLParser {
 public:
  explicit TMSParser(std::string text);
  explicit TMSParser(std::istream& stream, const Encoding* encoding = nullptr);
  TMSParser(std::istream& stream, const Encoding* encoding, std::int64_t byteCount);

  // Adds TOP; on TOP the next lexeme is read, and stepped back over unless it
  // is a number, so "TOP 10" is consumed whole.
  bool IsSelectModifier(int code) override;

 protected:
  bool IsIdentQuote(unsigned char c) const override;
  unsigned char ClosingQuote(unsigned char open) const override;
  bool NestedBlockComments() const override { return true; }
  int StringPrefixLength(std::int64_t pos) override;

 private:
  void InitMS();
};

inline constexpr TSQLParserClass kMSParserClass = &NewSQLParser<TMSParser>;

const TLexemList& MSKeywordTable();
const std::vector<int>& MSClauseList();

}  // namespace vorn
