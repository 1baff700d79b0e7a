#pragma once
// The SQL monitor's report points: connections, transactions and pools call
// ReportToMonitor at each event; a monitor component installs the one hook
// that receives them. Without a hook a report costs a null check.
//
// Texts never hold a password: connection reports name user@server only,
// pool reports the key text, which leaves the password out.
//
// Thread: any. The hook is called on the reporting thread (the pool's
// validation thread included), outside every lock of this file; it must not
// throw (an exception it raises is dropped).

#include <functional>
#include <string>

namespace vorn {

class TComponent;

enum class TMonitorEvent {
  meConnect,
  meDisconnect,
  meError,
  meInfoMessage,
  meComponentDestroyed,
  meTransactionStart,
  meTransactionCommit,
  meTransactionRollback,
  meTransactionSavepoint,
  meTransactionReleaseSavepoint,
  meTransactionRollbackToSavepoint,
  mePool,
};

struct TMonitorReport {
  TMonitorEvent Event = TMonitorEvent::meConnect;
  // False before the operation, true after it.
  bool After = false;
  // The reporting component; null for pool reports. Valid only during the call.
  const TComponent* Component = nullptr;
  std::string Text;
};

using TMonitorHook = std::function<void(const TMonitorReport& report)>;

// Installs (or, with an empty hook, removes) the monitor hook.
void SetMonitorHook(TMonitorHook hook);
bool MonitorHookInstalled();
void ReportToMonitor(const TMonitorReport& report);

}  // namespace vorn
