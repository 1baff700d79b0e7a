#pragma once
// TMemDataSet: the platform data set over a record store. It owns the store
// (a TMemData here; descendants make server record sets or virtual-table
// stores, or attach a store opened elsewhere), maps record buffers, fields,
// bookmarks and blob streams onto it, and adds cached updates, calculated
// fields (computed per record or kept in the store), lookup fields, local
// master/detail with a detail delay, and number ranges.
//
// Using it:
//   TMemDataSet ds;                          // over a plain TMemData
//   ds.FieldDefs().Add("Id", ftInteger);     // columns by definition, or
//   ds.AttachData(std::move(recordSet));     // a store already filled/opened
//   ds.Open();  ds.FieldByName("Id").AsInteger();  ds.Next(); ...
// A store that is already active when the data set opens (a record set
// whose statement ran) is shown as it is; rows it has not fetched yet are
// fetched as the cursor moves.
//
// Record buffer: the store record (RecordSize), the calculated area (one
// not-null byte and the field's data buffer per calculated or lookup field,
// each sized from the field's full data size, so a wide string or time
// stamp fits), an 8-byte information block (record number, update status,
// bookmark flag, calculated-fields-valid flag) and the store bookmark.
//
// Ownership: owns the store, the service (and through it the updater), the
// detail link and the delay timer. Thread: the owner thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "memdata/condition.h"
#include "memdata/data_set_service.h"
#include "memdata/local_index.h"
#include "memdata/local_md_condition.h"
#include "memdata/mem_data.h"
#include "memdata/record_constraints.h"
#include "platform/data/data_set.h"
#include "platform/data/data_source.h"
#include "platform/data/delay_timer.h"

namespace vorn {

class TMemDataSet;
class TBlob;

using TUpdateRecordEvent = std::function<void(TDataSet& dataSet, TUpdateKind kind, TUpdateAction& action)>;
using TUpdateErrorEvent =
    std::function<void(TDataSet& dataSet, EDatabaseError& error, TUpdateKind kind, TUpdateAction& action)>;

// The link of a detail data set to its master's data source.
class TRADetailDataLink : public TDetailDataLink {
 public:
  explicit TRADetailDataLink(TMemDataSet& detail) : detail_(detail) {}
  TDataSet* DetailDataSet() const override;

 protected:
  void ActiveChanged() override;
  void RecordChanged(TField* field) override;
  void CheckBrowseMode() override;

 private:
  TMemDataSet& detail_;
};

class TMemDataSet : public TDataSet {
 public:
  explicit TMemDataSet(TComponent* owner = nullptr);
  ~TMemDataSet() override;

  // ---- the store -----------------------------------------------------------------
  TData& Data() const { return *data_; }
  // The store as a record list (every store of this class is one).
  TMemData& MemData() const { return *memData_; }
  // Replaces the store (the data set must be closed).
  void AttachData(std::unique_ptr<TMemData> data);
  void Prepare();
  void Unprepare();
  // Every row in the XML rowset layout (memdata/data_set_xml.h); a file is
  // created, replacing any existing one.
  void SaveToXML(TStream& stream);
  void SaveToXML(const std::string& fileName);

  // ---- options ---------------------------------------------------------------------
  bool CachedUpdates() const { return cachedUpdates_; }
  // Only while closed; resets the status filter.
  void SetCachedUpdates(bool value);
  // Changes stay in the store: no updater calls, no cache bookkeeping.
  bool LocalUpdate = false;
  // Calculated fields are computed once per record and kept in the store
  // (when the data set opens its own store).
  bool CacheCalcFields = false;
  // Integer and float fields get min/max values from their declared size.
  bool NumberRange = false;
  // Milliseconds a master must rest before the detail refreshes (0: at once).
  int DetailDelay = 0;
  // Makes the delay timer (tests inject a fake clock here).
  TDelayTimerFactory DelayTimerFactory;
  bool ReadOnly = false;
  bool CanModify() override { return !ReadOnly; }

  // ---- master/detail -----------------------------------------------------------------
  TDataSource* MasterSource() const { return detailLink_->DataSource(); }
  // Raises "Circular datalinks are not allowed" when the master depends on
  // this data set.
  void SetMasterSource(TDataSource* source);
  const std::string& MasterFields() const { return masterFields_; }
  void SetMasterFields(std::string fields);
  const std::string& DetailFields() const { return detailFields_; }
  void SetDetailFields(std::string fields);
  TDataSource* GetDataSource() const override { return MasterSource(); }
  // How many times the detail was refreshed from its master.
  int DetailRefreshCount() const { return detailRefreshCount_; }

  // ---- local filter and sort hooks (the expression engine plugs in here) --------------
  // A record predicate over store records; nullptr shows every record.
  void SetRecordFilter(std::function<bool(TConstRecordBuffer)> filter);
  const std::string& IndexFieldNames() const { return indexFieldNames_; }
  // Kept for the local sort engine; assigning it on an open data set re-sorts
  // through OnIndexFieldNamesChanged.
  void SetIndexFieldNames(std::string names);
  std::function<void(TMemDataSet&)> OnIndexFieldNamesChanged;
  // The sort type of IndexFieldNames columns without CIS, CS or BIN.
  TSortType DefaultSortType = TSortType::stCaseSensitive;
  // Filter, Filtered, FilterOptions and OnFilterRecord drive the local filter
  // (memdata's expression engine); on an open data set each change checks
  // browse mode, filters again and goes to the first record.
  void SetFilterText(std::string value) override;
  void SetFiltered(bool value) override;
  void SetFilterOptions(TFilterOptions value) override;
  void SetOnFilterRecord(TFilterRecordEvent handler) override;
  // The extended locate (option bits lx... of record_locator.h) on store descriptors.
  bool LocateEx(const std::vector<TFieldDesc*>& keyFields, const Variant& keyValues, std::uint8_t options);
  bool Locate(std::string_view keyFields, const Variant& keyValues, TLocateOptions options) override;
  Variant Lookup(std::string_view keyFields, const Variant& keyValues,
                 std::string_view resultFields) override;
  // An aggregate ("SUM(Sal * 1.1)", "AVG(Comm)", "COUNT(*)"; see
  // aggregate_value.h for the Null rules) over the visible records; Null
  // on a closed data set.
  Variant AggregateValue(std::string_view expression);

  // ---- cached updates ------------------------------------------------------------------
  // Each raises "Not in cached update mode" outside it (and on a closed data set).
  void ApplyUpdates();
  void CommitUpdates();
  void CancelUpdates();
  void RevertRecord();
  void RestoreUpdates();
  bool UpdatesPending();
  TUpdateRecordTypes UpdateRecordTypes() const { return updateRecordTypes_; }
  void SetUpdateRecordTypes(TUpdateRecordTypes types);
  TUpdateStatus UpdateStatus() override;
  // uaApplied when nothing is recorded for the current record.
  TUpdateAction UpdateResult();
  TUpdateRecordEvent OnUpdateRecord;
  TUpdateErrorEvent OnUpdateError;

  TDataSetService& Service() const { return *service_; }
  TDataSetUpdater& Updater() const { return service_->Updater(); }

  // ---- bookmarks, peek ------------------------------------------------------------------
  bool BookmarkValid(const TBookmark& bookmark) override;
  int CompareBookmarks(const TBookmark& a, const TBookmark& b) override;
  bool IsSequenced() override { return true; }
  bool PeekRecord(int recNo, TRecordBuffer buffer) override;
  // Rows of a record set not fetched yet: one more block.
  bool CanFetchMore() override;
  void FetchMore() override;
  // The update status and result of a peeked record.
  TUpdateStatus PeekUpdateStatus(TRecordBuffer buffer) const;

  // ---- field data --------------------------------------------------------------------------
  bool GetFieldData(TField& field, void* buffer, bool native = true) override;
  bool GetFieldDataLen(TField& field, void* buffer, int& length) override;
  bool GetFieldAnsi(TField& field, std::string& out) override;
  void SetFieldData(TField& field, const void* buffer, bool native = true) override;
  int GetFieldDataSize(const TField& field) const override;
  Variant GetFieldVariant(TField& field) override;
  void SetFieldVariant(TField& field, const Variant& value) override;
  std::unique_ptr<TStream> CreateBlobStream(TField& field, TBlobStreamMode mode) override;
  Variant GetStateFieldValue(TDataSetState state, TField& field) override;
  // The store descriptor behind a data field, or behind a calculated field
  // kept in the store; nullptr otherwise.
  TFieldDesc* FieldDesc(const TField& field) const;
  // The record buffer field access uses in the current state (nullptr: none).
  TRecordBuffer GetActiveRecBuf() const;
  // The stored fields of `buffer`: the store item it shows, or its own copy;
  // nullptr when the item it showed is gone.
  TRecordBuffer DataArea(TRecordBuffer buffer) const;

  // For TRADetailDataLink.
  void MasterActiveChanged();
  void MasterRecordChanged();

 protected:
  // Class-level factories.
  virtual std::unique_ptr<TMemData> CreateData();
  virtual std::unique_ptr<TDataSetService> CreateService();
  // Opens the store (descendants run their statement here).
  virtual void OpenData();
  virtual void CloseData();

  TRecordBuffer AllocRecordBuffer() override;
  void FreeRecordBuffer(TRecordBuffer& buffer) override;
  TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) override;
  void InternalInitRecord(TRecordBuffer buffer) override;
  void InitRecord(TRecordBuffer buffer) override;
  void ClearCalcFields(TRecordBuffer buffer) override;
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) override;
  void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) override;
  TBookmark GetBookmarkData(TRecordBuffer buffer) override;

  void InternalOpen() override;
  void InternalClose() override;
  bool IsCursorOpen() const override { return cursorOpen_; }
  void InternalInitFieldDefs() override;
  void InternalFirst() override;
  void InternalLast() override;
  void InternalAddRecord(TRecordBuffer buffer, bool append) override;
  void InternalEdit() override;
  void InternalInsert() override;
  void InternalPost() override;
  void InternalCancel() override;
  void InternalDelete() override;
  void InternalRefresh() override;
  void InternalSetToRecord(TRecordBuffer buffer) override;
  void InternalGotoBookmark(const TBookmark& bookmark) override;
  int GetRecNo() override;
  void SetRecNoValue(int value) override;
  int GetRecordCount() override;
  std::unique_ptr<TField> CreateFieldObject(const TFieldDef& def) override;
  void CloseCursor() override;
  // Record constraints (the Constraints items) and field constraints (each
  // field's CustomConstraint) before a post; a false one raises its error
  // message and the record stays in edit or insert state.
  virtual void CheckRecordConstraints();
  // Refreshes a detail after its master moved: re-filters and goes to the
  // first record. Server data sets re-query instead.
  virtual void RefreshDetail();
  // True when the detail's rows are filtered by the master's values here;
  // a data set whose server query already selects them answers false.
  virtual bool FiltersDetailLocally() const { return true; }

  void Notification(TComponent* component, TOperation operation) override;

 private:
  // A buffer of a browsed record does not copy it: it names the store item
  // (with its allocation generation) and field reads go to the item. A
  // buffer being edited or inserted owns a copy with its own references.
  struct TRecInfo {
    std::int32_t RecNo;
    std::uint8_t UpdateStatus;
    std::uint8_t BookmarkFlag;
    std::uint8_t CalcValid;
    std::uint8_t OwnsData;
    std::uint32_t Generation;
    std::uint32_t Spare;
    TRowItemHeader* Item;
  };
  static_assert(sizeof(TRecInfo) == 24);

  void SetStore(std::unique_ptr<TMemData> data);
  void WireStore();
  void BuildStoreFieldsFromDefs();
  void AddCachedCalcDescs();
  void ComputeAllCachedCalcFields();
  void ComputeCalcFieldsOf(TRecordBuffer buffer);
  void LayoutBuffers();
  // The scratch, old-value and new-value buffers of an open data set.
  void FreeWorkBuffers();
  TRecInfo& Info(TRecordBuffer buffer) const {
    return *reinterpret_cast<TRecInfo*>(buffer + infoOffset_);
  }
  TRecBookmark& StoreBookmark(TRecordBuffer buffer) const {
    return *reinterpret_cast<TRecBookmark*>(buffer + bookmarkOffset_);
  }
  void ReleaseBuffer(TRecordBuffer buffer);
  // Makes `buffer` own a copy of the record it shows (before editing it).
  void TakeOwnCopy(TRecordBuffer buffer);
  bool ReadFieldData(TField& field, void* buffer, bool native, int& length);
  void ReadCurrentInto(TRecordBuffer buffer);
  void CheckCachedUpdates() const;
  void ResyncAfterCacheChange();
  TUpdateAction ApplyRecord(TUpdateKind kind, bool lastOfStatus);
  TUpdateAction DefaultApply(TUpdateKind kind, bool lastOfStatus);
  void PerformUpdater(TUpdateKind kind);
  void ApplyFilter();
  // Local filter and sort (mem_data_set_local.cpp).
  void UpdateLocalFilter();
  bool LocalFilterAccepts(TConstRecordBuffer record);
  void OpenLocalIndex();
  void RepositionPosted();
  // Constraints and internal calculation expressions, parsed when the data set opens.
  void PrepareLocalExpressions();
  void ComputeInternalCalcFields(TRecordBuffer record);
  std::vector<TFieldDesc*> KeyDescs(std::string_view keyFields, const char* role);
  bool PassesMasterDetail(TConstRecordBuffer record);
  // Pairs the link fields and captures the master's values.
  void UpdateMasterValues();
  // Captures the master's current values; true when they changed.
  bool MasterValuesChanged();
  void StopDetailTimer();

  std::unique_ptr<TMemData> ownedData_;
  TMemData* memData_ = nullptr;
  TData* data_ = nullptr;
  std::unique_ptr<TDataSetService> service_;
  std::unique_ptr<TRADetailDataLink> detailLink_;
  std::unique_ptr<TDelayTimer> delayTimer_;

  bool cursorOpen_ = false;
  bool fetchedAll_ = false;
  bool cachedUpdates_ = false;
  bool editing_ = false;
  bool inserting_ = false;
  TUpdateRecordTypes updateRecordTypes_ = kDefaultUpdateRecordTypes;
  std::string masterFields_;
  std::string detailFields_;
  std::string indexFieldNames_;
  std::function<bool(TConstRecordBuffer)> recordFilter_;
  std::unique_ptr<TFilter> localFilter_;
  std::unique_ptr<TLocalIndex> localIndex_;
  std::vector<std::byte> filterBuffer_;  // the record OnFilterRecord reads
  TLocalMDCondition masterCondition_;
  bool masterDetailActive_ = false;
  std::unique_ptr<TRecordConstraints> recordConstraints_;
  struct TInternalCalc {
    TFieldDesc* desc;
    std::unique_ptr<TInternalCalcExpression> expression;
  };
  std::vector<TInternalCalc> internalCalcs_;
  int detailRefreshCount_ = 0;

  // Buffer layout.
  int recordSize_ = 0;
  int calcOffset_ = 0;
  int calcSize_ = 0;
  int infoOffset_ = 0;
  int bookmarkOffset_ = 0;
  int bufferSize_ = 0;
  std::vector<TFieldDesc*> defDescs_;   // by field definition number - 1
  std::vector<TFieldDesc*> calcDescs_;  // store descriptors of cached calculated fields
  bool ownCachedCalc_ = false;
  bool builtFromDefs_ = false;
  // Borrowed views (never own references): old and new values.
  TRecordBuffer oldBuffer_ = nullptr;
  TRecordBuffer newBuffer_ = nullptr;
  TRecordBuffer scratchBuffer_ = nullptr;
  bool useNewBuffer_ = false;
};

}  // namespace vorn
