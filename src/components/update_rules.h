#pragma once
// The rules the data set updater applies around a statement, kept apart from
// the data set so each can be checked on its own:
//  - which text runs for a statement type (update object, the data set's own
//    SQLxxx texts with their WHERE and FOR shorthands, or the generator);
//  - what a parameter of a user text is bound to (OLD_, MAS_, a field number,
//    a field, a data set parameter, an output role);
//  - the StrictUpdate checks of the rows a statement touched or returned;
//  - the row lock's transaction or savepoint, and how post and cancel end it.
//
// Thread: the data set's owner thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "components/sql_generator.h"

namespace vorn {

inline constexpr const char* SUpdateObjectEmptySQL =
    "SQL property of InsertObject, ModifyObject, DeleteObject or RefreshObject can't be empty";
inline constexpr const char* SNoCorrespondParam = "Not found field corresponding parameter %s";
inline constexpr const char* SUnknownParamDataType = "Unknown data type of parameter %s";
inline constexpr const char* SRefreshFailed = "Refresh failed. Found %d records";
inline constexpr const char* SRecordChanged = "Record was changed by another user";
inline constexpr const char* SUpdateFailedFound = "Update failed. Found %d records";

// ---- text choice -------------------------------------------------------------------------

struct TUpdateTextSources {
  // The update object's text for the type (empty: none), and whether the
  // object has one for it at all.
  std::optional<std::string> ObjectSQL;
  std::string DataSetSQL;  // SQLInsert .. SQLRecCount of the data set
  std::string FinalSQL;    // the data set's final text (for "WHERE ..." refresh texts)
  // The refresh text as this rule would choose it (for "FOR ..." lock texts).
  std::function<std::string()> RefreshText;
  std::function<std::string()> Generated;
};
struct TUpdateText {
  std::string SQL;
  bool UserText = false;  // bound by parameter names, not by the generator's records
};
// Raises SUpdateObjectEmptySQL for an object whose text is empty.
TUpdateText ChooseUpdateText(TStatementType type, const TUpdateTextSources& sources);

// ---- binding of user texts ----------------------------------------------------------------

enum class TParamSource { psField, psOldField, psMasterField, psDataSetParam, psOutput, psResult };
struct TParamBinding {
  TParamSource Source = TParamSource::psField;
  std::string Name;  // the field or parameter it reads
};
struct TParamLookup {
  std::function<bool(const std::string&)> HasField;        // ignoring case
  std::function<bool(const std::string&)> HasMasterField;  // false without a master
  std::function<std::string(int)> FieldByNumber;           // "" when out of range (1-based)
  std::function<bool(const std::string&)> HasDataSetParam;
};
// Raises EDatabaseError SNoCorrespondParam for a name nothing matches.
TParamBinding BindUserParam(const std::string& name, const TParamLookup& lookup);

// ---- row counts --------------------------------------------------------------------------------

// A statement that returned rows (a lock or refresh): `rows` rows came back.
void CheckReturnedRows(std::int64_t rows, bool strictUpdate);
// A statement without rows: `rowsAffected` as the server reported it (-1
// unknown, which passes).
void CheckRowsAffected(TStatementType type, std::int64_t rowsAffected, bool strictUpdate);

// ---- row lock ------------------------------------------------------------------------------------

// The transaction operations a lock needs.
class TLockTransaction {
 public:
  virtual ~TLockTransaction() = default;
  virtual bool Active() const = 0;
  virtual bool SupportsSavepoints() const { return true; }
  virtual void Start() = 0;
  virtual void Commit() = 0;
  virtual void Rollback() = 0;
  virtual void Savepoint(const std::string& name) = 0;
  virtual void RollbackToSavepoint(const std::string& name) = 0;
};

// How the current lock was taken. A savepoint inside the user's transaction
// is kept apart from "none": after a post the change stays (T-SQL has no
// release, the locks last until the user's transaction ends); only a cancel
// or an error goes back to it.
enum class TLockState { lsNone, lsOwnTransaction, lsOwnCachedTransaction, lsSavepoint, lsCachedSavepoint };

class TRowLock {
 public:
  explicit TRowLock(TLockTransaction& transaction) : transaction_(transaction) {}
  TLockState State() const { return state_; }
  bool Locked() const { return state_ != TLockState::lsNone; }
  const std::string& SavepointName() const { return savepoint_; }

  // Opens the lock's scope: a savepoint in an active transaction, else a
  // transaction of its own. Nothing when already locked.
  void Begin(const std::string& dataSetName, bool cached);
  // The change was written: an own transaction is committed, a savepoint is
  // forgotten (the change stays in the user's transaction).
  void Posted();
  // Cancel or failure: back to the savepoint, or the own transaction rolled back.
  void Release();
  // As Release, for clean-up after an error: failures are swallowed.
  void ReleaseQuietly() noexcept;

 private:
  TLockTransaction& transaction_;
  TLockState state_ = TLockState::lsNone;
  std::string savepoint_;
};

}  // namespace vorn
