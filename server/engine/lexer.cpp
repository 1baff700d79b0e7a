#include "server/engine/lexer.h"

#include <cctype>

#include "server/engine/sql_error.h"

namespace vornsrv {

bool IEquals(const std::string& a, const char* b) {
  std::size_t i = 0;
  for (; i < a.size() && b[i]; ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  return i == a.size() && b[i] == 0;
}

std::string Upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

SqlError SyntaxError(const std::string& near, bool keyword) {
  if (keyword) return SqlError(156, 15, "Incorrect syntax near the keyword '" + near + "'.", ErrorScope::Batch);
  return SqlError(102, 15, "Incorrect syntax near '" + near + "'.", ErrorScope::Batch);
}

namespace {

bool IsIdentStart(unsigned char c) { return std::isalpha(c) || c == '_' || c == '#' || c >= 0x80; }
bool IsIdentPart(unsigned char c) { return std::isalnum(c) || c == '_' || c == '#' || c == '@' || c == '$' || c >= 0x80; }

}  // namespace

std::vector<Token> Lex(const std::string& sql) {
  std::vector<Token> out;
  std::size_t i = 0;
  const std::size_t n = sql.size();
  int line = 1;
  auto at = [&](std::size_t k) -> unsigned char { return k < n ? static_cast<unsigned char>(sql[k]) : 0; };
  while (i < n) {
    unsigned char c = at(i);
    if (c == '\n') { ++line; ++i; continue; }
    if (std::isspace(c)) { ++i; continue; }
    if (c == '-' && at(i + 1) == '-') {
      while (i < n && sql[i] != '\n') ++i;
      continue;
    }
    if (c == '/' && at(i + 1) == '*') {
      // Comments nest, as SQL Server's do.
      int depth = 0;
      do {
        if (at(i) == '/' && at(i + 1) == '*') { ++depth; i += 2; }
        else if (at(i) == '*' && at(i + 1) == '/') { --depth; i += 2; }
        else { if (at(i) == '\n') ++line; ++i; }
      } while (depth > 0 && i < n);
      if (depth > 0) throw SqlError(113, 15, "Missing end comment mark '*/'.", ErrorScope::Batch);
      continue;
    }
    Token t;
    t.line = line;
    t.pos = i;
    auto quoted = [&](char close, std::size_t start) {
      std::string s;
      std::size_t k = start;
      while (true) {
        if (k >= n) {
          if (close == ']') throw SqlError(105, 15, "Unclosed quotation mark after the character string '" + s + "'.", ErrorScope::Batch);
          throw SqlError(105, 15, "Unclosed quotation mark after the character string '" + s + "'.", ErrorScope::Batch);
        }
        char ch = sql[k];
        if (ch == close) {
          if (k + 1 < n && sql[k + 1] == close) { s += close; k += 2; continue; }
          ++k;
          break;
        }
        if (ch == '\n') ++line;
        s += ch;
        ++k;
      }
      i = k;
      return s;
    };
    if ((c == 'N' || c == 'n') && at(i + 1) == '\'') {
      t.kind = TokKind::NString;
      t.text = quoted('\'', i + 2);
    } else if (c == '\'') {
      t.kind = TokKind::String;
      t.text = quoted('\'', i + 1);
    } else if (c == '[') {
      t.kind = TokKind::Bracketed;
      t.text = quoted(']', i + 1);
    } else if (c == '"') {
      t.kind = TokKind::DoubleQuoted;
      t.text = quoted('"', i + 1);
    } else if (c == '0' && (at(i + 1) == 'x' || at(i + 1) == 'X')) {
      std::size_t k = i + 2;
      while (std::isxdigit(at(k))) ++k;
      t.kind = TokKind::Binary;
      t.text = sql.substr(i + 2, k - i - 2);
      i = k;
    } else if (std::isdigit(c) || (c == '.' && std::isdigit(at(i + 1))) || (c == '$' && (std::isdigit(at(i + 1)) || at(i + 1) == '.'))) {
      std::size_t k = i;
      bool money = c == '$';
      if (money) ++k;
      bool dot = false, exp = false;
      while (std::isdigit(at(k))) ++k;
      if (at(k) == '.') { dot = true; ++k; while (std::isdigit(at(k))) ++k; }
      if (!money && (at(k) == 'e' || at(k) == 'E')) {
        std::size_t e = k + 1;
        if (at(e) == '+' || at(e) == '-') ++e;
        exp = true;
        k = e;
        while (std::isdigit(at(k))) ++k;
      }
      t.kind = money ? TokKind::Money : exp ? TokKind::Float : dot ? TokKind::Decimal : TokKind::Integer;
      t.text = sql.substr(money ? i + 1 : i, k - (money ? i + 1 : i));
      i = k;
    } else if (c == '@') {
      std::size_t k = i + 1;
      bool sys = at(k) == '@';
      if (sys) ++k;
      while (k < n && IsIdentPart(at(k))) ++k;
      t.kind = sys ? TokKind::SysVariable : TokKind::Variable;
      t.text = sql.substr(i, k - i);
      i = k;
    } else if (IsIdentStart(c)) {
      std::size_t k = i + 1;
      while (k < n && IsIdentPart(at(k))) ++k;
      t.kind = TokKind::Ident;
      t.text = sql.substr(i, k - i);
      i = k;
    } else {
      static const char* kTwo[] = {"<>", "!=", ">=", "<=", "!<", "!>", "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^=", "::"};
      t.kind = TokKind::Op;
      t.text = std::string(1, static_cast<char>(c));
      for (const char* two : kTwo)
        if (c == static_cast<unsigned char>(two[0]) && at(i + 1) == static_cast<unsigned char>(two[1])) t.text = two;
      i += t.text.size();
    }
    out.push_back(std::move(t));
  }
  Token end;
  end.kind = TokKind::End;
  end.line = line;
  end.pos = n;
  out.push_back(end);
  return out;
}

}  // namespace vornsrv
