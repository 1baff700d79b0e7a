/*
 * Makes a single-shot delay out of a repeating timer by switching it off as soon as it fires.
 */
#include "platform/data/delay_timer.h"

#include "foundation/threads/kx_timer.h"

namespace vorn {

namespace {

class TKxDelayTimer final : public TDelayTimer {
 public:
  TKxDelayTimer() { timer_.SetEnabled(false); }

  void Start(std::uint32_t milliseconds, std::function<void()> onFire) override {
    onFire_ = std::move(onFire);
    timer_.SetEnabled(false);
    timer_.SetOnTimer([this] {
      timer_.SetEnabled(false);
      running_ = false;
      // The running flag is already down and the handler is a local copy, so a handler that calls
      // Start may replace onFire_ while it runs.
      auto handler = onFire_;
      if (handler) handler();
    });
    // A delay of 0 becomes 1 ms.
    timer_.SetInterval(milliseconds == 0 ? 1 : milliseconds);
    running_ = true;
    timer_.SetEnabled(true);
  }

  void Stop() override {
    timer_.SetEnabled(false);
    running_ = false;
  }

  bool Running() const override { return running_; }

 private:
  TKxTimer timer_;
  std::function<void()> onFire_;
  bool running_ = false;
};

}  // namespace

std::unique_ptr<TDelayTimer> MakeDefaultDelayTimer() { return std::make_unique<TKxDelayTimer>(); }

}  // namespace vorn
