#include "foundation/sql/lexem_list.h"

#include <algorithm>

#include "foundation/base/exception.h"

namespace vorn {
namespace {

inline unsigned char FoldAscii(unsigned char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 32) : c;
}

// <0, 0, >0 comparing the upper-cased bytes of a and b.
int CompareFolded(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char x = FoldAscii(static_cast<unsigned char>(a[i]));
    const unsigned char y = FoldAscii(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

}  // namespace

TLexemList::TLexemList(std::initializer_list<Entry> entries) {
  items_.reserve(entries.size());
  for (const Entry& e : entries) {
    if (e.word.empty()) throw ArgumentException("Empty lexeme in a lexeme table");
    items_.emplace_back(std::string(e.word), e.code);
  }
  std::stable_sort(items_.begin(), items_.end(), [](const auto& a, const auto& b) {
    return CompareFolded(a.first, b.first) < 0;
  });
  for (std::size_t i = 1; i < items_.size(); ++i) {
    if (CompareFolded(items_[i - 1].first, items_[i].first) == 0)
      throw Exception("String \"" + items_[i].first + "\" is already in the list");
  }
  for (const auto& item : items_) maxLength_ = std::max(maxLength_, static_cast<int>(item.first.size()));
  byLength_.resize(static_cast<std::size_t>(maxLength_) + 1);
  // items_ is already in folded order, so each bucket comes out sorted.
  for (std::size_t i = 0; i < items_.size(); ++i)
    byLength_[items_[i].first.size()].push_back(static_cast<int>(i));
}

std::optional<int> TLexemList::Find(std::string_view word) const {
  if (word.empty() || word.size() >= byLength_.size()) return std::nullopt;
  const std::vector<int>& bucket = byLength_[word.size()];
  std::size_t lo = 0, hi = bucket.size();
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    const int cmp = CompareFolded(items_[bucket[mid]].first, word);
    if (cmp == 0) return items_[bucket[mid]].second;
    if (cmp < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  return std::nullopt;
}

}  // namespace vorn
