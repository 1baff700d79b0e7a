#include "foundation/threads/event_pump.h"

#include <gtest/gtest.h>

#include <thread>

#include "foundation/threads/main_thread.h"
#include "threads_test_support.h"

namespace vorn::testing {
namespace {

// Tasks from several threads run on the owner thread, each thread's in the
// order it posted them; an error escaping a task, or reported from another
// thread, comes out of Pump with its type while later tasks stay queued.
TEST(EventPump, RunsTasksInOrderAndRaisesErrorsOnTheOwnerThread) {
  EventPump pump;
  std::vector<std::pair<int, int>> ran;  // (producer, sequence), touched on the owner thread only
  std::vector<std::thread> producers;
  for (int p = 0; p < 2; ++p)
    producers.emplace_back([&pump, &ran, p] {
      for (int i = 0; i < 200; ++i) pump.Post([&ran, p, i] { ran.emplace_back(p, i); });
    });
  for (auto& t : producers) t.join();
  EXPECT_EQ(pump.Pump(), 400u);
  int next[2] = {0, 0};
  for (auto [p, i] : ran) EXPECT_EQ(i, next[p]++);
  EXPECT_EQ(next[0] + next[1], 400);

  std::vector<int> order;
  pump.Post([&] { order.push_back(1); });
  pump.Post([] { throw ETestError("task failed", 7, "a"); });
  pump.Post([&] { order.push_back(3); });
  try {
    pump.Pump();
    ADD_FAILURE() << "no error raised";
  } catch (const ETestError& e) {
    EXPECT_EQ(e.ErrorCode, 7);
  }
  EXPECT_EQ(order, std::vector<int>{1});
  std::thread([&] {
    pump.RaiseUnhandled(std::make_exception_ptr(ETestError("from a thread", 8, "b")));
  }).join();
  EXPECT_THROW(pump.Pump(), ETestError);
  EXPECT_EQ(pump.Pump(), 1u);
  EXPECT_EQ(order, (std::vector<int>{1, 3}));

  std::thread([&] { EXPECT_THROW(pump.Pump(), InvalidOperationException); }).join();
}

TEST(EventPump, ErrorsNeverRaisedGoToTheApplicationHandler) {
  AppErrorSink app;
  {
    EventPump pump;
    pump.RaiseUnhandled(std::make_exception_ptr(ETestError("left over", 9, "c")));
  }
  EXPECT_EQ(app.recorder.Entries(), std::vector<std::string>{"ETestError:left over:9:c"});
}

TEST(MainThread, IsTheStartupThreadUntilAnotherRegisters) {
  EXPECT_TRUE(IsMainThread());
  bool onOther = true;
  std::thread([&] { onOther = IsMainThread(); }).join();
  EXPECT_FALSE(onOther);
  std::thread([] { RegisterMainThread(); }).join();
  EXPECT_FALSE(IsMainThread());
  RegisterMainThread();
  EXPECT_TRUE(IsMainThread());
}

}  // namespace
}  // namespace vorn::testing
