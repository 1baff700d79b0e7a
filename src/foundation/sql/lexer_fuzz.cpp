// Threat: SQL text comes from users, scripts and files (a restore script can be
// any size and any bytes). Unterminated quotes and comments, deeply nested
// comments, stray control characters and cut UTF-8 must end in lexemes or the
// "unknown symbol" error: never a hang, a read past the text, or lexemes that
// lose or invent bytes.
//
// Checked for every input: with blanks and comments returned and quotes kept,
// the lexeme spans tile the text exactly (so every read advances); a streamed
// source with a tiny block size yields the same lexemes as the in-memory one;
// the clause routines finish.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/base/exception.h"
#include "foundation/encoding/encoding.h"
#include "foundation/sql/clause_text.h"
#include "foundation/sql/ms_parser.h"

namespace {

struct Lexeme {
  int code;
  std::string text;
  std::int64_t index;
  bool operator==(const Lexeme&) const = default;
};

template <class P>
void Configure(P& p) {
  p.SetSkipBlanks(false);
  p.SetSkipComments(false);
  p.SetKeepQuotes(true);
  p.SetUpperKeywords(false);
}

// Reads to the end or to the first error; tiles the text with the spans.
template <class P>
std::vector<Lexeme> ReadAll(P& p, const std::string& text, bool* failed) {
  std::vector<Lexeme> out;
  std::int64_t expect = 1;
  try {
    for (;;) {
      const int code = p.NextCode();
      if (p.LexemeIndex() != expect) __builtin_trap();
      if (code == vorn::lxEnd) {
        if (expect != static_cast<std::int64_t>(text.size()) + 1) __builtin_trap();
        break;
      }
      if (p.LexemeLength() <= 0) __builtin_trap();
      if (text.compare(static_cast<std::size_t>(expect - 1), static_cast<std::size_t>(p.LexemeLength()),
                       p.Text()) != 0)
        __builtin_trap();
      expect += p.LexemeLength();
      out.push_back({code, p.Text(), p.LexemeIndex()});
    }
  } catch (const vorn::Exception&) {
    *failed = true;
  }
  return out;
}

template <class P>
void CheckDialect(const std::string& text, std::size_t blockSize) {
  P memory(text);
  Configure(memory);
  bool memFailed = false;
  const auto a = ReadAll(memory, text, &memFailed);

  std::istringstream in(text);
  P streamed(in, &vorn::Encoding::UTF8());
  Configure(streamed);
  streamed.SetBlockSize(blockSize);
  bool streamFailed = false;
  const auto b = ReadAll(streamed, text, &streamFailed);
  if (a != b || memFailed != streamFailed) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::size_t blockSize = size == 0 ? 1 : 1 + data[0] % 7;
  CheckDialect<vorn::TParser>(text, blockSize);
  CheckDialect<vorn::TSQLParser>(text, blockSize);
  CheckDialect<vorn::TMSParser>(text, blockSize);
  try {
    (void)vorn::AddWhereCondition(text, "x=1", vorn::kMSParserClass);
    (void)vorn::ReplaceWhereCondition(text, "x=1", vorn::kMSParserClass);
    (void)vorn::RemoveWhereClause(text, vorn::kMSParserClass);
    (void)vorn::SetOrderByText(text, "a;b", vorn::kMSParserClass);
    (void)vorn::SetOrderByText(text, "", vorn::kSQLParserClass);
    (void)vorn::ExtractWhereText(text, vorn::kSQLParserClass);
    (void)vorn::ExtractFromText(text, vorn::kMSParserClass);
    (void)vorn::ExtractOrderByText(text, vorn::kMSParserClass);
  } catch (const vorn::Exception&) {
  }
  return 0;
}
