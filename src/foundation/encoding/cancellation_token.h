#pragma once
// A cancellation flag with callbacks, shared between the thread that waits on
// a network operation and the one that gives up on it.
//
// Thread: every method may be called from any thread. Callbacks run outside
// the lock (on the cancelling thread, or at once on the registering thread
// when the token is already cancelled), so a callback may unregister itself.

#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace vorn {

inline constexpr const char* SOperationCanceled = "Operation canceled";

class CancellationToken {
 public:
  using Callback = std::function<void()>;

  // Sets the flag and calls every registered callback once, in order.
  void Cancel();
  bool IsCancellationRequested() const;

  // Registers `callback` under `key` (the owner's address); a second
  // registration with the same key is ignored. Once cancelled, the callback is
  // called at once instead.
  void Register(const void* key, Callback callback);
  void Unregister(const void* key);

  // Throws OperationCanceledException "Operation canceled" once cancelled.
  void ThrowIfCancellationRequested() const;

 private:
  mutable std::mutex lock_;
  bool cancelled_ = false;                                   // guarded by lock_
  std::vector<std::pair<const void*, Callback>> callbacks_;  // guarded by lock_
};

}  // namespace vorn
