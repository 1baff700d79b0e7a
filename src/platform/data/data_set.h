#pragma once
// TDataSet: a cursor over records with fields, states, editing and the event
// order data-aware code relies on. Descendants (the in-memory data set and
// every data set component above it) supply the records by overriding the
// protected Internal... operations and the buffer hooks.
//
// Buffer window: one record. ActiveBuffer() holds the current record; a spare
// buffer receives the next or prior record and is swapped in. Data links see
// ActiveRecord 0 and BufferCount 1; views read other rows through the peek
// interface (PeekRecord) without moving the cursor.
//
// Event order (what handlers and data links observe):
//   Open    BeforeOpen, [cursor opens, fields made], deUpdateState (ActiveChanged), AfterOpen,
//           AfterScroll (when not empty)
//   Close   BeforeClose, [a pending edit is discarded], deUpdateState, AfterClose
//   Move    (First, Last, Next, Prior, MoveBy, RecNo, GotoBookmark, Locate)
//           CheckBrowseMode, BeforeScroll, [move], deDataSetScroll or deDataSetChange, AfterScroll
//   Edit    CheckBrowseMode, BeforeEdit, [InternalEdit], deUpdateState, deRecordChange, AfterEdit
//   Insert  CheckBrowseMode, BeforeInsert, BeforeScroll, [InternalInsert], deUpdateState,
//           OnNewRecord, deDataSetChange, AfterInsert, AfterScroll
//   Post    deUpdateRecord, BeforePost, [InternalPost], deUpdateState, deDataSetChange, AfterPost
//   Cancel  deCheckBrowseMode, BeforeCancel, [InternalCancel], deUpdateState, deDataSetChange, AfterCancel
//   Delete  deCheckBrowseMode, BeforeDelete, BeforeScroll, [InternalDelete], deDataSetChange,
//           AfterDelete, AfterScroll
// CheckBrowseMode posts a modified edit and cancels an unmodified one.
// While controls are disabled no data events reach the links; EnableControls
// sends one deDataSetChange (and deUpdateState when the state changed).
//
// Ownership: owns its fields, field definitions and constraints; data
// sources and lookup fields refer to it and are told when it goes away.
// Thread: the owner thread only. Handlers may close the data set; they must
// not destroy it.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/component.h"
#include "platform/data/check_constraint.h"
#include "platform/data/db_types.h"
#include "platform/data/field.h"
#include "platform/data/field_def.h"
#include "platform/database_error.h"
#include "platform/variant.h"

namespace vorn {

class TDataSource;
class TDataLink;
class TStream;

using TDataSetNotifyEvent = std::function<void(TDataSet& dataSet)>;
using TDataSetErrorEvent =
    std::function<void(TDataSet& dataSet, EDatabaseError& error, TDataAction& action)>;
using TFilterRecordEvent = std::function<void(TDataSet& dataSet, bool& accept)>;

// Makes the field object for a definition's type (the data set's field
// class table).
using TFieldFactory = std::function<std::unique_ptr<TField>(const TFieldDef& def)>;

class TDataSet : public TComponent {
 public:
  explicit TDataSet(TComponent* owner = nullptr);
  ~TDataSet() override;

  // ---- lifecycle ----------------------------------------------------------------
  void Open();
  void Close();
  bool Active() const { return state_ != dsInactive; }
  void SetActive(bool value);
  void Refresh();
  TDataSetState State() const { return state_; }

  // ---- navigation ---------------------------------------------------------------
  void First();
  void Last();
  void Next() { MoveBy(1); }
  void Prior() { MoveBy(-1); }
  // Answers the distance moved.
  int MoveBy(int distance);
  bool Bof() const { return bof_; }
  bool Eof() const { return eof_; }
  bool IsEmpty() const { return !hasActive_ && state_ != dsInsert; }
  // 1-based; 0 without a current record.
  int RecNo() { return GetRecNo(); }
  void SetRecNo(int value) { SetRecNoValue(value); }
  int RecordCount() { return GetRecordCount(); }
  virtual bool IsSequenced() { return true; }

  // ---- editing ------------------------------------------------------------------
  void Edit();
  void Insert();
  void Append();
  void Post();
  void Cancel();
  void Delete();
  void CheckBrowseMode();
  bool Modified() const { return modified_; }
  virtual bool CanModify() { return true; }

  // ---- fields -------------------------------------------------------------------
  TFields& Fields() { return fields_; }
  TFieldDefs& FieldDefs() { return fieldDefs_; }
  TField* FindField(std::string_view name) const { return fields_.FindField(name); }
  TField& FieldByName(std::string_view name) const { return fields_.FieldByName(name); }
  // Names separated by ";" (blanks around names ignored); raises for a
  // missing one.
  std::vector<TField*> GetFieldList(std::string_view names) const;
  // A persistent field of class F added to the list (the data set must be
  // closed). Calculated and lookup fields are made this way; when no
  // persistent data field exists, the data set still makes default fields
  // for its columns at open.
  template <class F, class... Args>
  F& AddField(std::string name, TFieldKind kind = fkData, Args&&... args) {
    auto field = std::make_unique<F>(std::forward<Args>(args)...);
    F& ref = *field;
    AddPersistentField(std::move(field), std::move(name), kind);
    return ref;
  }
  void AddPersistentField(std::unique_ptr<TField> field, std::string name, TFieldKind kind);
  // Field values by name (Null for null fields).
  Variant FieldValue(std::string_view name) { return FieldByName(name).AsVariant(); }

  // ---- bookmarks ----------------------------------------------------------------
  TBookmark GetBookmark();
  // Raises EDatabaseError "Record not found" when the bookmark leads nowhere.
  void GotoBookmark(const TBookmark& bookmark);
  virtual bool BookmarkValid(const TBookmark&) { return false; }
  // -1, 0, 1; an empty bookmark sorts after any other.
  virtual int CompareBookmarks(const TBookmark&, const TBookmark&) { return 0; }

  // ---- searching and filtering (descendants implement them) -----------------------
  // keyFields "a;b", keyValues a single value or an array of them.
  virtual bool Locate(std::string_view keyFields, const Variant& keyValues, TLocateOptions options);
  // The result field value(s) of the first record matching, or Null; the
  // cursor does not move.
  virtual Variant Lookup(std::string_view keyFields, const Variant& keyValues,
                         std::string_view resultFields);
  const std::string& Filter() const { return filterText_; }
  virtual void SetFilterText(std::string value) { filterText_ = std::move(value); }
  bool Filtered() const { return filtered_; }
  virtual void SetFiltered(bool value) { filtered_ = value; }
  TFilterOptions FilterOptions() const { return filterOptions_; }
  virtual void SetFilterOptions(TFilterOptions value) { filterOptions_ = value; }
  const TFilterRecordEvent& OnFilterRecord() const { return onFilterRecord_; }
  virtual void SetOnFilterRecord(TFilterRecordEvent handler) { onFilterRecord_ = std::move(handler); }

  // ---- controls ---------------------------------------------------------------------
  void DisableControls();
  void EnableControls();
  bool ControlsDisabled() const { return disableCount_ > 0; }

  TCheckConstraints& Constraints() { return constraints_; }
  bool AutoCalcFields = true;
  int BlockReadSize() const { return blockReadSize_; }
  virtual void SetBlockReadSize(int value);
  virtual TUpdateStatus UpdateStatus() { return usUnmodified; }

  // The data source this data set takes master values from (nullptr when
  // not a detail).
  virtual TDataSource* GetDataSource() const { return nullptr; }
  // True when this data set depends on `source` through master links.
  bool IsLinkedTo(TDataSource* source) const;
  // Detail data sets whose master source shows this data set.
  std::vector<TDataSet*> GetDetailDataSets() const;

  // ---- events ----------------------------------------------------------------------
  TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose;
  TDataSetNotifyEvent BeforeInsert, AfterInsert, BeforeEdit, AfterEdit;
  TDataSetNotifyEvent BeforePost, AfterPost, BeforeCancel, AfterCancel;
  TDataSetNotifyEvent BeforeDelete, AfterDelete, BeforeScroll, AfterScroll;
  TDataSetNotifyEvent BeforeRefresh, AfterRefresh, OnNewRecord, OnCalcFields;
  TDataSetErrorEvent OnPostError, OnEditError, OnDeleteError;

  // ---- field data (used by the field classes) ---------------------------------------
  // Reads the field of the record the state selects; false for null.
  virtual bool GetFieldData(TField& field, void* buffer, bool native = true) = 0;
  // Writes (nullptr: null) into the record the state selects.
  virtual void SetFieldData(TField& field, const void* buffer, bool native = true) = 0;
  // As GetFieldData, also giving the value's length in its units (bytes
  // or UTF-16 units for text; -1 when the data set does not know it).
  virtual bool GetFieldDataLen(TField& field, void* buffer, int& length) {
    length = -1;
    return GetFieldData(field, buffer, true);
  }
  // An 8-bit text field's value in the ANSI code page; false for null. The
  // base reads the data buffer.
  virtual bool GetFieldAnsi(TField& field, std::string& out);
  // Bytes of the field's data buffer (a data set may need more than the
  // field's DataSize, e.g. for text in a multi-byte code page). Constant
  // while the data set is open.
  virtual int GetFieldDataSize(const TField& field) const { return field.DataSize(); }
  // Variant fields, and any field read or written as a whole value.
  virtual Variant GetFieldVariant(TField& field);
  virtual void SetFieldVariant(TField& field, const Variant& value);
  virtual std::unique_ptr<TStream> CreateBlobStream(TField& field, TBlobStreamMode mode);
  // The field's value in another state (old, new or current value).
  virtual Variant GetStateFieldValue(TDataSetState state, TField& field);
  // Aggregate fields ask the data set for their value (Null in the base).
  virtual Variant GetAggregateValue(TField&) { return Variant::Null(); }
  // Sends a data event to every data source (unless controls are disabled).
  // `distance` is the number of records moved for deDataSetScroll.
  virtual void DataEvent(TDataEvent event, TField* field = nullptr, int distance = 0);

  // ---- peek interface for views ------------------------------------------------------
  // Reads record `recNo` (1-based) into a buffer of its own without moving
  // the cursor or sending events; while a TPeekScope is open, field reads use
  // it. False when there is no such record.
  virtual bool PeekRecord(int recNo, TRecordBuffer buffer);
  // Buffer suitable for PeekRecord (free with FreePeekBuffer).
  TRecordBuffer AllocPeekBuffer() { return AllocRecordBuffer(); }
  void FreePeekBuffer(TRecordBuffer& buffer) { FreeRecordBuffer(buffer); }
  virtual bool CanFetchMore() { return false; }
  virtual void FetchMore() {}
  class TPeekScope {
   public:
    TPeekScope(TDataSet& dataSet, TRecordBuffer buffer)
        : dataSet_(dataSet), saved_(dataSet.peekBuffer_) {
      dataSet.peekBuffer_ = buffer;
    }
    ~TPeekScope() { dataSet_.peekBuffer_ = saved_; }
    TPeekScope(const TPeekScope&) = delete;
    TPeekScope& operator=(const TPeekScope&) = delete;

   private:
    TDataSet& dataSet_;
    TRecordBuffer saved_;
  };

  // For TDataSource.
  void AddDataSource(TDataSource* source);
  void RemoveDataSource(TDataSource* source);
  const std::vector<TDataSource*>& DataSources() const { return dataSources_; }

 protected:
  // ---- record buffers ------------------------------------------------------------------
  virtual TRecordBuffer AllocRecordBuffer() = 0;
  virtual void FreeRecordBuffer(TRecordBuffer& buffer) = 0;
  // Fills `buffer` with the current, next or prior record.
  virtual TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) = 0;
  virtual void InternalInitRecord(TRecordBuffer buffer) = 0;
  // InternalInitRecord, calculated fields cleared, default expressions.
  virtual void InitRecord(TRecordBuffer buffer);
  virtual void ClearCalcFields(TRecordBuffer) {}
  virtual TBookmarkFlag GetBookmarkFlag(TRecordBuffer) { return bfCurrent; }
  virtual void SetBookmarkFlag(TRecordBuffer, TBookmarkFlag) {}
  virtual TBookmark GetBookmarkData(TRecordBuffer) { return {}; }

  // ---- the cursor -----------------------------------------------------------------------
  virtual void InternalOpen() = 0;
  virtual void InternalClose() = 0;
  virtual bool IsCursorOpen() const = 0;
  virtual void InternalInitFieldDefs() = 0;
  virtual void InternalFirst() = 0;
  virtual void InternalLast() = 0;
  virtual void InternalAddRecord(TRecordBuffer buffer, bool append) = 0;
  virtual void InternalEdit() {}
  virtual void InternalInsert() {}
  virtual void InternalPost();  // checks required fields
  virtual void InternalCancel() {}
  virtual void InternalDelete() = 0;
  virtual void InternalRefresh() {}
  // Positions the cursor on the record held by `buffer`.
  virtual void InternalSetToRecord(TRecordBuffer buffer) = 0;
  virtual void InternalGotoBookmark(const TBookmark& bookmark) = 0;
  virtual int GetRecNo() { return 0; }
  virtual void SetRecNoValue(int) {}
  virtual int GetRecordCount() { return -1; }

  // Opens the cursor: InternalOpen, which builds definitions and fields.
  virtual void OpenCursor();
  virtual void CloseCursor();
  // Re-reads the current record (after a change below the data set): the
  // same record, else the one now at its place, else the prior, else none.
  virtual void Resync();
  virtual void DoAfterOpen();

  // ---- fields ------------------------------------------------------------------------------
  // The class made for a definition of `type`; raises for types without one.
  virtual std::unique_ptr<TField> CreateFieldObject(const TFieldDef& def);
  // Default fields for every definition (when no persistent data field
  // exists), numbering and calc offsets.
  virtual void CreateFields();
  // Checks that persistent data fields match their definitions; raises
  // "Type mismatch for field '%s', expecting: %s actual: %s".
  virtual void CheckFieldCompatibility(TField& field, const TFieldDef& def);
  void BindFields(bool binding);
  // Fills calculated and lookup fields of `buffer` (state dsCalcFields).
  void CalculateFields(TRecordBuffer buffer);
  virtual void ComputeLookupFields(TRecordBuffer buffer);
  bool HasCalcFields() const { return calcFieldCount_ > 0; }
  bool HasLookupFields() const { return lookupFieldCount_ > 0; }

  // ---- state helpers -----------------------------------------------------------------------
  // The buffer field access uses in the current state (nullptr: none).
  TRecordBuffer ActiveBuffer() const { return peekBuffer_ ? peekBuffer_ : activeBuffer_; }
  TRecordBuffer CurrentRecordBuffer() const { return activeBuffer_; }
  TRecordBuffer CalcBuffer() const { return calcBuffer_; }
  TRecordBuffer PeekBuffer() const { return peekBuffer_; }
  bool HasActiveRecord() const { return hasActive_; }
  TDataSetState SetTempState(TDataSetState state);
  void RestoreState(TDataSetState state);
  void SetState(TDataSetState state);
  void CheckActive() const;
  void CheckInactive() const;
  void SetModified(bool value) { modified_ = value; }
  // Positions the cursor on the active record when it moved off it.
  void SyncCursor();
  void ClearBuffers();
  bool InResync() const { return inResync_; }
  // A positioning step with the scroll events around it: CheckBrowseMode,
  // BeforeScroll, `position` (false: not found, raises "Record not found"
  // when `raiseIfMissing`), the current record read, deDataSetChange,
  // AfterScroll.
  bool MoveToRecord(const std::function<bool()>& position, bool raiseIfMissing);

  void Notification(TComponent* component, TOperation operation) override;

 private:
  void DoInternalOpen();
  void ReadFirst();
  void ReadLast();
  void RunWithErrorEvent(const TDataSetErrorEvent& handler, const std::function<void()>& work);
  void FireState();
  static void Fire(const TDataSetNotifyEvent& handler, TDataSet& dataSet) {
    if (handler) handler(dataSet);
  }

  TFields fields_;
  TFieldDefs fieldDefs_;
  TCheckConstraints constraints_;
  std::vector<TDataSource*> dataSources_;
  TDataSetState state_ = dsInactive;
  TDataSetState enableState_ = dsInactive;
  TRecordBuffer activeBuffer_ = nullptr;
  TRecordBuffer spareBuffer_ = nullptr;
  TRecordBuffer calcBuffer_ = nullptr;
  TRecordBuffer peekBuffer_ = nullptr;
  TBookmark insertReturn_;  // the record an Insert displaced, for Cancel
  bool hasActive_ = false;
  bool cursorOnActive_ = false;
  bool bof_ = true;
  bool eof_ = true;
  bool modified_ = false;
  bool inResync_ = false;
  bool dataChangedWhileDisabled_ = false;
  int disableCount_ = 0;
  int blockReadSize_ = 0;
  int calcFieldCount_ = 0;
  int lookupFieldCount_ = 0;
  std::string filterText_;
  bool filtered_ = false;
  TFilterOptions filterOptions_ = 0;
  TFilterRecordEvent onFilterRecord_;
};

}  // namespace vorn
