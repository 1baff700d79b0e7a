#include "memdata/sort_columns.h"

#include "foundation/base/exception.h"
#include "memdata/field_compare.h"

namespace vorn {
namespace {

[[noreturn]] void Invalid() { throw Exception(std::string(SInvalidIndexFieldNames)); }

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsSeparator(char c) { return c == ';' || c == ','; }

bool SameWord(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (x != b[i]) return false;
  }
  return true;
}

class SortTextReader {
 public:
  explicit SortTextReader(std::string_view text) : text_(text) {}

  std::vector<TSortEntry> ReadAll() {
    std::vector<TSortEntry> entries;
    SkipBlanks();
    while (pos_ < text_.size()) {
      if (IsSeparator(text_[pos_])) Invalid();  // an entry without a name
      entries.push_back(ReadEntry());
      SkipBlanks();
      if (pos_ >= text_.size()) break;
      if (!IsSeparator(text_[pos_])) Invalid();
      ++pos_;
      SkipBlanks();
    }
    return entries;
  }

 private:
  void SkipBlanks() {
    while (pos_ < text_.size() && IsBlank(text_[pos_])) ++pos_;
  }

  // A plain word: up to a blank, a separator or a quote.
  std::string_view ReadWord() {
    const std::size_t start = pos_;
    while (pos_ < text_.size() && !IsBlank(text_[pos_]) && !IsSeparator(text_[pos_]) &&
           text_[pos_] != '\'' && text_[pos_] != '"' && text_[pos_] != '[' && text_[pos_] != ']')
      ++pos_;
    return text_.substr(start, pos_ - start);
  }

  std::string ReadName() {
    const char c = text_[pos_];
    if (c == '\'' || c == '"') {
      std::string name;
      ++pos_;
      for (;;) {
        if (pos_ >= text_.size()) Invalid();
        if (text_[pos_] == c) {
          if (pos_ + 1 < text_.size() && text_[pos_ + 1] == c) {
            name += c;
            pos_ += 2;
            continue;
          }
          ++pos_;
          break;
        }
        name += text_[pos_++];
      }
      if (name.empty()) Invalid();
      return name;
    }
    if (c == '[') {
      const std::size_t close = text_.find(']', pos_ + 1);
      if (close == std::string_view::npos || close == pos_ + 1) Invalid();
      std::string name(text_.substr(pos_ + 1, close - pos_ - 1));
      pos_ = close + 1;
      return name;
    }
    const std::string_view word = ReadWord();
    if (word.empty()) Invalid();
    return std::string(word);
  }

  TSortEntry ReadEntry() {
    TSortEntry entry;
    entry.FieldName = ReadName();
    bool hasDirection = false;
    for (;;) {
      const std::size_t before = pos_;
      SkipBlanks();
      if (pos_ >= text_.size() || IsSeparator(text_[pos_])) break;
      if (pos_ == before) Invalid();  // a name glued to something else
      const std::string_view word = ReadWord();
      if (word.empty()) Invalid();  // a quote or bracket where a modifier belongs
      if (SameWord(word, "ASC") || SameWord(word, "DESC")) {
        if (hasDirection) Invalid();
        hasDirection = true;
        entry.Descending = SameWord(word, "DESC");
      } else if (SameWord(word, "CIS") || SameWord(word, "CS") || SameWord(word, "BIN")) {
        if (entry.HasSortType) Invalid();
        entry.HasSortType = true;
        entry.SortType = SameWord(word, "CIS")  ? TSortType::stCaseInsensitive
                         : SameWord(word, "CS") ? TSortType::stCaseSensitive
                                                : TSortType::stBinary;
      } else {
        Invalid();  // an unknown modifier, or a missing separator
      }
    }
    return entry;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

std::vector<TSortEntry> ParseIndexFieldNames(std::string_view text) {
  return SortTextReader(text).ReadAll();
}

std::vector<TSortColumn> ResolveSortColumns(const TData& data, std::string_view text,
                                            TSortType defaultSortType) {
  std::vector<TSortColumn> columns;
  for (const TSortEntry& entry : ParseIndexFieldNames(text)) {
    TSortColumn column;
    column.Field = &data.FieldByName(entry.FieldName);
    column.Descending = entry.Descending;
    column.SortType = entry.HasSortType ? entry.SortType : defaultSortType;
    columns.push_back(column);
  }
  return columns;
}

unsigned SortCompareOptions(const TSortColumn& column) {
  switch (column.SortType) {
    case TSortType::stCaseInsensitive: return coCaseInsensitive;
    case TSortType::stBinary: return coBinary;
    default: return 0;
  }
}

}  // namespace vorn
