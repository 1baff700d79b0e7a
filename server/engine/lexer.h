#pragma once
// Tokens of a T-SQL batch. The lexer knows nothing of statements: keywords are
// plain identifiers that the parser recognises; a double-quoted token stays
// DoubleQuoted so the parser can apply QUOTED_IDENTIFIER as it reads.
//
// Thread: pure functions. Throws SqlError (105 unclosed quote, 113 unclosed comment).

#include <string>
#include <vector>

namespace vornsrv {

enum class TokKind {
  Ident,         // plain identifier or keyword
  Bracketed,     // [name]
  DoubleQuoted,  // "text": identifier or string, by QUOTED_IDENTIFIER
  String,        // 'text' (decoded)
  NString,       // N'text' (decoded)
  Integer,       // 123
  Decimal,       // 1.5, .5, 1.
  Float,         // 1e5, 1.5E-3
  Binary,        // 0x0A0B (text holds hex digits)
  Money,         // $12.50
  Variable,      // @name (text holds the name with the @)
  SysVariable,   // @@name
  Op,            // punctuation and operators
  End,
};

struct Token {
  TokKind kind = TokKind::End;
  std::string text;  // decoded content; for Op the operator
  int line = 1;
  std::size_t pos = 0;  // byte offset in the batch
};

// Splits a batch into tokens, dropping blanks and comments. The last token is End.
std::vector<Token> Lex(const std::string& sql);

bool IEquals(const std::string& a, const char* b);
std::string Upper(std::string s);

}  // namespace vornsrv
