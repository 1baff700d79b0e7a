#pragma once
// TKxObjectList: a list that owns its items and frees an item when it is
// deleted from the list (or when the list is cleared or destroyed).
//
// Thread: one thread at a time.

#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>

#include "foundation/base/exception.h"

namespace vorn {

template <class T>
class TKxObjectList {
 public:
  std::size_t Count() const noexcept { return items_.size(); }
  bool Empty() const noexcept { return items_.empty(); }

  T* operator[](std::size_t index) const { return items_.at(index).get(); }

  std::size_t Add(std::unique_ptr<T> item) {
    items_.push_back(std::move(item));
    return items_.size() - 1;
  }
  void Insert(std::size_t index, std::unique_ptr<T> item) {
    CheckIndex(index, items_.size() + 1);
    items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(index), std::move(item));
  }
  // Frees the item.
  void Delete(std::size_t index) {
    CheckIndex(index, items_.size());
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
  }
  // Frees `item` when the list holds it; returns its former index or -1.
  std::ptrdiff_t Remove(const T* item) {
    std::ptrdiff_t i = IndexOf(item);
    if (i >= 0) items_.erase(items_.begin() + i);
    return i;
  }
  // Takes the item out without freeing it.
  std::unique_ptr<T> Extract(std::size_t index) {
    CheckIndex(index, items_.size());
    std::unique_ptr<T> item = std::move(items_[index]);
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
    return item;
  }
  std::ptrdiff_t IndexOf(const T* item) const noexcept {
    auto it = std::find_if(items_.begin(), items_.end(),
                           [item](const std::unique_ptr<T>& p) { return p.get() == item; });
    return it == items_.end() ? -1 : it - items_.begin();
  }
  void Clear() noexcept { items_.clear(); }

  auto begin() const noexcept { return items_.begin(); }
  auto end() const noexcept { return items_.end(); }

 private:
  static void CheckIndex(std::size_t index, std::size_t limit) {
    if (index >= limit)
      throw ArgumentException("List index out of bounds (" + std::to_string(index) + ")");
  }
  std::vector<std::unique_ptr<T>> items_;
};

}  // namespace vorn
