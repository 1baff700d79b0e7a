#include "tds/tds7_transaction.h"

#include <algorithm>
#include <cctype>

#include "foundation/base/exception.h"
#include "tds/tds_connector.h"
#include "tds/tds_error.h"

namespace vorn {

tds::TmIsolation TmIsolationFor(int level) {
  switch (level) {
    case 0:
      return tds::TmIsolation::ReadCommitted;
    case 1:
      return tds::TmIsolation::ReadUncommitted;
    case 2:
      return tds::TmIsolation::RepeatableRead;
    case 3:
      return tds::TmIsolation::Serializable;
    case 4:
      return tds::TmIsolation::Snapshot;
    default:
      throw ArgumentException("unknown isolation level " + std::to_string(level));
  }
}

std::string IsolationLevelSql(int level) {
  static const char* const kNames[] = {"READ COMMITTED", "READ UNCOMMITTED", "REPEATABLE READ",
                                       "SERIALIZABLE", "SNAPSHOT"};
  if (level < 0 || level > 4)
    throw ArgumentException("unknown isolation level " + std::to_string(level));
  return std::string("SET TRANSACTION ISOLATION LEVEL ") + kNames[level];
}

bool IsValidSavepointName(const std::string& name) {
  if (name.empty() || name.size() > 32) return false;
  auto c0 = static_cast<unsigned char>(name[0]);
  if (!(std::isalpha(c0) || c0 == '_')) return false;
  return std::all_of(name.begin() + 1, name.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return std::isalnum(c) || c == '_' || c == '@' || c == '#' || c == '$';
  });
}

void TTDS7Transaction::AddConnection(TTDS7Connector* c) {
  if (std::find(connections_.begin(), connections_.end(), c) == connections_.end())
    connections_.push_back(c);
}

void TTDS7Transaction::RemoveConnection(TTDS7Connector* c) {
  connections_.erase(std::remove(connections_.begin(), connections_.end(), c), connections_.end());
}

TTDS7Connector& TTDS7Transaction::TheConnection() {
  if (connections_.empty()) throw ERAError(SNoConnectionsInTransaction);
  if (connections_.size() > 1) throw ERAError(SMultipleConnectionsInTransaction);
  TTDS7Connector& c = *connections_.front();
  if (!c.Protocol().Connected()) throw ERAError(SConnectionNotActive);
  return c;
}

bool TTDS7Transaction::UsesTm(TTDS7Connector& c) const {
  return c.Protocol().Wire().UsesTransactionManager();
}

void TTDS7Transaction::Tm(TTDS7Connector& c, tds::TmRequest request, const std::string& name) {
  TTDSReporter reporter;
  reporter.info = [&c](const tds::ServerMessage& m) {
    c.ReportInfo(m, c.Owner().ErrorComponent());
  };
  reporter.serverMessages = [&c](const std::vector<tds::ServerMessage>& list) {
    c.ReportServerMessages(list, c.Owner().ErrorComponent());
  };
  c.Protocol().TransactionRequest(request, name, TmIsolationFor(isolationLevel_), reporter);
}

void TTDS7Transaction::Sql(TTDS7Connector& c, const std::string& sql) {
  c.Owner().ExecSQL(sql);
}

void TTDS7Transaction::CheckSavepointName(const std::string& name) {
  if (!IsValidSavepointName(name)) throw ERAError("Invalid savepoint name \"" + name + "\"");
}

void TTDS7Transaction::StartTransaction() {
  TTDS7Connector& c = TheConnection();
  if (UsesTm(c)) {
    Tm(c, tds::TmRequest::Begin, {});
  } else {
    Sql(c, IsolationLevelSql(isolationLevel_));
    Sql(c, "BEGIN TRANSACTION");
  }
  active_ = true;
  canRestart_ = true;
}

void TTDS7Transaction::Commit() {
  TTDS7Connector& c = TheConnection();
  active_ = false;
  if (UsesTm(c)) {
    // A transaction the server already ended (ENVCHANGE 10 after an error)
    // leaves nothing to commit.
    if (c.Protocol().InTransaction()) Tm(c, tds::TmRequest::Commit, {});
  } else {
    Sql(c, "IF @@TRANCOUNT > 0 COMMIT TRANSACTION");
  }
}

void TTDS7Transaction::Rollback() {
  TTDS7Connector& c = TheConnection();
  active_ = false;
  if (UsesTm(c)) {
    if (c.Protocol().InTransaction()) Tm(c, tds::TmRequest::Rollback, {});
  } else {
    Sql(c, "IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION");
  }
}

void TTDS7Transaction::Savepoint(const std::string& name) {
  TTDS7Connector& c = TheConnection();
  if (UsesTm(c)) {
    Tm(c, tds::TmRequest::Save, name);
    return;
  }
  CheckSavepointName(name);
  std::string sql = "SAVE TRANSACTION " + name;
  if (c.ServerMajorVersion() <= 8)
    sql = "IF (@@TRANCOUNT = 0) SELECT 1 FROM SYSOBJECTS WHERE 0=1; " + sql;
  Sql(c, sql);
}

void TTDS7Transaction::RollbackToSavepoint(const std::string& name) {
  TTDS7Connector& c = TheConnection();
  if (UsesTm(c)) {
    Tm(c, tds::TmRequest::Rollback, name);
    return;
  }
  CheckSavepointName(name);
  Sql(c, "IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION " + name);
}

void TTDS7Transaction::Reset() {
  active_ = false;
}

}  // namespace vorn
