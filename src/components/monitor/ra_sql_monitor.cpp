/*
 * Turns each report of the process's monitor hook into up to three outputs: the debug window,
 * messages to the external client, and a call of the OnSQL handler. HandleReport runs on the
 * reporting thread, so the flags it tests are atomics, and the handler is copied under stateLock_.
 * UpdateOutputs is the one place that attaches or detaches the client, and its callers hold that
 * lock. The client is attached only while the monitor is active, has its outputs set up, has
 * moScopel and holds the monitor slot.
 */
#include "components/monitor/ra_sql_monitor.h"

#include <limits>
#include <memory>

#include "components/monitor/monitor_text.h"
#include "components/monitor/scopel_client.h"
#include "foundation/base/exception.h"

namespace vorn {

namespace {

using E = TMonitorEvent;

// The result both filters the report in HandleReport and is passed to OnSQL as its flag.
// Transaction and savepoint events take the default branch.
TTraceFlag FlagOf(E event) {
  switch (event) {
    case E::mePrepare: case E::meUnprepare: return TTraceFlag::tfQPrepare;
    case E::meExecute: return TTraceFlag::tfQExecute;
    case E::meConnect: case E::meDisconnect: return TTraceFlag::tfConnect;
    case E::meError: return TTraceFlag::tfError;
    case E::meInfoMessage: return TTraceFlag::tfMisc;
    case E::meObjectDestroyed: return TTraceFlag::tfObjDestroy;
    case E::mePool: return TTraceFlag::tfPool;
    default: return TTraceFlag::tfTransact;
  }
}

// The event types of the external monitor application.
std::int32_t EventTypeOf(E event) {
  switch (event) {
    case E::mePrepare: return 8;
    case E::meUnprepare: return 9;
    case E::meExecute: return 10;
    case E::meConnect: return 2;
    case E::meDisconnect: return 3;
    case E::meTransactionStart: return 4;
    case E::meCommit: case E::meCommitRetaining: return 5;
    case E::meRollback: case E::meRollbackRetaining: return 6;
    case E::meSavepoint: case E::meRollbackToSavepoint: case E::meReleaseSavepoint: return 7;
    case E::meObjectDestroyed: return 14;
    case E::mePool: return 15;
    case E::meError: case E::meInfoMessage: return 16;
  }
  return 0;
}

bool IsStatementEvent(E event) { return event == E::mePrepare || event == E::meUnprepare || event == E::meExecute; }

bool IsSavepointEvent(E event) {
  return event == E::meSavepoint || event == E::meRollbackToSavepoint || event == E::meReleaseSavepoint;
}

// Reports made once (no before/after pair).
bool IsSingleEvent(E event) {
  return event == E::meError || event == E::meInfoMessage || event == E::meObjectDestroyed || event == E::mePool;
}

// A null list gives an empty vector, which goes out as a count of zero.
std::vector<TMsgSQLParam> WireParams(const std::vector<TMonitorParam>* params) {
  std::vector<TMsgSQLParam> out;
  if (params == nullptr) return out;
  for (const TMonitorParam& p : *params)
    out.push_back({p.Name, ParamTypeText(p), ParamDirectionText(p.Direction), ParamValueText(p)});
  return out;
}

// The message field has 32 bits: -1 becomes 0, and 3,000,000,000 becomes 2,147,483,647 instead of
// wrapping to a negative number.
std::int32_t ClampRows(std::int64_t rows) {
  if (rows < 0) return 0;
  return rows > std::numeric_limits<std::int32_t>::max() ? std::numeric_limits<std::int32_t>::max()
                                                         : static_cast<std::int32_t>(rows);
}

}  // namespace

TCustomRASQLMonitor::TCustomRASQLMonitor(TComponent* owner) : TComponent(owner) {
  // Set before the sink is installed, because reports may arrive on other threads from then on.
  designing_.store(HasState(csDesigning));
  sqlmonitor::Install(sink_);
  // Created in code by an owner that is not being read: active at once.
  // Without an owner the monitor activates at its first report.
  if (owner != nullptr && !owner->HasState(csLoading)) Activate();
}

TCustomRASQLMonitor::~TCustomRASQLMonitor() {
  // First no new reports, and none still running on other threads.
  sqlmonitor::Remove(sink_);
  // An exception leaving a destructor would end the program, so failures while detaching the
  // client are swallowed.
  try {
    Deactivate();
  } catch (...) {
  }
}

void TCustomRASQLMonitor::SetOnSQL(TOnSQLEvent handler) {
  std::lock_guard guard(stateLock_);
  onSQL_ = std::move(handler);
}

void TCustomRASQLMonitor::SetActive(bool value) {
  designing_.store(HasState(csDesigning));
  // Stored before Deactivate clears activated_. In the other order, a report arriving in between
  // would see an active monitor that is not activated, and ApplyPendingActive would switch it on
  // again.
  active_.store(value);
  if (HasState(csLoading)) return;  // applied when loading ends
  if (value) {
    Activate();
  } else {
    Deactivate();
  }
}

void TCustomRASQLMonitor::SetOptions(TMonitorOptions value) {
  designing_.store(HasState(csDesigning));
  options_.store(value);
  // Before activation the value is only remembered; Activate reads it later through UpdateOutputs.
  if (activated_.load()) {
    std::lock_guard guard(stateLock_);
    UpdateOutputs();
  }
}

void TCustomRASQLMonitor::Loaded() {
  TComponent::Loaded();
  designing_.store(HasState(csDesigning));
  if (active_.load()) Activate();
}

void TCustomRASQLMonitor::ApplyPendingActive() {
  // A remembered Active (no owner, or a form still being read) takes effect
  // at the first report.
  if (active_.load() && !activated_.load()) Activate();
}

void TCustomRASQLMonitor::Activate() {
  std::lock_guard guard(stateLock_);
  activated_.store(true);
  UpdateOutputs();
}

void TCustomRASQLMonitor::Deactivate() {
  std::lock_guard guard(stateLock_);
  activated_.store(false);
  UpdateOutputs();
}

// The caller must hold stateLock_, which is not recursive, so this method does not take it.
// Calling it again with unchanged conditions has no effect.
void TCustomRASQLMonitor::UpdateOutputs() {
  const bool wantClient = activated_.load() && active_.load() && HasOption(TMonitorOption::moScopel) &&
                          IsActiveMonitor();
  TScopel* client = client_.load();
  if (wantClient && client == nullptr) {
    client = clientOverride_ != nullptr ? clientOverride_ : &TScopel::Instance();
    client->SetCaption(kCaption);
    // The options are copied here, so later edits of ScopelOptions wait until the client is
    // attached again.
    client->SetSettings(scopelOptions_.Settings());
    try {
      client->Start();
    } catch (const EAbort&) {
    }
    // Published only after Start, so this monitor's reports queue behind the startup message. An
    // EAbort from Start still leaves the client attached.
    client_.store(client);
  } else if (!wantClient && client != nullptr) {
    // Cleared before Release, so that reports which read the pointer from now on do not queue
    // behind the finishing message.
    client_.store(nullptr);
    client->Release();
  }
}

// Activity and trace flag are checked before any text is built, so filtered reports stay cheap.
// eventNumber belongs to the caller: the report before an operation fills it, and the one after it
// reads it.
void TCustomRASQLMonitor::HandleReport(const TMonitorReport& r, std::uint32_t& eventNumber) {
  ApplyPendingActive();
  if (!active_.load()) return;
  const TTraceFlag flag = FlagOf(r.Event);
  if (!HasTraceFlag(flag)) return;

  const std::string identity = HasOption(TMonitorOption::moHandled) ? MonitorIdentity(r) : std::string();
  const std::string text = MonitorReportText(r, identity);
  const bool statement = IsStatementEvent(r.Event);
  const std::string paramText = statement ? MonitorParamText(r.Params) : std::string();

  // The debug window, before the statement runs.
  if (statement && r.Before && HasOption(TMonitorOption::moDialog) &&
      ((!HasOption(TMonitorOption::moCustom) && !designing_.load()) || r.Debug)) {
    // With the default options moCustom is set, so the window opens only for reports whose Debug
    // is true. Design mode restricts it in the same way.
    sqlmonitor::ShowDebugWindow(r);
  }

  if (client_.load() != nullptr) {
    // EAbort ends only the external output, and OnSQL still runs; any other exception leaves the
    // method before the handler is reached.
    try {
      SendExternal(r, text, paramText, eventNumber);
    } catch (const EAbort&) {
    }
  }

  TOnSQLEvent onSQL;
  {
    // The handler is called on a copy and outside the lock, so it may itself call SetOnSQL without
    // deadlock, and replacing it does not destroy the function being run.
    std::lock_guard guard(stateLock_);
    onSQL = onSQL_;
  }
  if (!onSQL) return;
  // A prepare reported before and after thus reaches the handler once, from the first report.
  // Single and savepoint events pass whatever their Before says.
  if (!r.Before && !IsSingleEvent(r.Event) && !IsSavepointEvent(r.Event)) return;
  std::string eventText;
  if (statement) {
    eventText = r.Event == E::mePrepare     ? "Prepare: " + std::string(r.SQL)
                : r.Event == E::meUnprepare ? "Unprepare: " + std::string(r.SQL)
                                            : std::string(r.SQL);
    // With tfParams set, preparing "SELECT :A" gives "Prepare: SELECT :A", a line break and then
    // the parameter lines.
    if (HasTraceFlag(TTraceFlag::tfParams) && !paramText.empty()) eventText += "\r\n" + paramText;
  } else {
    eventText = text;
  }
  onSQL(r.Object, eventText, flag);
}

void TCustomRASQLMonitor::SendExternal(const TMonitorReport& r, const std::string& text,
                                       const std::string& paramText, std::uint32_t& eventNumber) {
  // Read again because another thread may have detached the client since HandleReport looked; the
  // local copy then serves the whole call.
  TScopel* client = client_.load();
  if (client == nullptr) return;
  const bool statement = IsStatementEvent(r.Event);
  const std::int32_t eventType = EventTypeOf(r.Event);
  std::string description = text;
  if (statement) {
    const std::string identity = HasOption(TMonitorOption::moHandled) ? MonitorIdentity(r) : std::string();
    // Statement descriptions are rebuilt without the operation suffix and carry the parameter
    // lines, regardless of tfParams.
    description = MonitorReportText(r, identity, false) + "\r\n" + paramText;
  }

  // Shared by the error, single and paired paths. A row count is sent only for an execute; other
  // events send 0.
  auto makeEnd = [&] {
    auto end = std::make_unique<TEventEndMessage>();
    end->EventType = eventType;
    end->Description = description;
    end->Failed = r.Failed || r.Event == E::meError;
    end->ErrorText = r.Event == E::meError ? std::string(r.Message) : std::string();
    end->Params = WireParams(r.Params);
    end->RowsAffected = r.Event == E::meExecute ? ClampRows(r.RowsAffected) : 0;
    return end;
  };

  if (r.Event == E::meError) {
    // Errors are one failed end event (of the last event started).
    client->ReportEnd(makeEnd(), 0);
    return;
  }
  if (r.Before || IsSingleEvent(r.Event)) {
    auto start = std::make_unique<TEventStartMessage>();
    start->EventType = eventType;
    start->Description = description;
    start->ObjectId = MonitorObjectId(r.Object);
    start->ObjectName = MonitorDisplayName(r.Object);
    start->ObjectType = static_cast<std::int32_t>(r.ObjectType);
    start->ObjectTypeName = MonitorClassName(r.Object);
    if (r.Event != E::meObjectDestroyed && r.Parent != nullptr) {
      start->ParentId = MonitorObjectId(r.Parent);
      start->ParentName = MonitorDisplayName(r.Parent);
      start->ParentType = static_cast<std::int32_t>(r.ParentType);
      start->ParentTypeName = MonitorClassName(r.Parent);
    }
    if (statement || r.Event == E::mePool) {
      start->SQL = std::string(r.SQL);
    } else if (r.Event == E::meConnect) {
      // User and server only: a connect report never carries a password.
      start->SQL = "Username=" + std::string(r.User) + "\r\nServer=" + std::string(r.Server);
    }
    start->Params = WireParams(r.Params);
    eventNumber = client->ReportStart(std::move(start));
    // A paired event stops here and its end follows with the later report. A single event falls
    // through and sends its end at once, under the number just assigned.
    if (!IsSingleEvent(r.Event)) return;
  }
  client->ReportEnd(makeEnd(), eventNumber);
}

}  // namespace vorn
