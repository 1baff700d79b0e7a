#pragma once
// Runs a callable when the scope ends, on every path out of it.

#include <type_traits>
#include <utility>

namespace vorn {

// Thread: a guard belongs to the scope (and so the thread) that made it.
// The callable must not throw: it runs from a destructor.
template <class F>
class ScopeGuard {
 public:
  explicit ScopeGuard(F fn) noexcept(std::is_nothrow_move_constructible_v<F>)
      : fn_(std::move(fn)) {}
  ScopeGuard(const ScopeGuard&) = delete;
  ScopeGuard& operator=(const ScopeGuard&) = delete;
  ~ScopeGuard() {
    if (active_) fn_();
  }
  // The callable will not run.
  void Dismiss() noexcept { active_ = false; }

 private:
  F fn_;
  bool active_ = true;
};

}  // namespace vorn
