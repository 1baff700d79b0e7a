#pragma once
// RunGuarded: the one guard every Qt slot runs its body in. No exception may
// leave a slot (Qt does not unwind through its event loop): a silent abort
// (EAbort) ends the action quietly, any other error is shown in a message box
// through UiServices and the application keeps running.
//
// Thread: GUI thread.

#include <exception>
#include <utility>

class QWidget;

namespace vorn {

// Shows the error in `current` (an exception_ptr) unless it is an EAbort.
void ReportGuardedError(QWidget* parent, const std::exception_ptr& current) noexcept;

// Runs `body`; answers false when it raised (after the error was shown).
template <class F>
bool RunGuarded(QWidget* parent, F&& body) noexcept {
  try {
    std::forward<F>(body)();
    return true;
  } catch (...) {
    ReportGuardedError(parent, std::current_exception());
    return false;
  }
}

}  // namespace vorn
