#include "foundation/encoding/cancellation_token.h"

#include <algorithm>

#include "foundation/base/exception.h"

namespace vorn {

void CancellationToken::Cancel() {
  std::vector<std::pair<const void*, Callback>> toCall;
  {
    std::lock_guard guard(lock_);
    if (cancelled_) return;
    cancelled_ = true;
    toCall.swap(callbacks_);
  }
  for (auto& entry : toCall) entry.second();
}

bool CancellationToken::IsCancellationRequested() const {
  std::lock_guard guard(lock_);
  return cancelled_;
}

void CancellationToken::Register(const void* key, Callback callback) {
  {
    std::lock_guard guard(lock_);
    if (!cancelled_) {
      auto same = [key](const auto& e) { return e.first == key; };
      if (std::none_of(callbacks_.begin(), callbacks_.end(), same))
        callbacks_.emplace_back(key, std::move(callback));
      return;
    }
  }
  callback();
}

void CancellationToken::Unregister(const void* key) {
  std::lock_guard guard(lock_);
  std::erase_if(callbacks_, [key](const auto& e) { return e.first == key; });
}

void CancellationToken::ThrowIfCancellationRequested() const {
  if (IsCancellationRequested()) throw OperationCanceledException(SOperationCanceled);
}

}  // namespace vorn
