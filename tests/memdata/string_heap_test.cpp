#include "memdata/string_heap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "memdata/shared_object.h"

namespace vorn {
namespace {

TEST(StringHeap, ReferenceCountsAndMisuse) {
  TStringHeap heap;
  EXPECT_EQ(heap.NewBuf(0), nullptr);
  char* buf = heap.NewBuf(10);
  ASSERT_NE(buf, nullptr);
  EXPECT_EQ(TStringHeap::RefCount(buf), 1);
  EXPECT_EQ(TStringHeap::BufSize(buf), 16);  // rounded to 8
  heap.AddRef(buf);
  EXPECT_EQ(TStringHeap::RefCount(buf), 2);
  heap.DisposeBuf(buf);
  EXPECT_EQ(TStringHeap::RefCount(buf), 1);
  heap.DisposeBuf(buf);  // freed: back on its size list
  try {
    heap.DisposeBuf(buf);
    FAIL();
  } catch (const EAssertionFailed& e) {
    EXPECT_STREQ(e.what(), "DisposeBuf failed");
  }
  try {
    heap.AddRef(buf);
    FAIL();
  } catch (const EAssertionFailed& e) {
    EXPECT_STREQ(e.what(), "AddRefStr failed");
  }
  EXPECT_EQ(heap.NewBuf(12), buf);  // the free list serves the same size class
  heap.DisposeBuf(buf);
}

TEST(StringHeap, ChunksNeverOverlapUnderRandomUse) {
  TStringHeap heap;
  std::mt19937 rng(42);
  std::uniform_int_distribution<int> size(1, 2600);
  struct Live {
    char* p;
    int n;
    char fill;
  };
  std::vector<Live> live;
  for (int step = 0; step < 4000; ++step) {
    if (live.empty() || rng() % 3 != 0) {
      const int n = size(rng);
      char* p = heap.NewBuf(n);
      ASSERT_GE(TStringHeap::BufSize(p), n);
      const char fill = static_cast<char>(step);
      std::memset(p, fill, static_cast<std::size_t>(n));
      live.push_back({p, n, fill});
    } else {
      const std::size_t i = rng() % live.size();
      for (int k = 0; k < live[i].n; ++k) ASSERT_EQ(live[i].p[k], live[i].fill);
      heap.DisposeBuf(live[i].p);
      live.erase(live.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  for (const Live& l : live)
    for (int k = 0; k < l.n; ++k) ASSERT_EQ(l.p[k], l.fill);
  EXPECT_TRUE(heap.HasLargeChunks());
  heap.Clear();  // frees blocks and individually allocated chunks (LeakSanitizer checks)
  EXPECT_TRUE(heap.Empty());
}

TEST(StringHeap, StringsWithTerminatorAndTrimming) {
  TStringHeap heap;
  char* s = heap.AllocStr("abc", -1);
  EXPECT_STREQ(s, "abc");
  char* t = heap.AllocTrimmedStr("ab  \0\0", 6);
  EXPECT_STREQ(t, "ab");
  EXPECT_EQ(heap.AllocStr("", 0), nullptr);
  char16_t* w = heap.AllocTrimmedWideStr(u"xy  ", 4);
  EXPECT_EQ(std::u16string(w), u"xy");
  heap.DisposeBuf(s);
  heap.DisposeBuf(t);
  heap.DisposeBuf(w);
}

}  // namespace
}  // namespace vorn
