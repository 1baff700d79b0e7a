#pragma once
// An immutable keyword or symbol table: words with their lexeme codes, looked up
// without allocating. Entries are bucketed by length; each bucket is ordered by
// the ASCII upper-cased bytes, so a candidate span is folded on the fly and
// binary-searched in place.
//
// Thread: immutable after construction; any number of parsers on any threads
// read the same table.

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorn {

class TLexemList {
 public:
  struct Entry {
    std::string_view word;
    int code;
  };

  // Throws Exception("String \"<word>\" is already in the list") when two
  // entries are equal ignoring ASCII case, and ArgumentException for an empty word.
  TLexemList(std::initializer_list<Entry> entries);

  int Count() const { return static_cast<int>(items_.size()); }
  // Entries in sorted (case-insensitive) order.
  const std::string& String(int index) const { return items_.at(index).first; }
  int Value(int index) const { return items_.at(index).second; }
  // Length of the longest word.
  int MaxLength() const { return maxLength_; }

  // The code of `word` compared ignoring ASCII case, or nullopt.
  std::optional<int> Find(std::string_view word) const;

 private:
  std::vector<std::pair<std::string, int>> items_;  // sorted case-insensitively
  std::vector<std::vector<int>> byLength_;          // length -> indexes into items_
  int maxLength_ = 0;
};

}  // namespace vorn
