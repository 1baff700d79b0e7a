#pragma once
// TKxTransaction: the provider-neutral internal transaction. It keeps the list
// of internal connections enlisted in it, its active flag, isolation level and
// read-only flag; descendants (the TDS transaction) start, commit and roll back.
//
// Thread: owner thread, except the connection list, which its lock guards
// (a recursive lock: transaction operations run while a batch holds it).

#include <mutex>
#include <string>
#include <vector>

#include "access/prop_ids.h"
#include "platform/variant.h"

namespace vorn {

class TKxConnection;
using TKxConnections = std::vector<TKxConnection*>;

inline constexpr const char* SOperationNotSupported = "Operation is not supported by the database";
inline constexpr const char* STransactionActive = "Can't perform operation on active transaction";
inline constexpr const char* SUnsupportedIsolationLevel = "Unsupported transaction isolation level";
inline constexpr const char* STransactionInactive = "Can't perform operation on inactive transaction";

class TKxTransaction {
 public:
  TKxTransaction() = default;
  virtual ~TKxTransaction() = default;
  TKxTransaction(const TKxTransaction&) = delete;
  TKxTransaction& operator=(const TKxTransaction&) = delete;

  // False when the connection is already listed / not listed.
  virtual bool AddConnection(TKxConnection* connection);
  virtual bool RemoveConnection(TKxConnection* connection);
  TKxConnections Connections() const;

  // Identifiers 22 and 23; any other answers false.
  virtual bool SetProp(TPropId prop, const Variant& value);
  virtual bool GetProp(TPropId prop, Variant& value) const;

  virtual bool GetActive() const { return active_; }
  // Copies the active flag; an active source clears can-restart.
  virtual void AssignFrom(const TKxTransaction& source);
  virtual void StartTransaction();
  virtual void Commit();
  virtual void Rollback();
  virtual void Savepoint(const std::string& name);
  virtual void ReleaseSavepoint(const std::string& name);
  virtual void RollbackToSavepoint(const std::string& name);
  // Forgets the transaction (the session that held it is gone).
  virtual void Reset() { active_ = false; }

  bool CanRestart() const { return canRestart_; }
  TIsolationLevel IsolationLevel() const { return isolationLevel_; }
  bool ReadOnly() const { return readOnly_; }

 protected:
  void CheckActive() const;
  void CheckInactive() const;
  void SetActive(bool value) { active_ = value; }

 private:
  mutable std::recursive_mutex lock_;
  TKxConnections connections_;
  bool active_ = false;
  bool canRestart_ = true;
  TIsolationLevel isolationLevel_ = TIsolationLevel::ilReadCommitted;
  bool readOnly_ = false;
};

}  // namespace vorn
