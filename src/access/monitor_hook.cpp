/*
 * Keeps the one installed hook in a shared pointer behind a lock, with an atomic flag beside it
 * that lets a report return before locking when no hook is set.
 */
#include "access/monitor_hook.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace vorn {

namespace {

std::mutex gHookLock;
std::shared_ptr<const TMonitorHook> gHook;  // guarded by gHookLock
std::atomic<bool> gInstalled{false};

}  // namespace

void SetMonitorHook(TMonitorHook hook) {
  std::shared_ptr<const TMonitorHook> next;
  if (hook) next = std::make_shared<const TMonitorHook>(std::move(hook));
  std::lock_guard guard(gHookLock);
  gHook = std::move(next);
  gInstalled = gHook != nullptr;
}

bool MonitorHookInstalled() { return gInstalled.load(std::memory_order_relaxed); }

void ReportToMonitor(const TMonitorReport& report) {
  if (!MonitorHookInstalled()) return;
  std::shared_ptr<const TMonitorHook> hook;
  {
    std::lock_guard guard(gHookLock);
    // The copy keeps the hook alive through the call if another thread replaces it, and since the
    // lock is released first, the hook may itself call SetMonitorHook.
    hook = gHook;
  }
  if (!hook) return;
  try {
    (*hook)(report);
  } catch (...) {
    // A monitor must never change what it watches.
  }
}

}  // namespace vorn
