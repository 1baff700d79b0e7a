#pragma once
// The shell's browsing history: six positions of tree indexes. Selecting a
// demo pushes its index (the oldest entry drops out when all six are used);
// Back and Forward move within what was pushed.
//
// Thread: GUI thread.

#include <array>
#include <vector>

namespace vorn::demo {

class TDemoHistory {
 public:
  static constexpr int kSize = 6;

  void Push(int treeIndex);
  // Moves by `delta` (-1 back, +1 forward, or an item's distance); throws
  // "Wrong history index" outside what was pushed. Answers the index moved to.
  int Move(int delta);

  int Position() const { return position_; }
  int Last() const { return last_; }
  int Current() const { return position_ >= 0 ? items_[static_cast<std::size_t>(position_)] : -1; }
  bool CanGoBack() const { return position_ > 0; }
  bool CanGoForward() const { return position_ >= 0 && position_ < last_; }
  // Earlier entries, nearest first; later ones up to the last reachable.
  std::vector<int> BackList() const;
  std::vector<int> ForwardList() const;

 private:
  std::array<int, kSize> items_{-1, -1, -1, -1, -1, -1};
  int position_ = -1;
  int last_ = -1;
};

}  // namespace vorn::demo
