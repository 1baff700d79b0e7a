#include "components/ra_connection.h"

#include "access/kx_connection.h"
#include "access/kx_connection_pool.h"
#include "components/ra_transaction.h"
#include "foundation/threads/scope_guard.h"

#include "foundation/base/suppressed_error.h"
#include <algorithm>

namespace vorn {

namespace {

std::mutex gDialogLock;
TConnectDialogProc& DialogProc() {
  static TConnectDialogProc proc;
  return proc;
}

// The value of "NAME=value" in `params` for `name` (first match), or "".
std::string LoginValue(const std::vector<std::string>& params, const std::string& name) {
  for (const std::string& line : params) {
    auto eq = line.find('=');
    if (eq != std::string::npos && line.compare(0, eq, name) == 0) return line.substr(eq + 1);
  }
  return std::string();
}

}  // namespace

TCustomRAConnection::TCustomRAConnection(TComponent* owner)
    : TComponent(owner), internalTransaction_(new TRATransaction(nullptr)) {
  internalTransaction_->ownedByConnection_ = true;
  internalTransaction_->AddConnection(this);
}

TKxConnection* TCustomRAConnection::InternalConnection() const { return iConnection_.get(); }

TRATransaction* TCustomRAConnection::UsedTransaction() const {
  return defaultTransaction_ ? defaultTransaction_ : internalTransaction_.get();
}

void TCustomRAConnection::SetDefaultTransaction(TRATransaction* transaction) {
  if (transaction == defaultTransaction_) return;
  if (defaultTransaction_) RemoveFreeNotification(defaultTransaction_);
  defaultTransaction_ = transaction;
  if (transaction) FreeNotification(transaction);
}

void TCustomRAConnection::AttachTransaction(TRATransaction* transaction) {
  if (std::find(transactions_.begin(), transactions_.end(), transaction) == transactions_.end())
    transactions_.push_back(transaction);
}

void TCustomRAConnection::DetachTransaction(TRATransaction* transaction) { std::erase(transactions_, transaction); }

void TCustomRAConnection::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation != opRemove) return;
  if (component == defaultTransaction_) defaultTransaction_ = nullptr;
  std::erase_if(transactions_, [component](TRATransaction* t) { return static_cast<TComponent*>(t) == component; });
}

void TCustomRAConnection::StartTransaction() {
  if (TRATransaction* t = UsedTransaction()) t->StartTransaction();
}
void TCustomRAConnection::Commit() {
  if (TRATransaction* t = UsedTransaction()) t->Commit();
}
void TCustomRAConnection::Rollback() {
  if (TRATransaction* t = UsedTransaction()) t->Rollback();
}
void TCustomRAConnection::CommitRetaining() {
  if (TRATransaction* t = UsedTransaction()) t->CommitRetaining();
}
void TCustomRAConnection::RollbackRetaining() {
  if (TRATransaction* t = UsedTransaction()) t->RollbackRetaining();
}
void TCustomRAConnection::Savepoint(const std::string& name) {
  if (TRATransaction* t = UsedTransaction()) t->Savepoint(name);
}
void TCustomRAConnection::ReleaseSavepoint(const std::string& name) {
  if (TRATransaction* t = UsedTransaction()) t->ReleaseSavepoint(name);
}
void TCustomRAConnection::RollbackToSavepoint(const std::string& name) {
  if (TRATransaction* t = UsedTransaction()) t->RollbackToSavepoint(name);
}

TCustomRAConnection::~TCustomRAConnection() {
  BeforeDestruction();
  try {
    DisconnectSequence(true);
  } catch (...) {
    // A destructor reports nothing upward; the session is gone either way.
  }
  {
    LockGuard guard(clientLock_);
    clients_.clear();
  }
  if (sqlmonitor::Active()) {
    try {
      sqlmonitor::Report({.Event = TMonitorEvent::meObjectDestroyed,
                          .Before = true,
                          .Object = this,
                          .ObjectType = TMonitorObjectType::otConnection});
    } catch (...) {
      ReportSuppressedError("TCustomRAConnection::~TCustomRAConnection (monitor)");
    }
  }
  try {
    ReleaseInternalConnection();
  } catch (...) {
    ReportSuppressedError("TCustomRAConnection::~TCustomRAConnection (release)");
  }
}
void TCustomRAConnection::ReleaseInternalConnection() {
  if (!iConnection_) return;
  std::unique_ptr<TKxConnection> released = std::move(iConnection_);
  if (released->Pool())
    TKxConnection::ReturnToPool(std::move(released));
  else
    released.reset();
}

void TCustomRAConnection::ReleasePooledConnection() { ReleaseInternalConnection(); }

TErrorProc TCustomRAConnection::ErrorCallback() {
  return [this](const ERAError& e, bool& fail, bool& reconnect, bool& reexecute, int attempt,
                TConnLostCause& cause) { HandleError(e, fail, reconnect, reexecute, attempt, cause); };
}

void TCustomRAConnection::SetPooling(bool value) {
  if (value == pooling_) return;
  Disconnect();
  ReleaseInternalConnection();
  pooling_ = value;
}

void TCustomRAConnection::SetConnectDialogProc(TConnectDialogProc proc) {
  std::lock_guard guard(gDialogLock);
  DialogProc() = std::move(proc);
}

bool TCustomRAConnection::GetConnected() const {
  return iConnection_ != nullptr && iConnection_->GetConnected();
}

void TCustomRAConnection::SetConnected(bool value) {
  if (HasState(csReading)) {
    streamedConnected_ = value;
    return;
  }
  if (value == GetConnected()) return;
  if (value)
    ConnectSequence();
  else
    DisconnectSequence(true);
}

bool TCustomRAConnection::PromptNeeded() const {
  return loginPrompt_ && !promptLocked_ &&
         !(HasState(csDesigning) && (HasState(csReading) || streamedConnected_));
}

void TCustomRAConnection::ConnectSequence() {
  int saved = usage_;
  // An implicit connect is already counted by its InternalConnect bracket;
  // counting it here as well would keep a disconnected-mode session open.
  if (!implicitConnecting_) ++usage_;
  int afterIncrement = usage_;
  try {
    if (loginPrompt_ && !HasState(csDesigning) && OnLogin) {
      std::vector<std::string> params{"SERVER=" + server_, "USERNAME=" + username_,
                                      "PASSWORD=" + password_};
      OnLogin(*this, params);
      SetServer(LoginValue(params, "SERVER"));
      SetUsername(LoginValue(params, "USERNAME"));
      SetPassword(LoginValue(params, "PASSWORD"));
      ConnectCore(false);
    } else {
      TConnectDialogProc dialog;
      if (PromptNeeded()) {
        std::lock_guard guard(gDialogLock);
        dialog = DialogProc();
      }
      if (dialog) {
        if (!dialog(*this)) {
          if (streamedConnected_ || HasState(csDesigning)) DatabaseError(SCannotConnect, this);
          throw EAbort();
        }
      } else {
        ConnectCore(false);
      }
    }
    usage_ = afterIncrement;
  } catch (...) {
    usage_ = GetConnected() ? afterIncrement : saved;
    throw;
  }
}

void TCustomRAConnection::ConnectCore(bool retry) {
  if (HasState(csReading)) {
    streamedConnected_ = true;
    return;
  }
  if (GetConnected()) return;
  if (!retry && BeforeConnect) BeforeConnect(*this);
  DoConnect();
  NotifyClients(true);
  if (AfterConnect) AfterConnect(*this);
}

void TCustomRAConnection::DoConnect() {
  std::uint32_t monitorEvent = 0;
  ReportToMonitor(TMonitorEvent::meConnect, true, monitorEvent);
  {
    PushOperation(TConnLostCause::clConnect, true);
    ScopeGuard pop([this] { PopOperation(); });
    // A pooled connection that lost its session goes back (its pool destroys
    // it) and another is asked for: settings may have changed since.
    if (iConnection_ && iConnection_->Pool() && !iConnection_->GetConnected()) ReleasePooledConnection();
    // A pooled connection arrives logged in.
    if (!iConnection_) SetInternalConnection(CreateInternalConnection());
    if (!iConnection_->Pool()) {
      iConnection_->SetUsername(username_);
      iConnection_->SetPassword(password_);
      iConnection_->SetServer(server_);
    }
    iConnection_->Connect();
  }
  ReportToMonitor(TMonitorEvent::meConnect, false, monitorEvent);
}

void TCustomRAConnection::ReportToMonitor(TMonitorEvent event, bool before,
                                          std::uint32_t& eventNumber) {
  if (!sqlmonitor::Active()) return;
  // User and server only: the password never reaches a report.
  sqlmonitor::Report({.Event = event,
                      .Before = before,
                      .Object = this,
                      .ObjectType = TMonitorObjectType::otConnection,
                      .User = username_,
                      .Server = server_},
                     eventNumber);
}

void TCustomRAConnection::SetInternalConnection(std::unique_ptr<TKxConnection> connection) {
  if (iConnection_ && iConnection_.get() != connection.get()) ReleaseInternalConnection();
  iConnection_ = std::move(connection);
  if (!iConnection_) return;
  iConnection_->OnError = ErrorCallback();
  iConnection_->OnReconnectError = [this] {
    try {
      Disconnect();
    } catch (...) {
      ReportSuppressedError("TCustomRAConnection::SetInternalConnection");
    }
  };
  iConnection_->OnReconnectSuccess = [this] {
    if (AfterConnect) AfterConnect(*this);
  };
  iConnection_->SetOwnerComponent(this);
}

void TCustomRAConnection::DisconnectSequence(bool explicitDisconnect) {
  if (!GetConnected()) {
    if (iConnection_ && iConnection_->Pool() && !iConnection_->InError() && !inErrorDisconnect_)
      ReleasePooledConnection();
    return;
  }
  if (disconnecting_ || inDisconnect_) return;  // another disconnect is under way
  inDisconnect_ = true;
  ScopeGuard done([this] { inDisconnect_ = false; });
  usage_ = 0;
  if (explicitDisconnect) allowPrompt_ = true;
  if (BeforeDisconnect) BeforeDisconnect(*this);
  // Clients close or detach. One whose close keeps failing on a dead session
  // must not hold the connection open for ever: after a few rounds the
  // session is closed anyway.
  for (int round = 1;; ++round) {
    try {
      NotifyClients(false);
      break;
    } catch (const ERAError& e) {
      if (!e.IsFatalError()) throw;
      if (round >= kDisconnectNotifyRounds) break;
    }
  }
  DoDisconnect();
  if (AfterDisconnect) AfterDisconnect(*this);
}

void TCustomRAConnection::DoDisconnect() {
  // Every transaction on the session ends with its close action; a dead
  // session must not keep the connection from closing (forced).
  for (TRATransaction* t : std::vector<TRATransaction*>(transactions_)) {
    try {
      t->Close(t->DefaultCloseAction(), true);
    } catch (...) {
      ReportSuppressedError("TCustomRAConnection::DoDisconnect");
    }
  }
  if (!iConnection_) return;
  TKxTransaction& transaction = iConnection_->GetInternalTransaction();
  if (transaction.GetActive()) {
    try {
      transaction.Rollback();
    } catch (...) {
      // A session that cannot roll back has lost the transaction already.
    }
    transaction.Reset();
  }
  if (!iConnection_->GetConnected() && !iConnection_->Pool()) return;
  std::uint32_t monitorEvent = 0;
  ReportToMonitor(TMonitorEvent::meDisconnect, true, monitorEvent);
  if (iConnection_->Pool() && !iConnection_->InError() && !inErrorDisconnect_) {
    // Every pooled connection goes back through its pool, valid or not: the
    // pool destroys an invalid one and frees its slot.
    ReleasePooledConnection();
    ReportToMonitor(TMonitorEvent::meDisconnect, false, monitorEvent);
    return;
  }
  // From inside the connection's own error handling the object must stay
  // (its caller is still running); a pooled one goes back at the next
  // connect, setting change or destruction.
  try {
    iConnection_->Disconnect();
  } catch (const ERAError& e) {
    if (!(HasState(csDestroying) && e.IsFatalError())) throw;
  }
  ReportToMonitor(TMonitorEvent::meDisconnect, false, monitorEvent);
}

void TCustomRAConnection::NotifyClients(bool connected) {
  LockGuard guard(clientLock_);
  disconnecting_ = !connected;
  ScopeGuard clear([this] { disconnecting_ = false; });
  for (TRAConnectionClient* client : ClientsSnapshot()) {
    // A client may unregister others while it reacts.
    if (std::find(clients_.begin(), clients_.end(), client) == clients_.end()) continue;
    client->ConnectChange(*this, connected);
  }
}

std::vector<TRAConnectionClient*> TCustomRAConnection::ClientsSnapshot() const {
  LockGuard guard(clientLock_);
  return clients_;
}

void TCustomRAConnection::RegisterClient(TRAConnectionClient* client) {
  LockGuard guard(clientLock_);
  if (std::find(clients_.begin(), clients_.end(), client) == clients_.end())
    clients_.push_back(client);
}

void TCustomRAConnection::UnRegisterClient(TRAConnectionClient* client) {
  LockGuard guard(clientLock_);
  clients_.erase(std::remove(clients_.begin(), clients_.end(), client), clients_.end());
}

void TCustomRAConnection::InternalConnect() {
  ++usage_;
  bool savedPrompt = loginPrompt_;
  loginPrompt_ = loginPrompt_ && allowPrompt_;
  implicitConnecting_ = true;
  ScopeGuard restore([this, savedPrompt] {
    loginPrompt_ = savedPrompt;
    implicitConnecting_ = false;
  });
  try {
    SetConnected(true);
  } catch (const EFailOver&) {
    // The reconnect inside the connect already brought the session up.
  } catch (...) {
    // The bracket was never opened: its count goes too.
    if (usage_ > 0) --usage_;
    throw;
  }
  allowPrompt_ = !GetConnected();
}

void TCustomRAConnection::InternalDisconnect() {
  if (usage_ > 0) --usage_;
  if (usage_ == 0 && raOptions_.DisconnectedMode && !InTransaction() && GetConnected() && !inDisconnect_) {
    // Closing after the last user is not an explicit disconnect: a user asked
    // once for a password is not asked again at the next implicit connect.
    DisconnectSequence(false);
  }
}

void TCustomRAConnection::PushOperation(TConnLostCause cause, bool allowFailover) {
  if (!raOptions_.LocalFailover) return;
  if (operations_.size() == operations_.capacity()) operations_.reserve(operations_.size() + 50);
  operations_.push_back(static_cast<std::uint16_t>(static_cast<int>(cause) |
                                                   ((allowFailover ? 1 : 0) << 8)));
}

void TCustomRAConnection::PopOperation() {
  if (!raOptions_.LocalFailover) return;
  if (!operations_.empty()) operations_.pop_back();
}

TConnLostCause TCustomRAConnection::DetectConnLostCause(TComponent*) const {
  int best = -1;
  bool allow = true;
  for (auto it = operations_.rbegin(); it != operations_.rend(); ++it) {
    int cause = *it & 0xFF;
    if (cause > best) {
      best = cause;
      allow = (*it >> 8) != 0;
    }
    if (cause == static_cast<int>(TConnLostCause::clConnect)) {
      // A connect the user asked for is not repeated behind their back.
      if (!implicitConnecting_) return TConnLostCause::clUnknown;
      break;
    }
  }
  if (best < 0) return TConnLostCause::clUnknown;
  if (!allow) return TConnLostCause::clUnknown;
  auto result = static_cast<TConnLostCause>(best);
  if (InTransaction() &&
      (result == TConnLostCause::clExecute || result == TConnLostCause::clOpen ||
       result == TConnLostCause::clServiceQuery || result == TConnLostCause::clTransStart))
    return TConnLostCause::clUnknown;
  return result;
}

TRetryMode TCustomRAConnection::DefaultRetryMode(TConnLostCause cause) {
  switch (cause) {
    case TConnLostCause::clUnknown:
    case TConnLostCause::clExecute:
      return TRetryMode::rmRaise;
    case TConnLostCause::clApply:
      // A posted change whose session broke may or may not have been applied
      // by the server: the client cannot tell a request lost on the way from
      // an answer lost on the way back. Repeating it could apply it twice, so
      // the session comes back and the failure is reported; the change stays
      // pending for the application to apply again.
      return TRetryMode::rmReconnect;
    default:
      return TRetryMode::rmReconnectExecute;
  }
}

void TCustomRAConnection::HandleError(const ERAError& e, bool& fail, bool& reconnect,
                                      bool& reexecute, int reconnectAttempt,
                                      TConnLostCause& connLostCause) {
  connLostCause = TConnLostCause::clUnknown;
  if (sqlmonitor::Active()) {
    sqlmonitor::Report({.Event = TMonitorEvent::meError,
                        .Before = false,
                        .Object = this,
                        .ObjectType = TMonitorObjectType::otConnection,
                        .Message = e.what(),
                        .Error = &e,
                        .Failed = true});
  }
  bool fatal = e.IsFatalError();
  if (fatal) {
    connLostCause = DetectConnLostCause(e.Component());
    reconnect =
        ((GetConnected() && reconnectAttempt == 0) ||
         (raOptions_.LocalFailover && reconnectAttempt > 0) ||
         (raOptions_.DisconnectedMode && connLostCause == TConnLostCause::clConnect)) &&
        (!InTransaction() || connLostCause == TConnLostCause::clConnectionApply);
    if (reconnect) {
      for (TRAConnectionClient* client : ClientsSnapshot()) {
        if (client->PreventsReconnect(connLostCause, e.Component())) {
          reconnect = false;
          break;
        }
      }
    }
    // Nobody to stop the retries of a server that stays down: give up after a
    // few attempts instead of looping for ever.
    if (reconnect && !OnConnectionLost && reconnectAttempt >= kUnattendedReconnectAttempts)
      reconnect = false;
  }
  if (reconnect && raOptions_.LocalFailover) {
    TRetryMode mode = DefaultRetryMode(connLostCause);
    if (OnConnectionLost) OnConnectionLost(*this, e.Component(), connLostCause, mode);
    reconnect = mode != TRetryMode::rmRaise;
    reexecute = (mode == TRetryMode::rmReconnectExecute &&
                 connLostCause != TConnLostCause::clUnknown) ||
                (connLostCause == TConnLostCause::clConnect && mode != TRetryMode::rmRaise);
    fail = !reexecute;
  }
  // A retry that set Fail to False and then gave up must not leave the error
  // suppressed: a session that never came back is a failure.
  if (reconnectAttempt > 0 && !reconnect) fail = true;
  if (!reexecute && OnError) OnError(*this, e, fail);
  if (fatal && iConnection_) {
    iConnection_->SetIsValid(false);
    // Every other connection of the pool is probed before its next use.
    if (iConnection_->Pool()) iConnection_->Pool()->InvalidatePool();
    if (reconnectAttempt == 0) {
      iConnection_->GetInternalTransaction().Reset();
      for (TRATransaction* t : std::vector<TRATransaction*>(transactions_)) t->MarkEnded();
    }
  }
  if (fatal && !reconnect && reconnectAttempt == 0 && !inErrorDisconnect_) {
    inErrorDisconnect_ = true;
    ScopeGuard clear([this] { inErrorDisconnect_ = false; });
    try {
      Disconnect();
    } catch (...) {
      ReportSuppressedError("TCustomRAConnection::HandleError");
    }
  }
}

void TCustomRAConnection::ApplyUpdates(const std::vector<TRACachedUpdatesClient*>& given) {
  std::vector<TRACachedUpdatesClient*> dataSets = given;
  if (given.empty()) {
    for (TRAConnectionClient* client : ClientsSnapshot())
      if (auto* u = dynamic_cast<TRACachedUpdatesClient*>(client)) dataSets.push_back(u);
  }
  std::vector<TRACachedUpdatesClient*> active;
  std::vector<TRATransaction*> transactions;
  for (TRACachedUpdatesClient* ds : dataSets) {
    if (ds->UpdatesConnection() != this) {
      std::string message = SNotOwnedByConnection;
      message.replace(message.find("%s"), 2, ds->UpdatesComponent() ? ds->UpdatesComponent()->Name() : "");
      message.replace(message.find("%s"), 2, Name());
      DatabaseError(message);
    }
    if (!ds->UpdatesActive()) continue;
    TRATransaction* t = ds->UpdatesTransaction();
    if (t == nullptr) DatabaseError(STransactionNotAssigned);
    active.push_back(ds);
    if (std::find(transactions.begin(), transactions.end(), t) == transactions.end()) transactions.push_back(t);
  }
  // Entries applied in an attempt that did not commit are sent again: the
  // server no longer has them.
  auto restore = [&active] {
    for (TRACachedUpdatesClient* ds : active) {
      try {
        ds->RestoreUpdates();
      } catch (...) {
        ReportSuppressedError("TCustomRAConnection::ApplyUpdates");
      }
    }
  };
  PushOperation(TConnLostCause::clConnectionApply, !InTransaction());
  ScopeGuard pop([this] { PopOperation(); });
  for (;;) {
    try {
      for (TRATransaction* t : transactions)
        if (!t->Active()) t->StartTransaction();
      for (TRACachedUpdatesClient* ds : active) {
        bool saved = ds->UpdatesAutoCommit();
        ds->SetUpdatesAutoCommit(false);
        ScopeGuard back([ds, saved] { ds->SetUpdatesAutoCommit(saved); });
        ds->ApplyUpdates();
      }
      if (autoCommit_)
        for (TRATransaction* t : transactions)
          if (t->Active()) t->Commit();
      break;
    } catch (const EFailOver&) {
      restore();
    } catch (...) {
      for (TRATransaction* t : transactions) {
        try {
          if (t->Active()) t->Rollback();
        } catch (...) {
          ReportSuppressedError("TCustomRAConnection::ApplyUpdates");
        }
      }
      restore();
      throw;
    }
  }
  for (TRACachedUpdatesClient* ds : active) ds->CommitUpdates();
}

bool TCustomRAConnection::InTransaction() const {
  for (const TRATransaction* t : transactions_)
    if (t->ActiveOn(this)) return true;
  // A transaction begun on the internal connection directly counts as well.
  return iConnection_ != nullptr && iConnection_->GetInternalTransaction().GetActive();
}

void TCustomRAConnection::CheckInactive() {
  if (!GetConnected()) return;
  if (HasState(csDesigning) || HasState(csUpdating))
    Disconnect();
  else
    DatabaseError(SConnectionOpen, this);
}

void TCustomRAConnection::Loaded() {
  TComponent::Loaded();
  if (streamedConnected_ && (raOptions_.KeepDesignConnected || HasState(csDesigning))) {
    SetConnected(true);
  }
}

void TCustomRAConnection::PushProp(TPropId prop, const Variant& value) {
  if (iConnection_) iConnection_->SetProp(prop, value);
}

void TCustomRAConnection::SetServer(const std::string& value) {
  if (value == server_) return;
  Disconnect();
  server_ = value;
  if (iConnection_) iConnection_->SetServer(value);
}

void TCustomRAConnection::SetUsername(const std::string& value) {
  if (value == username_) return;
  Disconnect();
  username_ = value;
  if (iConnection_) iConnection_->SetUsername(value);
}

void TCustomRAConnection::SetPassword(const std::string& value) {
  if (value == password_) return;
  Disconnect();
  password_ = value;
  if (iConnection_) iConnection_->SetPassword(value);
}

void TCustomRAConnection::SetAutoCommit(bool value) {
  autoCommit_ = value;
  PushProp(prAutoCommit, value);
}

std::string TCustomRAConnection::ServerVersion() {
  bool connectedHere = !GetConnected();
  if (connectedHere) Connect();
  std::string result = iConnection_->GetServerVersion();
  if (connectedHere) Disconnect();
  return result;
}

std::string TCustomRAConnection::ClientVersion() {
  bool connectedHere = !GetConnected();
  if (connectedHere) Connect();
  std::string result = iConnection_->GetClientVersion();
  if (connectedHere) Disconnect();
  return result;
}

int TCustomRAConnection::ServerMajorVersion() {
  bool connectedHere = !GetConnected();
  if (connectedHere) Connect();
  int result = iConnection_->GetServerMajorVersion();
  if (connectedHere) Disconnect();
  return result;
}

}  // namespace vorn
