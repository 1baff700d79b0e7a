#pragma once
// TDelayTimer: a single-shot delay on the owner thread (the detail delay of
// master/detail links). The default runs on TKxTimer through the main-thread
// executor; tests inject a timer driven by a fake clock.
// Thread: the owner thread.

#include <cstdint>
#include <functional>
#include <memory>

namespace vorn {

class TDelayTimer {
 public:
  virtual ~TDelayTimer() = default;
  // (Re)starts the delay: `onFire` runs once, `milliseconds` after the last
  // Start, unless Stop comes first.
  virtual void Start(std::uint32_t milliseconds, std::function<void()> onFire) = 0;
  virtual void Stop() = 0;
  virtual bool Running() const = 0;
};

using TDelayTimerFactory = std::function<std::unique_ptr<TDelayTimer>()>;

// A timer on the process-wide main-thread executor.
std::unique_ptr<TDelayTimer> MakeDefaultDelayTimer();

}  // namespace vorn
