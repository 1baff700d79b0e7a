/*
 * Drives one local transaction on a connection's session and keeps the component's state in step
 * with the access layer's own transaction object. Start, commit, rollback and savepoints share a
 * path: Guarded runs the step, Prepare checks the connections and may connect them, and the access
 * layer does the work. Unprepare clears the started flag and disconnects what Prepare opened. A
 * fatal error makes Guarded call Close and then MarkEnded. The access-layer object is reached
 * through the connection list, so a running transaction has to end before that list changes.
 */
#include "components/ra_transaction.h"

#include "foundation/base/suppressed_error.h"
#include <algorithm>

#include "access/fail_over.h"
#include "access/kx_connection.h"
#include "platform/sql_monitor_hook.h"
#include "components/ra_connection.h"
#include "foundation/threads/scope_guard.h"

namespace vorn {

TRATransaction::TRATransaction(TComponent* owner) : TComponent(owner) {}

// Closes first, while the connection list still leads to the running transaction, and detaches
// afterwards. Exceptions from the close and from the monitor are held here, since one that left a
// destructor would end the program.
TRATransaction::~TRATransaction() {
  BeforeDestruction();
  try {
    Close(defaultCloseAction_, true);
  } catch (...) {
    // Forced: a close that fails forgets the transaction; nothing is left.
  }
  for (TCustomRAConnection* c : std::vector<TCustomRAConnection*>(connections_)) c->DetachTransaction(this);
  connections_.clear();
  if (!ownedByConnection_ && sqlmonitor::Active()) {
    try {
      sqlmonitor::Report({.Event = TMonitorEvent::meObjectDestroyed,
                          .Before = true,
                          .Object = this,
                          .ObjectType = TMonitorObjectType::otTransaction});
    } catch (...) {
      ReportSuppressedError("TRATransaction::~TRATransaction (monitor)");
    }
  }
}

void TRATransaction::Report(TMonitorEvent event, bool before, std::uint32_t& eventNumber,
                            const std::string& name) const {
  if (!sqlmonitor::Active()) return;
  TCustomRAConnection* c = Connection();
  sqlmonitor::Report({.Event = event,
                      .Before = before,
                      .Object = this,
                      .ObjectType = TMonitorObjectType::otTransaction,
                      .Parent = c,
                      .ParentType = TMonitorObjectType::otConnection,
                      .User = c ? std::string_view(c->Username()) : std::string_view(),
                      .Server = c ? std::string_view(c->Server()) : std::string_view(),
                      .Name = name},
                     eventNumber);
}

// Forgets a connection that is being removed by dropping its pointer from the default and from
// both lists. Unlike RemoveConnection, it tries no close and does not call the connection.
void TRATransaction::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation != opRemove) return;
  auto* c = dynamic_cast<TCustomRAConnection*>(component);
  if (c == nullptr) return;
  if (c == defaultConnection_) defaultConnection_ = nullptr;
  std::erase(connections_, c);
  std::erase(acquired_, c);
}

TCustomRAConnection* TRATransaction::Connection() const {
  if (defaultConnection_) return defaultConnection_;
  return connections_.empty() ? nullptr : connections_.front();
}

// Answers null unless exactly one connection is listed and it has an internal connection. Active
// would therefore turn false once a second connection joined, and a transaction still running
// could no longer be closed from here.
TKxTransaction* TRATransaction::Internal() const {
  if (connections_.size() != 1) return nullptr;
  TKxConnection* ic = connections_.front()->InternalConnection();
  return ic ? &ic->GetInternalTransaction() : nullptr;
}

bool TRATransaction::Active() const {
  TKxTransaction* t = Internal();
  // The flag alone is not enough: the access layer's transaction may have ended while started_ is
  // still true. Close clears up that state.
  return started_ && t != nullptr && t->GetActive();
}

bool TRATransaction::ActiveOn(const TCustomRAConnection* connection) const {
  return Active() && std::find(connections_.begin(), connections_.end(), connection) != connections_.end();
}

void TRATransaction::SetIsolationLevel(TIsolationLevel level) {
  if (level == isolationLevel_) return;
  if (Active()) throw ERAError(STransactionActive);
  isolationLevel_ = level;
}

void TRATransaction::SetReadOnly(bool value) {
  if (Active()) throw ERAError(STransactionActive);
  readOnly_ = value;
}

void TRATransaction::SetTransactionType(TTransactionType type) {
  if (type == transactionType_) return;
  if (Active()) throw ERAError(STransactionActive);
  transactionType_ = type;
}

// Connections opened here stay in a local list until the checks have passed, so a failure
// disconnects exactly those and leaves acquired_ untouched. The isolation level and read-only
// setting are written on each successful call, also before a commit or rollback.
TKxTransaction& TRATransaction::Prepare(bool strict) {
  if (connections_.empty()) throw ERAError(SNoConnectionsInTransactionText);
  std::vector<TCustomRAConnection*> connectedHere;
  try {
    for (TCustomRAConnection* c : connections_) {
      if (c->GetConnected()) continue;
      if (strict || !c->RAOptions().DisconnectedMode) throw ERAError(SConnectionInTransactionNotActive);
      c->InternalConnect();
      connectedHere.push_back(c);
    }
    // Distributed transactions need a coordinator this platform does not have.
    if (transactionType_ == TTransactionType::ttDistributed) throw ERAError(SDTCTransactionsNotSupported);
    // One session carries one local transaction.
    if (connections_.size() > 1) throw ERAError(SMoreThanOneConnectionInTransaction);
  } catch (...) {
    for (TCustomRAConnection* c : connectedHere) c->InternalDisconnect();
    throw;
  }
  for (TCustomRAConnection* c : connectedHere)
    if (std::find(acquired_.begin(), acquired_.end(), c) == acquired_.end()) acquired_.push_back(c);
  TKxTransaction& t = *Internal();
  t.SetProp(prIsolationLevel, static_cast<int>(isolationLevel_));
  t.SetProp(prTransactionReadOnly, readOnly_);
  return t;
}

void TRATransaction::Unprepare() {
  started_ = false;
  // Only what Prepare acquired is released.
  std::vector<TCustomRAConnection*> acquired;
  // Emptied before the first disconnect, so a nested Unprepare finds nothing to release twice. A
  // failing disconnect is reported and the loop goes on with the next connection.
  acquired.swap(acquired_);
  for (TCustomRAConnection* c : acquired) {
    try {
      c->InternalDisconnect();
    } catch (...) {
      ReportSuppressedError("TRATransaction::Unprepare");
    }
  }
}

// The failover signal passes through with no monitor report, OnError call or close. For another
// ERAError the handler may clear `fail`, which ends the call without an exception; the cleanup
// after a fatal error runs either way.
template <class F>
void TRATransaction::Guarded(F&& op) {
  try {
    op();
  } catch (const EFailOver&) {
    throw;
  } catch (const ERAError& e) {
    if (sqlmonitor::Active()) {
      sqlmonitor::Report({.Event = TMonitorEvent::meError,
                          .Before = false,
                          .Object = this,
                          .ObjectType = TMonitorObjectType::otTransaction,
                          .Message = e.what(),
                          .Error = &e,
                          .Failed = true});
    }
    bool fail = true;
    if (OnError) OnError(*this, e, fail);
    // Close runs Commit or Rollback, which come back into Guarded and may fail fatally again. The
    // flag stops a second round.
    if (e.IsFatalError() && !inErrorClose_) {
      inErrorClose_ = true;
      ScopeGuard clear([this] { inErrorClose_ = false; });
      try {
        Close(defaultCloseAction_, true);
      } catch (...) {
        ReportSuppressedError("TRATransaction::Guarded");
      }
      // Close returns early when the transaction is no longer active, so the access-layer object
      // is reset here for that case too.
      MarkEnded();
    }
    if (fail) throw;
  }
}

void TRATransaction::StartTransaction() {
  std::uint32_t ev = 0;
  if (Active()) throw ERAError(STransactionActive);
  Guarded([&] {
    TKxTransaction* t = &Prepare(false);
    Report(TMonitorEvent::meTransactionStart, true, ev, {});
    TCustomRAConnection* only = connections_.size() == 1 ? connections_.front() : nullptr;
    if (only) only->PushOperation(TConnLostCause::clTransStart, !only->InTransaction());
    ScopeGuard pop([only] {
      if (only) only->PopOperation();
    });
    for (;;) {
      try {
        t->StartTransaction();
        break;
      } catch (const EFailOver& e) {
        // The session was re-established before the transaction began on
        // it: prepare on the new session and begin again.
        if (e.ConnLostCause() != TConnLostCause::clTransStart) throw;
        // Taken afresh because the transaction object may be a different one now, and it needs the
        // isolation level and read-only setting again.
        t = &Prepare(false);
      }
    }
    started_ = t->GetActive();
    if (!started_) Unprepare();
  });
  Report(TMonitorEvent::meTransactionStart, false, ev, {});
  if (OnStart) OnStart(*this);
}

void TRATransaction::Commit() {
  std::uint32_t ev = 0;
  Guarded([&] {
    TKxTransaction& t = Prepare(false);
    Report(TMonitorEvent::meCommit, true, ev, {});
    t.Commit();
    Report(TMonitorEvent::meCommit, false, ev, {});
    // If the access layer still reports an active transaction, the started flag and the acquired
    // connections are kept. Rollback follows the same rule.
    if (!t.GetActive()) Unprepare();
  });
  if (OnCommit) OnCommit(*this);
}

void TRATransaction::Rollback() {
  std::uint32_t ev = 0;
  Guarded([&] {
    TKxTransaction& t = Prepare(false);
    Report(TMonitorEvent::meRollback, true, ev, {});
    t.Rollback();
    Report(TMonitorEvent::meRollback, false, ev, {});
    if (!t.GetActive()) Unprepare();
  });
  if (OnRollback) OnRollback(*this);
}

void TRATransaction::CommitRetaining() {
  // Both errors are raised outside Guarded, so they reach neither OnError nor the monitor.
  if (!Active()) throw ERAError(STransactionInactive);
  // The direct TDS path has no retaining commit.
  throw ERAError(SOperationNotSupported);
}

void TRATransaction::RollbackRetaining() {
  if (!Active()) throw ERAError(STransactionInactive);
  throw ERAError(SOperationNotSupported);
}

void TRATransaction::SavepointStep(TMonitorEvent event, const std::string& name,
                                   void (TKxTransaction::*step)(const std::string&)) {
  std::uint32_t ev = 0;
  Guarded([&] {
    // Strict, because a session connected just for this call would hold no transaction to put the
    // savepoint in.
    TKxTransaction& t = Prepare(true);
    Report(event, true, ev, name);
    (t.*step)(name);
    Report(event, false, ev, name);
  });
}

void TRATransaction::Savepoint(const std::string& name) {
  SavepointStep(TMonitorEvent::meSavepoint, name, &TKxTransaction::Savepoint);
}

void TRATransaction::ReleaseSavepoint(const std::string& name) {
  SavepointStep(TMonitorEvent::meReleaseSavepoint, name, &TKxTransaction::ReleaseSavepoint);
}

void TRATransaction::RollbackToSavepoint(const std::string& name) {
  SavepointStep(TMonitorEvent::meRollbackToSavepoint, name, &TKxTransaction::RollbackToSavepoint);
}

// Works through Commit or Rollback, so their events and error routing apply. An ERAError is raised
// again unless the close is forced, or the component is being destroyed and the error is fatal;
// then the transaction is marked as ended.
void TRATransaction::Close(TKxTransactionAction action, bool forced) {
  if (!Active()) {
    if (started_) Unprepare();
    return;
  }
  try {
    if (action == TKxTransactionAction::taCommit)
      Commit();
    else
      Rollback();
  } catch (const ERAError& e) {
    if (HasState(csDestroying) && e.IsFatalError()) {
      MarkEnded();
      return;
    }
    if (!forced) throw;
    MarkEnded();
  }
}

// The reset comes first, as Unprepare may disconnect the session through which Internal finds the
// object.
void TRATransaction::MarkEnded() {
  if (TKxTransaction* t = Internal()) t->Reset();
  Unprepare();
}

// Null and a connection already listed are ignored. The close is not forced, so if it raises, the
// new connection is not added.
void TRATransaction::AddConnection(TCustomRAConnection* connection) {
  if (connection == nullptr) return;
  if (std::find(connections_.begin(), connections_.end(), connection) != connections_.end()) return;
  // A local transaction cannot take a second session: it ends first.
  if (Active()) Close(defaultCloseAction_, false);
  connections_.push_back(connection);
  connection->AttachTransaction(this);
  FreeNotification(connection);
}

void TRATransaction::RemoveConnection(TCustomRAConnection* connection) {
  auto it = std::find(connections_.begin(), connections_.end(), connection);
  if (it == connections_.end()) return;
  if (Active()) Close(defaultCloseAction_, false);
  // Looked up again, since the close can run event handlers that change the list and invalidate
  // the iterator.
  connections_.erase(std::find(connections_.begin(), connections_.end(), connection));
  std::erase(acquired_, connection);
  if (connection == defaultConnection_) defaultConnection_ = nullptr;
  connection->DetachTransaction(this);
}

void TRATransaction::SetDefaultConnection(TCustomRAConnection* connection) {
  if (connection == defaultConnection_) return;
  if (defaultConnection_) RemoveConnection(defaultConnection_);
  defaultConnection_ = connection;
  if (connection) AddConnection(connection);
}

}  // namespace vorn
