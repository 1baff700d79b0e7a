/*
 * Turns the text of a T-SQL batch into Stmt, SelectStmt and Expr trees by recursive descent. The
 * functions at the bottom build a Parser, which lexes the whole text at once and then moves one
 * cursor forward over the tokens; it looks ahead where it must choose but does not step back.
 * Statements are picked by their first word, and conditions, values and subqueries come from one
 * chain of expression methods, one per precedence level. Two counters shared by those methods
 * limit tree depth. Input that does not fit ends the parse with an exception, so no partial tree
 * is returned.
 */
#include "server/engine/parser.h"

#include <algorithm>
#include <set>
#include <stdexcept>

#include "server/engine/lexer.h"
#include "server/engine/sql_error.h"

namespace vornsrv {

// Compares without regard to case by upper-casing the word first, so the entries below must be
// written in upper case to be found.
bool IsReservedWord(const std::string& word) {
  // A word missing from this set can be used as a name even where the parser treats it as a
  // keyword. THROW is such a word: in SELECT 1 THROW it becomes the column alias, and a semicolon
  // is needed before it to start a THROW statement. Adding a word here stops it from being an
  // unquoted column, table or alias name.
  static const std::set<std::string> kWords = {
      "ADD", "ALL", "ALTER", "AND", "ANY", "AS", "ASC", "BEGIN", "BETWEEN", "BREAK", "BY", "CASE", "CHECK",
      "CLUSTERED", "COLLATE", "COLUMN", "COMMIT", "CONSTRAINT", "CONTINUE", "CONVERT", "CREATE", "CROSS",
      "CURRENT", "DATABASE", "DECLARE", "DEFAULT", "DELETE", "DESC", "DISTINCT", "DROP", "ELSE", "END",
      "ESCAPE", "EXCEPT", "EXEC", "EXECUTE", "EXISTS", "FETCH", "FOR", "FOREIGN", "FROM", "FULL",
      "GOTO", "GRANT", "GROUP", "HAVING", "IDENTITY", "IDENTITY_INSERT", "IF", "IN", "INDEX", "INNER",
      "INSERT", "INTERSECT", "INTO", "IS", "JOIN", "KEY", "LEFT", "LIKE", "NOCHECK", "NONCLUSTERED", "NOT",
      "NULL", "OF", "OFF", "OFFSETS", "ON", "OPTION", "OR", "ORDER", "OUTER", "OVER", "PERCENT", "PRIMARY",
      "PRINT", "PROC", "PROCEDURE", "RAISERROR", "READTEXT", "REFERENCES", "RETURN", "RIGHT", "ROLLBACK", "ROWCOUNT",
      "SAVE", "SELECT", "SET", "TABLE", "THEN", "TO", "TOP", "TRAN", "TRANSACTION", "TRUNCATE", "UNION",
      "UNIQUE", "UPDATE", "UPDATETEXT", "USE", "VALUES", "VIEW", "WAITFOR", "WHEN", "WHERE", "WHILE", "WITH",
      "WRITETEXT"};
  return kWords.count(Upper(word)) != 0;
}

namespace {

// Holds the state of a single parse: tokens, cursor, quoted-identifier setting and depth counters.
// The public methods are alternative entry points over a fresh object, and they read to the end of
// the input. Inside, an Accept method consumes on a match and returns false otherwise, an Expect
// method throws on a mismatch, and an Is method only looks.
class Parser {
 public:
  // Lexing does not depend on the quoted-identifier setting: a double-quoted token keeps a kind of
  // its own, and the parser decides at the point of use whether it is a name or a string.
  Parser(const std::string& sql, bool qi) : sql_(sql), toks_(Lex(sql)), qi_(qi) {}

  std::vector<StmtPtr> Batch() {
    std::vector<StmtPtr> out;
    while (!AtEnd()) {
      // Semicolons are separators here, so leading, repeated and trailing ones produce no
      // statement.
      if (AcceptOp(";")) continue;
      // Taken before the push, while out holds just the earlier statements. Skipped semicolons do
      // not count, so a procedure after a lone semicolon is still first.
      bool first = out.empty();
      out.push_back(Statement());
      // Procedure stores its wording for this message in option. The check comes after the whole
      // procedure has been parsed, so a syntax error inside its body is reported in place of error
      // 111.
      if (out.back()->k == Stmt::K::CreateProc && !first)
        throw SqlError(111, 15, "'" + out.back()->option + "' must be the first statement in a query batch.",
                       ErrorScope::Batch);
    }
    return out;
  }

  // Parses one expression and insists that nothing follows it, so "1 + 2 3" is rejected at the 3
  // and not cut short to 1 + 2.
  ExprPtr LoneExpr() {
    auto e = Expression();
    if (!AtEnd()) Fail();
    return e;
  }

  std::vector<Stmt::VarDecl> Parameters() {
    std::vector<Stmt::VarDecl> out;
    // Empty text means a parameter list with no entries, which is valid; without this test the
    // loop would demand a variable.
    if (AtEnd()) return out;
    do {
      Stmt::VarDecl d;
      if (Cur().kind != TokKind::Variable) Fail();
      d.name = Cur().text;
      Next();
      AcceptKw("AS");
      d.type = Type();
      ProcedureParameterTail(d);
      out.push_back(std::move(d));
    } while (AcceptOp(","));
    // After the last declaration no comma was found, so a leftover token here is a syntax error.
    if (!AtEnd()) Fail();
    return out;
  }

  // After a parameter's type: [= default] [VARYING] [OUT|OUTPUT] [READONLY].
  void ProcedureParameterTail(Stmt::VarDecl& d) {
    // The parts are tried in a fixed order: VARYING, default, OUTPUT or OUT, READONLY. A part out
    // of that order stays unread and makes the caller fail. VARYING itself leaves no trace in the
    // declaration.
    AcceptKw("VARYING");
    if (AcceptOp("=")) d.init = Expression();
    if (AcceptKw("OUTPUT") || AcceptKw("OUT")) d.output = true;
    if (AcceptKw("READONLY")) d.readOnly = true;
  }

  TypeSpec LoneType() {
    auto t = Type();
    if (!AtEnd()) Fail();
    return t;
  }

 private:
  // A reference, so the caller's string must outlive the parser. Text cuts source passages out of
  // it using token positions.
  const std::string& sql_;
  // Not changed after construction, which keeps references obtained from Cur() and At() valid
  // after Next(). The code relies on this list ending with an End token, because that is what
  // stops the cursor.
  std::vector<Token> toks_;
  std::size_t p_ = 0;
  // True when double quotes enclose a name, false when they enclose a string. Set can switch it in
  // the middle of a batch.
  bool qi_;

  // The binder and the evaluator walk the tree recursively: nesting (parentheses, subqueries,
  // unary operators, NOT, blocks) and chains of binary operators are bounded so that a batch
  // cannot exhaust the thread's stack. A level is taken for as long as its part is parsed.
  static constexpr int kMaxNesting = 128;
  // Counted apart from nesting because a chain such as 1 + 1 + 1 is parsed in a loop, yet gives a
  // tree one level deeper on the left for each operator.
  static constexpr int kMaxChain = 1000;
  // Shared by statements, expressions, NOT, signs and parenthesised queries or joins. In SELECT
  // ((1)) the statement takes level 1, the select item 2 and the two parentheses 3 and 4, so a
  // plain SELECT of a number can have 126 parentheses around it before the limit of 128 is passed.
  int nesting_ = 0;
  int chain_ = 0;
  // A scope guard over one of the two counters. It adds a level per Take() and gives back its own
  // total when it goes out of scope, on a normal return and during an exception alike. A loop may
  // therefore call Take() repeatedly on the same guard.
  class Level {
   public:
    Level(int& counter, int max) : counter_(counter), max_(max) {}
    ~Level() { counter_ -= taken_; }
    void Take() {
      // Counted before the limit check, so that when the throw below unwinds, the destructor
      // subtracts exactly what was added.
      ++taken_;
      if (++counter_ > max_)
        throw SqlError(191, 15,
                       "Some part of your SQL statement is nested too deeply. Rewrite the query or break it up "
                       "into smaller queries.",
                       ErrorScope::Batch);
    }

   private:
    int& counter_;
    int max_;
    int taken_ = 0;
  };

  const Token& Cur() const { return toks_[p_]; }
  // Looking beyond the last token yields that last token, so lookahead near the end of the text
  // needs no bounds check by callers.
  const Token& At(std::size_t k) const { return toks_[std::min(p_ + k, toks_.size() - 1)]; }
  bool AtEnd() const { return Cur().kind == TokKind::End; }
  void Next() {
    // The cursor stays on the End token once it gets there. Loops that skip tokens must therefore
    // test AtEnd() themselves, or they would spin.
    if (!AtEnd()) ++p_;
  }

  // Reports a syntax error at the current token. Being noreturn, it can stand as the last line of
  // a method that returns a value.
  [[noreturn]] void Fail() const {
    const Token* t = &Cur();
    // The End token has nothing to quote, so the last real token is named instead: the text "USE"
    // alone reports the error near USE.
    if (t->kind == TokKind::End && p_ > 0) t = &toks_[p_ - 1];
    std::string near = t->text;
    if (t->kind == TokKind::Variable || t->kind == TokKind::SysVariable || t->kind == TokKind::Ident) {
      // Reserved words use the keyword form of the error and are shown in upper case; other words
      // and variables are shown as written.
      if (t->kind == TokKind::Ident && IsReservedWord(t->text)) throw SyntaxError(Upper(t->text), true);
    } else if (t->kind == TokKind::Binary) {
      near = "0x" + near;
    }
    throw SyntaxError(near);
  }

  // Matches unquoted words only, so [SELECT] in brackets is not taken for the keyword.
  bool IsKw(const Token& t, const char* kw) const { return t.kind == TokKind::Ident && IEquals(t.text, kw); }
  bool IsKw(const char* kw) const { return IsKw(Cur(), kw); }
  bool AcceptKw(const char* kw) {
    if (!IsKw(kw)) return false;
    Next();
    return true;
  }
  void ExpectKw(const char* kw) {
    if (!AcceptKw(kw)) Fail();
  }
  bool IsOp(const char* op) const { return Cur().kind == TokKind::Op && Cur().text == op; }
  bool AcceptOp(const char* op) {
    if (!IsOp(op)) return false;
    Next();
    return true;
  }
  void ExpectOp(const char* op) {
    if (!AcceptOp(op)) Fail();
  }

  // Tells whether a token can be a name in places where a name is optional, such as an alias.
  // Quoted spellings skip the reserved-word test, so [ORDER] is a name while ORDER is not.
  bool IsIdentifierToken(const Token& t) const {
    // GO separates batches in tools; inside a batch SQL Server rejects it.
    return (t.kind == TokKind::Ident && !IsReservedWord(t.text) && !IEquals(t.text, "GO")) || t.kind == TokKind::Bracketed ||
           (t.kind == TokKind::DoubleQuoted && qi_);
  }
  // Consumes a name and returns its text. It is used where a name is required, so a token that
  // cannot be one raises the error at that token.
  std::string Identifier() {
    const Token& t = Cur();
    if (t.kind == TokKind::Ident || t.kind == TokKind::Bracketed || (t.kind == TokKind::DoubleQuoted && qi_)) {
      if (t.kind == TokKind::Ident && IsReservedWord(t.text)) Fail();
      std::string s = t.text;
      Next();
      return s;
    }
    Fail();
  }
  // Reads a dotted name of one or more parts, without limiting their number here. An omitted
  // middle part is kept as an empty string so that the positions of the others still tell what
  // they are.
  ObjectName Name() {
    ObjectName n;
    n.parts.push_back(Identifier());
    while (IsOp(".")) {
      Next();
      if (IsOp(".")) {  // db..table
        // The second dot is left unread, and the loop then treats it as the separator before the
        // next part. For db..t the parts become "db", "" and "t".
        n.parts.push_back("");
        continue;
      }
      n.parts.push_back(Identifier());
    }
    return n;
  }

  // A table name, or a table variable (@t) as a one-part name.
  ObjectName TableName() {
    if (Cur().kind != TokKind::Variable) return Name();
    ObjectName n;
    n.parts.push_back(Cur().text);
    Next();
    return n;
  }

  // Returns the source text from token fromTok to the end of the last consumed token, with the
  // spacing and comments between them kept. Since the end follows the cursor, it must be called
  // before a closing parenthesis or a following keyword is consumed, or that would be included.
  std::string Text(std::size_t fromTok) const {
    std::size_t a = toks_[fromTok].pos;
    std::size_t b = p_ > 0 ? toks_[p_ - 1].pos : a;
    // extend to the end of the last token
    const Token& last = toks_[p_ > 0 ? p_ - 1 : 0];
    std::size_t end = b;
    // For these kinds the length of the token's text is taken as its length in the source.
    if (last.kind == TokKind::Op || last.kind == TokKind::Ident || last.kind == TokKind::Integer ||
        last.kind == TokKind::Decimal || last.kind == TokKind::Float || last.kind == TokKind::Variable ||
        last.kind == TokKind::SysVariable) {
      end = b + last.text.size();
    } else {
      // quoted tokens: scan to the closing quote
      end = b;
      char close = last.kind == TokKind::Bracketed ? ']' : last.kind == TokKind::DoubleQuoted ? '"' : '\'';
      // Scanning starts after the opening quote, which for an N'...' string is one character
      // further on because of the N.
      std::size_t k = last.kind == TokKind::NString ? b + 2 : b + 1;
      // These two kinds have a computed end, two characters of 0x prefix or one of currency sign
      // plus the text, so close is set to 0 to skip the scan.
      if (last.kind == TokKind::Binary) k = b + 2 + last.text.size(), close = 0;
      if (last.kind == TokKind::Money) k = b + 1 + last.text.size(), close = 0;
      if (close) {
        while (k < sql_.size()) {
          if (sql_[k] == close) {
            // A doubled closing quote is an escaped quote and does not end the token. In 'it''s'
            // the pair is stepped over as one, and the scan stops after the final quote, at 7
            // characters.
            if (k + 1 < sql_.size() && sql_[k + 1] == close) { k += 2; continue; }
            ++k;
            break;
          }
          ++k;
        }
      }
      end = k;
    }
    // If nothing was consumed since fromTok, the last consumed token lies before it; the result is
    // then an empty string rather than a negative length.
    if (end < a) end = a;
    return sql_.substr(a, std::min(end, sql_.size()) - a);
  }

  // ---- statements ----

  StmtPtr Statement() {
    Level level(nesting_, kMaxNesting);
    level.Take();
    std::size_t start = p_;
    auto s = StatementBody();
    s->line = toks_[start].line;
    if (s->text.empty()) s->text = Text(start);
    return s;
  }

  StmtPtr Make(Stmt::K k) {
    auto s = std::make_shared<Stmt>();
    s->k = k;
    return s;
  }

  // Chooses the statement by its first word. Most helpers consume that word themselves as their
  // first step, but Select must still find SELECT in place, because QueryTerm expects it.
  StmtPtr StatementBody() {
    const Token& t = Cur();
    if (IsOp("(")) {  // (SELECT ...) as a statement
      auto s = Make(Stmt::K::Select);
      s->select = Select();
      return s;
    }
    if (t.kind != TokKind::Ident) Fail();
    std::string kw = Upper(t.text);
    if (kw == "SELECT") {
      auto s = Make(Stmt::K::Select);
      s->select = Select();
      return s;
    }
    if (kw == "WITH") Fail();  // common table expressions are not supported
    if (kw == "INSERT") return Insert();
    if (kw == "UPDATE") return Update();
    if (kw == "DELETE") return Delete();
    if (kw == "CREATE") return Create();
    if (kw == "DROP") return Drop();
    if (kw == "ALTER") return Alter();
    if (kw == "TRUNCATE") {
      Next();
      ExpectKw("TABLE");
      auto s = Make(Stmt::K::Truncate);
      s->table = Name();
      return s;
    }
    if (kw == "USE") {
      Next();
      auto s = Make(Stmt::K::Use);
      s->name = Identifier();
      return s;
    }
    if (kw == "DECLARE") return Declare();
    if (kw == "SET") return Set();
    if (kw == "IF") {
      Next();
      auto s = Make(Stmt::K::If);
      s->expr = Expression();
      s->thenStmt = Statement();
      // Skips semicolons between the first branch and ELSE, so IF 1 = 1 PRINT 'a'; ELSE PRINT 'b'
      // is one statement. Without an ELSE they are consumed all the same and become part of the
      // text of the IF.
      while (AcceptOp(";")) {}
      // The inner statement is parsed first and takes an ELSE if it can, so in IF a = 1 IF b = 2
      // PRINT 'x' ELSE PRINT 'y' the ELSE belongs to the second IF.
      if (AcceptKw("ELSE")) s->elseStmt = Statement();
      return s;
    }
    if (kw == "WHILE") {
      Next();
      auto s = Make(Stmt::K::While);
      s->expr = Expression();
      s->thenStmt = Statement();
      return s;
    }
    if (kw == "BEGIN") return Begin();
    if (kw == "COMMIT" || kw == "ROLLBACK") {
      Next();
      auto s = Make(kw == "COMMIT" ? Stmt::K::CommitTran : Stmt::K::RollbackTran);
      // A transaction name is read only after one of these words. In COMMIT x the x is left over
      // and is then parsed as the start of the next statement.
      bool word = AcceptKw("TRAN") || AcceptKw("TRANSACTION") || AcceptKw("WORK");
      if (word && (IsIdentifierToken(Cur()) || Cur().kind == TokKind::Variable)) {
        s->name = Cur().text;
        Next();
      }
      return s;
    }
    if (kw == "SAVE") {
      Next();
      if (!AcceptKw("TRAN")) ExpectKw("TRANSACTION");
      auto s = Make(Stmt::K::SaveTran);
      if (Cur().kind == TokKind::Variable) { s->name = Cur().text; Next(); }
      else s->name = Identifier();
      return s;
    }
    if (kw == "PRINT") {
      Next();
      auto s = Make(Stmt::K::Print);
      s->expr = Expression();
      return s;
    }
    if (kw == "RAISERROR") return Raiserror();
    if (kw == "THROW") {
      Next();
      auto s = Make(Stmt::K::Throw);
      // THROW has either no arguments or exactly three. The bare form is recognised by a semicolon
      // or the end of the batch; with another token after it, the three arguments are required.
      if (!AtEnd() && !IsOp(";")) {
        s->args.push_back(Expression());
        ExpectOp(",");
        s->args.push_back(Expression());
        ExpectOp(",");
        s->args.push_back(Expression());
      }
      return s;
    }
    if (kw == "WAITFOR") {
      Next();
      auto s = Make(Stmt::K::WaitFor);
      if (AcceptKw("DELAY")) s->option = "DELAY";
      else { ExpectKw("TIME"); s->option = "TIME"; }
      // A single operand is read, not a full expression, so an operator after the time is not
      // absorbed.
      s->expr = Primary();
      return s;
    }
    if (kw == "EXEC" || kw == "EXECUTE") return Exec();
    if (kw == "READTEXT" || kw == "WRITETEXT" || kw == "UPDATETEXT") return TextStatement(kw);
    if (kw == "BREAK") { Next(); return Make(Stmt::K::Break); }
    if (kw == "CONTINUE") { Next(); return Make(Stmt::K::Continue); }
    if (kw == "RETURN") {
      Next();
      auto s = Make(Stmt::K::Return);
      // The value is optional, so the next word decides: in RETURN SELECT 1 the SELECT starts a
      // new statement, while RETURN (SELECT 1) returns a value because a parenthesis is not in the
      // list of starting words.
      if (!AtEnd() && !IsOp(";") && !StartsStatement()) s->expr = Expression();
      return s;
    }
    Fail();
  }

  // Lets statements with an optional tail know where to stop when no semicolon is written. END and
  // ELSE are in the list because they close the statement before them. A keyword newly handled by
  // StatementBody belongs here as well, or RETURN and EXEC would try to read it as their argument.
  bool StartsStatement() const {
    static const char* kStarts[] = {"SELECT", "INSERT", "UPDATE", "DELETE", "CREATE", "DROP", "ALTER", "TRUNCATE",
                                    "USE", "DECLARE", "SET", "IF", "WHILE", "BEGIN", "COMMIT", "ROLLBACK",
                                    "SAVE", "PRINT", "RAISERROR", "WAITFOR", "EXEC", "EXECUTE", "BREAK",
                                    "CONTINUE", "RETURN", "END", "ELSE", "THROW", "READTEXT", "WRITETEXT",
                                    "UPDATETEXT"};
    for (const char* k : kStarts)
      if (IsKw(k)) return true;
    return false;
  }

  // READTEXT table.column ptr offset size [HOLDLOCK]
  // WRITETEXT [BULK] table.column ptr [WITH LOG] data
  // UPDATETEXT [BULK] table.column ptr {NULL | offset} {NULL | length} [WITH LOG]
  //   [data | table.column ptr]
  StmtPtr TextStatement(const std::string& kw) {
    Next();
    auto s = Make(kw == "READTEXT" ? Stmt::K::ReadText : kw == "WRITETEXT" ? Stmt::K::WriteText : Stmt::K::UpdateText);
    if (s->k != Stmt::K::ReadText && AcceptKw("BULK")) s->withOptions.push_back("BULK");
    // The target must be given as table.column, so a name of one part is refused.
    auto column = [&] {
      ObjectName n = Name();
      if (n.parts.size() < 2) Fail();
      return n;
    };
    auto valueOrNull = [&] { return IsKw("NULL") ? Literal(LitKind::Null, "") : Primary(); };
    // Both words are checked before either is consumed, so a WITH that is not followed by LOG
    // stays in place.
    auto withLog = [&] {
      if (IsKw("WITH") && IsKw(At(1), "LOG")) {
        Next();
        Next();
        s->withOptions.push_back("LOG");
      }
    };
    s->table = column();
    // The text pointer goes into expr for all three statements; args holds what follows it. For
    // READTEXT that is the offset and then the size.
    s->expr = Primary();
    if (s->k == Stmt::K::ReadText) {
      s->args.push_back(Primary());
      s->args.push_back(Primary());
      if (AcceptKw("HOLDLOCK")) s->withOptions.push_back("HOLDLOCK");
      return s;
    }
    if (s->k == Stmt::K::WriteText) {
      withLog();
      s->args.push_back(valueOrNull());
      return s;
    }
    // For UPDATETEXT args[0] is the insert offset and args[1] the delete length. If something is
    // inserted, args[2] is either the data or, when names is not empty, the source column's text
    // pointer.
    s->args.push_back(valueOrNull());
    s->args.push_back(valueOrNull());
    withLog();
    // The inserted data is optional, so the statement may end here with just two arguments.
    if (AtEnd() || IsOp(";") || StartsStatement()) return s;
    // Data is a literal or a variable, so a plain name at this point can only start a source
    // column.
    if (IsIdentifierToken(Cur())) {  // table.column ptr
      s->names.push_back(column());
      s->args.push_back(Primary());
      return s;
    }
    s->args.push_back(valueOrNull());
    return s;
  }

  // BEGIN opens either a transaction or a block, so the following word is examined before the
  // block is assumed.
  StmtPtr Begin() {
    Next();
    if (IsKw("TRAN") || IsKw("TRANSACTION")) {
      Next();
      auto s = Make(Stmt::K::BeginTran);
      if (IsIdentifierToken(Cur()) || Cur().kind == TokKind::Variable) {
        s->name = Cur().text;
        Next();
      }
      if (AcceptKw("WITH")) {  // WITH MARK ['desc']
        ExpectKw("MARK");
        // The mark's description is read past and not stored.
        if (Cur().kind == TokKind::String || Cur().kind == TokKind::NString) Next();
      }
      return s;
    }
    if (AcceptKw("DISTRIBUTED")) {
      if (!AcceptKw("TRAN")) ExpectKw("TRANSACTION");
      auto s = Make(Stmt::K::BeginTran);
      if (IsIdentifierToken(Cur())) s->name = Identifier();
      return s;
    }
    auto s = Make(Stmt::K::Block);
    // END is tested before Statement is called, since StatementBody does not know it as a
    // statement. Reaching the end of the batch first is an error; because the cursor no longer
    // moves there, the test also guarantees that the loop ends.
    while (!IsKw("END")) {
      if (AtEnd()) Fail();
      if (AcceptOp(";")) continue;
      s->body.push_back(Statement());
    }
    Next();
    return s;
  }

  StmtPtr Raiserror() {
    Next();
    auto s = Make(Stmt::K::Raiserror);
    ExpectOp("(");
    s->args.push_back(Expression());
    while (AcceptOp(",")) s->args.push_back(Expression());
    ExpectOp(")");
    // Message, severity and state are mandatory. Arguments after the third are kept in the same
    // list.
    if (s->args.size() < 3) Fail();
    if (AcceptKw("WITH")) {
      do {
        s->withOptions.push_back(Upper(Identifier()));
      } while (AcceptOp(","));
    }
    return s;
  }

  // Handles both forms: EXEC ('text'), which stores only execString, and a procedure call with an
  // optional return variable, group number and arguments.
  StmtPtr Exec() {
    Next();
    auto s = Make(Stmt::K::Exec);
    if (IsOp("(")) {
      Next();
      s->execString = Expression();
      ExpectOp(")");
      return s;
    }
    // The equals sign is checked ahead of time to be sure that the variable receives the return
    // code. Otherwise the variable is left for Name, which rejects it.
    if (Cur().kind == TokKind::Variable && At(1).kind == TokKind::Op && At(1).text == "=") {
      s->returnVar = Cur().text;
      Next();
      Next();
    }
    s->proc = Name();
    // A semicolon directly followed by an integer is not a separator, since no statement starts
    // with a number. EXEC p;2 calls number 2 of p, while EXEC p; PRINT 'x' ends the call at p.
    if (IsOp(";") && At(1).kind == TokKind::Integer) {  // group number: proc;2
      Next();
      s->name = Cur().text;
      Next();
    }
    if (AtEnd() || IsOp(";") || StartsStatement()) return s;
    do {
      Stmt::ExecArg a;
      // The same two-token test tells a named argument, @p = 1, from a variable passed by
      // position.
      if (Cur().kind == TokKind::Variable && At(1).kind == TokKind::Op && At(1).text == "=") {
        a.name = Cur().text;
        Next();
        Next();
      }
      if (IsKw("DEFAULT")) {
        Next();
        auto d = std::make_shared<Expr>();
        d->k = Expr::K::Default;
        a.value = d;
      } else if (Cur().kind == TokKind::Ident && !IsReservedWord(Cur().text) &&
                 !(At(1).kind == TokKind::Op && (At(1).text == "(" || At(1).text == "."))) {
        // bare words are strings in EXEC arguments
        auto e = std::make_shared<Expr>();
        e->k = Expr::K::Literal;
        e->lit = LitKind::String;
        e->text = Cur().text;
        Next();
        a.value = e;
      } else {
        a.value = Expression();
      }
      if (AcceptKw("OUTPUT") || AcceptKw("OUT")) a.output = true;
      s->execArgs.push_back(std::move(a));
    } while (AcceptOp(","));
    return s;
  }

  StmtPtr Declare() {
    Next();
    auto s = Make(Stmt::K::Declare);
    do {
      Stmt::VarDecl d;
      if (Cur().kind != TokKind::Variable) Fail();
      d.name = Cur().text;
      Next();
      AcceptKw("AS");
      if (AcceptKw("TABLE")) {
        // DECLARE @t TABLE (columns and constraints): a table variable of its own row type.
        d.isTable = true;
        // The column list is stored in a CreateType statement so that TableBody can fill it
        // exactly as it does for CREATE TYPE.
        d.tableDef = Make(Stmt::K::CreateType);
        TableBody(*d.tableDef);
        // A table variable's constraints have no names (its grammar has no CONSTRAINT clause).
        bool named = false;
        // TableBody accepts names because CREATE TABLE allows them; they are looked for
        // afterwards, both on the columns and on the table-level constraints, and one is enough to
        // refuse the declaration.
        for (const auto& c : d.tableDef->columnDefs)
          named = named || !c.pkName.empty() || !c.uniqueName.empty() || !c.defaultName.empty() ||
                  !c.checkName.empty() || !c.fkName.empty();
        for (const auto& c : d.tableDef->constraints) named = named || !c.name.empty();
        if (named) throw SyntaxError("CONSTRAINT", true);
      } else {
        d.type = Type();
        if (AcceptOp("=")) d.init = Expression();
      }
      s->vars.push_back(std::move(d));
    } while (AcceptOp(","));
    return s;
  }

  // Tells apart variable assignment, the isolation level, IDENTITY_INSERT with its table, and the
  // general form of option names with one value.
  StmtPtr Set() {
    Next();
    if (Cur().kind == TokKind::Variable) {
      auto s = Make(Stmt::K::SetVar);
      Stmt::Assign a;
      a.column = Cur().text;
      Next();
      if (Cur().kind != TokKind::Op) Fail();
      a.op = Cur().text;
      // Any operator token was accepted so far, so this keeps comparisons like SET @a < 1 out.
      if (a.op != "=" && a.op != "+=" && a.op != "-=" && a.op != "*=" && a.op != "/=" && a.op != "%=" &&
          a.op != "&=" && a.op != "|=" && a.op != "^=")
        Fail();
      Next();
      a.expr = Expression();
      s->sets.push_back(std::move(a));
      return s;
    }
    auto s = Make(Stmt::K::SetOption);
    if (IsKw("TRANSACTION")) {
      Next();
      ExpectKw("ISOLATION");
      ExpectKw("LEVEL");
      // The level is rebuilt in a fixed upper-case spelling, so later code can compare whole
      // strings whatever the case or spacing in the batch.
      s->option = "TRANSACTION ISOLATION LEVEL";
      std::string v;
      if (AcceptKw("READ")) {
        if (AcceptKw("COMMITTED")) v = "READ COMMITTED";
        else { ExpectKw("UNCOMMITTED"); v = "READ UNCOMMITTED"; }
      } else if (AcceptKw("REPEATABLE")) {
        ExpectKw("READ");
        v = "REPEATABLE READ";
      } else if (AcceptKw("SERIALIZABLE")) {
        v = "SERIALIZABLE";
      } else {
        ExpectKw("SNAPSHOT");
        v = "SNAPSHOT";
      }
      s->optionValue = v;
      return s;
    }
    if (IsKw("IDENTITY_INSERT")) {
      Next();
      s->option = "IDENTITY_INSERT";
      s->table = Name();
      if (AcceptKw("ON")) s->optionValue = "ON";
      else { ExpectKw("OFF"); s->optionValue = "OFF"; }
      return s;
    }
    // One or more option names, then a value.
    std::vector<std::string> names;
    do {
      if (Cur().kind != TokKind::Ident) Fail();
      names.push_back(Upper(Cur().text));
      Next();
    } while (AcceptOp(","));
    // Several names are joined by commas into one option string: SET ANSI_NULLS, ANSI_PADDING ON
    // gives "ANSI_NULLS,ANSI_PADDING" with the value "ON".
    for (std::size_t i = 0; i < names.size(); ++i) s->option += (i ? "," : "") + names[i];
    const Token& v = Cur();
    if (v.kind == TokKind::Ident || v.kind == TokKind::Integer || v.kind == TokKind::String ||
        v.kind == TokKind::NString || v.kind == TokKind::Variable) {
      s->optionValue = v.kind == TokKind::Ident ? Upper(v.text) : v.text;
      if (v.kind == TokKind::Variable) {
        // For a variable the name is in optionValue and expr holds the node to evaluate at run
        // time. Primary consumes the token, so Next is called only in the other branch.
        s->expr = Primary();
      } else {
        Next();
      }
    } else if (v.kind == TokKind::Op && v.text == "-" && At(1).kind == TokKind::Integer) {
      // The minus sign is a token of its own and is glued back on: SET LOCK_TIMEOUT -1 gives the
      // value "-1".
      s->optionValue = "-" + At(1).text;
      Next();
      Next();
    } else {
      Fail();
    }
    // Takes effect while parsing, so double-quoted tokens later in the batch are read by the new
    // setting even if this SET stands in a branch that does not run.
    if (names.size() == 1 && names[0] == "QUOTED_IDENTIFIER") qi_ = s->optionValue == "ON";
    return s;
  }

  StmtPtr Insert() {
    Next();
    auto s = Make(Stmt::K::Insert);
    if (AcceptKw("TOP")) {
      ExpectOp("(");
      s->top = Expression();
      ExpectOp(")");
    }
    AcceptKw("INTO");
    s->table = TableName();
    if (AcceptKw("WITH")) HintList(s->tableHints);
    // A parenthesis after the table opens a column list unless SELECT follows it, in which case it
    // is left for Select further down.
    if (IsOp("(") && !(IsKw(At(1), "SELECT"))) {
      Next();
      do {
        s->columns.push_back(Identifier());
      } while (AcceptOp(","));
      ExpectOp(")");
    }
    if (AcceptKw("DEFAULT")) {
      ExpectKw("VALUES");
      s->defaultValues = true;
    } else if (AcceptKw("VALUES")) {
      do {
        ExpectOp("(");
        std::vector<ExprPtr> row;
        do {
          // DEFAULT is a reserved word that Expression would refuse, so it gets its own node here.
          if (IsKw("DEFAULT")) {
            Next();
            auto d = std::make_shared<Expr>();
            d->k = Expr::K::Default;
            row.push_back(d);
          } else {
            row.push_back(Expression());
          }
        } while (AcceptOp(","));
        ExpectOp(")");
        s->rows.push_back(std::move(row));
      } while (AcceptOp(","));
      // Checked after the list has been read: 1000 rows pass and 1001 fail. INSERT ... SELECT is
      // not affected.
      if (s->rows.size() > 1000)
        throw SqlError(10738, 15,
                       "The number of row value expressions in the INSERT statement exceeds the maximum allowed number "
                       "of 1000 row values.",
                       ErrorScope::Batch);
    } else if (IsKw("SELECT") || IsOp("(")) {
      s->select = Select();
    } else if (IsKw("EXEC") || IsKw("EXECUTE")) {
      Fail();
    } else {
      Fail();
    }
    return s;
  }

  // Consumes a parenthesised group without storing it. The depth count finds the matching end: for
  // (a (b) c) it goes 1, 2, 1, 0. The end test inside the loop is needed because Next does not
  // move past the End token.
  void SkipParens() {
    ExpectOp("(");
    int depth = 1;
    while (depth > 0) {
      if (AtEnd()) Fail();
      if (IsOp("(")) ++depth;
      if (IsOp(")")) --depth;
      Next();
    }
  }

  // Builds sets in the order in which the assignments are to be listed, mixing variables and
  // columns; an entry for a variable has the variable's name in column.
  StmtPtr Update() {
    Next();
    auto s = Make(Stmt::K::Update);
    if (AcceptKw("TOP")) {
      ExpectOp("(");
      s->top = Expression();
      ExpectOp(")");
    }
    s->table = TableName();
    if (AcceptKw("WITH")) HintList(s->tableHints);
    ExpectKw("SET");
    do {
      Stmt::Assign a;
      if (Cur().kind == TokKind::Variable) {
        a.column = Cur().text;
        Next();
        if (AcceptOp("=")) {
          // SET @v = col = expr
          if (IsIdentifierToken(Cur()) && At(1).kind == TokKind::Op && At(1).text == "=") {
            Stmt::Assign b;
            b.column = Identifier();
            Next();
            b.op = "=";
            b.expr = Expression();
            a.op = "=";
            auto ref = std::make_shared<Expr>();
            ref->k = Expr::K::Column;
            ref->names = {b.column};
            a.expr = ref;
            s->sets.push_back(std::move(b));
            s->sets.push_back(std::move(a));
            // In a do-while loop, continue jumps to the condition, so the comma before the next
            // assignment is still consumed.
            continue;
          }
          a.op = "=";
        } else {
          Fail();
        }
      } else {
        ObjectName col = Name();
        a.column = col.Object();
        if (Cur().kind != TokKind::Op) Fail();
        a.op = Cur().text;
        if (a.op != "=" && a.op != "+=" && a.op != "-=" && a.op != "*=" && a.op != "/=") Fail();
        Next();
      }
      if (IsKw("DEFAULT")) {
        Next();
        auto d = std::make_shared<Expr>();
        d->k = Expr::K::Default;
        a.expr = d;
      } else {
        a.expr = Expression();
      }
      s->sets.push_back(std::move(a));
    } while (AcceptOp(","));
    if (AcceptKw("FROM")) s->from = FromList();
    if (AcceptKw("WHERE")) s->where = Expression();
    return s;
  }

  StmtPtr Delete() {
    Next();
    auto s = Make(Stmt::K::Delete);
    if (AcceptKw("TOP")) {
      ExpectOp("(");
      s->top = Expression();
      ExpectOp(")");
    }
    // The first FROM is optional and merely introduces the target. A second one starts the joined
    // source, as in DELETE FROM t FROM t JOIN u ON t.id = u.id.
    AcceptKw("FROM");
    s->table = TableName();
    if (AcceptKw("WITH")) HintList(s->tableHints);
    if (AcceptKw("FROM")) s->from = FromList();
    if (AcceptKw("WHERE")) s->where = Expression();
    return s;
  }

  StmtPtr Create() {
    Next();
    // OR ALTER is accepted for procedures alone; another object type after it is an error.
    if (IsKw("OR") && IsKw(At(1), "ALTER")) {
      Next();
      Next();
      if (AcceptKw("PROC") || AcceptKw("PROCEDURE")) return Procedure("CREATE OR ALTER PROCEDURE");
      Fail();
    }
    if (AcceptKw("PROC") || AcceptKw("PROCEDURE")) return Procedure("CREATE PROCEDURE");
    if (AcceptKw("TABLE")) return CreateTable();
    if (AcceptKw("TYPE")) {
      // CREATE TYPE name AS TABLE (columns and constraints): a table type.
      auto s = Make(Stmt::K::CreateType);
      s->table = Name();
      ExpectKw("AS");
      ExpectKw("TABLE");
      TableBody(*s);
      return s;
    }
    if (AcceptKw("DATABASE")) {
      auto s = Make(Stmt::K::CreateDatabase);
      s->name = Identifier();
      while (!AtEnd() && !IsOp(";") && !StartsStatement()) Next();  // ON/COLLATE clauses ignored
      return s;
    }
    bool unique = AcceptKw("UNIQUE");
    // Takes one of the two words if present; the result is not needed, so neither is required.
    AcceptKw("CLUSTERED") || AcceptKw("NONCLUSTERED");
    if (AcceptKw("INDEX")) {
      auto s = Make(Stmt::K::CreateIndex);
      s->unique = unique;
      s->name = Identifier();
      ExpectKw("ON");
      s->table = Name();
      ExpectOp("(");
      do {
        s->columns.push_back(Identifier());
        // The direction is read past and not recorded in columns. The INCLUDE, WITH and ON parts
        // below are likewise consumed without being stored.
        if (!AcceptKw("ASC")) AcceptKw("DESC");
      } while (AcceptOp(","));
      ExpectOp(")");
      if (AcceptKw("INCLUDE")) SkipParens();
      if (AcceptKw("WITH")) SkipParens();
      if (AcceptKw("ON")) Identifier();
      return s;
    }
    // UNIQUE can introduce nothing but an index, so once it has been seen the remaining object
    // types are refused.
    if (unique) Fail();
    if (AcceptKw("VIEW")) {
      auto s = Make(Stmt::K::CreateView);
      s->table = Name();
      ExpectKw("AS");
      std::size_t start = p_;
      s->select = Select();
      // For a view, table holds its name and name holds the source text of the query, from SELECT
      // to the last token Select consumed.
      s->name = Text(start);
      return s;
    }
    Fail();
  }

  // CREATE|ALTER PROCEDURE name[;n] [(] @p type [= default] [OUTPUT] [READONLY], ... [)]
  //   [WITH option, ...] [FOR REPLICATION] AS body: the body is the rest of the batch.
  StmtPtr Procedure(const char* verb) {
    // Used for CREATE, ALTER and CREATE OR ALTER; alterAction tells them apart, while option has
    // one common wording that Batch puts into its error message.
    auto s = Make(Stmt::K::CreateProc);
    s->option = "CREATE/ALTER PROCEDURE";
    s->alterAction = verb;
    s->proc = Name();
    if (IsOp(";") && At(1).kind == TokKind::Integer) {
      Next();
      s->name = Cur().text;
      Next();
    }
    // The parentheses around the parameters are optional, but one that was opened must be closed.
    bool paren = AcceptOp("(");
    if (Cur().kind == TokKind::Variable) {
      do {
        Stmt::VarDecl d;
        if (Cur().kind != TokKind::Variable) Fail();
        d.name = Cur().text;
        Next();
        AcceptKw("AS");
        d.type = Type();
        ProcedureParameterTail(d);
        s->vars.push_back(std::move(d));
      } while (AcceptOp(","));
    }
    if (paren) ExpectOp(")");
    if (AcceptKw("WITH")) {
      do {
        // The options are read past and not stored. EXECUTE AS has one more token than the others,
        // hence its own branch.
        if (AcceptKw("EXECUTE") || AcceptKw("EXEC")) {
          ExpectKw("AS");
          Next();  // CALLER, SELF, OWNER or 'user'
        } else {
          Next();  // RECOMPILE, ENCRYPTION, NATIVE_COMPILATION, SCHEMABINDING
        }
      } while (AcceptOp(","));
    }
    if (AcceptKw("FOR")) ExpectKw("REPLICATION");
    ExpectKw("AS");
    // The body has no end marker, so it runs to the end of the batch. The level taken for the
    // CREATE statement itself is still held, so the statements in the body start at level 2.
    while (!AtEnd()) {
      if (AcceptOp(";")) continue;
      s->body.push_back(Statement());
    }
    return s;
  }

  StmtPtr Drop() {
    Next();
    Stmt::K k;
    if (AcceptKw("PROC") || AcceptKw("PROCEDURE")) k = Stmt::K::DropProc;
    else if (AcceptKw("TABLE")) k = Stmt::K::DropTable;
    else if (AcceptKw("DATABASE")) k = Stmt::K::DropDatabase;
    else if (AcceptKw("INDEX")) k = Stmt::K::DropIndex;
    else if (AcceptKw("VIEW")) k = Stmt::K::DropView;
    else if (AcceptKw("TYPE")) k = Stmt::K::DropType;
    else { Fail(); }
    auto s = Make(k);
    // Both words are checked, since IF on its own could not be part of a DROP.
    if (IsKw("IF") && IsKw(At(1), "EXISTS")) {
      Next();
      Next();
      s->ifExists = true;
    }
    do {
      if (k == Stmt::K::DropIndex) {
        ObjectName n = Name();
        if (AcceptKw("ON")) {
          ObjectName t = Name();
          // Puts the table's parts before the index name, so DROP INDEX ix ON dbo.t gives dbo, t,
          // ix, the same as the older form DROP INDEX dbo.t.ix.
          n.parts.insert(n.parts.begin(), t.parts.begin(), t.parts.end());
        }
        s->names.push_back(n);
      } else {
        s->names.push_back(Name());
      }
    } while (AcceptOp(","));
    return s;
  }

  StmtPtr Alter() {
    Next();
    if (AcceptKw("PROC") || AcceptKw("PROCEDURE")) return Procedure("ALTER PROCEDURE");
    ExpectKw("TABLE");
    auto s = Make(Stmt::K::AlterTable);
    s->table = Name();
    // WITH CHECK or WITH NOCHECK is accepted, but the choice is not kept in the statement.
    if (AcceptKw("WITH")) {
      if (!AcceptKw("CHECK")) ExpectKw("NOCHECK");
    }
    if (AcceptKw("ADD")) {
      s->alterAction = "ADD";
      do {
        // DEFAULT is listed here and not in TableBody, because a default as a separate constraint,
        // DEFAULT 0 FOR qty, has to name an existing column. Columns and constraints may be mixed
        // in one ADD list.
        if (IsKw("CONSTRAINT") || IsKw("PRIMARY") || IsKw("UNIQUE") || IsKw("FOREIGN") || IsKw("CHECK") ||
            IsKw("DEFAULT")) {
          s->constraints.push_back(TableConstraintDef());
        } else {
          s->columnDefs.push_back(ColumnDefinition());
        }
      } while (AcceptOp(","));
      return s;
    }
    if (AcceptKw("DROP")) {
      if (AcceptKw("COLUMN")) {
        s->alterAction = "DROP COLUMN";
      } else {
        // The word CONSTRAINT may be left out, so DROP ck_qty also removes a constraint; dropping
        // a column needs COLUMN.
        AcceptKw("CONSTRAINT");
        s->alterAction = "DROP CONSTRAINT";
      }
      if (IsKw("IF") && IsKw(At(1), "EXISTS")) {
        Next();
        Next();
        s->ifExists = true;
      }
      do {
        s->dropNames.push_back(Identifier());
      } while (AcceptOp(","));
      return s;
    }
    if (AcceptKw("ALTER")) {
      ExpectKw("COLUMN");
      s->alterAction = "ALTER COLUMN";
      ColumnDef c;
      c.name = Identifier();
      c.type = Type();
      if (AcceptKw("COLLATE")) Identifier();
      // When neither NOT NULL nor NULL is written, both flags keep their initial values, so
      // explicitNull distinguishes a stated NULL from silence.
      if (AcceptKw("NOT")) {
        ExpectKw("NULL");
        c.nullable = false;
      } else if (AcceptKw("NULL")) {
        c.explicitNull = true;
      }
      s->columnDefs.push_back(c);
      return s;
    }
    if (AcceptKw("CHECK") || AcceptKw("NOCHECK")) {  // (NO)CHECK CONSTRAINT ALL|name: accepted, no effect
      ExpectKw("CONSTRAINT");
      s->alterAction = "NOOP";
      if (!AcceptKw("ALL")) Identifier();
      return s;
    }
    Fail();
  }

  StmtPtr CreateTable() {
    auto s = Make(Stmt::K::CreateTable);
    s->table = Name();
    TableBody(*s);
    // The storage clauses after the column list are consumed and not stored.
    if (AcceptKw("ON")) Identifier();
    if (AcceptKw("TEXTIMAGE_ON")) Identifier();
    if (AcceptKw("WITH")) SkipParens();
    return s;
  }

  // ( column definitions and table constraints )
  void TableBody(Stmt& s) {
    ExpectOp("(");
    do {
      if (IsOp(")")) break;  // trailing comma is accepted by SQL Server
      // These words are reserved and cannot start a column unless quoted, so one token is enough
      // to choose.
      if (IsKw("CONSTRAINT") || IsKw("PRIMARY") || IsKw("UNIQUE") || IsKw("FOREIGN") || IsKw("CHECK")) {
        s.constraints.push_back(TableConstraintDef());
      } else {
        s.columnDefs.push_back(ColumnDefinition());
      }
    } while (AcceptOp(","));
    ExpectOp(")");
  }

  // Reads (name [ASC|DESC], ...). When desc is given it receives one entry per column, at the same
  // index as the name; without it a direction is accepted and dropped. Foreign keys and
  // derived-table aliases use it in that way.
  std::vector<std::string> ColumnList(std::vector<bool>* desc = nullptr) {
    std::vector<std::string> cols;
    ExpectOp("(");
    do {
      cols.push_back(Identifier());
      bool d = false;
      if (AcceptKw("DESC")) d = true;
      else AcceptKw("ASC");
      if (desc) desc->push_back(d);
    } while (AcceptOp(","));
    ExpectOp(")");
    return cols;
  }

  // Reads ON DELETE and ON UPDATE clauses in either order. A string is left untouched when its
  // clause is absent, and if a clause is repeated the last one wins.
  void ReferentialActions(std::string& onDelete, std::string& onUpdate) {
    while (IsKw("ON")) {
      Next();
      bool del = AcceptKw("DELETE");
      if (!del) ExpectKw("UPDATE");
      std::string action;
      if (AcceptKw("CASCADE")) action = "CASCADE";
      else if (AcceptKw("NO")) { ExpectKw("ACTION"); action = "NO ACTION"; }
      else if (AcceptKw("SET")) {
        if (AcceptKw("NULL")) action = "SET NULL";
        else { ExpectKw("DEFAULT"); action = "SET DEFAULT"; }
      } else Fail();
      (del ? onDelete : onUpdate) = action;
    }
    if (AcceptKw("NOT")) {
      ExpectKw("FOR");
      ExpectKw("REPLICATION");
    }
  }

  TableConstraint TableConstraintDef() {
    TableConstraint c;
    if (AcceptKw("CONSTRAINT")) c.name = Identifier();
    if (AcceptKw("PRIMARY")) {
      ExpectKw("KEY");
      c.k = TableConstraint::K::PrimaryKey;
      // A primary key keeps the initial value of clustered unless NONCLUSTERED is written; a
      // unique constraint below is the reverse and becomes clustered only on request.
      if (AcceptKw("NONCLUSTERED")) c.clustered = false;
      else AcceptKw("CLUSTERED");
      c.columns = ColumnList(&c.desc);
    } else if (AcceptKw("UNIQUE")) {
      c.k = TableConstraint::K::Unique;
      c.clustered = false;
      if (AcceptKw("CLUSTERED")) c.clustered = true;
      else AcceptKw("NONCLUSTERED");
      c.columns = ColumnList(&c.desc);
    } else if (AcceptKw("FOREIGN")) {
      ExpectKw("KEY");
      c.k = TableConstraint::K::ForeignKey;
      c.columns = ColumnList();
      ExpectKw("REFERENCES");
      c.refTable = Name();
      // refColumns stays empty when the referenced columns are not named.
      if (IsOp("(")) c.refColumns = ColumnList();
      ReferentialActions(c.onDelete, c.onUpdate);
    } else if (AcceptKw("CHECK")) {
      c.k = TableConstraint::K::Check;
      ExpectOp("(");
      // Starts behind the opening parenthesis, and Text is called before the closing one is
      // consumed, so CHECK (qty > 0) is stored as "qty > 0".
      std::size_t start = p_;
      c.expr = Expression();
      c.exprText = Text(start);
      ExpectOp(")");
    } else if (AcceptKw("DEFAULT")) {
      c.k = TableConstraint::K::Default;
      std::size_t start = p_;
      c.expr = Expression();
      c.exprText = Text(start);
      // Here the column is mandatory, as nothing else ties a separate default to it.
      ExpectKw("FOR");
      c.forColumn = Identifier();
    } else {
      Fail();
    }
    if (AcceptKw("WITH")) SkipParens();
    if (AcceptKw("ON")) Identifier();
    return c;
  }

  // After the name and type, the column's properties are taken in whatever order they appear,
  // until a token matches none of them. That token, usually a comma or a closing parenthesis, is
  // left for the caller.
  ColumnDef ColumnDefinition() {
    ColumnDef c;
    c.name = Identifier();
    if (AcceptKw("AS")) {
      // A computed column has no declared type, so it returns before Type is called.
      c.computed = Expression();
      if (AcceptKw("PERSISTED")) {}
      return c;
    }
    c.type = Type();
    while (true) {
      std::string cname;
      // The name belongs to the property that directly follows it, and is cleared at the start of
      // each round.
      if (AcceptKw("CONSTRAINT")) cname = Identifier();
      if (AcceptKw("NULL")) {
        c.explicitNull = true;
        c.nullable = true;
      } else if (AcceptKw("NOT")) {
        if (AcceptKw("FOR")) { ExpectKw("REPLICATION"); continue; }
        ExpectKw("NULL");
        c.nullable = false;
      } else if (AcceptKw("IDENTITY")) {
        c.identity = true;
        if (AcceptOp("(")) {
          // Without parentheses, seed and step keep the initial values of ColumnDef.
          c.seed = SignedInteger();
          ExpectOp(",");
          c.step = SignedInteger();
          ExpectOp(")");
        }
      } else if (AcceptKw("DEFAULT")) {
        std::size_t start = p_;
        // In DEFAULT 0 NOT NULL the expression ends at the 0: Predicate consumes NOT only before
        // LIKE, BETWEEN or IN, so NOT NULL is left for the next round of this loop.
        c.defaultExpr = Expression();
        c.defaultText = Text(start);
        c.defaultName = cname;
      } else if (AcceptKw("PRIMARY")) {
        ExpectKw("KEY");
        c.primaryKey = true;
        c.pkName = cname;
        if (AcceptKw("NONCLUSTERED")) c.clustered = false;
        else AcceptKw("CLUSTERED");
      } else if (AcceptKw("UNIQUE")) {
        c.unique = true;
        c.uniqueName = cname;
        if (!AcceptKw("NONCLUSTERED")) AcceptKw("CLUSTERED");
      } else if (AcceptKw("FOREIGN")) {
        ExpectKw("KEY");
        ExpectKw("REFERENCES");
        c.refTable = Name();
        if (IsOp("(")) c.refColumns = ColumnList();
        c.fkName = cname;
        std::string d, u;
        ReferentialActions(d, u);
      } else if (AcceptKw("REFERENCES")) {
        c.refTable = Name();
        if (IsOp("(")) c.refColumns = ColumnList();
        c.fkName = cname;
        std::string d, u;
        ReferentialActions(d, u);
      } else if (AcceptKw("CHECK")) {
        ExpectOp("(");
        std::size_t start = p_;
        c.check = Expression();
        c.checkText = Text(start);
        c.checkName = cname;
        ExpectOp(")");
      } else if (AcceptKw("COLLATE")) {
        Identifier();
      } else if (AcceptKw("ROWGUIDCOL")) {
        c.rowguid = true;
      } else if (AcceptKw("SPARSE") || AcceptKw("FILESTREAM")) {
      } else {
        // CONSTRAINT with a name but no property after it is an error; without a name, this is the
        // normal end of the column.
        if (!cname.empty()) Fail();
        break;
      }
    }
    return c;
  }

  // Reads an optional sign and an integer. A value above 9223372036854775807 makes stoll throw,
  // which is turned into the SQL overflow error.
  long long SignedInteger() {
    bool neg = AcceptOp("-");
    if (!neg) AcceptOp("+");
    if (Cur().kind != TokKind::Integer) Fail();
    long long v = 0;
    try {
      v = std::stoll(Cur().text);
    } catch (const std::out_of_range&) {  // IDENTITY seeds and steps are kept as bigint
      throw SqlError(8115, 16, "Arithmetic overflow error converting expression to data type bigint.",
                     ErrorScope::Batch);
    }
    Next();
    // Negating cannot overflow, because v was read without its sign and lies between 0 and the
    // largest bigint.
    return neg ? -v : v;
  }

  // Reads a type name with an optional schema and size. written keeps the spelling of the batch,
  // while name is upper case with the multi-word forms reduced to one word.
  TypeSpec Type() {
    TypeSpec t;
    std::string first;
    if (Cur().kind == TokKind::Ident || Cur().kind == TokKind::Bracketed) {
      first = Upper(Cur().text);
      t.written = Cur().text;
      Next();
    } else {
      Fail();
    }
    if (IsOp(".")) {  // sys.int / dbo.type
      Next();
      // The first word turns out to be the schema, so it must be moved before written is replaced
      // by the part after the dot.
      t.schema = t.written;
      t.written = Identifier();
      first = Upper(t.written);
    }
    // The second word is consumed only if it completes the name: CHARACTER VARYING(20) becomes
    // VARCHAR with length 20, and NATIONAL CHAR VARYING becomes NVARCHAR.
    if (first == "DOUBLE" && AcceptKw("PRECISION")) first = "FLOAT";
    if ((first == "CHAR" || first == "CHARACTER") && AcceptKw("VARYING")) first = "VARCHAR";
    if (first == "NATIONAL") {
      if (AcceptKw("CHAR") || AcceptKw("CHARACTER")) first = AcceptKw("VARYING") ? "NVARCHAR" : "NCHAR";
      else if (AcceptKw("TEXT")) first = "NTEXT";
    }
    if (first == "BINARY" && AcceptKw("VARYING")) first = "VARBINARY";
    t.name = first;
    if (AcceptOp("(")) {
      if (AcceptKw("MAX")) {
        // A length of -1 stands for MAX.
        t.length = -1;
      } else {
        if (Cur().kind != TokKind::Integer) Fail();
        // Cutting to 12 digits keeps stoll within range for a number of any length. The result is
        // then clamped to fit an int, so an oversized length arrives as 2147483647 and is not
        // rejected here.
        long long v = std::stoll(Cur().text.substr(0, 12));
        Next();
        if (AcceptOp(",")) {
          if (Cur().kind != TokKind::Integer) Fail();
          t.precision = static_cast<int>(std::min<long long>(v, 1000000));
          t.scale = static_cast<int>(std::min<long long>(std::stoll(Cur().text.substr(0, 12)), 1000000));
          Next();
        } else {
          t.length = static_cast<int>(std::min<long long>(v, 2147483647));
          // With one number it is not yet known whether the type wants a length or a precision, so
          // both are set: varchar(50) and decimal(10) take the same path. decimal(10,2) sets
          // precision 10 and scale 2 and leaves length alone.
          t.precision = t.length;
        }
      }
      ExpectOp(")");
    }
    return t;
  }

  // ---- queries ----

  std::shared_ptr<SelectStmt> Select() {
    auto s = std::make_shared<SelectStmt>();
    s->first = QueryTerm();
    while (IsKw("UNION") || IsKw("EXCEPT") || IsKw("INTERSECT")) {
      SelectStmt::SetOp op;
      op.op = Upper(Cur().text);
      Next();
      // ALL becomes part of the operator's text, so "UNION" and "UNION ALL" are told apart by op
      // alone.
      if (op.op == "UNION" && AcceptKw("ALL")) op.op = "UNION ALL";
      op.spec = QueryTerm();
      s->rest.push_back(std::move(op));
    }
    if (AcceptKw("ORDER")) {
      ExpectKw("BY");
      do {
        OrderItem o;
        o.expr = Expression();
        if (AcceptKw("DESC")) o.desc = true;
        else AcceptKw("ASC");
        s->orderBy.push_back(std::move(o));
      } while (AcceptOp(","));
      // OFFSET is accepted only after ORDER BY, and FETCH only after OFFSET.
      if (AcceptKw("OFFSET")) {
        s->offset = Expression();
        if (!AcceptKw("ROWS")) ExpectKw("ROW");
        if (AcceptKw("FETCH")) {
          if (!AcceptKw("NEXT")) ExpectKw("FIRST");
          s->fetch = Expression();
          if (!AcceptKw("ROWS")) ExpectKw("ROW");
          ExpectKw("ONLY");
        }
      }
    }
    // FOR is consumed only if the word after it is one known here; otherwise it stays in place for
    // the caller. READ ONLY and UPDATE are read past, and BROWSE alone sets a flag.
    if (IsKw("FOR") && (IsKw(At(1), "BROWSE") || IsKw(At(1), "READ"))) {
      Next();
      if (AcceptKw("READ")) {
        ExpectKw("ONLY");
      } else {
        Next();
        s->forBrowse = true;
      }
    } else if (IsKw("FOR") && IsKw(At(1), "UPDATE")) {
      Next();
      Next();
      if (AcceptKw("OF")) {
        do { Identifier(); } while (AcceptOp(","));
      }
    }
    if (AcceptKw("OPTION")) SkipParens();
    return s;
  }

  // Returns one operand of a set operation: a SELECT without its ORDER BY, or a parenthesised
  // query, for which only nested is filled.
  QuerySpec QueryTerm() {
    if (IsOp("(")) {
      // Queries such as ((SELECT 1)) recurse through Select and back without passing through
      // Expression, so they have to take a level of their own.
      Level level(nesting_, kMaxNesting);
      level.Take();
      Next();
      QuerySpec q;
      q.nested = Select();
      ExpectOp(")");
      return q;
    }
    ExpectKw("SELECT");
    QuerySpec q;
    if (AcceptKw("DISTINCT")) q.distinct = true;
    else AcceptKw("ALL");
    if (AcceptKw("TOP")) {
      if (AcceptOp("(")) {
        q.top = Expression();
        ExpectOp(")");
      } else {
        // TOP without parentheses takes a single operand. With a full expression, SELECT TOP 5 *
        // FROM t would read the star as a multiplication sign.
        q.top = Primary();
      }
      if (AcceptKw("PERCENT")) q.topPercent = true;
      if (AcceptKw("WITH")) {
        ExpectKw("TIES");
        q.withTies = true;
      }
    }
    do {
      q.items.push_back(SelectItemDef());
    } while (AcceptOp(","));
    if (AcceptKw("INTO")) q.into = Name();
    if (AcceptKw("FROM")) q.from = FromList();
    if (AcceptKw("WHERE")) q.where = Expression();
    if (AcceptKw("GROUP")) {
      ExpectKw("BY");
      do {
        q.groupBy.push_back(Expression());
      } while (AcceptOp(","));
    }
    if (AcceptKw("HAVING")) q.having = Expression();
    return q;
  }

  // Tries the forms from the most specific to the most general: star, qualified star, variable
  // assignment, alias in front, and finally an expression with an optional alias behind it.
  SelectItem SelectItemDef() {
    SelectItem it;
    if (IsOp("*")) {
      Next();
      it.star = true;
      return it;
    }
    // t.* / s.t.*
    {
      std::size_t k = 0;
      std::vector<std::string> parts;
      // Looks ahead without moving the cursor, since a.b may also begin an ordinary column. For
      // s.t.* k goes 0, 2, 4, finds the star at 4, and the cursor moves on by 5. Without a star
      // the same tokens are read again by Expression.
      while (IsIdentifierToken(At(k)) && At(k + 1).kind == TokKind::Op && At(k + 1).text == ".") {
        parts.push_back(At(k).text);
        k += 2;
      }
      if (!parts.empty() && At(k).kind == TokKind::Op && At(k).text == "*") {
        p_ += k + 1;
        it.star = true;
        it.starQualifier = parts;
        return it;
      }
    }
    // Must come before the call to Expression, which would read @v = 1 as a comparison.
    if (Cur().kind == TokKind::Variable && At(1).kind == TokKind::Op &&
        (At(1).text == "=" || At(1).text == "+=" || At(1).text == "-=" || At(1).text == "*=" ||
         At(1).text == "/=" || At(1).text == "|=" || At(1).text == "&=")) {
      it.assignVar = Cur().text;
      it.assignOp = At(1).text;
      Next();
      Next();
      it.expr = Expression();
      return it;
    }
    // For the same reason total = a + b is caught here and gives the alias total.
    if ((IsIdentifierToken(Cur()) || Cur().kind == TokKind::String || Cur().kind == TokKind::DoubleQuoted) &&
        At(1).kind == TokKind::Op && At(1).text == "=") {
      it.alias = Cur().text;
      Next();
      Next();
      it.expr = Expression();
      return it;
    }
    it.expr = Expression();
    // Without AS, a reserved word cannot be an alias; this is how FROM in SELECT a FROM t ends the
    // item instead of naming it.
    if (AcceptKw("AS")) {
      const Token& t = Cur();
      if (t.kind == TokKind::Ident || t.kind == TokKind::Bracketed || t.kind == TokKind::DoubleQuoted ||
          t.kind == TokKind::String || t.kind == TokKind::NString) {
        it.alias = t.text;
        Next();
      } else {
        Fail();
      }
    } else if (IsIdentifierToken(Cur()) || Cur().kind == TokKind::String || Cur().kind == TokKind::DoubleQuoted) {
      it.alias = Cur().text;
      Next();
    }
    return it;
  }

  std::vector<TableRefPtr> FromList() {
    std::vector<TableRefPtr> out;
    do {
      out.push_back(JoinedTable());
    } while (AcceptOp(","));
    return out;
  }

  // Builds a tree that leans to the left: a JOIN b ON ... JOIN c ON ... joins a with b first and
  // then that result with c. A different grouping needs parentheses, which TablePrimary handles.
  TableRefPtr JoinedTable() {
    TableRefPtr left = TablePrimary();
    // Each JOIN nests the tree one level deeper on its left.
    Level chain(chain_, kMaxChain);
    while (true) {
      std::string type;
      if (AcceptKw("JOIN")) type = "INNER";
      else if (IsKw("INNER") && IsKw(At(1), "JOIN")) { Next(); Next(); type = "INNER"; }
      else if (IsKw("LEFT") || IsKw("RIGHT") || IsKw("FULL")) {
        type = Upper(Cur().text);
        Next();
        AcceptKw("OUTER");
        ExpectKw("JOIN");
      } else if (IsKw("CROSS")) {
        Next();
        // APPLY is refused explicitly, after CROSS has been consumed, so the error names it.
        if (AcceptKw("APPLY")) Fail();
        ExpectKw("JOIN");
        type = "CROSS";
      } else {
        break;
      }
      chain.Take();
      auto j = std::make_shared<TableRef>();
      j->k = TableRef::K::Join;
      j->joinType = type;
      j->left = left;
      j->right = TablePrimary();
      // Every other join type requires its ON condition; a cross join leaves on empty.
      if (type != "CROSS") {
        ExpectKw("ON");
        j->on = Expression();
      }
      left = j;
    }
    return left;
  }

  // WITH (hint, ...): the hint names, upper case (INDEX(...) and other arguments are skipped).
  void HintList(std::vector<std::string>& hints) {
    // Expects the cursor on the parenthesis, with WITH already consumed. In (INDEX(ix), NOLOCK)
    // the ix stands at depth 2 and is passed over, giving INDEX and NOLOCK.
    ExpectOp("(");
    int depth = 1;
    while (depth > 0) {
      if (AtEnd()) Fail();
      if (IsOp("(")) ++depth;
      else if (IsOp(")")) --depth;
      else if (depth == 1 && Cur().kind == TokKind::Ident) hints.push_back(Upper(Cur().text));
      Next();
    }
  }

  void TableHints(std::vector<std::string>* hints = nullptr) {
    std::vector<std::string> ignored;
    if (!hints) hints = &ignored;
    // Hints are optional, so the parenthesis is checked before WITH is consumed. The older form
    // without WITH is taken only if a known hint name follows, which keeps other parenthesised
    // text out.
    if (IsKw("WITH") && At(1).kind == TokKind::Op && At(1).text == "(") {
      Next();
      HintList(*hints);
    } else if (IsOp("(") && At(1).kind == TokKind::Ident &&
               (IsKw(At(1), "NOLOCK") || IsKw(At(1), "UPDLOCK") || IsKw(At(1), "ROWLOCK") ||
                IsKw(At(1), "HOLDLOCK") || IsKw(At(1), "READPAST") || IsKw(At(1), "TABLOCK") ||
                IsKw(At(1), "TABLOCKX") || IsKw(At(1), "XLOCK") || IsKw(At(1), "PAGLOCK") ||
                IsKw(At(1), "READCOMMITTED") || IsKw(At(1), "SERIALIZABLE") || IsKw(At(1), "REPEATABLEREAD"))) {
      HintList(*hints);
    }
  }

  // Sets an alias if one is present and otherwise leaves it empty. After AS a name is required.
  // The excluded words are matched only when unquoted, so [APPLY] still works as an alias.
  void Alias(TableRef& t) {
    if (AcceptKw("AS")) {
      t.alias = Identifier();
    } else if (IsIdentifierToken(Cur()) && !IsKw("APPLY") && !IsKw("OUTER") && !IsKw("INNER") &&
               !IsKw("LEFT") && !IsKw("RIGHT") && !IsKw("FULL") && !IsKw("CROSS") && !IsKw("JOIN") &&
               !IsKw("OFFSET")) {
      t.alias = Identifier();
    }
  }

  // Reads a single source: a named table or table variable, a derived table, or a join in
  // parentheses. Parentheses take a nesting level, because they can recurse through JoinedTable
  // without an Expression in between.
  TableRefPtr TablePrimary() {
    auto t = std::make_shared<TableRef>();
    if (IsOp("(")) {
      Level level(nesting_, kMaxNesting);
      level.Take();
      Next();
      if (IsKw("SELECT") || IsOp("(")) {
        t->k = TableRef::K::Derived;
        t->select = Select();
        ExpectOp(")");
      } else if (IsKw("VALUES")) {
        Fail();
      } else {
        // The join is returned as it is; the parentheses affect only the shape of the tree and
        // leave no node, and such a group takes no alias.
        auto inner = JoinedTable();
        ExpectOp(")");
        return inner;
      }
      Alias(*t);
      // A derived table must have a name, and the column list after it is optional.
      if (t->alias.empty()) Fail();
      if (IsOp("(")) t->columnAliases = ColumnList();
      return t;
    }
    t->k = TableRef::K::Named;
    t->name = TableName();
    if (IsOp("(") && !(IsKw(At(1), "NOLOCK") || IsKw(At(1), "UPDLOCK") || IsKw(At(1), "ROWLOCK") ||
                       IsKw(At(1), "HOLDLOCK") || IsKw(At(1), "READPAST") || IsKw(At(1), "TABLOCK") ||
                       IsKw(At(1), "TABLOCKX") || IsKw(At(1), "XLOCK") || IsKw(At(1), "PAGLOCK"))) {
      Fail();  // table-valued functions are not supported
    }
    TableHints(&t->hints);
    Alias(*t);
    // Hints may stand before or after the alias, as in t (NOLOCK) x or t x WITH (NOLOCK); both
    // calls append to the same list.
    TableHints(&t->hints);
    return t;
  }

  // ---- expressions ----

  ExprPtr Node(Expr::K k, int line) {
    auto e = std::make_shared<Expr>();
    e->k = k;
    e->line = line;
    return e;
  }

  // Entry point for full expressions, and the place where nested parentheses, arguments and
  // subqueries are counted. Below it the order from loosest to tightest is OR, AND, NOT,
  // predicates, additive, multiplicative, sign and operand.
  ExprPtr Expression() {
    Level level(nesting_, kMaxNesting);
    level.Take();
    return Or();
  }

  ExprPtr Or() {
    auto l = And();
    // Created after the first operand, so it counts only the operators of this loop; chains inside
    // the right-hand operands are added while they are being parsed.
    Level chain(chain_, kMaxChain);
    while (IsKw("OR")) {
      chain.Take();
      int line = Cur().line;
      Next();
      auto e = Node(Expr::K::Or, line);
      // The tree so far becomes the left operand: a OR b OR c gives Or(Or(a, b), c).
      e->args = {l, And()};
      l = e;
    }
    return l;
  }

  ExprPtr And() {
    auto l = Not();
    Level chain(chain_, kMaxChain);
    while (IsKw("AND")) {
      chain.Take();
      int line = Cur().line;
      Next();
      auto e = Node(Expr::K::And, line);
      e->args = {l, Not()};
      l = e;
    }
    return l;
  }

  // NOT sits above the predicates, so NOT a = 1 negates the comparison and not a. It calls itself
  // for NOT NOT x without going through Expression, hence its own level.
  ExprPtr Not() {
    if (IsKw("NOT")) {
      Level level(nesting_, kMaxNesting);
      level.Take();
      int line = Cur().line;
      Next();
      auto e = Node(Expr::K::Not, line);
      e->args = {Not()};
      return e;
    }
    return Predicate();
  }

  // Reads one value and at most one test on it. With no test the plain value is returned, so
  // conditions and values share the same methods, and a = b = c stops before the second equals
  // sign.
  ExprPtr Predicate() {
    int line = Cur().line;
    if (IsKw("EXISTS")) {
      Next();
      ExpectOp("(");
      auto e = Node(Expr::K::Exists, line);
      e->select = Select();
      ExpectOp(")");
      return e;
    }
    std::size_t start = p_;
    auto l = Additive();
    if (Cur().kind == TokKind::Op) {
      const std::string& op = Cur().text;
      if (op == "=" || op == "<>" || op == "!=" || op == "<" || op == ">" || op == "<=" || op == ">=" ||
          op == "!<" || op == "!>") {
        auto e = Node(Expr::K::Compare, line);
        // The alternative spellings are reduced to the standard ones here, so a !< 5 is stored
        // with the operator >=.
        e->op = op == "!=" ? "<>" : op == "!<" ? ">=" : op == "!>" ? "<=" : op;
        Next();
        // Comparisons with ALL, ANY or SOME are refused.
        if (IsKw("ALL") || IsKw("ANY") || IsKw("SOME")) Fail();
        e->args = {l, Additive()};
        e->sourceText = Text(start);
        return e;
      }
    }
    bool negate = false;
    // NOT is consumed only if one of these three follows. A NOT with another meaning, such as the
    // NOT NULL after a column default, is left alone.
    if (IsKw("NOT") && (IsKw(At(1), "LIKE") || IsKw(At(1), "BETWEEN") || IsKw(At(1), "IN"))) {
      negate = true;
      Next();
    }
    if (AcceptKw("LIKE")) {
      auto e = Node(Expr::K::Like, line);
      e->negate = negate;
      e->args = {l, Additive()};
      if (AcceptKw("ESCAPE")) e->args.push_back(Additive());
      return e;
    }
    if (AcceptKw("BETWEEN")) {
      auto e = Node(Expr::K::Between, line);
      e->negate = negate;
      // The bounds are read one level below AND, so the AND of BETWEEN is not absorbed. In x
      // BETWEEN 1 AND 5 AND y = 2 the second AND is left for the And method.
      auto lo = Additive();
      ExpectKw("AND");
      e->args = {l, lo, Additive()};
      return e;
    }
    if (AcceptKw("IN")) {
      ExpectOp("(");
      if (IsKw("SELECT")) {
        auto e = Node(Expr::K::InSelect, line);
        e->negate = negate;
        e->args = {l};
        e->select = Select();
        ExpectOp(")");
        return e;
      }
      auto e = Node(Expr::K::In, line);
      e->negate = negate;
      // The tested value is args[0] and the list entries follow it, so args has at least two
      // elements.
      e->args = {l};
      do {
        e->args.push_back(Expression());
      } while (AcceptOp(","));
      ExpectOp(")");
      return e;
    }
    if (negate) Fail();
    if (AcceptKw("IS")) {
      auto e = Node(Expr::K::IsNull, line);
      e->negate = AcceptKw("NOT");
      ExpectKw("NULL");
      e->args = {l};
      return e;
    }
    return l;
  }

  // The bit operators &, | and ^ have the same precedence as + and - in T-SQL, so they share this
  // loop and are applied from left to right.
  ExprPtr Additive() {
    std::size_t start = p_;
    auto l = Multiplicative();
    Level chain(chain_, kMaxChain);
    while (Cur().kind == TokKind::Op &&
           (Cur().text == "+" || Cur().text == "-" || Cur().text == "&" || Cur().text == "|" || Cur().text == "^")) {
      chain.Take();
      auto e = Node(Expr::K::Binary, Cur().line);
      e->op = Cur().text;
      Next();
      e->args = {l, Multiplicative()};
      // The text runs from the first operand of the chain: for a + b - c the inner node gets "a +
      // b" and the outer one "a + b - c".
      e->sourceText = Text(start);
      l = e;
    }
    return l;
  }

  ExprPtr Multiplicative() {
    std::size_t start = p_;
    auto l = Unary();
    Level chain(chain_, kMaxChain);
    while (Cur().kind == TokKind::Op && (Cur().text == "*" || Cur().text == "/" || Cur().text == "%")) {
      chain.Take();
      auto e = Node(Expr::K::Binary, Cur().line);
      e->op = Cur().text;
      Next();
      e->args = {l, Unary()};
      e->sourceText = Text(start);
      l = e;
    }
    return l;
  }

  // Reads signs and ~ recursively, which is why each takes a nesting level.
  ExprPtr Unary() {
    if (Cur().kind == TokKind::Op && (Cur().text == "-" || Cur().text == "+" || Cur().text == "~")) {
      Level level(nesting_, kMaxNesting);
      level.Take();
      std::string op = Cur().text;
      int line = Cur().line;
      Next();
      auto operand = Unary();
      // Fold a sign into a numeric literal so -2147483648 stays an int.
      if (op != "~" && operand->k == Expr::K::Literal &&
          (operand->lit == LitKind::Integer || operand->lit == LitKind::Decimal || operand->lit == LitKind::Float ||
           operand->lit == LitKind::Money) &&
          (operand->text.empty() || operand->text[0] != '-')) {
        if (op == "-") operand->text = "-" + operand->text;
        return operand;
      }
      auto e = Node(Expr::K::Unary, line);
      e->op = op;
      e->args = {operand};
      return e;
    }
    return Primary();
  }

  // Consumes the current token after taking its line, so callers must not advance first.
  ExprPtr Literal(LitKind k, std::string text) {
    auto e = Node(Expr::K::Literal, Cur().line);
    e->lit = k;
    e->text = std::move(text);
    Next();
    return e;
  }

  // Reads one operand. Token kinds with a single meaning are settled in the switch; words and
  // quoted names break out of it and are sorted out below.
  ExprPtr Primary() {
    const Token& t = Cur();
    std::size_t start = p_;
    switch (t.kind) {
      case TokKind::Integer: return Literal(LitKind::Integer, t.text);
      case TokKind::Decimal: return Literal(LitKind::Decimal, t.text);
      case TokKind::Float: return Literal(LitKind::Float, t.text);
      case TokKind::Money: return Literal(LitKind::Money, t.text);
      case TokKind::String: return Literal(LitKind::String, t.text);
      case TokKind::NString: return Literal(LitKind::NString, t.text);
      case TokKind::Binary: return Literal(LitKind::Binary, t.text);
      case TokKind::DoubleQuoted:
        if (!qi_) return Literal(LitKind::String, t.text);
        break;
      case TokKind::Variable: {
        auto e = Node(Expr::K::Var, t.line);
        e->text = t.text;
        Next();
        return e;
      }
      case TokKind::SysVariable: {
        auto e = Node(Expr::K::SysVar, t.line);
        e->text = Upper(t.text);
        Next();
        return e;
      }
      case TokKind::Op:
        if (t.text == "(") {
          Next();
          // Parentheses around a query make a Subquery node, while those around an expression
          // leave no node and return the inner one.
          if (IsKw("SELECT")) {
            auto e = Node(Expr::K::Subquery, t.line);
            e->select = Select();
            ExpectOp(")");
            return e;
          }
          auto e = Expression();
          ExpectOp(")");
          return e;
        }
        Fail();
      case TokKind::End:
        Fail();
      default:
        break;
    }
    if (t.kind == TokKind::Ident) {
      // Keyword meanings apply only to unquoted words, so [NULL] or [CASE] goes on to be read as a
      // column.
      std::string kw = Upper(t.text);
      if (kw == "NULL") return Literal(LitKind::Null, "");
      if (kw == "CASE") return Case();
      // CAST and CONVERT give the same kind of node although the order of type and value differs.
      // isConvert marks the second form, whose optional style is args[1]; the TRY_ variants only
      // set tryCast.
      if (kw == "CAST" || kw == "TRY_CAST") {
        auto e = Node(Expr::K::Cast, t.line);
        e->tryCast = kw == "TRY_CAST";
        Next();
        ExpectOp("(");
        e->args = {Expression()};
        ExpectKw("AS");
        e->castType = Type();
        ExpectOp(")");
        e->sourceText = Text(start);
        return e;
      }
      if (kw == "CONVERT" || kw == "TRY_CONVERT") {
        auto e = Node(Expr::K::Cast, t.line);
        e->tryCast = kw == "TRY_CONVERT";
        e->isConvert = true;
        Next();
        ExpectOp("(");
        e->castType = Type();
        ExpectOp(",");
        e->args = {Expression()};
        if (AcceptOp(",")) e->args.push_back(Expression());
        ExpectOp(")");
        e->sourceText = Text(start);
        return e;
      }
      // A name followed by a parenthesis is a function call. The listed words are let through by
      // name, since LEFT, RIGHT and IDENTITY are reserved and would otherwise be refused.
      if (At(1).kind == TokKind::Op && At(1).text == "(" &&
          (!IsReservedWord(t.text) || kw == "LEFT" || kw == "RIGHT" || kw == "COALESCE" || kw == "NULLIF" ||
           kw == "IDENTITY" || kw == "CURRENT_USER" || kw == "USER")) {
        auto e = Node(Expr::K::Func, t.line);
        e->op = kw;
        Next();
        Next();
        // A star stands for the whole argument list, as in COUNT(*), and leaves args empty.
        if (AcceptOp("*")) {
          e->star = true;
        } else if (!IsOp(")")) {
          if (AcceptKw("DISTINCT")) e->distinct = true;
          else AcceptKw("ALL");
          do {
            e->args.push_back(Expression());
          } while (AcceptOp(","));
        }
        ExpectOp(")");
        if (IsKw("OVER")) Fail();  // window functions are not supported
        e->sourceText = Text(start);
        return e;
      }
      if (kw == "CURRENT_TIMESTAMP" || kw == "CURRENT_USER" || kw == "SESSION_USER" || kw == "SYSTEM_USER" ||
          kw == "USER") {
        auto e = Node(Expr::K::Func, t.line);
        // Words that act as functions without parentheses are stored as ordinary calls with no
        // arguments, so CURRENT_TIMESTAMP becomes GETDATE.
        e->op = kw == "CURRENT_TIMESTAMP" ? "GETDATE" : "USER_NAME";
        Next();
        return e;
      }
      if (IsReservedWord(t.text)) Fail();
    }
    if (!IsIdentifierToken(t)) Fail();
    auto e = Node(Expr::K::Column, t.line);
    // Column names follow the same scheme as Name: db..t.c gives db, an empty string, t and c.
    e->names.push_back(t.text);
    Next();
    while (IsOp(".")) {
      Next();
      if (IsOp(".")) {
        e->names.push_back("");
        continue;
      }
      // A qualified star is valid only as a select item, where SelectItemDef has already picked it
      // up.
      if (IsOp("*")) Fail();
      e->names.push_back(Identifier());
    }
    if (IsOp("(")) Fail();  // user-defined functions are not supported
    return e;
  }

  // Stores the parts in one flat list: the operand if hasOperand, then WHEN and THEN in pairs,
  // then the ELSE value if hasElse. CASE x WHEN 1 THEN 'a' ELSE 'b' END gives x, 1, 'a', 'b';
  // readers need both flags to interpret the positions.
  ExprPtr Case() {
    auto e = Node(Expr::K::Case, Cur().line);
    Next();
    if (!IsKw("WHEN")) {
      e->hasOperand = true;
      e->args.push_back(Expression());
    }
    // At least one WHEN is required, with or without an operand.
    if (!IsKw("WHEN")) Fail();
    while (AcceptKw("WHEN")) {
      e->args.push_back(Expression());
      ExpectKw("THEN");
      e->args.push_back(Expression());
    }
    if (AcceptKw("ELSE")) {
      e->hasElse = true;
      e->args.push_back(Expression());
    }
    ExpectKw("END");
    return e;
  }
};

}  // namespace

// Parses a complete batch. quotedIdentifier is the setting at its start; a SET QUOTED_IDENTIFIER
// inside the text can change it from there on. Text with no statements gives an empty list.
std::vector<StmtPtr> ParseBatch(const std::string& sql, bool quotedIdentifier) {
  Parser p(sql, quotedIdentifier);
  return p.Batch();
}

// With no session setting at hand, this and the two functions below treat double-quoted text as a
// name.
ExprPtr ParseExpression(const std::string& sql) {
  Parser p(sql, true);
  return p.LoneExpr();
}

std::vector<Stmt::VarDecl> ParseParameterDeclarations(const std::string& sql) {
  Parser p(sql, true);
  return p.Parameters();
}

TypeSpec ParseTypeSpec(const std::string& sql) {
  Parser p(sql, true);
  return p.LoneType();
}

}  // namespace vornsrv
