#include "foundation/threads/kx_timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <latch>
#include <mutex>

#include "foundation/threads/event_pump.h"
#include "foundation/threads/kx_interval_processor.h"
#include "foundation/threads/kx_interval_thread.h"
#include "threads_test_support.h"

namespace vorn::testing {
namespace {

// How long a test watches for a call that must not come. Only an absence is
// checked this way; nothing waits on it to synchronise.
constexpr auto kQuietPeriod = std::chrono::milliseconds(60);

class Counter {
 public:
  int Increment() {
    std::lock_guard lock(lock_);
    ++count_;
    changed_.notify_all();
    return count_;
  }
  int Value() {
    std::lock_guard lock(lock_);
    return count_;
  }
  bool WaitAtLeast(int n) {
    std::unique_lock lock(lock_);
    return changed_.wait_for(lock, kLimit, [&] { return count_ >= n; });
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  int count_ = 0;
};

// The interval thread calls its handler on its own thread until the handler
// disables it; a handler that throws reports once and is never called again.
TEST(KxIntervalThread, StopsFromItsOwnHandlerAndAfterAnError) {
  struct Case {
    const char* name;
    bool throws;
  };
  for (const Case c : {Case{"disables itself", false}, Case{"throws", true}}) {
    SCOPED_TRACE(c.name);
    AppErrorSink app;
    Counter calls;
    std::atomic<bool> onOwnThread{true};
    TKxIntervalThread timer;
    timer.SetInterval(1);
    timer.SetOnTimer([&] {
      if (!timer.InIntervalThread()) onOwnThread = false;
      if (calls.Increment() < 3) return;
      if (c.throws) throw ETestError("tick failed", 3, "t");
      timer.SetEnabled(false);
    });
    ASSERT_TRUE(calls.WaitAtLeast(3));
    std::this_thread::sleep_for(kQuietPeriod);
    EXPECT_EQ(calls.Value(), 3);
    EXPECT_TRUE(onOwnThread);
    EXPECT_EQ(app.recorder.Entries(), c.throws
                                          ? std::vector<std::string>{"ETestError:tick failed:3:t"}
                                          : std::vector<std::string>{});
  }
}

TEST(KxIntervalThread, CanBeDestroyedFromItsOwnHandler) {
  std::latch done(1);
  auto timer = std::make_unique<TKxIntervalThread>();
  auto* raw = timer.get();
  raw->Configure(true, 1, [&] {
    timer.reset();
    done.count_down();
  });
  done.wait();
  EXPECT_EQ(timer, nullptr);
}

// Interval 0, disabled, or no handler: never fires, for either kind of timer.
TEST(Timers, IntervalZeroDisabledOrNoHandlerNeverFire) {
  auto pump = std::make_shared<EventPump>();
  struct Case {
    const char* name;
    bool enabled;
    std::uint32_t interval;
    bool handler;
  };
  for (const Case c : {Case{"interval 0", true, 0, true}, Case{"disabled", false, 1, true},
                       Case{"no handler", true, 1, false}}) {
    SCOPED_TRACE(c.name);
    std::atomic<int> calls{0};
    TKxIntervalThread thread;
    TKxTimer timer(pump);
    thread.SetInterval(c.interval);
    timer.SetInterval(c.interval);
    thread.SetEnabled(c.enabled);
    timer.SetEnabled(c.enabled);
    if (c.handler) {
      thread.SetOnTimer([&] { ++calls; });
      timer.SetOnTimer([&] { ++calls; });
    }
    pump->PumpUntil([] { return false; }, kQuietPeriod);
    EXPECT_EQ(calls, 0);
  }
}

// The owner-thread timer runs its handler on the pump's thread; the handler
// can stop it, and an error from the handler comes out of Pump while the timer
// goes on.
TEST(KxTimer, FiresOnTheOwnerThreadStopsFromItsHandlerAndReportsErrors) {
  auto pump = std::make_shared<EventPump>();
  int calls = 0;  // touched only on this (the owner) thread
  bool offOwner = false;
  TKxTimer timer(pump);
  timer.SetInterval(1);
  timer.SetOnTimer([&] {
    offOwner |= !pump->InOwnerThread();
    ++calls;
    if (calls == 2) throw ETestError("refresh failed", 2, "r");
    if (calls == 4) timer.SetEnabled(false);
  });
  int raised = 0;
  for (;;) {
    try {
      ASSERT_TRUE(pump->PumpUntil([&] { return calls >= 4; }, kLimit));
      break;
    } catch (const ETestError& e) {
      EXPECT_EQ(e.ErrorCode, 2);
      ++raised;
    }
  }
  EXPECT_EQ(raised, 1);
  pump->PumpUntil([] { return false; }, kQuietPeriod);
  EXPECT_EQ(calls, 4);
  EXPECT_FALSE(offOwner);
}

TEST(KxTimer, CanBeDestroyedFromItsOwnHandler) {
  auto pump = std::make_shared<EventPump>();
  auto timer = std::make_unique<TKxTimer>(pump);
  timer->SetInterval(1);
  timer->SetOnTimer([&] { timer.reset(); });
  ASSERT_TRUE(pump->PumpUntil([&] { return timer == nullptr; }, kLimit));
}

// The processor picks the owner-thread timer when the executor queues tasks
// and the interval thread under direct delivery.
TEST(KxIntervalProcessor, RunsTheHandlerWhereTheExecutorDelivers) {
  auto pump = std::make_shared<EventPump>();
  for (bool direct : {false, true}) {
    SCOPED_TRACE(direct ? "direct" : "pump");
    std::shared_ptr<MainThreadExecutor> executor =
        direct ? std::static_pointer_cast<MainThreadExecutor>(std::make_shared<DirectExecutor>())
               : pump;
    TKxIntervalProcessor processor(executor);
    EXPECT_EQ(processor.UsesIntervalThread(), direct);
    std::atomic<bool> fired{false};
    std::atomic<bool> onThisThread{false};
    const auto self = std::this_thread::get_id();
    processor.SetInterval(1);
    processor.SetOnTimer([&] {
      onThisThread = std::this_thread::get_id() == self;
      processor.SetEnabled(false);
      fired = true;
    });
    ASSERT_TRUE(pump->PumpUntil([&] { return fired.load(); }, kLimit));
    EXPECT_EQ(onThisThread, !direct);
  }
}

}  // namespace
}  // namespace vorn::testing
