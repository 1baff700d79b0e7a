#include "foundation/threads/kx_thread_wrapper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <latch>
#include <mutex>
#include <random>

#include "foundation/threads/event_pump.h"
#include "threads_test_support.h"

namespace vorn::testing {
namespace {

enum class Mode { Pump, Direct };

const char* Name(Mode mode) {
  return mode == Mode::Pump ? "pump" : "direct";
}

// Runs the owner side until `done`: pumping in pump mode, just waiting for the
// recorder otherwise (direct delivery needs nobody on the owner side).
class ModeFixture {
 public:
  explicit ModeFixture(Mode mode) {
    if (mode == Mode::Pump)
      pump_ = std::make_shared<EventPump>();
    else
      executor_ = std::make_shared<DirectExecutor>();
  }
  std::shared_ptr<MainThreadExecutor> Executor() const {
    return pump_ ? std::static_pointer_cast<MainThreadExecutor>(pump_) : executor_;
  }
  EventPump* Pump() const { return pump_.get(); }
  // Waits for `entry` in `recorder`, pumping when there is a pump. Errors the
  // pump raises are collected in `raised`.
  bool Await(Recorder& recorder, const std::string& entry,
             std::vector<std::string>* raised = nullptr) {
    if (!pump_) return recorder.WaitFor(entry);
    for (;;) {
      try {
        return pump_->PumpUntil([&] { return recorder.Count(entry) > 0; }, kLimit);
      } catch (...) {
        if (!raised) throw;
        raised->push_back(Describe(std::current_exception()));
      }
    }
  }

 private:
  std::shared_ptr<EventPump> pump_;
  std::shared_ptr<MainThreadExecutor> executor_;
};

class ThreadWrapperModes : public ::testing::TestWithParam<Mode> {};

// Values, a sent value, the worker's error with its fields, then the finish:
// all in the order raised, on the owner thread for the pump and on the worker
// under direct delivery. SendEvent returns only after its handler ran.
TEST_P(ThreadWrapperModes, DeliversEventsErrorAndFinishInOrder) {
  ModeFixture fixture(GetParam());
  Recorder recorder;
  std::atomic<bool> sendReturnedAfterHandler{false};
  std::thread::id workerId;
  auto wrapper = TKxThreadWrapper::Create<TestWorker>(fixture.Executor(), [&](TestWorker& self) {
    workerId = std::this_thread::get_id();
    for (int i = 1; i <= 10; ++i) self.PostEvent(i);
    bool taken = self.SendEvent(11);
    sendReturnedAfterHandler = taken && recorder.Count("send:11") == 1;
    throw ETestError("Login failed", 18456, "srv\\inst");
  });
  RecordAll(*wrapper, recorder);
  wrapper->Start();
  ASSERT_TRUE(fixture.Await(recorder, "finished"));
  wrapper->WaitFor();

  std::vector<std::string> expected;
  for (int i = 1; i <= 10; ++i) expected.push_back("post:" + std::to_string(i));
  expected.push_back("send:11");
  expected.push_back("error:ETestError:Login failed:18456:srv\\inst");
  expected.push_back("finished");
  EXPECT_EQ(recorder.Entries(), expected);
  EXPECT_TRUE(sendReturnedAfterHandler);
  const auto deliveredOn = GetParam() == Mode::Pump ? std::this_thread::get_id() : workerId;
  for (auto id : recorder.Threads()) EXPECT_EQ(id, deliveredOn);
  EXPECT_EQ(wrapper->State(), TKxThreadWrapper::TState::tsFinished);
}

// Where an error goes when no handler clears it: raised again from Pump on the
// owner thread with its type and fields, or, under direct delivery, handed to
// the application's exception handler. Never dropped, never twice; a silent
// abort goes nowhere.
TEST_P(ThreadWrapperModes, ErrorNobodyClearsIsRaisedOnceNeverDropped) {
  enum class Throw { Error, Abort, Nothing };
  enum class Handler { None, LeavesFail, ClearsFail };
  struct Case {
    const char* name;
    Throw thrown;
    Handler handler;
    bool reachesApplication;
  };
  const Case cases[] = {
      {"no handler", Throw::Error, Handler::None, true},
      {"handler leaves fail", Throw::Error, Handler::LeavesFail, true},
      {"handler clears fail", Throw::Error, Handler::ClearsFail, false},
      {"silent abort", Throw::Abort, Handler::None, false},
      {"no error", Throw::Nothing, Handler::None, false},
  };
  const std::string kError = "ETestError:Deadlock victim:1205:db1";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ModeFixture fixture(GetParam());
    AppErrorSink app;
    Recorder recorder;
    auto wrapper = TKxThreadWrapper::Create<TestWorker>(fixture.Executor(), [&](TestWorker&) {
      if (c.thrown == Throw::Error) throw ETestError("Deadlock victim", 1205, "db1");
      if (c.thrown == Throw::Abort) throw EAbort();
    });
    RecordAll(*wrapper, recorder, c.handler == Handler::ClearsFail);
    if (c.handler == Handler::None) wrapper->OnException = nullptr;
    wrapper->Start();
    std::vector<std::string> raised;
    ASSERT_TRUE(fixture.Await(recorder, "finished", &raised));
    wrapper->WaitFor();
    if (fixture.Pump()) {
      // Whatever is still to be raised comes out of the next Pump.
      try {
        fixture.Pump()->Pump();
      } catch (...) {
        raised.push_back(Describe(std::current_exception()));
      }
    }
    std::vector<std::string> expected;
    if (c.reachesApplication) expected.push_back(kError);
    if (GetParam() == Mode::Pump) {
      EXPECT_EQ(raised, expected);
      EXPECT_TRUE(app.recorder.Entries().empty());
    } else {
      EXPECT_EQ(app.recorder.Entries(), expected);
    }
    EXPECT_EQ(recorder.Count("error:" + kError),
              c.handler != Handler::None && c.thrown == Throw::Error ? 1 : 0);
    EXPECT_EQ(recorder.Count("finished"), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Executors, ThreadWrapperModes, ::testing::Values(Mode::Pump, Mode::Direct),
                         [](const auto& info) { return std::string(Name(info.param)); });

std::uint32_t SeedFor(const char* testName) {
  if (const char* env = std::getenv("VORN_TEST_SEED"))
    return static_cast<std::uint32_t>(std::strtoul(env, nullptr, 10));
  return static_cast<std::uint32_t>(std::hash<std::string>{}(testName));
}

// Stops and joins at random points: before the worker runs, while it posts,
// while it waits in SendEvent, after it failed or finished, from the owner
// thread or from inside a handler. Once StopAndWait has returned on the owner
// thread, everything the worker raised has been delivered exactly once in
// order (a sent value the stop withdrew is reported to the worker as not
// taken), followed by its error and one finish; nothing comes afterwards.
TEST(ThreadWrapper, StopAndWaitAtRandomPointsLosesNothing) {
  const std::uint32_t seed = SeedFor("ThreadWrapper.StopAndWaitAtRandomPointsLosesNothing");
  std::cout << "seed " << seed << " (set VORN_TEST_SEED to repeat)\n";
  std::mt19937 rng(seed);
  for (int round = 0; round < 150; ++round) {
    SCOPED_TRACE("seed " + std::to_string(seed) + " round " + std::to_string(round));
    const Mode mode = rng() % 2 ? Mode::Pump : Mode::Direct;
    const int limit = static_cast<int>(rng() % 40);
    const int ending = static_cast<int>(rng() % 3);  // 0 return, 1 error, 2 abort
    const bool useSend = rng() % 2;
    const bool stopFromHandler = rng() % 2;
    const int stopAt = static_cast<int>(rng() % 40);
    const int pumpBefore = static_cast<int>(rng() % 5);

    ModeFixture fixture(mode);
    Recorder recorder;
    std::vector<std::string> raisedByWorker;  // the worker's own account; read after the join
    bool ran = false;                         // a stop before the body begins skips the work
    auto wrapper = TKxThreadWrapper::Create<TestWorker>(fixture.Executor(), [&](TestWorker& self) {
      ran = true;
      for (int i = 0; i < limit && !self.IsStopping(); ++i) {
        if (useSend && i % 5 == 4) {
          if (self.SendEvent(i)) raisedByWorker.push_back("send:" + std::to_string(i));
        } else {
          self.PostEvent(i);
          raisedByWorker.push_back("post:" + std::to_string(i));
        }
      }
      if (ending == 1) throw ETestError("x", round, "s");
      if (ending == 2) throw EAbort();
    });
    RecordAll(*wrapper, recorder);
    TKxThreadWrapper* raw = wrapper.get();
    if (stopFromHandler) {
      wrapper->OnPostEvent = [&recorder, stopAt](TKxThreadWrapper& sender, std::intptr_t v) {
        recorder.Add("post:" + std::to_string(v));
        if (v == stopAt) sender.StopAndWait();
      };
    }
    wrapper->Start();
    if (fixture.Pump()) {
      for (int i = 0; i < pumpBefore; ++i) fixture.Pump()->Pump();
    }
    raw->StopAndWait();

    std::vector<std::string> expected = raisedByWorker;
    if (ran && ending == 1)
      expected.push_back("error:ETestError:x:" + std::to_string(round) + ":s");
    expected.push_back("finished");
    EXPECT_EQ(recorder.Entries(), expected);
    if (fixture.Pump()) {
      fixture.Pump()->Pump();
      fixture.Pump()->Pump();
      EXPECT_EQ(recorder.Entries(), expected) << "delivered after StopAndWait returned";
    }
    if (::testing::Test::HasFailure()) break;
  }
}

// A handler may post, stop and wait for its own wrapper, and drop the last
// reference to it, while the worker keeps posting. Nothing deadlocks, the
// wrapper is freed after the delivery round instead of during it, and every
// value the worker raised is still delivered once.
TEST(ThreadWrapper, HandlerThatPostsStopsAndReleasesItsWrapper) {
  for (Mode mode : {Mode::Pump, Mode::Direct}) {
    SCOPED_TRACE(Name(mode));
    ModeFixture fixture(mode);
    Recorder recorder;
    std::atomic<bool> destroyed{false};
    std::latch freed(1);
    std::atomic<int> workerPosted{0};
    auto owner = std::make_shared<std::shared_ptr<TestWorker>>();
    *owner = TKxThreadWrapper::Create<TestWorker>(
        fixture.Executor(),
        [&](TestWorker& self) {
          // Posts until stopped (bounded, so a starved owner cannot make the
          // queue grow without end), then waits for the stop.
          for (int i = 0; !self.IsStopping() && i < 5000; ++i) {
            self.PostEvent(i);
            workerPosted = i + 1;
          }
          std::mutex m;
          std::condition_variable_any stopped;
          std::unique_lock lock(m);
          stopped.wait(lock, self.StopToken(), [] { return false; });
        },
        [&] {
          destroyed = true;
          freed.count_down();
        });
    auto& wrapper = **owner;
    wrapper.OnPostEvent = [&recorder, owner, &destroyed](TKxThreadWrapper& sender,
                                                         std::intptr_t v) {
      recorder.Add("post:" + std::to_string(v));
      if (v != 5) return;
      sender.PostEvent(-1);
      sender.StopAndWait();
      owner->reset();  // the last reference
      recorder.Add(destroyed ? "freed during handler" : "alive after reset");
    };
    wrapper.OnFinished = [&recorder](TKxThreadWrapper&) { recorder.Add("finished"); };
    wrapper.Start();
    if (fixture.Pump()) {
      ASSERT_TRUE(fixture.Pump()->PumpUntil([&] { return destroyed.load(); }, kLimit));
    } else {
      freed.wait();
    }
    EXPECT_EQ(recorder.Count("alive after reset"), 1);
    EXPECT_EQ(recorder.Count("post:-1"), 1);
    EXPECT_EQ(recorder.Count("finished"), 1);
    for (int i = 0; i < workerPosted; ++i)
      EXPECT_EQ(recorder.Count("post:" + std::to_string(i)), 1) << i;
    EXPECT_EQ(recorder.Count("post:" + std::to_string(workerPosted.load())), 0);
  }
}

// A worker blocked in SendEvent is released by StopAndWait: the value is
// withdrawn, the worker is told so, and the handler never sees it.
TEST(ThreadWrapper, StopReleasesWorkerBlockedInSendEvent) {
  auto pump = std::make_shared<EventPump>();
  Recorder recorder;
  std::latch aboutToSend(1);
  std::atomic<int> sendResult{-1};
  auto wrapper = TKxThreadWrapper::Create<TestWorker>(pump, [&](TestWorker& self) {
    aboutToSend.count_down();
    sendResult = self.SendEvent(42) ? 1 : 0;
    self.PostEvent(43);
  });
  RecordAll(*wrapper, recorder);
  wrapper->Start();
  aboutToSend.wait();
  wrapper->StopAndWait();  // no Pump before: the owner never took 42
  pump->Pump();
  EXPECT_EQ(sendResult, 0);
  EXPECT_EQ(recorder.Entries(), (std::vector<std::string>{"post:43", "finished"}));
}

// The owner waiting for a worker that sends: WaitFor delivers the sent value
// itself instead of waiting for a pump that cannot run meanwhile.
TEST(ThreadWrapper, WaitForDeliversSentValueInsteadOfDeadlocking) {
  auto pump = std::make_shared<EventPump>();
  Recorder recorder;
  std::atomic<int> sendResult{-1};
  auto wrapper = TKxThreadWrapper::Create<TestWorker>(pump, [&](TestWorker& self) {
    self.PostEvent(1);
    sendResult = self.SendEvent(2) ? 1 : 0;
    self.PostEvent(3);
  });
  RecordAll(*wrapper, recorder);
  wrapper->Start();
  wrapper->WaitFor();
  EXPECT_EQ(sendResult, 1);
  EXPECT_EQ(recorder.Entries(),
            (std::vector<std::string>{"post:1", "send:2", "post:3", "finished"}));
}

// The last reference dropped on a thread that is neither the owner nor the
// worker: the events still reach the owner thread, and the wrapper is freed
// there.
TEST(ThreadWrapper, ReleasedOnAnotherThreadDeliversOnTheOwner) {
  auto pump = std::make_shared<EventPump>();
  Recorder recorder;
  std::thread::id freedOn;
  std::latch posted(1);
  auto wrapper = TKxThreadWrapper::Create<TestWorker>(
      pump,
      [&](TestWorker& self) {
        self.PostEvent(1);
        posted.count_down();
      },
      [&] { freedOn = std::this_thread::get_id(); });
  RecordAll(*wrapper, recorder);
  wrapper->Start();
  posted.wait();
  std::thread([w = std::move(wrapper)]() mutable { w.reset(); }).join();
  EXPECT_TRUE(recorder.Entries().empty());
  ASSERT_TRUE(pump->PumpUntil([&] { return freedOn != std::thread::id{}; }, kLimit));
  EXPECT_EQ(freedOn, std::this_thread::get_id());
  EXPECT_EQ(recorder.Entries(), (std::vector<std::string>{"post:1", "finished"}));
  for (auto id : recorder.Threads()) EXPECT_EQ(id, std::this_thread::get_id());
}

TEST(ThreadWrapper, RefusesWrapperNotMadeByCreate) {
  TKxThreadWrapper wrapper(std::make_shared<DirectExecutor>());
  EXPECT_THROW(wrapper.Start(), InvalidOperationException);
  EXPECT_EQ(wrapper.State(), TKxThreadWrapper::TState::tsCreated);
}

}  // namespace
}  // namespace vorn::testing
