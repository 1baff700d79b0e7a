#include "memdata/slab_arena.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "memdata/string_heap.h"

namespace vorn {
namespace {

bool AllZero(const char* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (p[i] != 0) return false;
  return true;
}

// Pieces of mixed sizes across many slabs (the small first ones and the
// 2 MiB ones, with pieces larger than a slab): each is aligned, zero and
// disjoint from every other, and keeps what was written into it.
TEST(SlabArena, PiecesAreZeroAlignedAndDisjoint) {
  TSlabArena arena;
  std::map<std::uintptr_t, std::size_t> pieces;
  const std::size_t sizes[] = {1, 64, 100, 16384, 448 * 1000, 3 * 1024 * 1024 + 5};
  for (int round = 0; round < 40; ++round) {
    const std::size_t size = sizes[round % std::size(sizes)];
    auto* p = static_cast<char*>(arena.Carve(size));
    SCOPED_TRACE(testing::Message() << "round " << round << ", size " << size);
    ASSERT_EQ(reinterpret_cast<std::uintptr_t>(p) % 64, 0u);
    ASSERT_TRUE(AllZero(p, size));
    std::memset(p, round + 1, size);
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    auto next = pieces.lower_bound(at);
    if (next != pieces.end()) {
      ASSERT_LE(at + size, next->first);
    }
    if (next != pieces.begin()) {
      auto prev = std::prev(next);
      ASSERT_LE(prev->first + prev->second, at);
    }
    pieces[at] = size;
  }
  for (const auto& [at, size] : pieces) {
    const auto* p = reinterpret_cast<const char*>(at);
    EXPECT_EQ(p[0], p[size - 1]);
  }
  EXPECT_GT(arena.SlabsMapped(), 5);
  EXPECT_LT(arena.SlabsMapped(), 40);
}

TEST(SlabArena, OnlyTheNewestPieceIsGivenBackAndComesBackZeroed) {
  TSlabArena arena;
  auto* a = static_cast<char*>(arena.Carve(200));
  auto* b = static_cast<char*>(arena.Carve(200));
  std::memset(a, 7, 200);
  std::memset(b, 7, 200);
  EXPECT_FALSE(arena.GiveBack(a, 200));
  EXPECT_EQ(a[0], 7);
  EXPECT_TRUE(arena.GiveBack(b, 200));
  auto* again = static_cast<char*>(arena.Carve(200));
  EXPECT_EQ(again, b);
  EXPECT_TRUE(AllZero(again, 200));

  arena.Release();
  TSlabArena empty;
  EXPECT_FALSE(empty.GiveBack(a, 200));
  auto* fresh = static_cast<char*>(arena.Carve(50));
  EXPECT_TRUE(AllZero(fresh, 50));
}

// The string heap takes its blocks from the arena: values survive the move
// to new slabs, and a cleared heap starts again and still works.
TEST(SlabArena, StringHeapKeepsValuesAcrossSlabsAndAfterClear) {
  TStringHeap heap;
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    std::vector<char*> values;
    for (int i = 0; i < 20000; ++i) {
      const std::string text = "value " + std::to_string(i) + std::string(static_cast<std::size_t>(i % 90), 'x');
      values.push_back(heap.AllocStr(text.c_str(), static_cast<int>(text.size())));
    }
    for (int i = 0; i < 20000; ++i) {
      const std::string text = "value " + std::to_string(i) + std::string(static_cast<std::size_t>(i % 90), 'x');
      ASSERT_STREQ(values[static_cast<std::size_t>(i)], text.c_str());
    }
    EXPECT_GT(heap.SlabsMapped(), 3);
    heap.Clear();
    EXPECT_TRUE(heap.Empty());
  }
}

}  // namespace
}  // namespace vorn
