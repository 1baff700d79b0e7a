#pragma once
// TKxConnection: the provider-neutral internal connection under a connection
// component. Components configure it only through numbered properties
// (SetProp/GetProp, access/prop_ids.h) and a few virtual operations: connect,
// disconnect, ping, assign, the internal transaction. Server and transport
// errors pass through ProcessError, which asks the component's error callback
// whether to raise, reconnect and repeat the failed operation.
//
// Ownership: owned by its component (or a pool); owns its internal transaction
// and option objects; the IO handler is borrowed.
// Thread: owner thread only.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "access/kx_transaction.h"
#include "access/prop_ids.h"
#include "net/vio_options.h"
#include "platform/component.h"
#include "platform/database_error.h"
#include "platform/variant.h"

namespace vorn {

class TKxIOHandler;
class TKxConnector;
class TKxConnectionPool;

// Error callback: the error; raise it, reconnect, repeat the operation (all by
// reference); the reconnect attempt (0 for the first failure); the cause of the
// lost connection (by reference).
using TErrorProc = std::function<void(const ERAError& error, bool& fail, bool& reconnect,
                                      bool& reexecute, int reconnectAttempt,
                                      TConnLostCause& connLostCause)>;
using TInfoMessageProc = std::function<void(const ERAError& message)>;
using TConnectionProc = std::function<void()>;

// What a connection asks of the commands bound to it: before its session
// closes (connectionGone false: Disconnect, a reconnect) or the connection
// itself goes away (true), each stops what it runs on the session and drops
// what refers to it, so nothing reads or keeps a session that no longer
// exists. Called on the connection's owner thread.
class TKxSessionUser {
 public:
  virtual void SessionEnding(bool connectionGone) = 0;

 protected:
  ~TKxSessionUser() = default;
};

class TKxConnection {
 public:
  TKxConnection();
  virtual ~TKxConnection();
  TKxConnection(const TKxConnection&) = delete;
  TKxConnection& operator=(const TKxConnection&) = delete;

  // Callbacks, set by the owning component.
  TErrorProc OnError;
  TInfoMessageProc OnInfoMessage;
  TConnectionProc OnReconnectError;
  TConnectionProc OnReconnectSuccess;

  virtual void Connect() = 0;
  virtual void Disconnect() = 0;
  // Runs "SELECT 1"; errors propagate.
  virtual void Ping();
  // Runs one of the connection's own statements.
  virtual void ExecSQL(const std::string& text) = 0;
  // Clears is-valid when a probe of a connected session fails; never throws.
  virtual bool CheckIsValid();
  // Puts the session back to its state right after login, for the next user
  // of a pooled connection; false (is-valid cleared) when that failed. Never
  // throws. The base can only probe.
  virtual bool ResetSession() { return CheckIsValid(); }

  // Gives a pooled connection back to its pool: every callback into the
  // component that used it is cleared first (the component may be gone when
  // the pool next probes or closes it). A connection without a pool is
  // simply freed. True when the pool kept it.
  static bool ReturnToPool(std::unique_ptr<TKxConnection> connection);
  // Set by the pool while it is handed out.
  const std::shared_ptr<TKxConnectionPool>& Pool() const { return pool_; }
  void SetPool(std::shared_ptr<TKxConnectionPool> pool) { pool_ = std::move(pool); }
  int PoolVersion() const { return poolVersion_; }
  void SetPoolVersion(int version) { poolVersion_ = version; }
  // The pool clock's reading when the pool connected it.
  std::uint64_t ConnectTick() const { return connectTick_; }
  void SetConnectTick(std::uint64_t tick) { connectTick_ = tick; }

  // Handled identifiers answer true; any other answers false (GetProp leaves
  // `value` Empty). Values of the wrong kind raise EConvertError.
  virtual bool SetProp(TPropId prop, const Variant& value);
  virtual bool GetProp(TPropId prop, Variant& value) const;

  // Copies configuration, not the session.
  virtual void Assign(const TKxConnection& source);

  virtual void SetUsername(const std::string& value) { username_ = value; }
  virtual void SetPassword(const std::string& value) { password_ = value; }
  virtual void SetServer(const std::string& value) { server_ = value; }
  virtual void SetIsolationLevel(TIsolationLevel level) { isolationLevel_ = level; }

  virtual std::string GetServerVersion() const { return ""; }
  virtual std::string GetServerVersionFull() const { return ""; }
  virtual std::string GetClientVersion() const { return ""; }
  virtual int GetServerMajorVersion() const { return 0; }
  virtual TKxConnector* GetConnector() const { return nullptr; }

  TKxTransaction& GetInternalTransaction() const { return *transaction_; }

  // Routes a server or transport error through the error callback and its
  // reconnect loop; see the .cpp. Throws EFailOver when the session was
  // re-established and the callback asked to repeat the operation. On return
  // `fail` says whether the caller raises `error`.
  void ProcessError(const ERAError& error, bool& fail);

  // Called by the connector for a server informational message.
  void DoInfoMessage(const ERAError& message);

  // Commands bound to this connection (TKxCommand::SetConnection). With
  // connectionGone, every user is told and then forgotten.
  void BindSessionUser(TKxSessionUser* user);
  void UnbindSessionUser(TKxSessionUser* user);
  void EndSessionUsers(bool connectionGone);

  bool GetConnected() const { return connected_; }
  bool IsValid() const { return isValid_; }
  void SetIsValid(bool value) { isValid_ = value; }
  bool InError() const { return inError_; }
  bool Reconnected() const { return reconnected_; }
  const std::string& Username() const { return username_; }
  // Borrowed by the connector for the login; never reported anywhere.
  const std::string& Password() const { return password_; }
  const std::string& Server() const { return server_; }
  TIsolationLevel IsolationLevel() const { return isolationLevel_; }
  int ConnectionTimeout() const { return connectionTimeout_; }
  bool AutoCommit() const { return autoCommit_; }
  bool EnableBCD() const { return enableBCD_; }
  bool EnableFMTBCD() const { return enableFMTBCD_; }
  bool KeepWideMemos() const { return keepWideMemos_; }
  std::chrono::steady_clock::time_point ConnectionTime() const { return connectionTime_; }

  // The component the errors name; borrowed.
  TComponent* OwnerComponent() const { return owner_.Get(); }
  void SetOwnerComponent(TComponent* component) { owner_ = component; }
  TKxIOHandler* IOHandler() const { return ioHandler_; }
  void SetIOHandler(TKxIOHandler* handler) { ioHandler_ = handler; }
  THttpOptions& HttpOptions() { return httpOptions_; }
  TProxyOptions& ProxyOptions() { return proxyOptions_; }
  TSSLOptions& SSLOptions() { return sslOptions_; }

 protected:
  virtual std::unique_ptr<TKxTransaction> CreateTransaction();
  void ReplaceTransaction(std::unique_ptr<TKxTransaction> transaction);
  void SetConnected(bool value) { connected_ = value; }
  void MarkConnectionTime() { connectionTime_ = std::chrono::steady_clock::now(); }

  bool connected_ = false;
  bool ownsSession_ = true;
  std::string username_;
  std::string password_;
  std::string server_;
  std::string database_;
  int connectionTimeout_ = 15;
  bool autoCommit_ = false;
  bool convertLineBreaks_ = false;
  bool isValid_ = true;
  bool disconnectedMode_ = false;
  TIsolationLevel isolationLevel_ = TIsolationLevel::ilReadCommitted;
  bool enableBCD_ = false;
  bool enableFMTBCD_ = false;
  bool uuidWithBraces_ = true;
  bool keepWideMemos_ = true;
  TSortType defaultSortType_ = TSortType::stCaseSensitive;

 private:
  std::unique_ptr<TKxTransaction> transaction_;
  WeakComponentPtr<TComponent> owner_;
  TKxIOHandler* ioHandler_ = nullptr;
  THttpOptions httpOptions_;
  TProxyOptions proxyOptions_;
  TSSLOptions sslOptions_;
  std::chrono::steady_clock::time_point connectionTime_{};
  bool inError_ = false;
  bool reconnected_ = false;
  std::shared_ptr<TKxConnectionPool> pool_;
  int poolVersion_ = 0;
  std::uint64_t connectTick_ = 0;
  std::mutex sessionUsersLock_;
  std::vector<TKxSessionUser*> sessionUsers_;
};

// Pushes the SSL (65, 62, 64, 63), HTTP (50-54) and proxy (55-60) settings
// to `connection`, in that order.
void PushTransportSettings(TKxConnection& connection, const TSSLOptions& ssl, const THttpOptions& http,
                           const TProxyOptions& proxy);

}  // namespace vorn
