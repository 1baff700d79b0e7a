#include "tds/attention_watchdog.h"

namespace vorn {

void TTDSAttentionWatchdog::Start(int commandTimeout, int ackSeconds) {
  Stop();
  timedOut_ = false;
  unanswered_ = false;
  std::lock_guard guard(lock_);
  stop_ = false;
  attentionSent_ = false;
  ackSeconds_ = ackSeconds;
  if (commandTimeout <= 0) return;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(commandTimeout);
  thread_ = std::thread([this, deadline] { Loop(deadline); });
}

void TTDSAttentionWatchdog::Stop() {
  std::thread watchdog;
  {
    std::lock_guard guard(lock_);
    stop_ = true;
    watchdog = std::move(thread_);
  }
  wake_.notify_all();
  if (watchdog.joinable()) watchdog.join();
}

bool TTDSAttentionWatchdog::AttentionSent() {
  {
    std::lock_guard guard(lock_);
    if (stop_) return false;  // the response has ended meanwhile
    attentionSent_ = true;
    if (!thread_.joinable()) thread_ = std::thread([this] { Loop(std::nullopt); });
  }
  wake_.notify_all();
  return true;
}

void TTDSAttentionWatchdog::Loop(std::optional<std::chrono::steady_clock::time_point> deadline) {
  std::unique_lock lock(lock_);
  if (deadline) {
    // The command time-out, unless the response ends or someone else asks
    // for the attention first.
    wake_.wait_until(lock, *deadline, [this] { return stop_ || attentionSent_; });
    if (stop_) return;
    if (!attentionSent_) {
      timedOut_ = true;
      lock.unlock();
      onTimeout_();
      lock.lock();
      if (stop_) return;
    }
  }
  const auto ackDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(ackSeconds_);
  if (wake_.wait_until(lock, ackDeadline, [this] { return stop_; })) return;
  // No acknowledgement: the server is gone or stuck.
  unanswered_ = true;
  lock.unlock();
  onUnanswered_();
}

}  // namespace vorn
