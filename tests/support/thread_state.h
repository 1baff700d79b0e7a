#pragma once
// Lets a test wait until another thread is parked in a blocking call (a read,
// a connect, a condition wait) before it acts on that call, instead of
// sleeping for a guessed time: the thread publishes its kernel id through a
// latch, and WaitUntilSleeping watches its scheduler state in /proc.

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <latch>
#include <string>
#include <thread>

namespace vorn::testing {

// Filled in by the thread to watch (Arrive), read by the test (WaitUntilBlocked).
class BlockingProbe {
 public:
  // Call on the watched thread just before its blocking call.
  void Arrive() {
    tid_.store(static_cast<pid_t>(::syscall(SYS_gettid)));
    arrived_.count_down();
  }
  // True once the watched thread has arrived and then sleeps in the kernel;
  // false when that does not happen within `limit`.
  bool WaitUntilBlocked(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    arrived_.wait();
    std::string path = "/proc/self/task/" + std::to_string(tid_.load()) + "/stat";
    while (std::chrono::steady_clock::now() < deadline) {
      std::ifstream stat(path);
      std::string text;
      std::getline(stat, text);
      // "tid (comm) S ...": the state follows the command name's closing parenthesis.
      auto close = text.rfind(')');
      if (close != std::string::npos && close + 2 < text.size()) {
        char state = text[close + 2];
        if (state == 'S' || state == 'D') return true;
      }
      std::this_thread::yield();
    }
    return false;
  }

 private:
  std::latch arrived_{1};
  std::atomic<pid_t> tid_{0};
};

}  // namespace vorn::testing
