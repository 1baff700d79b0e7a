#include "access/kx_transaction.h"

#include <algorithm>

#include "platform/database_error.h"

namespace vorn {

bool TKxTransaction::AddConnection(TKxConnection* connection) {
  std::lock_guard guard(lock_);
  if (std::find(connections_.begin(), connections_.end(), connection) != connections_.end())
    return false;
  connections_.push_back(connection);
  return true;
}

bool TKxTransaction::RemoveConnection(TKxConnection* connection) {
  std::lock_guard guard(lock_);
  auto it = std::find(connections_.begin(), connections_.end(), connection);
  if (it == connections_.end()) return false;
  connections_.erase(it);
  return true;
}

TKxConnections TKxTransaction::Connections() const {
  std::lock_guard guard(lock_);
  return connections_;
}

bool TKxTransaction::SetProp(TPropId prop, const Variant& value) {
  switch (prop) {
    case prIsolationLevel: {
      int level = value.AsInteger();
      if (level < 0 || level > static_cast<int>(TIsolationLevel::ilSnapshot))
        throw ERAError(SUnsupportedIsolationLevel);
      isolationLevel_ = static_cast<TIsolationLevel>(level);
      return true;
    }
    case prTransactionReadOnly:
      readOnly_ = value.AsBoolean();
      return true;
    default:
      return false;
  }
}

bool TKxTransaction::GetProp(TPropId prop, Variant& value) const {
  value = Variant();
  switch (prop) {
    case prIsolationLevel:
      value = static_cast<int>(isolationLevel_);
      return true;
    case prTransactionReadOnly:
      value = readOnly_;
      return true;
    default:
      return false;
  }
}

void TKxTransaction::AssignFrom(const TKxTransaction& source) {
  active_ = source.active_;
  if (source.active_) canRestart_ = false;
}

void TKxTransaction::StartTransaction() { throw ERAError("Must be overrided"); }
void TKxTransaction::Commit() { throw ERAError("Must be overrided"); }
void TKxTransaction::Rollback() { throw ERAError("Must be overrided"); }
void TKxTransaction::Savepoint(const std::string&) { throw ERAError(SOperationNotSupported); }
void TKxTransaction::ReleaseSavepoint(const std::string&) { throw ERAError(SOperationNotSupported); }
void TKxTransaction::RollbackToSavepoint(const std::string&) {
  throw ERAError(SOperationNotSupported);
}

void TKxTransaction::CheckActive() const {
  if (!active_) throw ERAError(STransactionInactive);
}

void TKxTransaction::CheckInactive() const {
  if (active_) throw ERAError(STransactionActive);
}

}  // namespace vorn
