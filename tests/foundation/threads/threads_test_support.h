#pragma once
// Shared pieces of the thread tests: a recorder of deliveries, a worker whose
// body is a lambda, an error type with fields, and a guard for the
// application's exception handler.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/base/exception.h"
#include "foundation/threads/application_exception.h"
#include "foundation/threads/kx_thread_wrapper.h"

namespace vorn::testing {

// Generous: only a hang reaches it.
inline constexpr auto kLimit = std::chrono::seconds(60);

class ETestError : public Exception {
 public:
  ETestError(const std::string& message, int errorCode, std::string server)
      : Exception(message), ErrorCode(errorCode), Server(std::move(server)) {}
  int ErrorCode;
  std::string Server;
};

// What the handlers saw, in order, and on which thread.
class Recorder {
 public:
  void Add(std::string entry) {
    {
      std::lock_guard lock(lock_);
      entries_.push_back(std::move(entry));
      threads_.push_back(std::this_thread::get_id());
    }
    changed_.notify_all();
  }
  std::vector<std::string> Entries() const {
    std::lock_guard lock(lock_);
    return entries_;
  }
  std::vector<std::thread::id> Threads() const {
    std::lock_guard lock(lock_);
    return threads_;
  }
  int Count(const std::string& entry) const {
    std::lock_guard lock(lock_);
    int n = 0;
    for (const auto& e : entries_) n += e == entry;
    return n;
  }
  bool WaitFor(const std::string& entry) {
    std::unique_lock lock(lock_);
    return changed_.wait_for(lock, kLimit, [&] {
      for (const auto& e : entries_)
        if (e == entry) return true;
      return false;
    });
  }

 private:
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::string> entries_;
  std::vector<std::thread::id> threads_;
};

// Describes an error the way the tests compare them: type, message, fields.
inline std::string Describe(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const ETestError& e) {
    return "ETestError:" + e.Message() + ":" + std::to_string(e.ErrorCode) + ":" + e.Server;
  } catch (const std::exception& e) {
    return std::string("other:") + e.what();
  }
}

class TestWorker : public TKxThreadWrapper {
 public:
  using TWork = std::function<void(TestWorker&)>;
  TestWorker(std::shared_ptr<MainThreadExecutor> executor, TWork work,
             std::function<void()> onDestroy = {})
      : TKxThreadWrapper(std::move(executor)),
        work_(std::move(work)),
        onDestroy_(std::move(onDestroy)) {}
  ~TestWorker() override {
    if (onDestroy_) onDestroy_();
  }

 protected:
  void DoExecute() override { work_(*this); }

 private:
  TWork work_;
  std::function<void()> onDestroy_;
};

// Records every handler call of `wrapper` into `recorder`; the exception
// handler clears `fail` when `clearFail` is set.
inline void RecordAll(TKxThreadWrapper& wrapper, Recorder& recorder, bool clearFail = true) {
  wrapper.OnPostEvent = [&recorder](TKxThreadWrapper&, std::intptr_t v) {
    recorder.Add("post:" + std::to_string(v));
  };
  wrapper.OnSendEvent = [&recorder](TKxThreadWrapper&, std::intptr_t v) {
    recorder.Add("send:" + std::to_string(v));
  };
  wrapper.OnException = [&recorder, clearFail](TKxThreadWrapper&, const std::exception_ptr& e,
                                               bool& fail) {
    recorder.Add("error:" + Describe(e));
    if (clearFail) fail = false;
  };
  wrapper.OnFinished = [&recorder](TKxThreadWrapper&) { recorder.Add("finished"); };
}

// Collects what reaches the application's exception handler while alive.
class AppErrorSink {
 public:
  AppErrorSink()
      : previous_(SetApplicationExceptionHandler(
            [this](std::exception_ptr e) { recorder.Add(Describe(e)); })) {}
  ~AppErrorSink() { SetApplicationExceptionHandler(std::move(previous_)); }
  Recorder recorder;

 private:
  TApplicationExceptionHandler previous_;
};

}  // namespace vorn::testing
