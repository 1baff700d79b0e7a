#pragma once
// TKxRecordSet: the record store bound to an internal command. Opening runs
// the command, describes the result's columns as field descriptors and reads
// rows block by block (FetchRows items per block) as the data set asks for
// more; the server layer fills blocks through ReadFetchBlock.
//
// Blocks are filled detached from the record list and linked only when
// complete, so a failure in the middle of a block leaves the rows fetched
// before intact and the list unchanged.
//
// Ownership: owns its command; the connection is the command's business.
// Thread: the owner thread (the one that opened it). TSqlRecordSet's
// non-blocking fetch runs ReadFetchBlock on a worker; everything else,
// callbacks included, stays on the owner thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "access/command/kx_command.h"
#include "access/prop_ids.h"
#include "access/recordset/smart_fetch.h"
#include "access/recordset/tables_info.h"
#include "memdata/mem_data.h"

namespace vorn {

inline constexpr const char* SFetchCanceled = "Query opening was canceled during data fetching";
inline constexpr const char* SWrongUpdatingTable = "Wrong UpdatingTable value - table %s is unknown";
inline constexpr const char* SFetchRowsRange = "FetchRows must be between 1 and 65535";

class TKxRecordSet : public TMemData {
 public:
  explicit TKxRecordSet(const TDataTypeRules& rules = TDataTypeRules::Default());
  ~TKxRecordSet() override;

  TKxCommand& Command() const { return *command_; }
  void SetCommand(std::unique_ptr<TKxCommand> command);
  void SetSQL(const std::string& sql) { command_->SetSQL(sql); }

  // ---- settings ---------------------------------------------------------------
  int FetchRows() const { return fetchRows_; }
  // Throws ArgumentException SFetchRowsRange outside 1..65535 (the block's
  // item count is 16 bits).
  void SetFetchRows(int rows);
  bool FetchAllRows = false;    // prFetchAll
  bool UniDirectional = false;  // one block in memory at a time
  std::string KeyFieldsText;    // prKeyFields: names separated by ";"
  void SetUpdatingTable(const std::string& name);
  const std::string& UpdatingTable() const { return updatingTable_; }
  bool ReadOnly = false;               // prReadOnly
  bool FetchAllLocked = false;         // prFetchAllLocked: prFetchAll is ignored while set
  bool RequestBaseColumnInfo = false;  // prRequestBaseColumnInfo
  bool DefaultValues = false;          // prDefaultValues
  int FieldOrigins = 0;                // prFieldOrigins: foNone 0 .. foTableAliasAndField 3
  bool CursorUpdate = false;           // prCursorUpdate
  bool FullRefresh = false;            // prFullRefresh
  bool SetFieldsReadOnly = false;      // prSetFieldsReadOnly
  bool InsertAllSetFields = false;     // prInsertAllSetFields
  std::string EncryptedFields;         // prEncryptedFields

  // ---- properties (record_set_props.cpp) -----------------------------------------
  // The data set pushes its settings by id (access/prop_ids.h); other ids
  // go to the command (time-out, parameters, notifications). Answers false
  // for an id neither takes. A value
  // outside an id's range raises ERAError "Invalid value %d". Smart fetch
  // takes prPrefetchedFields and prLiveBlock.
  virtual bool SetProp(TPropId prop, const Variant& value);
  virtual bool GetProp(TPropId prop, Variant& value) const;

  // ---- smart fetch (smart_fetch.h) ------------------------------------------------
  // sfMetaInfo switches smart fetch on for the next open, sfNone off; the
  // record set moves on to sfKey and sfDataByKey itself while open.
  void SetSmartFetchState(TSmartFetchState state) { smartFetchState_ = state; }
  TSmartFetchState SmartFetchState() const { return smartFetchState_; }
  void SetSQLGenerator(TSmartFetchSQLGenerator* generator) { smartFetchInfo_.Generator = generator; }
  const TSmartFetchInfo& SmartFetchInfo() const { return smartFetchInfo_; }
  std::string PrefetchedFields;  // prPrefetchedFields: names separated by ";"
  // prLiveBlock: the data set may give up the full rows it no longer shows
  // (ReleaseData); kept here for it.
  bool LiveBlock = true;
  // Gives the key-values statement instead of the generator when it answers
  // a text (the data set's SQLGetKeyValues).
  std::function<std::string()> GetKeyValuesSQL;
  // True for a record that holds only its key and prefetched fields.
  bool IsKeyOnly(const TRowItemHeader* item) const;
  // Reads the full rows of the key-only records among `items` by their keys
  // (FetchRows rows per statement) and puts them in their place; answers how
  // many were filled (a row gone from the server leaves its record
  // key-only). Raises SNoDataToFetch for no items, SUnknownSmartFetchMode
  // outside sfDataByKey.
  int FetchDataByKey(const std::vector<TRowItemHeader*>& items);
  // Gives up the values of a full record other than the key and prefetched
  // fields; it is key-only again.
  void ReleaseData(TRowItemHeader* item);

  // ---- callbacks (owner thread) ------------------------------------------------
  std::function<void(bool success)> AfterExecFetch;
  std::function<void(bool success)> AfterFetchAll;
  std::function<void(bool& cancel)> BeforeFetch;
  std::function<void()> AfterFetch;
  std::function<void()> OnReopen;

  // ---- cycle -------------------------------------------------------------------
  void OpenRecordSet();  // Open with the cycle below; Open() alone opens the store only
  void CloseRecordSet();
  void ReopenRecordSet();
  void ExecFetch(bool keepFields);
  // Runs the statement without fetching: as a batch (prBatchIters rows of
  // array parameters from prBatchOffset, Execute's batch rules) or once. A
  // result it opens stays for the next OpenRecordSet, which reads it instead
  // of running the statement again.
  void ExecCommand(int iterations = 1, int offset = 0);
  // Prepares the command when its statement can give rows (a SELECT, a
  // cursor statement or a procedure call) and describes the fields when the
  // prepare learned the result's columns; a failure unprepares again.
  void Prepare();
  void Unprepare();
  bool Prepared() const { return command_->GetPrepared(); }
  // Reads the next block; true when it brought rows.
  bool Fetch(bool backwards = false);
  virtual void FetchAll();
  // The next Fetch raises SFetchCanceled.
  virtual void BreakFetch();
  // True when the result is read to its end (or there is none).
  bool IsFetchAll() const;
  std::int64_t RowsInLastBlock() const { return lastBlockRows_; }

  // ---- tables, identity and keys -----------------------------------------------
  TKxTablesInfo& TablesInfo() { return tablesInfo_; }
  int UpdatingTableIndex() const { return updatingTableIndex_; }
  TFieldDesc* IdentityField() const { return identityField_; }
  // Computed once, cached until KeyFieldsText or the updating table change.
  const std::vector<TFieldDesc*>& KeyFields();
  void KeyFieldsChanged() { keysCached_ = false; }

 protected:
  // ---- hooks for the server layer -----------------------------------------------
  virtual void ExecuteCommand() { command_->Execute(); }
  // The fields of a prepared statement, when the server described its
  // result at prepare time (nothing in the base).
  virtual void DescribePrepared() {}
  // Fills items 0.. of `block` (FetchRecord gives each zeroed record);
  // answers how many got a row (fewer than the block holds: the result ended).
  virtual std::uint32_t ReadFetchBlock(TRowBlockHeader* block, bool backwards) {
    (void)block;
    (void)backwards;
    return 0;
  }
  virtual void AfterFetchBlock(bool backwards) { (void)backwards; }
  virtual void EndOfFetch(bool backwards) { (void)backwards; }
  virtual bool HandleFetchError(std::exception_ptr error) {
    (void)error;
    return false;
  }
  virtual bool CanFetchBackwards(bool backwards) const { return !backwards; }
  virtual bool NeedFreeAfterFetched() const { return false; }
  // Describes the result's columns (the store's InitFields).
  void InitFields() override {}
  // Releases the values of the first `rows` items of a block that will not be linked.
  void DiscardBlock(TRowBlockHeader* block, std::uint32_t rows);

  bool FetchMoreRows() override;
  void InternalClose() override;
  // The records' blocks go all at once (ClearRecords, a close): the smart
  // fetch block among them, released first and then forgotten.
  void FreeData() override;
  void ResetData() override;

  // Derives the updating table, then the identity field.
  void UpdateTablesAndIdentity();
  // The fields the current smart fetch statement reads (sfKey: key and
  // prefetched fields, sfDataByKey: all).
  bool SmartFetchReadsAllFields() const { return smartFetchState_ != sfKey; }

  TCursorState CursorState() const { return command_->GetCursorState(); }
  void SetCursorState(TCursorState state) { command_->SetCursorState(state); }

  std::unique_ptr<TKxCommand> command_;
  int fetchRows_ = 25;
  bool waitForFetchBreak_ = false;
  std::int64_t lastBlockRows_ = 0;
  bool fetchingDone_ = false;  // the result ended (no further rows to read)

 private:
  bool FetchBlock(bool backwards);
  // Execute or ExecuteBatch, by the command's batch settings.
  void RunStatement();
  void OpenSmartFetch();
  int FetchChunkByKey(const std::vector<TRowItemHeader*>& items);
  // Sets a smart fetch statement on the command, keeping the user's
  // parameters and adding the generator's markers with their key values.
  void SetSmartFetchSQL(const std::string& sql, const std::vector<TSmartFetchParam>& params,
                        const std::vector<std::vector<Variant>>& keyValues);
  void SaveUserSQL();
  // Sets the saved user statement and parameters on the command again.
  void PutUserSQLBack();
  // The same, and forgets them (closing, or an open that failed).
  void RestoreUserSQL();
  TRowBlockHeader* SmartFetchBlock();
  void FreeSmartFetchBlock();
  std::vector<const TFieldDesc*> FieldList(const std::string& names) const;

  TKxTablesInfo tablesInfo_;
  std::string updatingTable_;
  int updatingTableIndex_ = -1;
  bool artificialUpdatingTable_ = false;
  TFieldDesc* identityField_ = nullptr;
  std::vector<TFieldDesc*> keyFields_;
  bool keysCached_ = false;

  TSmartFetchState smartFetchState_ = sfNone;
  TSmartFetchInfo smartFetchInfo_;
  std::vector<const TFieldDesc*> prefetched_;
  bool userSQLSaved_ = false;
  std::string userSQL_;
  std::size_t userParamCount_ = 0;
  TParamDescs userParams_;  // copies of the user's parameters with their values
  TRowBlockHeader* smartBlock_ = nullptr;
  std::uint32_t smartBlockItems_ = 0;
};

}  // namespace vorn
