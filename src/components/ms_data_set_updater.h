#pragma once
// TMSDataSetUpdater: writes a posted insert, edit or delete of a SQL Server
// data set back with the statement the SQL generator builds from the data
// set's updating table, key fields and the row's old and new values. It is
// the generator's view of the data set (TSQLGeneratorService), runs the
// statement on the data set's connection, applies the StrictUpdate checks and
// copies the values that come back (the new identity, DML refresh values)
// into the row.
//
// Ownership: lives in the data set's service; the data set is borrowed.
// Thread: the data set's owner thread.

#include <memory>
#include <string>

#include "access/command/tds_command.h"
#include "components/query/ms_query.h"
#include "components/sql_generator.h"
#include "components/update_rules.h"
#include "memdata/data_set_service.h"

namespace vorn {

class TField;
class TMSUpdateSQL;

// lmOptimistic: the row is locked inside the write; lmPessimistic: from
// the start of the edit until it is posted or cancelled.
enum class TLockMode { lmNone, lmOptimistic, lmPessimistic };

class TMSDataSetUpdater : public TDataSetUpdater, public TSQLGeneratorService {
 public:
  TMSDataSetUpdater(TDataSetService& service, TCustomMSDataSet& dataSet);
  ~TMSDataSetUpdater() override;

  // Settings the data set gives its updates.
  bool StrictUpdate = true;
  // The application's own texts; each replaces the generated one for its
  // statement type. A SQLRefresh starting with WHERE adds its condition to
  // the data set's text; a SQLLock starting with FOR follows the refresh text.
  std::string SQLInsert, SQLUpdate, SQLDelete, SQLLock, SQLRefresh;
  TMSUpdateSQL* UpdateObject = nullptr;  // borrowed; its texts come first
  TLockMode LockMode = TLockMode::lmNone;

  // Locks the current row: a savepoint "LOCK_" + the data set's name in an
  // active transaction, else a transaction of its own, then the lock
  // statement. Nothing when already locked. A failure leaves no lock.
  void Lock();
  // The edit was posted: an own transaction is committed; inside the user's
  // transaction the change stays.
  void LockPosted();
  // The edit was cancelled: back to the savepoint or the own transaction
  // rolled back.
  void Unlock();
  const TRowLock& RowLock() const { return rowLock_; }
  TCustomMSSQLGenerator& Generator() { return generator_; }

  bool PerformAppend() override;
  bool PerformUpdate() override;
  bool PerformDelete() override;
  // Runs the statement of `type` for the current row; false when there was
  // nothing to send.
  bool PerformSQL(TStatementType type);

  // TSQLGeneratorService.
  int UpdatingTableIndex() const override;
  std::vector<TSQLGenTable> Tables() const override;
  int FieldTableIndex(const TFieldDesc& field) const override;
  std::vector<const TFieldDesc*> Fields() const override;
  std::vector<const TFieldDesc*> KeyFields() const override;
  const TFieldDesc* IdentityField() const override;
  const TFieldDesc* TimestampField() const override;
  Variant OldValue(const TFieldDesc& field) const override;
  Variant NewValue(const TFieldDesc& field) const override;
  std::string SQLText() const override;
  std::string FinalSQL() const override;
  bool HasParam(const std::string& name) const override;

 private:
  TField* FieldOf(const TFieldDesc& desc) const;
  TField* FieldNamed(const std::string& name) const;
  // Binds a user text's parameters by name; answers the fields that come back.
  std::vector<std::pair<TParamDesc*, TField*>> BindUserText(TTDS7Command& cmd, TStatementType type);
  void Report(TStatementType type, const std::string& sql, bool before, std::int64_t rows, std::uint32_t& event);

  class ConnectionTransaction;
  TCustomMSDataSet& dataSet_;
  TCustomMSSQLGenerator generator_;
  std::unique_ptr<ConnectionTransaction> lockTransaction_;
  TRowLock rowLock_;
  std::unique_ptr<TTDS7Command> command_;
};

}  // namespace vorn
