#pragma once
// TCustomRAConnection: the provider-neutral connection component. It holds
// the login settings, opens and closes the session through its internal
// connection (access/kx_connection.h), keeps the list of components that use
// it, counts their use (implicit connects, disconnected mode) and routes every
// server error through HandleError, which may re-establish a lost session and
// have the interrupted operation repeated (LocalFailover, OnConnectionLost).
//
// Usage count: 1 while explicitly connected, plus one for every open
// InternalConnect bracket (TConnectionUse). An implicit connect counts once.
//
// Ownership: owns its internal connection. Clients are borrowed and must
// unregister before they go away.
// Thread: owner thread only; the client lock guards registration and the
// connect notifications against a disconnect started from the error path.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "access/fail_over.h"
#include "access/pooling_options.h"
#include "access/prop_ids.h"
#include "foundation/base/mutex.h"
#include "platform/component.h"
#include "platform/database_error.h"
#include "platform/sql_monitor_hook.h"
#include "platform/variant.h"

#include "foundation/base/suppressed_error.h"
namespace vorn {

class TCustomRAConnection;
class TRATransaction;
class TKxConnection;

// The internal connection's error callback (as access/kx_connection.h has it).
using TErrorProc = std::function<void(const ERAError& error, bool& fail, bool& reconnect,
                                      bool& reexecute, int reconnectAttempt,
                                      TConnLostCause& connLostCause)>;

inline constexpr const char* SCannotConnect = "Cannot connect to database";
inline constexpr const char* SConnectionOpen = "Cannot perform this operation on an opened connection";

// A component that uses a connection: a data set or a statement component.
// It registers with RegisterClient and unregisters before it goes away.
class TRAConnectionClient {
 public:
  virtual ~TRAConnectionClient() = default;
  // The connection has connected (true) or is disconnecting (false): data sets
  // close or detach. A fatal ERAError thrown here makes the connection repeat
  // the notification a few times before it closes the session anyway.
  virtual void ConnectChange(TCustomRAConnection& sender, bool connected) = 0;
  // True when a transparent reconnect must not happen now, because the client
  // holds state that lives in the session: its record store is prepared, or it
  // is active with rows still pending on the server (unless fetch-all, the
  // cause is clTransStart, or it is not the data set being opened for clOpen,
  // or it is the one being refreshed for clRefresh); for a statement
  // component, its command is prepared and not executing.
  virtual bool PreventsReconnect(TConnLostCause cause, TComponent* failing) const = 0;
  // The component behind the client (for matching an error's component).
  virtual TComponent* ClientComponent() const = 0;
};

inline constexpr const char* SNotOwnedByConnection = "Cannot update, %s is not owned by %s";
inline constexpr const char* STransactionNotAssigned = "Transaction not assigned";

// A data set with cached updates, as the connection's ApplyUpdates drives it
// (the data set components implement it).
class TRACachedUpdatesClient {
 public:
  virtual ~TRACachedUpdatesClient() = default;
  virtual TComponent* UpdatesComponent() const = 0;
  virtual TCustomRAConnection* UpdatesConnection() const = 0;
  // Open, with cached updates on.
  virtual bool UpdatesActive() const = 0;
  // The transaction its updates run in; null when it has none.
  virtual TRATransaction* UpdatesTransaction() const = 0;
  virtual bool UpdatesAutoCommit() const = 0;
  virtual void SetUpdatesAutoCommit(bool value) = 0;
  // Sends the pending changes; the update log is kept.
  virtual void ApplyUpdates() = 0;
  // Drops the update log (the changes are in the database).
  virtual void CommitUpdates() = 0;
  // Makes applied changes pending again (their transaction was undone).
  virtual void RestoreUpdates() = 0;
};

using TRAConnectionLoginEvent =
    std::function<void(TCustomRAConnection& connection, std::vector<std::string>& loginParams)>;
using TRAConnectionErrorEvent = std::function<void(TObject& sender, const ERAError& e, bool& fail)>;
using TConnectionLostEvent = std::function<void(TObject& sender, TComponent* component,
                                                TConnLostCause connLostCause, TRetryMode& retryMode)>;
// The connect dialog: edits the settings and connects through ConnectCore;
// answers false when the user gave up. Set by the user-interface library.
using TConnectDialogProc = std::function<bool(TCustomRAConnection& connection)>;

// Options of every connection component.
struct TRAConnectionOptions {
  bool AllowImplicitConnect = true;
  bool KeepDesignConnected = true;
  bool DisconnectedMode = false;
  bool LocalFailover = false;
  TSortType DefaultSortType = TSortType::stCaseSensitive;
  bool UuidWithBraces = true;
  bool EnableBCD = false;
  bool EnableFMTBCD = false;
};

class TCustomRAConnection : public TComponent {
 public:
  explicit TCustomRAConnection(TComponent* owner = nullptr);
  ~TCustomRAConnection() override;

  // The connect dialog used when a prompt is needed and no OnLogin handler is
  // set; none by default (no dialog is shown).
  static void SetConnectDialogProc(TConnectDialogProc proc);

  bool GetConnected() const;
  void SetConnected(bool value);
  void Connect() { SetConnected(true); }
  void Disconnect() { SetConnected(false); }

  // The connect core run by the login paths and by the connect dialog;
  // `retry` is true for the dialog's repeated attempts (no BeforeConnect).
  void ConnectCore(bool retry);

  // Brackets of an operation that needs a session; see the class comment.
  void InternalConnect();
  void InternalDisconnect();
  int UsageCount() const { return usage_; }

  // Runs `body` inside a use of the connection with `cause` on the operation
  // stack. When the session was lost and re-established, and the error
  // callback asked for it (EFailOver), the whole body runs again.
  template <class F>
  void ExecuteOperation(TConnLostCause cause, bool allowFailover, F&& body);

  // The operation stack (only with Options.LocalFailover).
  void PushOperation(TConnLostCause cause, bool allowFailover);
  void PopOperation();
  // The largest cause on the stack for an error of `component`; clUnknown when
  // failover is not allowed for it.
  TConnLostCause DetectConnLostCause(TComponent* component) const;

  // The retry mode OnConnectionLost is offered for a session lost during an
  // operation of `cause`: repeat reads and transactional work, reconnect
  // without repeating a posted change, raise for statements and the unknown.
  static TRetryMode DefaultRetryMode(TConnLostCause cause);

  // The internal connection's error callback.
  void HandleError(const ERAError& e, bool& fail, bool& reconnect, bool& reexecute,
                   int reconnectAttempt, TConnLostCause& connLostCause);

  void RegisterClient(TRAConnectionClient* client);
  void UnRegisterClient(TRAConnectionClient* client);

  // True when a transaction of this connection is active.
  virtual bool InTransaction() const;

  // Applies the cached updates of `dataSets` (every registered one when
  // empty) in their transactions, all or nothing: on an error every
  // transaction is rolled back and every data set's changes are pending
  // again; after a transparent reconnect the whole apply runs again.
  void ApplyUpdates(const std::vector<TRACachedUpdatesClient*>& dataSets = {});

  // Transaction control, delegated to the used transaction: the default
  // transaction when one is set, else the connection's own.
  void StartTransaction();
  void Commit();
  void Rollback();
  void CommitRetaining();
  void RollbackRetaining();
  void Savepoint(const std::string& name);
  void ReleaseSavepoint(const std::string& name);
  void RollbackToSavepoint(const std::string& name);
  TRATransaction* DefaultTransaction() const { return defaultTransaction_; }
  // Borrowed; cleared when that transaction is destroyed.
  void SetDefaultTransaction(TRATransaction* transaction);
  TRATransaction& InternalTransaction() const { return *internalTransaction_; }
  TRATransaction* UsedTransaction() const;
  // The transactions this connection belongs to (kept by TRATransaction).
  const std::vector<TRATransaction*>& Transactions() const { return transactions_; }
  void AttachTransaction(TRATransaction* transaction);
  void DetachTransaction(TRATransaction* transaction);

  const std::string& Server() const { return server_; }
  void SetServer(const std::string& value);
  const std::string& Username() const { return username_; }
  void SetUsername(const std::string& value);
  const std::string& Password() const { return password_; }
  void SetPassword(const std::string& value);
  bool AutoCommit() const { return autoCommit_; }
  void SetAutoCommit(bool value);
  bool LoginPrompt() const { return loginPrompt_; }
  void SetLoginPrompt(bool value) { loginPrompt_ = value; }
  // Set for connections the library makes for itself: never prompts.
  void SetPromptLocked(bool value) { promptLocked_ = value; }
  TRAConnectionOptions& RAOptions() { return raOptions_; }
  const TRAConnectionOptions& RAOptions() const { return raOptions_; }
  // Internal connections come from the pool of this component's settings
  // and go back to it on disconnect. Changing it disconnects.
  bool Pooling() const { return pooling_; }
  void SetPooling(bool value);
  TPoolingOptions& PoolingOptions() { return poolingOptions_; }
  const TPoolingOptions& PoolingOptions() const { return poolingOptions_; }

  TKxConnection* InternalConnection() const;

  std::string ServerVersion();
  std::string ClientVersion();
  int ServerMajorVersion();

  TNotifyEvent BeforeConnect;
  TNotifyEvent AfterConnect;
  TNotifyEvent BeforeDisconnect;
  TNotifyEvent AfterDisconnect;
  TRAConnectionLoginEvent OnLogin;
  TRAConnectionErrorEvent OnError;
  TConnectionLostEvent OnConnectionLost;

  // Without an OnConnectionLost handler to stop them, the reconnects of a
  // session that stays down end after this many failed attempts.
  static constexpr int kUnattendedReconnectAttempts = 3;
  // A disconnect notification that keeps failing fatally is repeated at most
  // this many times before the session is closed anyway.
  static constexpr int kDisconnectNotifyRounds = 3;

 protected:
  // Reports a connect or disconnect step (user and server, never the password)
  // to the SQL monitor when one is active.
  void ReportToMonitor(TMonitorEvent event, bool before, std::uint32_t& eventNumber);
  // Creates and configures the internal connection.
  virtual std::unique_ptr<TKxConnection> CreateInternalConnection() = 0;
  // Installs `connection` (replacing or clearing the current one) with this
  // component's callbacks.
  virtual void SetInternalConnection(std::unique_ptr<TKxConnection> connection);
  virtual void DoConnect();
  virtual void DoDisconnect();
  // Raises "Cannot perform this operation on an opened connection" when
  // connected at run time; a designing or updating component disconnects.
  void CheckInactive();
  void Loaded() override;
  void Notification(TComponent* component, TOperation operation) override;
  // Pushes a value to the internal connection when there is one.
  void PushProp(TPropId prop, const Variant& value);
  // Drops the internal connection: a pooled one goes back to its pool
  // (which destroys it when it is no longer valid), any other is freed.
  void ReleaseInternalConnection();
  void ReleasePooledConnection();
  // The error callback a new internal connection (pooled ones included)
  // reports to.
  TErrorProc ErrorCallback();

 private:
  void ConnectSequence();
  void DisconnectSequence(bool explicitDisconnect);
  void NotifyClients(bool connected);
  bool PromptNeeded() const;
  std::vector<TRAConnectionClient*> ClientsSnapshot() const;

  std::unique_ptr<TKxConnection> iConnection_;
  std::string server_;
  std::string username_;
  std::string password_;
  bool autoCommit_ = true;
  bool loginPrompt_ = true;
  bool pooling_ = false;
  TPoolingOptions poolingOptions_;
  TRAConnectionOptions raOptions_;

  mutable RecursiveMutex clientLock_;
  std::vector<TRAConnectionClient*> clients_ VORN_GUARDED_BY(clientLock_);
  std::vector<std::uint16_t> operations_;
  int usage_ = 0;
  bool streamedConnected_ = false;
  bool allowPrompt_ = true;
  bool promptLocked_ = false;
  bool disconnecting_ = false;
  bool inErrorDisconnect_ = false;
  bool implicitConnecting_ = false;
  bool inDisconnect_ = false;
  std::vector<TRATransaction*> transactions_;
  TRATransaction* defaultTransaction_ = nullptr;
  std::unique_ptr<TRATransaction, TComponentDeleter> internalTransaction_;
};

// A use of the connection for one operation: InternalConnect on construction,
// InternalDisconnect on every exit (only when the connect succeeded).
class TConnectionUse {
 public:
  explicit TConnectionUse(TCustomRAConnection& connection) : connection_(connection) {
    connection_.InternalConnect();
  }
  ~TConnectionUse() {
    try {
      connection_.InternalDisconnect();
    } catch (...) {
      ReportSuppressedError("TConnectionUse::~TConnectionUse");
    }
  }
  TConnectionUse(const TConnectionUse&) = delete;
  TConnectionUse& operator=(const TConnectionUse&) = delete;

 private:
  TCustomRAConnection& connection_;
};

template <class F>
void TCustomRAConnection::ExecuteOperation(TConnLostCause cause, bool allowFailover, F&& body) {
  for (;;) {
    PushOperation(cause, allowFailover);
    struct Pop {
      TCustomRAConnection& c;
      ~Pop() { c.PopOperation(); }
    } pop{*this};
    try {
      TConnectionUse use(*this);
      body();
      return;
    } catch (const EFailOver&) {
      // The session was re-established: run the operation again.
    }
  }
}

}  // namespace vorn
