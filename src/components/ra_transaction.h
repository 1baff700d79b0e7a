#pragma once
// TRATransaction: a transaction component. It groups the work of its
// connections so that it is committed or rolled back together. It does not
// talk to the server: it drives the internal transaction object of the
// access layer (for a local transaction, the one of its single connection's
// internal connection) and brackets each operation with the connections'
// begin and end of use. Every connection also owns one of these, the
// transaction its own StartTransaction, Commit and Rollback use.
//
// Ownership: the connections are borrowed; each keeps the reverse list and
// takes itself out when it goes away.
// Thread: owner thread only.

#include <string>
#include <vector>

#include "access/kx_transaction.h"
#include "platform/component.h"
#include "platform/database_error.h"
#include "platform/sql_monitor_hook.h"

namespace vorn {

class TCustomRAConnection;

enum class TKxTransactionAction { taCommit, taRollback };
enum class TTransactionType { ttLocal = 0, ttDistributed = 1 };

inline constexpr const char* SMultipleTransactionsNotSupported =
    "Multiple transactions are not supported by the database";
inline constexpr const char* SDTCTransactionsNotSupported = "MS DTC transactions not supported";
inline constexpr const char* SNoConnectionsInTransactionText = "There are no connections in the transaction";
inline constexpr const char* SMoreThanOneConnectionInTransaction =
    "There are more than one connection in the transaction";
inline constexpr const char* SConnectionInTransactionNotActive =
    "One of the connections in the transaction is not active";

using TRATransactionErrorEvent = std::function<void(TObject& sender, const ERAError& e, bool& fail)>;

class TRATransaction : public TComponent {
 public:
  explicit TRATransaction(TComponent* owner = nullptr);
  ~TRATransaction() override;

  void StartTransaction();
  void Commit();
  void Rollback();
  void CommitRetaining();
  void RollbackRetaining();
  void Savepoint(const std::string& name);
  void ReleaseSavepoint(const std::string& name);
  void RollbackToSavepoint(const std::string& name);

  // Started here and not yet ended (a lost session ends it).
  bool Active() const;
  // True when this transaction is active on `connection`.
  bool ActiveOn(const TCustomRAConnection* connection) const;

  // Adding to an active local transaction ends it first (DefaultCloseAction);
  // removing ends an active transaction first.
  void AddConnection(TCustomRAConnection* connection);
  void RemoveConnection(TCustomRAConnection* connection);
  const std::vector<TCustomRAConnection*>& Connections() const { return connections_; }
  TCustomRAConnection* DefaultConnection() const { return defaultConnection_; }
  void SetDefaultConnection(TCustomRAConnection* connection);
  // The default connection, else the first of the list.
  TCustomRAConnection* Connection() const;

  TIsolationLevel IsolationLevel() const { return isolationLevel_; }
  // Applies from the next start; not while active.
  void SetIsolationLevel(TIsolationLevel level);
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool value);
  TKxTransactionAction DefaultCloseAction() const { return defaultCloseAction_; }
  void SetDefaultCloseAction(TKxTransactionAction action) { defaultCloseAction_ = action; }
  TTransactionType TransactionType() const { return transactionType_; }
  // Not while active.
  void SetTransactionType(TTransactionType type);

  // Ends an active transaction with `action`. Forced: a failing end forgets
  // the transaction (the session lost it) instead of raising.
  void Close(TKxTransactionAction action, bool forced);
  // The session that held the transaction is gone (a fatal error).
  void MarkEnded();

  TNotifyEvent OnStart;
  TNotifyEvent OnCommit;
  TNotifyEvent OnRollback;
  TNotifyEvent OnCommitRetaining;
  TNotifyEvent OnRollbackRetaining;
  TRATransactionErrorEvent OnError;

 protected:
  void Notification(TComponent* component, TOperation operation) override;
  // The connection's own transaction reports no component-destroyed event.
  bool ownedByConnection_ = false;
  friend class TCustomRAConnection;

 private:
  // Checks the connections and finds the internal transaction. With
  // `strict` (savepoints) every connection must already be connected;
  // otherwise disconnected-mode connections are connected here.
  TKxTransaction& Prepare(bool strict);
  void Unprepare();
  TKxTransaction* Internal() const;
  // Runs `op`, routing an ERAError through OnError and, when it broke the
  // session, closing the transaction once.
  template <class F>
  void Guarded(F&& op);
  // A savepoint operation (the stricter prepare: no connect here).
  void SavepointStep(TMonitorEvent event, const std::string& name,
                     void (TKxTransaction::*step)(const std::string&));
  void Report(TMonitorEvent event, bool before, std::uint32_t& eventNumber, const std::string& name) const;

  std::vector<TCustomRAConnection*> connections_;
  TCustomRAConnection* defaultConnection_ = nullptr;
  // Connections this transaction connected (disconnected mode) and releases.
  std::vector<TCustomRAConnection*> acquired_;
  TIsolationLevel isolationLevel_ = TIsolationLevel::ilReadCommitted;
  bool readOnly_ = false;
  TKxTransactionAction defaultCloseAction_ = TKxTransactionAction::taRollback;
  TTransactionType transactionType_ = TTransactionType::ttLocal;
  bool started_ = false;
  bool inErrorClose_ = false;
};

}  // namespace vorn
