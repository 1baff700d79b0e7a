/*
 * Cuts a script into statements and passes them one at a time to the owning script. A step reads
 * lexemes from a parser kept between steps, appends their text and feeds them to CheckLexem, whose
 * kind and block depth decide whether a delimiter ends the statement. The SQL Server class
 * supplies the parser, the GO separator and the block tracking. Reset, or a step that answers
 * false, drops the parser, so reading starts over at the top.
 */
#include "components/script_processor.h"

#include "components/ra_script.h"
#include "foundation/sql/ms_parser.h"

namespace vorn {

namespace {

bool IsWord(int code) { return code != lxBlank && code != lxComment; }

// The unsigned cast keeps bytes from 0x80 up, which as signed characters would be negative and be
// trimmed like blanks.
void TrimRight(std::string& s) {
  std::size_t n = s.size();
  while (n > 0 && static_cast<unsigned char>(s[n - 1]) <= ' ') --n;
  s.resize(n);
}

void SetUpLexer(TParser& parser) {
  parser.SetSkipBlanks(false);
  parser.SetSkipComments(false);
  parser.SetUpperKeywords(false);
  parser.SetKeepQuotes(true);
  parser.SetTrackLines(true);
}

}  // namespace

TRAScriptProcessor::TRAScriptProcessor(TRAScript& owner) : owner_(owner) {}

TRAScriptProcessor::~TRAScriptProcessor() = default;

void TRAScriptProcessor::Reset() { parser_.reset(); }

bool TRAScriptProcessor::EnsureParser() {
  if (parser_) return true;
  if (std::istream* stream = owner_.OpenSourceStream()) {
    parser_ = CreateParser(*stream);
  } else {
    std::string text = owner_.SQL();
    TrimRight(text);
    parser_ = CreateParser(std::move(text));
  }
  SetUpLexer(*parser_);
  return true;
}

void TRAScriptProcessor::CheckLexem(int code) {
  if (code == lxBlank) return;
  if (code == lxComment) {
    if (kind_ == skEmpty) kind_ = skComments;
  } else if (kind_ != skBlock) {
    kind_ = skNormal;
  }
}

bool TRAScriptProcessor::IsDelimiter(int code, const std::string& text) const {
  if (code == lxString || code == lxComment || code == lxBlank) return false;
  return text == delimiter_;
}

// Looks one lexeme ahead and hands it back unless it is the end or a blank with a line break. In
// "/ 5" the blank is read again and the slash stays in the statement.
bool TRAScriptProcessor::IsSlashLine(int code) {
  if (code != lxSlash || parser_->LexemeColumn() != 0) return false;
  std::string next;
  const int after = parser_->NextLexeme(next);
  if (after == lxEnd) return true;
  if (after == lxBlank && next.find_first_of("\r\n") != std::string::npos) return true;
  parser_->StepBack();
  return false;
}

bool TRAScriptProcessor::ExecuteNext() {
  EnsureParser();
  kind_ = skEmpty;
  ResetStatement();
  prevWord_.clear();
  std::string sql;
  std::size_t prevWordAt = 0;  // where the last word starts in `sql`
  bool splitDelimiter = false;
  bool byWord = false;
  bool atEnd = false;
  for (;;) {
    std::string text;
    const int code = parser_->NextLexeme(text);
    if (code == lxEnd) {
      atEnd = true;
      break;
    }
    // Tested before the delimiter and without asking for the block state, so GO also ends an open
    // block.
    if (IsTerminatorWord(code)) {
      byWord = true;
      break;
    }
    if (IsDelimiter(code, text)) {
      if (!KeepsGoingAtDelimiter()) break;
    } else if (delimiter_.size() == 2 && IsWord(code) && code != lxString &&
               text.size() == 1 && text[0] == delimiter_[1] && prevWord_.size() == 1 &&
               prevWord_[0] == delimiter_[0] && !KeepsGoingAtDelimiter()) {
      // A two-character delimiter the lexer returned as two symbols.
      splitDelimiter = true;
      break;
    } else if (IsSlashLine(code)) {
      break;
    }
    CheckLexem(code);
    if (code == lxBlank && sql.empty()) continue;
    if (sql.empty()) startPos_ = parser_->LexemeIndex() - 1;
    if (IsWord(code)) {
      // If the delimiter $$ arrives as two symbols, "SELECT 1 $$" records 9 for the first one, and
      // cutting there leaves "SELECT 1 ".
      prevWordAt = sql.size();
      prevWord_ = text;
    }
    sql += text;
  }
  // LexemeIndex counts from 1, so a one-byte terminator at index 9 gives 9, the zero-based offset
  // just after it.
  endPos_ = parser_->LexemeIndex() + parser_->LexemeLength() - 1;
  // The first half of a split delimiter is cut where it was appended, so a
  // blank or a comment between the halves cannot leave it behind.
  if (splitDelimiter) sql.resize(prevWordAt);
  TrimRight(sql);
  // A terminator word with no text before it still calls the script, with an empty statement; an
  // empty statement at a delimiter does not.
  if (!sql.empty() || byWord) {
    if (!owner_.ExecuteStatement(sql, *this)) {
      Reset();
      return false;
    }
    return true;
  }
  if (atEnd) {
    Reset();
    return false;
  }
  return true;  // an empty statement at a delimiter: a step that runs nothing
}

std::unique_ptr<TParser> TMSScriptProcessor::CreateParser(std::string text) {
  return std::make_unique<TMSParser>(std::move(text));
}

std::unique_ptr<TParser> TMSScriptProcessor::CreateParser(std::istream& stream) {
  return std::make_unique<TMSParser>(stream);
}

void TMSScriptProcessor::ResetStatement() {
  firstWord_ = 0;
  wordCount_ = 1;
  lastBlockWord_ = 0;
  blockDepth_ = 0;
}

bool TMSScriptProcessor::IsTerminatorWord(int code) const { return code == lxGO; }

void TMSScriptProcessor::CheckLexem(int code) {
  // The base rule gives the comment-only and normal kinds; the SQL Server
  // rule adds the block kind on top of it.
  TRAScriptProcessor::CheckLexem(code);
  if (!IsWord(code)) return;
  const bool semicolon = Delimiter() == ";";
  if (semicolon && (code == lxAS || code == lxBEGIN || code == lxDECLARE)) kind_ = skBlock;
  // wordCount_ is a position: 1 awaits the first word, 2 the one after it, 3 the rest. After
  // CREATE or ALTER, codes below 1000 leave it at 2, so the next word is examined too.
  if (wordCount_ == 1) {
    firstWord_ = code;
    ++wordCount_;
    return;
  }
  if (wordCount_ == 2) {
    if (firstWord_ == lxCREATE || firstWord_ == lxALTER) {
      if (code >= 1000) ++wordCount_;
      if (semicolon && (code == lxFUNCTION || code == lxPROC || code == lxPROCEDURE ||
                        code == lxTRIGGER))
        kind_ = skBlock;
    } else {
      ++wordCount_;
    }
    return;
  }
  if (kind_ != skBlock) return;
  // From here "AS BEGIN SELECT 1; END;" goes to depth 1 at AS and stays there at BEGIN, so the
  // first semicolon is kept. END brings the depth to 0 and the last semicolon ends the statement.
  // CASE is counted because it closes with END too.
  switch (code) {
    case lxAS:
      if (lastBlockWord_ == 0) {
        ++blockDepth_;
        lastBlockWord_ = lxAS;
      }
      break;
    case lxBEGIN:
      if (lastBlockWord_ != lxAS) ++blockDepth_;
      lastBlockWord_ = lxBEGIN;
      break;
    case lxCASE: ++blockDepth_; break;
    case lxEND:
      if (blockDepth_ > 0) --blockDepth_;
      break;
    default: break;
  }
}

}  // namespace vorn
