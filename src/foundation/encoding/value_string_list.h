#pragma once
// Name/value lists: TIntValueStringList (text -> 32-bit integer) and
// TStrValueStringList (name -> value text). Look-up ignores ASCII case; a
// sorted list uses binary search and refuses a name it already holds
// (String "x" is already in the list), an unsorted list searches linearly and
// accepts duplicates.
//
// Thread: one thread at a time.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/base/exception.h"

namespace vorn {

class EStringListError : public Exception {
 public:
  using Exception::Exception;
};

// ASCII case-insensitive ordering (-1, 0, 1); bytes above 127 compare as is.
int CompareTextAscii(std::string_view a, std::string_view b) noexcept;

template <class V>
class ValueStringList {
 public:
  virtual ~ValueStringList() = default;

  std::size_t Count() const noexcept { return items_.size(); }
  const std::string& Name(std::size_t index) const { return At(index).first; }
  const V& Value(std::size_t index) const { return At(index).second; }
  void SetValue(std::size_t index, V value) { At(index).second = std::move(value); }

  bool Sorted() const noexcept { return sorted_; }
  // Sorting a list that holds names equal but for case keeps them all.
  void SetSorted(bool sorted) {
    if (sorted && !sorted_)
      std::stable_sort(items_.begin(), items_.end(), [](const Item& a, const Item& b) {
        return CompareTextAscii(a.first, b.first) < 0;
      });
    sorted_ = sorted;
  }

  // Appends (unsorted) or inserts in order (sorted); returns the index.
  std::size_t Add(std::string_view name, V value) {
    std::size_t index = items_.size();
    if (sorted_ && Find(name, index))
      throw EStringListError("String \"" + std::string(name) + "\" is already in the list");
    items_.emplace(items_.begin() + static_cast<std::ptrdiff_t>(index), std::string(name),
                   std::move(value));
    return index;
  }

  // True when found; `index` is the item, or for a sorted list the place a
  // new item would go.
  bool Find(std::string_view name, std::size_t& index) const {
    if (!sorted_) {
      for (std::size_t i = 0; i < items_.size(); ++i)
        if (CompareTextAscii(items_[i].first, name) == 0) {
          index = i;
          return true;
        }
      index = items_.size();
      return false;
    }
    std::size_t lo = 0, hi = items_.size();
    while (lo < hi) {
      std::size_t mid = lo + (hi - lo) / 2;
      if (CompareTextAscii(items_[mid].first, name) < 0)
        lo = mid + 1;
      else
        hi = mid;
    }
    index = lo;
    return lo < items_.size() && CompareTextAscii(items_[lo].first, name) == 0;
  }

  std::ptrdiff_t IndexOf(std::string_view name) const {
    std::size_t i;
    return Find(name, i) ? static_cast<std::ptrdiff_t>(i) : -1;
  }
  bool TryGetValue(std::string_view name, V& value) const {
    std::size_t i;
    if (!Find(name, i)) return false;
    value = items_[i].second;
    return true;
  }

  void Delete(std::size_t index) {
    At(index);
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
  }
  void Clear() noexcept { items_.clear(); }

 protected:
  using Item = std::pair<std::string, V>;
  Item& At(std::size_t index) {
    if (index >= items_.size())
      throw EStringListError("List index out of bounds (" + std::to_string(index) + ")");
    return items_[index];
  }
  const Item& At(std::size_t index) const { return const_cast<ValueStringList*>(this)->At(index); }

  std::vector<Item> items_;
  bool sorted_ = false;
};

class TIntValueStringList : public ValueStringList<std::int32_t> {};

class TStrValueStringList : public ValueStringList<std::string> {
 public:
  // Takes over the items and the sorted flag of `source`.
  void Assign(const TStrValueStringList& source) {
    items_ = source.items_;
    sorted_ = source.sorted_;
  }
};

}  // namespace vorn
