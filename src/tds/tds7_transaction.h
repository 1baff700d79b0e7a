#pragma once
// TTDS7Transaction: a local transaction on one TDS session. From TDS 7.2 it
// is driven by transaction-manager requests (the server's descriptor travels
// in every request's ALL_HEADERS); before 7.2 by SQL text.
//
// Savepoint names go into SQL text only on the pre-7.2 path, and only when
// they are regular identifiers; the TM path sends them as data.
//
// Owner: the transaction component; the connectors are borrowed.
// Thread: owner thread only.

#include <cstdint>
#include <string>
#include <vector>

#include "tds/wire/requests.h"

namespace vorn {

class TTDS7Connector;

inline constexpr const char* SNoConnectionsInTransaction =
    "There are no connections in the transaction";
inline constexpr const char* SMultipleConnectionsInTransaction =
    "There are more than one connection in the transaction";
inline constexpr const char* SConnectionNotActive =
    "One of the connections in the transaction is not active";

// The isolation levels in the order of the connection's enumeration:
// read committed, read uncommitted, repeatable read, serializable (isolated),
// snapshot. The TM request numbers them differently.
tds::TmIsolation TmIsolationFor(int isolationLevel);

// The SET TRANSACTION ISOLATION LEVEL statement for the same enumeration.
std::string IsolationLevelSql(int isolationLevel);

// True for names the pre-7.2 path may put into SAVE/ROLLBACK TRANSACTION:
// a letter or "_" first, then letters, digits, "_", "@", "#", "$"; at most
// 32 characters.
bool IsValidSavepointName(const std::string& name);

class TTDS7Transaction {
 public:
  TTDS7Transaction() = default;

  void AddConnection(TTDS7Connector* connector);
  void RemoveConnection(TTDS7Connector* connector);
  void SetIsolationLevel(int level) { isolationLevel_ = level; }
  int IsolationLevel() const { return isolationLevel_; }

  void StartTransaction();
  void Commit();
  void Rollback();
  void Savepoint(const std::string& name);
  void RollbackToSavepoint(const std::string& name);
  void Reset();

  bool Active() const { return active_; }
  bool CanRestart() const { return canRestart_; }

 private:
  TTDS7Connector& TheConnection();
  bool UsesTm(TTDS7Connector& c) const;
  void Tm(TTDS7Connector& c, tds::TmRequest request, const std::string& name);
  void Sql(TTDS7Connector& c, const std::string& sql);
  static void CheckSavepointName(const std::string& name);

  std::vector<TTDS7Connector*> connections_;
  int isolationLevel_ = 0;
  bool active_ = false;
  bool canRestart_ = true;
};

}  // namespace vorn
