#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "foundation/encoding/cancellation_token.h"
#include "foundation/encoding/encoding.h"

namespace vorn {
namespace {

// Worker threads (non-blocking fetches, the broker listener) decode text while
// the first requests for a code page are still filling the cache.
TEST(EncodingThreads, ConcurrentFirstUseOfCodePages) {
  const int pages[] = {1250, 1251, 1252, 1253, 874, 932, 936, 949, 950, 437, 850, 866};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 50; ++round) {
        for (int i = 0; i < 12; ++i) {
          int cp = pages[(i + t) % 12];
          const Encoding& e = EncodingForCodePage(cp);
          if (&e != &EncodingForCodePage(cp) || e.CodePage() != cp) ++failures;
          if (e.GetWideString(e.GetBytes(std::u16string(u"Az09"))) != u"Az09") ++failures;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
}

// Registrations racing a cancel: every callback runs exactly once, either from
// Cancel or at once in Register; none is lost or doubled.
TEST(EncodingThreads, CancellationRacesRegistration) {
  for (int round = 0; round < 20; ++round) {
    CancellationToken token;
    constexpr int kPerThread = 200;
    std::vector<std::atomic<int>> calls(4 * kPerThread);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&, t] {
        for (int i = 0; i < kPerThread; ++i) {
          std::atomic<int>* slot = &calls[static_cast<std::size_t>(t * kPerThread + i)];
          token.Register(slot, [slot] { ++*slot; });
        }
      });
    token.Cancel();
    for (auto& th : threads) th.join();
    for (const auto& c : calls) ASSERT_EQ(c.load(), 1);
  }
}

}  // namespace
}  // namespace vorn
