#include "demo/demo_history.h"

#include <algorithm>

#include "foundation/base/exception.h"

namespace vorn::demo {

void TDemoHistory::Push(int treeIndex) {
  if (position_ == kSize - 1) {
    std::rotate(items_.begin(), items_.begin() + 1, items_.end());
  } else {
    ++position_;
  }
  items_[static_cast<std::size_t>(position_)] = treeIndex;
  last_ = position_;
}

int TDemoHistory::Move(int delta) {
  int target = position_ + delta;
  if (target < 0 || target >= kSize || target > last_) throw Exception("Wrong history index");
  position_ = target;
  return Current();
}

std::vector<int> TDemoHistory::BackList() const {
  std::vector<int> out;
  for (int i = position_ - 1; i >= 0; --i) out.push_back(items_[static_cast<std::size_t>(i)]);
  return out;
}

std::vector<int> TDemoHistory::ForwardList() const {
  std::vector<int> out;
  for (int i = position_ + 1; i <= last_; ++i) out.push_back(items_[static_cast<std::size_t>(i)]);
  return out;
}

}  // namespace vorn::demo
