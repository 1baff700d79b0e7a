#include "foundation/encoding/cancellation_token.h"

#include <gtest/gtest.h>

#include <vector>

#include "foundation/base/exception.h"

namespace vorn {
namespace {

TEST(CancellationToken, CallbacksRunOnceInOrderAndLateOnesAtOnce) {
  CancellationToken token;
  std::vector<int> calls;
  int a = 0, b = 0, c = 0, d = 0;
  token.Register(&a, [&] { calls.push_back(1); });
  token.Register(&a, [&] { calls.push_back(99); });  // same owner: ignored
  token.Register(&b, [&] { calls.push_back(2); });
  token.Register(&c, [&] { calls.push_back(3); });
  token.Unregister(&c);
  EXPECT_NO_THROW(token.ThrowIfCancellationRequested());
  token.Cancel();
  token.Cancel();  // a second cancel calls nothing
  EXPECT_EQ(calls, (std::vector<int>{1, 2}));
  token.Register(&d, [&] { calls.push_back(4); });
  EXPECT_EQ(calls, (std::vector<int>{1, 2, 4}));
  EXPECT_TRUE(token.IsCancellationRequested());
  try {
    token.ThrowIfCancellationRequested();
    FAIL();
  } catch (const OperationCanceledException& e) {
    EXPECT_STREQ(e.what(), "Operation canceled");
  }
}

// A callback that touches the token (the transport it closes unregisters
// itself) must not deadlock.
TEST(CancellationToken, CallbackMayUseTheToken) {
  CancellationToken token;
  int key = 0;
  bool ran = false;
  token.Register(&key, [&] {
    token.Unregister(&key);
    ran = token.IsCancellationRequested();
  });
  token.Cancel();
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace vorn
