#pragma once
// The splitting half of the script executor: TRAScriptProcessor cuts a script
// into statements with the SQL lexer and hands each to its script;
// TMSScriptProcessor adds the SQL Server rules (the GO separator, the "/"
// line, BEGIN...END blocks and procedure bodies kept whole).
//
// Statements are rebuilt from the source spans of their lexemes, so comments,
// strings and blanks inside a statement reach the server exactly as written.
// Leading blanks are dropped, leading comments kept, the terminator is never
// part of the statement.
//
// Thread: driven by its script, under the script's lock.

#include <cstdint>
#include <istream>
#include <memory>
#include <string>

#include "foundation/sql/parser.h"

namespace vorn {

class TRAScript;

// Statement kinds.
inline constexpr int skEmpty = 0;
inline constexpr int skComments = 2;
inline constexpr int skNormal = 3;
inline constexpr int skBlock = 0x8000;

class TRAScriptProcessor {
 public:
  explicit TRAScriptProcessor(TRAScript& owner);
  virtual ~TRAScriptProcessor();
  TRAScriptProcessor(const TRAScriptProcessor&) = delete;
  TRAScriptProcessor& operator=(const TRAScriptProcessor&) = delete;

  // Reads the next statement and has the script execute it. Answers false at
  // the end of the text (the lexer is then freed, so the next call starts at
  // the top) or when the execution asked to stop.
  bool ExecuteNext();
  // Frees the lexer: the next step starts at the top of the text.
  void Reset();

  const std::string& Delimiter() const { return delimiter_; }
  void SetDelimiter(const std::string& value) { delimiter_ = value; }
  int StatementKind() const { return kind_; }
  // Bytes before the current statement's first lexeme; after a step, the
  // index just past its terminator.
  std::int64_t StartPos() const { return startPos_; }
  std::int64_t EndPos() const { return endPos_; }

  // Whether a statement of the current kind may join an optimisation batch.
  virtual bool CanBatchKind() const { return true; }

 protected:
  virtual std::unique_ptr<TParser> CreateParser(std::string text) = 0;
  virtual std::unique_ptr<TParser> CreateParser(std::istream& stream) = 0;
  // Per-statement state.
  virtual void ResetStatement() {}
  // Tracks the statement kind for the lexeme just read (not the terminator).
  virtual void CheckLexem(int code);
  // A word that ends a statement wherever it stands.
  virtual bool IsTerminatorWord(int /*code*/) const { return false; }
  // A delimiter that does not end the statement (inside a block).
  virtual bool KeepsGoingAtDelimiter() const { return kind_ == skBlock; }

  TRAScript& owner_;
  int kind_ = skEmpty;

 private:
  bool EnsureParser();
  bool IsDelimiter(int code, const std::string& text) const;
  bool IsSlashLine(int code);

  std::unique_ptr<TParser> parser_;
  std::string delimiter_ = ";";
  std::string prevWord_;  // the last lexeme that was neither blank nor comment
  std::int64_t startPos_ = 0;
  std::int64_t endPos_ = 0;
};

class TMSScriptProcessor : public TRAScriptProcessor {
 public:
  using TRAScriptProcessor::TRAScriptProcessor;

  bool CanBatchKind() const override { return kind_ != skBlock; }

 protected:
  std::unique_ptr<TParser> CreateParser(std::string text) override;
  std::unique_ptr<TParser> CreateParser(std::istream& stream) override;
  void ResetStatement() override;
  void CheckLexem(int code) override;
  bool IsTerminatorWord(int code) const override;
  bool KeepsGoingAtDelimiter() const override { return kind_ == skBlock && blockDepth_ > 0; }

 private:
  int firstWord_ = 0;
  int wordCount_ = 1;
  int lastBlockWord_ = 0;
  int blockDepth_ = 0;
};

}  // namespace vorn
