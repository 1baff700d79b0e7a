/*
 * Puts a data set's cursor, field access, editing, lookups, master/detail and cached updates on
 * top of an in-memory record store. The store keeps the position and the records; a buffer filled
 * by GetRecord merely points at a store item, and it gets bytes of its own when an edit starts or
 * a new record is initialised. Field reads find the active buffer for the current state, then the
 * item or copy behind it, while calculated values without a stored column live in slots of the
 * buffer itself. A post goes through calculations and constraints, then the updater, and last the
 * store. With cached updates the updater is reached later, when the store calls back for a changed
 * record. Opening must create fields and cached columns before buffers are laid out, and closing
 * releases buffers before the store drops its columns.
 */
#include "memdata/mem_data_set.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "foundation/base/exception.h"
#include "memdata/blob.h"
#include "memdata/mem_blob_stream.h"
#include "memdata/record_locator.h"
#include "memdata/variant_object.h"
#include "platform/data/binary_fields.h"
#include "platform/data/db_error.h"
#include "platform/data/string_fields.h"

namespace vorn {

namespace {
// Bytes that LayoutBuffers reserves in a record buffer between the calculated slots and the
// bookmark for the per-buffer state read through Info.
constexpr int kInfoSize = 24;
// Rounds up to a multiple of 8: 9 becomes 16, while 8 stays 8.
int Align8(int n) { return (n + 7) & ~7; }

// The platform field type of a store descriptor (wide memos and fixed text
// keep their own classes through the data set's factory).
TFieldType DescFieldType(const TFieldDesc& desc) {
  if (desc.DataType() == dtWideMemo) return ftMemo;
  // Fixed text is refused under its own type codes. It is expected as dtString or dtWideString
  // with the Fixed flag, which InternalInitFieldDefs turns into the fixed field types.
  if (desc.DataType() == dtExtended || desc.DataType() == dtFixedChar ||
      desc.DataType() == dtFixedWideChar || desc.DataType() == dtExtBytes)
    DatabaseError("Unknown data type");
  if (desc.DataType() > kLastStoreDataType) {
    // Server types beyond the store's codes: large values show as memos
    // until their own field classes come in.
    if (desc.IsBlob()) return ftMemo;
    DatabaseError("Unknown data type");
  }
  return static_cast<TFieldType>(DataTypeToFieldType(desc.DataType()));
}
}  // namespace

// ---- TRADetailDataLink ---------------------------------------------------------------------

TDataSet* TRADetailDataLink::DetailDataSet() const { return &detail_; }

// An open or close of the master pairs the link fields anew, whereas RecordChanged only captures
// the master's values again.
void TRADetailDataLink::ActiveChanged() { detail_.MasterActiveChanged(); }

// A null field means the whole master record changed, so it passes the second test. During a
// detail edit or insert the change is ignored, because RefreshDetail would end that edit and move
// to the first record.
void TRADetailDataLink::RecordChanged(TField* field) {
  TDataSet* master = DataSet();
  if (!master || master->State() == dsSetKey) return;
  if (field && field->DataSet() != master) return;
  if (detail_.State() == dsEdit || detail_.State() == dsInsert) return;
  detail_.MasterRecordChanged();
}

// Lets a pending detail edit be settled before the master leaves its own record.
void TRADetailDataLink::CheckBrowseMode() {
  if (detail_.Active()) detail_.CheckBrowseMode();
}

// ---- construction ----------------------------------------------------------------------------

TMemDataSet::TMemDataSet(TComponent* owner)
    : TDataSet(owner), detailLink_(std::make_unique<TRADetailDataLink>(*this)) {}

// The timer goes first because its callback captures this object. Close runs here, while the
// overrides of this class can still be reached, and its exceptions are swallowed because a
// destructor must not throw. The link is dropped before the store, since its events call back into
// this data set.
TMemDataSet::~TMemDataSet() {
  StopDetailTimer();
  try {
    Close();
  } catch (...) {
  }
  detailLink_.reset();
  if (data_) Unprepare();
  if (oldBuffer_) std::free(oldBuffer_);
  if (newBuffer_) std::free(newBuffer_);
}

std::unique_ptr<TMemData> TMemDataSet::CreateData() { return std::make_unique<TMemData>(); }

std::unique_ptr<TDataSetService> TMemDataSet::CreateService() {
  return std::make_unique<TDataSetService>(*this);
}

// The store can be replaced only while closed: an open data set holds descriptors, items and
// buffer sizes that belong to the old store.
void TMemDataSet::AttachData(std::unique_ptr<TMemData> data) {
  CheckInactive();
  SetStore(std::move(data));
}

// ownedData_ owns the store; memData_ and data_ are two plain views of the same object. Assigning
// the owner destroys the previous store, so both views must be set again right after it.
void TMemDataSet::SetStore(std::unique_ptr<TMemData> data) {
  ownedData_ = std::move(data);
  memData_ = ownedData_.get();
  data_ = memData_;
  WireStore();
}

// Hands a new store the settings made before it existed and connects its callbacks. The lambdas
// capture this object, which fits because the data set owns the store. The service is created even
// when there is no store yet.
void TMemDataSet::WireStore() {
  if (!service_) service_ = CreateService();
  if (!memData_) return;
  memData_->CachedUpdates = cachedUpdates_;
  memData_->OnApplyRecord = [this](int kind, bool last) {
    return static_cast<int>(ApplyRecord(static_cast<TUpdateKind>(kind), last));
  };
  memData_->OnCacheChanged = [this] { Updater().CacheChanged(); };
  memData_->OnCacheApplied = [this] { Updater().CacheApplied(); };
  memData_->OnCacheCanceled = [this] { Updater().CacheCanceled(); };
  ApplyFilter();
}

void TMemDataSet::Prepare() {
  if (!data_) SetStore(CreateData());
  data_->Prepare();
}

void TMemDataSet::Unprepare() {
  Close();
  if (data_) data_->Unprepare();
}

void TMemDataSet::Notification(TComponent* component, TOperation operation) {
  TDataSet::Notification(component, operation);
}

// ---- options -----------------------------------------------------------------------------------

void TMemDataSet::SetCachedUpdates(bool value) {
  if (value == cachedUpdates_) return;
  CheckInactive();
  cachedUpdates_ = value;
  // Both the recorded choice and the store's status bits go back to the default, so a choice made
  // by SetUpdateRecordTypes does not outlast a switch of the mode.
  updateRecordTypes_ = kDefaultUpdateRecordTypes;
  if (memData_) {
    memData_->SetCachedUpdates(value);
    memData_->FilterItemTypes = 0x07;
  }
}

void TMemDataSet::SetIndexFieldNames(std::string names) {
  // When open, the index takes the new names first and the member changes afterwards, so a
  // rejected list leaves the old text in place. When closed, the text is just stored.
  if (Active()) {
    CheckBrowseMode();
    if (localIndex_) localIndex_->SetIndexFieldNames(names);  // throws before anything changes
  }
  indexFieldNames_ = std::move(names);
  if (Active()) {
    if (OnIndexFieldNamesChanged) OnIndexFieldNamesChanged(*this);
    Resync();
  }
}

void TMemDataSet::SetRecordFilter(std::function<bool(TConstRecordBuffer)> filter) {
  recordFilter_ = std::move(filter);
  // The new function has to be installed before FilterUpdated, which judges the records with it.
  // The move to the first record follows because the current one may now be hidden.
  ApplyFilter();
  if (Active()) {
    CheckBrowseMode();
    memData_->FilterUpdated();
    First();
  }
}

void TMemDataSet::ApplyFilter() {
  if (!memData_) return;
  // With neither a filter nor an active local link, FilterFunc stays null, and InternalOpen can
  // then skip the pass over the records.
  if (!recordFilter_ && !masterDetailActive_) {
    memData_->FilterFunc = nullptr;
    return;
  }
  // The members are read at call time, so new master values need no new function. Turning
  // masterDetailActive_ on does need ApplyFilter, as FilterFunc may be null until then.
  memData_->FilterFunc = [this](TConstRecordBuffer record) {
    if (masterDetailActive_ && !PassesMasterDetail(record)) return false;
    return !recordFilter_ || recordFilter_(record);
  };
}

// ---- opening and closing -------------------------------------------------------------------------

void TMemDataSet::BuildStoreFieldsFromDefs() {
  // A plain store with nothing to describe its columns takes them from the
  // field definitions.
  data_->AutoInitFields = false;
  // Tells CloseData to clear these columns, so that the next open builds them from the definitions
  // as they are then.
  builtFromDefs_ = true;
  for (const auto& def : FieldDefs()) {
    const TDataType type = FieldTypeToDataType(def->DataType);
    if (type == dtUnknown) DatabaseErrorFmt("Field type %s is not supported", FieldTypeName(def->DataType), this);
    int length = 0, scale = 0;
    switch (def->DataType) {
      case ftString: case ftFixedChar: case ftWideString: case ftFixedWideChar: case ftBytes:
      case ftVarBytes: case ftGuid:
        length = def->DataType == ftGuid ? 38 : def->Size;
        break;
      case ftBCD: case ftFMTBcd:
        // For decimals a definition keeps the total digits in Precision and the scale in Size:
        // precision 10 and size 2 give length 10, scale 2. InternalInitFieldDefs does the reverse.
        length = def->Precision;
        scale = def->Size;
        break;
      default:
        break;
    }
    TFieldDesc& desc = data_->AddField(def->Name, type, length, scale);
    desc.Required = def->Required();
    desc.ReadOnly = (def->Attributes & faReadonly) != 0;
    desc.Fixed = def->DataType == ftFixedChar || def->DataType == ftFixedWideChar;
    if (def->InternalCalcField) desc.FieldDescKind = fdkInternalCalc;
  }
}

// Adds a hidden store column for the calculated and lookup fields that exist before the open. A
// field whose type has no store equivalent is passed over and keeps a slot in the record buffer.
// calcDescs_ stays empty here; InternalOpen fills it once the fields are created.
void TMemDataSet::AddCachedCalcDescs() {
  calcDescs_.clear();
  ownCachedCalc_ = false;
  if (!CacheCalcFields) return;
  for (const auto& f : Fields()) {
    if (!f->IsCalcOrLookup()) continue;
    const TDataType type = FieldTypeToDataType(f->DataType());
    if (type == dtUnknown) continue;
    int length = 0;
    if (f->DataType() == ftString || f->DataType() == ftWideString || f->DataType() == ftBytes ||
        f->DataType() == ftVarBytes)
      length = f->Size();
    TFieldDesc& desc = data_->AddField(f->FieldName(), type, length, 0, fdkCachedCalc);
    desc.Hidden = true;
    ownCachedCalc_ = true;
  }
}

void TMemDataSet::OpenData() {
  if (data_->Active()) return;
  // The definitions count only when the store has no columns. Like the cached columns below, they
  // must be in place before Open, because LayoutBuffers takes the record size from the opened
  // store.
  if (data_->FieldCount() == 0 && FieldDefs().Count() > 0) BuildStoreFieldsFromDefs();
  // Cached calculated fields become stored columns of their own.
  if (CacheCalcFields) {
    data_->AutoInitFields = false;
    AddCachedCalcDescs();
  }
  data_->Open();
}

void TMemDataSet::CloseData() {
  if (data_ && data_->Active()) data_->Close();
  if (!data_) return;
  // Clearing all columns removes the cached calculated ones too, hence the else. A store with
  // columns of its own loses only the cached calculated ones, which would otherwise be added a
  // second time at the next open.
  if (builtFromDefs_) {
    // Built from the definitions: built again at the next open.
    data_->ClearFields();
    builtFromDefs_ = false;
  } else if (ownCachedCalc_) {
    data_->Fields().RemoveKind(fdkCachedCalc);
  }
  ownCachedCalc_ = false;
}

// Rebuilds the definitions and, in step with them, defDescs_: the descriptor of field number n
// sits at index n - 1. A skipped descriptor must add to neither list, or later fields would read
// the wrong column. The pointers belong to the store, so InternalClose clears the list.
void TMemDataSet::InternalInitFieldDefs() {
  FieldDefs().Clear();
  defDescs_.clear();
  for (const auto& d : data_->Fields()) {
    // Children are left out, as are calculated columns. Cached calculated ones are found by name
    // through calcDescs_ instead of by number.
    if (d->HasParent() || d->FieldDescKind == fdkCalculated || d->FieldDescKind == fdkCachedCalc) continue;
    TFieldType type = DescFieldType(*d);
    int size = 0;
    switch (d->DataType()) {
      case dtString: case dtExtString: case dtWideString: case dtExtWideString: case dtBytes:
      case dtVarBytes: case dtExtVarBytes: case dtGuid:
        size = d->Length;
        break;
      default:
        break;
    }
    if ((d->DataType() == dtString || d->DataType() == dtExtString) && d->Fixed) type = ftFixedChar;
    if ((d->DataType() == dtWideString || d->DataType() == dtExtWideString) && d->Fixed) type = ftFixedWideChar;
    TFieldDef& def = FieldDefs().Add(d->Name, type, size, d->Required);
    // Decimals swap meaning here: a column of length 10 and scale 2 becomes precision 10, size 2.
    if (type == ftBCD || type == ftFMTBcd) {
      def.Precision = d->Length;
      def.Size = d->Scale;
    } else if (type == ftFloat) {
      def.Precision = d->Length;
    }
    if (d->Hidden) def.Attributes |= faHiddenCol;
    if (d->Fixed) def.Attributes |= faFixed;
    if (d->ReadOnly) def.Attributes |= faReadonly;
    def.InternalCalcField = d->FieldDescKind == fdkInternalCalc;
    defDescs_.push_back(d.get());
  }
  FieldDefs().Updated = true;
}

// The service gets the first say, then wide memos get their class, then the base class decides.
// The wide-memo test needs the descriptor because DescFieldType has already reduced that type to
// ftMemo. A field number outside defDescs_ yields no descriptor and goes to the base class.
std::unique_ptr<TField> TMemDataSet::CreateFieldObject(const TFieldDef& def) {
  if (auto f = service_->CreateFieldObject(def)) {
    f->SetFieldDefSize(def.Size, def.Precision);
    return f;
  }
  const TFieldDesc* desc =
      def.FieldNo >= 1 && def.FieldNo <= static_cast<int>(defDescs_.size()) ? defDescs_[def.FieldNo - 1] : nullptr;
  if (desc && desc->DataType() == dtWideMemo) return std::make_unique<TWideMemoField>();
  return TDataSet::CreateFieldObject(def);
}

// Lays a buffer out as record, calculated slots, info, bookmark. A slot is a presence byte plus
// the value, rounded to 8, so a 4-byte value takes 8 bytes. With a 50-byte record, no store
// calculation area and one such slot, the slots start at 56, the info at 64 and the bookmark at
// 88. It must run after calcDescs_ is filled.
void TMemDataSet::LayoutBuffers() {
  recordSize_ = data_->RecordSize();
  int offset = 0;
  for (const auto& f : Fields()) {
    // A calculated field with a descriptor is stored inside the record and needs no slot.
    if (!f->IsCalcOrLookup() || FieldDesc(*f)) continue;
    f->Offset = offset;
    offset += Align8(1 + GetFieldDataSize(*f));
  }
  calcSize_ = offset;
  calcOffset_ = Align8(recordSize_ + data_->CalcRecordSize());
  infoOffset_ = calcOffset_ + calcSize_;
  bookmarkOffset_ = infoOffset_ + kInfoSize;
  bufferSize_ = Align8(bookmarkOffset_ + static_cast<int>(sizeof(TRecBookmark)));
}

// The steps depend on each other: the store opens to give its columns, definitions and fields
// follow, then the layout, then the buffers sized by it. Cached calculations come before the
// filter and the index, so both can work on finished values.
void TMemDataSet::InternalOpen() {
  if (!data_) SetStore(CreateData());
  if (!service_) service_ = CreateService();
  OpenData();
  try {
    InternalInitFieldDefs();
    CreateFields();
    // The cached columns are looked up by name now that the fields exist. FieldDesc needs this
    // list to tell a stored calculated field from one in a buffer slot.
    calcDescs_.clear();
    if (ownCachedCalc_) {
      for (const auto& f : Fields())
        if (f->IsCalcOrLookup())
          if (TFieldDesc* d = data_->FindField(f->FieldName()); d && d->FieldDescKind == fdkCachedCalc)
            calcDescs_.push_back(d);
    }
    if (NumberRange) {
      for (const auto& f : Fields())
        if (TFieldDesc* d = FieldDesc(*f)) service_->SetNumberRange(*f, d->Length, d->Scale);
    }
    PrepareLocalExpressions();
    LayoutBuffers();
    if (!oldBuffer_) {
      oldBuffer_ = static_cast<TRecordBuffer>(std::calloc(1, static_cast<std::size_t>(bufferSize_)));
      newBuffer_ = static_cast<TRecordBuffer>(std::calloc(1, static_cast<std::size_t>(bufferSize_)));
    }
    scratchBuffer_ = AllocRecordBuffer();
    // The store writes the old and new values of a record being applied into these two buffers,
    // which remain owned by the data set.
    memData_->SetOldNewBuffers(oldBuffer_, newBuffer_);
    cursorOpen_ = true;
    fetchedAll_ = false;
    if (ownCachedCalc_) ComputeAllCachedCalcFields();
    if (MasterSource() && MasterSource()->DataSet() && MasterSource()->DataSet()->Active()) {
      UpdateMasterValues();
      // The local filter tests the link only if fields are paired and this data set selects its
      // detail rows itself; otherwise the pairing just reports changes of the master values.
      masterDetailActive_ = masterCondition_.Linked() && FiltersDetailLocally();
      ApplyFilter();
    }
    UpdateLocalFilter();
    // Visibility and record numbers must reflect the filters before the index is opened. Without
    // cached updates and without a filter there is nothing to re-evaluate.
    if (cachedUpdates_ || memData_->FilterFunc) memData_->FilterUpdated();
    OpenLocalIndex();
  } catch (...) {
    cursorOpen_ = false;
    // A filter text or constraint that does not parse fails the open: the
    // buffers taken so far go again.
    FreeWorkBuffers();
    recordConstraints_.reset();
    internalCalcs_.clear();
    CloseData();
    throw;
  }
}

void TMemDataSet::CloseCursor() {
  StopDetailTimer();
  TDataSet::CloseCursor();
}

// Used by InternalClose and by a failed open, so a buffer may be missing. It has to run before
// CloseData, since releasing the scratch buffer may need the store's columns. The old and new
// buffers are allocated together, so one test covers both, and the store is told to forget them.
void TMemDataSet::FreeWorkBuffers() {
  if (scratchBuffer_) FreeRecordBuffer(scratchBuffer_);
  if (oldBuffer_) {
    std::free(oldBuffer_);
    std::free(newBuffer_);
    oldBuffer_ = newBuffer_ = nullptr;
  }
  if (memData_) memData_->SetOldNewBuffers(nullptr, nullptr);
}

void TMemDataSet::InternalClose() {
  editing_ = inserting_ = false;
  FreeWorkBuffers();
  // The master test is switched off before ApplyFilter runs, which leaves the user's own filter
  // installed for the next open.
  masterDetailActive_ = false;
  masterCondition_.ClearLinks();
  ApplyFilter();
  recordConstraints_.reset();
  internalCalcs_.clear();
  cursorOpen_ = false;
  CloseData();
  defDescs_.clear();
  calcDescs_.clear();
}

// ---- buffers --------------------------------------------------------------------------------------

TRecordBuffer TMemDataSet::AllocRecordBuffer() {
  // Zeroed memory matters: with no item and OwnsData at 0, the first ReleaseBuffer on the buffer
  // has nothing to free.
  auto* buffer = static_cast<TRecordBuffer>(std::calloc(1, static_cast<std::size_t>(bufferSize_ > 0 ? bufferSize_ : 8)));
  if (!buffer) throw std::bad_alloc();
  return buffer;
}

// Gives up the complex values the buffer holds and its link to an item. It must run before a
// buffer is refilled, because afterwards the references it held can no longer be found. A buffer
// that merely points at an item owns nothing, so just the link is cleared.
void TMemDataSet::ReleaseBuffer(TRecordBuffer buffer) {
  TRecInfo& info = Info(buffer);
  if (info.OwnsData && data_ && data_->HasComplexFields()) data_->FreeComplexFields(buffer, true);
  info.OwnsData = 0;
  info.Item = nullptr;
}

// Finds where the record bytes really are: in the buffer when it has its own copy, otherwise in
// the store item. If the item was read at generation 5 and its place now holds generation 6, the
// result is null rather than another record's bytes.
TRecordBuffer TMemDataSet::DataArea(TRecordBuffer buffer) const {
  if (!buffer) return nullptr;
  const TRecInfo& info = Info(buffer);
  if (!info.Item) return buffer;
  if (info.Item->AllocMark != kItemInUse || info.Item->Generation != info.Generation) return nullptr;
  return info.Item->Record();
}

// Turns a link to a store item into a private copy. The byte copy duplicates the pointers to
// complex values, so references are added for the buffer, and OwnsData makes ReleaseBuffer return
// them later. Item is cleared after DataArea has used it. A buffer that already has its own bytes
// is left alone.
void TMemDataSet::TakeOwnCopy(TRecordBuffer buffer) {
  TRecInfo& info = Info(buffer);
  if (!info.Item) return;
  TRecordBuffer source = DataArea(buffer);
  if (!source) DatabaseError(SBookmarkNotFound, this);
  std::memcpy(buffer, source, static_cast<std::size_t>(recordSize_));
  if (data_->HasComplexFields()) data_->AddRefComplexFields(buffer, false);
  info.Item = nullptr;
  info.OwnsData = 1;
}

void TMemDataSet::FreeRecordBuffer(TRecordBuffer& buffer) {
  if (!buffer) return;
  ReleaseBuffer(buffer);
  std::free(buffer);
  buffer = nullptr;
}

// Points the buffer at the store's current item without copying the record. The caller must have
// called ReleaseBuffer, since OwnsData is reset here without freeing anything. The generation is
// kept so DataArea can notice that the item has gone.
void TMemDataSet::ReadCurrentInto(TRecordBuffer buffer) {
  TRecInfo& info = Info(buffer);
  TRowItemHeader* item = memData_->CurrentItem();
  info.Item = item;
  info.Generation = item ? item->Generation : 0;
  info.OwnsData = 0;
  const TRecBookmark bookmark = memData_->GetBookmark();
  info.RecNo = bookmark.RecNo;
  info.UpdateStatus = item ? item->Status : 0;
  info.BookmarkFlag = bfCurrent;
  info.CalcValid = 0;
  StoreBookmark(buffer) = bookmark;
  // Once calculated columns are cached in the store, their values are read from the record and not
  // worked out per read.
  if (HasCalcFields() && calcDescs_.empty()) {
    CalculateFields(buffer);
    info.CalcValid = 1;
  }
}

TGetResult TMemDataSet::GetRecord(TRecordBuffer buffer, TGetMode mode, bool) {
  ReleaseBuffer(buffer);
  switch (mode) {
    case gmNext:
      if (!memData_->MoveNext()) return grEOF;
      break;
    case gmPrior:
      if (!memData_->MovePrior()) return grBOF;
      break;
    case gmCurrent:
      break;
  }
  // The store may move on from a hidden record here and run out of records. The result follows the
  // direction asked for, with gmCurrent counted as forward.
  if (!memData_->CurrentRecordItem()) return mode == gmPrior ? grBOF : grEOF;
  ReadCurrentInto(buffer);
  return grOK;
}

void TMemDataSet::InternalInitRecord(TRecordBuffer buffer) {
  ReleaseBuffer(buffer);
  data_->InitRecordBuffer(buffer);
  if (data_->HasComplexFields()) data_->CreateComplexFields(buffer, true);
  // Clears everything behind the record: slots, info and bookmark. OwnsData is therefore set after
  // this, so that the complex values just created are released with the buffer.
  std::memset(buffer + recordSize_, 0, static_cast<std::size_t>(bufferSize_ - recordSize_));
  Info(buffer).OwnsData = 1;
}

void TMemDataSet::InitRecord(TRecordBuffer buffer) {
  TDataSet::InitRecord(buffer);
  // The info is filled after the base step so that these values stand: a new record has no number,
  // shown as -1, and counts as inserted.
  TRecInfo& info = Info(buffer);
  info.RecNo = -1;
  info.UpdateStatus = isInserted;
  info.BookmarkFlag = bfInserted;
  info.CalcValid = 0;
}

// Two places need clearing. Zeroed slots read as null because their presence byte is 0, while
// cached columns are set to null inside the record.
void TMemDataSet::ClearCalcFields(TRecordBuffer buffer) {
  if (calcSize_ > 0) std::memset(buffer + calcOffset_, 0, static_cast<std::size_t>(calcSize_));
  for (TFieldDesc* d : calcDescs_) data_->SetFieldNull(*d, buffer, true);
}

TBookmarkFlag TMemDataSet::GetBookmarkFlag(TRecordBuffer buffer) {
  return static_cast<TBookmarkFlag>(Info(buffer).BookmarkFlag);
}

void TMemDataSet::SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) { Info(buffer).BookmarkFlag = flag; }

// The bookmark is handed out as raw bytes, including the item pointer, so it has meaning only for
// this store in this process.
TBookmark TMemDataSet::GetBookmarkData(TRecordBuffer buffer) {
  TBookmark out(sizeof(TRecBookmark));
  std::memcpy(out.data(), &StoreBookmark(buffer), sizeof(TRecBookmark));
  return out;
}

// ---- navigation ----------------------------------------------------------------------------------------

void TMemDataSet::InternalFirst() { memData_->MoveFirst(); }

void TMemDataSet::InternalLast() {
  // The last record is the source's last: rows not fetched yet come first.
  while (!fetchedAll_ && memData_->FetchMore()) {
  }
  fetchedAll_ = true;
  memData_->MoveLast();
}

bool TMemDataSet::CanFetchMore() { return Active() && !fetchedAll_; }

// Fetches one more portion. If no rows come, the source is taken as exhausted and no event is
// sent.
void TMemDataSet::FetchMore() {
  if (!CanFetchMore()) return;
  if (!memData_->FetchMore()) fetchedAll_ = true;
  else DataEvent(deDataSetChange);
}

void TMemDataSet::InternalSetToRecord(TRecordBuffer buffer) {
  // Such a buffer stands for no stored record, so the store's position is left as it is.
  if (Info(buffer).BookmarkFlag == bfInserted || Info(buffer).BookmarkFlag == bfEOF) return;
  memData_->GotoBookmark(StoreBookmark(buffer));
}

namespace {
// The size test rejects an empty bookmark. The bytes are copied out because they need not be
// aligned for the struct.
bool DecodeBookmark(const TBookmark& bookmark, TRecBookmark& out) {
  if (bookmark.size() != sizeof(TRecBookmark)) return false;
  std::memcpy(&out, bookmark.data(), sizeof out);
  return true;
}
}  // namespace

void TMemDataSet::InternalGotoBookmark(const TBookmark& bookmark) {
  TRecBookmark b;
  if (!DecodeBookmark(bookmark, b) || !memData_->GotoBookmark(b)) DatabaseError(SBookmarkNotFound, this);
}

bool TMemDataSet::BookmarkValid(const TBookmark& bookmark) {
  TRecBookmark b;
  return Active() && DecodeBookmark(bookmark, b) && memData_->BookmarkValid(&b);
}

int TMemDataSet::CompareBookmarks(const TBookmark& a, const TBookmark& b) {
  TRecBookmark ba, bb;
  const bool hasA = DecodeBookmark(a, ba), hasB = DecodeBookmark(b, bb);
  // A bookmark that cannot be decoded is passed as null, which the store sorts after a present
  // one.
  return memData_->CompareBookmarks(hasA ? &ba : nullptr, hasB ? &bb : nullptr);
}

int TMemDataSet::GetRecNo() {
  if (!Active() || State() == dsInsert) return 0;
  TRecordBuffer buffer = GetActiveRecBuf();
  if (!buffer || !HasActiveRecord()) return 0;
  return Info(buffer).RecNo;
}

void TMemDataSet::SetRecNoValue(int value) {
  CheckActive();
  MoveToRecord([&] { return memData_->SetRecNo(value); }, false);
}

int TMemDataSet::GetRecordCount() { return Active() && data_ ? data_->RecordCount() : 0; }

// Reads another record into the caller's buffer and then puts the store's position back, so the
// data set does not appear to move.
bool TMemDataSet::PeekRecord(int recNo, TRecordBuffer buffer) {
  if (!Active()) return false;
  // A bookmark alone cannot restore a position without a current record, so the two end flags are
  // kept as well.
  const TRecBookmark saved = memData_->GetBookmark();
  const bool bof = memData_->Bof(), eof = memData_->Eof();
  ReleaseBuffer(buffer);
  bool found = memData_->SetRecNo(recNo) && memData_->CurrentRecordItem();
  if (found) {
    // While the scope lives, GetActiveRecBuf returns this buffer, so calculations run by
    // ReadCurrentInto read the peeked record and not the active one.
    TPeekScope scope(*this, buffer);
    ReadCurrentInto(buffer);
  }
  // If the saved item no longer matches, its record number is used. Without a saved item the
  // position goes behind the last record only when Eof was set and Bof was not; an empty store,
  // with both set, goes to the start.
  if (saved.Item && !memData_->GotoBookmark(saved)) memData_->SetRecNo(saved.RecNo);
  else if (!saved.Item) (bof || !eof) ? memData_->MoveFirst() : memData_->MoveLast();
  return found;
}

TUpdateStatus TMemDataSet::PeekUpdateStatus(TRecordBuffer buffer) const {
  return static_cast<TUpdateStatus>(Info(buffer).UpdateStatus);
}

// ---- field access ----------------------------------------------------------------------------------------

TFieldDesc* TMemDataSet::FieldDesc(const TField& field) const {
  // Field numbers start at 1. A null result means the value is not in the record, and callers then
  // turn to the calculated slots.
  const int no = field.FieldNo();
  if (no >= 1 && no <= static_cast<int>(defDescs_.size())) return defDescs_[static_cast<std::size_t>(no - 1)];
  if (!calcDescs_.empty() && field.IsCalcOrLookup()) {
    for (TFieldDesc* d : calcDescs_)
      if (SameText(d->Name, field.FieldName())) return d;
  }
  return nullptr;
}

// Chooses the buffer for the current state. The result may only point at a store item, so callers
// that want a stored column pass it through DataArea.
TRecordBuffer TMemDataSet::GetActiveRecBuf() const {
  if (TRecordBuffer peek = PeekBuffer()) return peek;
  switch (State()) {
    case dsBrowse:
    case dsBlockRead:
      return HasActiveRecord() ? CurrentRecordBuffer() : nullptr;
    case dsEdit:
    case dsInsert:
    case dsSetKey:
      return CurrentRecordBuffer();
    case dsCalcFields:
    case dsInternalCalc:
      return CalcBuffer();
    case dsFilter:
      return CalcBuffer();
    case dsNewValue:
      // ApplyRecord sets useNewBuffer_, which directs reads to the record being applied; otherwise
      // the user's current buffer is meant.
      return useNewBuffer_ ? newBuffer_ : CurrentRecordBuffer();
    case dsOldValue:
      return oldBuffer_;
    case dsCurValue:
      return HasActiveRecord() || State() == dsInsert ? CurrentRecordBuffer() : nullptr;
    default:
      return nullptr;
  }
}

int TMemDataSet::GetFieldDataSize(const TField& field) const {
  if (const TFieldDesc* d = FieldDesc(field)) {
    // Blobs and variants have no fixed-size value; they are read through streams or variants.
    if (d->IsBlob() || d->DataType() == dtVariant) return 0;
    return data_->FieldValueBufferSize(*d);
  }
  return field.DataSize();
}

bool TMemDataSet::GetFieldData(TField& field, void* buffer, bool native) {
  int length;
  return ReadFieldData(field, buffer, native, length);
}

bool TMemDataSet::GetFieldDataLen(TField& field, void* buffer, int& length) {
  return ReadFieldData(field, buffer, true, length);
}

bool TMemDataSet::GetFieldAnsi(TField& field, std::string& out) {
  TFieldDesc* d = FieldDesc(field);
  TRecordBuffer record = d ? DataArea(GetActiveRecBuf()) : nullptr;
  if (!d) return TDataSet::GetFieldAnsi(field, out);
  if (!record) {
    out.clear();
    return false;
  }
  return data_->GetAnsiString(*d, record, out);
}

bool TMemDataSet::ReadFieldData(TField& field, void* buffer, bool native, int& length) {
  length = -1;
  TRecordBuffer record = GetActiveRecBuf();
  if (!record) return false;
  if (TFieldDesc* d = FieldDesc(field)) {
    record = DataArea(record);
    if (!record) return false;
    // Without a target buffer the call is only a null test, and blobs and variants are always
    // answered that way.
    if (!buffer || d->IsBlob() || d->DataType() == dtVariant) return !data_->IsFieldNull(*d, record);
    bool isNull;
    data_->GetFieldValue(*d, record, isNull, native, length, buffer);
    return !isNull;
  }
  if (!field.IsCalcOrLookup()) return false;
  // Here record is still the buffer itself, not the store item: slots exist only behind the
  // buffer's record area. A presence byte of 0 means null.
  const std::byte* slot = record + calcOffset_ + field.Offset;
  if (slot[0] == std::byte{0}) return false;
  if (buffer) std::memcpy(buffer, slot + 1, static_cast<std::size_t>(GetFieldDataSize(field)));
  return true;
}

void TMemDataSet::SetFieldData(TField& field, const void* buffer, bool native) {
  TRecordBuffer record = GetActiveRecBuf();
  if (!record) DatabaseError(SNotEditing, this);
  if (TFieldDesc* d = FieldDesc(field)) {
    // Only a record of its own is written, never the store's item in place.
    if (Info(record).Item) DatabaseError(SNotEditing, this);
    int length = -1;
    if (d->DataType() == dtBytes) length = d->Length;
    data_->SetFieldValue(*d, record, buffer, length, native);
    return;
  }
  if (!field.IsCalcOrLookup()) DatabaseErrorFmt(SFieldReadOnly, field.FieldName(), this);
  std::byte* slot = record + calcOffset_ + field.Offset;
  const auto size = static_cast<std::size_t>(GetFieldDataSize(field));
  if (!buffer) {
    // Size + 1 covers the presence byte as well, so the field reads as null afterwards.
    std::memset(slot, 0, size + 1);
    return;
  }
  slot[0] = std::byte{1};
  // Text buffers are NUL-terminated and may be shorter than the slot.
  if (field.DataType() == ftString || field.DataType() == ftFixedChar || field.DataType() == ftGuid) {
    // One byte is kept for the terminator. With a size of 11 and "abc", 3 bytes are copied and the
    // other 8 zeroed, so nothing of a longer former value remains.
    const std::size_t n = strnlen(static_cast<const char*>(buffer), size - 1);
    std::memcpy(slot + 1, buffer, n);
    std::memset(slot + 1 + n, 0, size - n);
  } else if (field.DataType() == ftWideString || field.DataType() == ftFixedWideChar) {
    const auto* text = static_cast<const char16_t*>(buffer);
    // Counts in 2-byte units and leaves one for the terminator. A size of 22 allows 10 units; a
    // text of 3 copies 6 bytes and zeroes 16.
    std::size_t n = 0;
    while (n + 1 < size / 2 && text[n] != 0) ++n;
    std::memcpy(slot + 1, text, n * 2);
    std::memset(slot + 1 + n * 2, 0, size - n * 2);
  } else {
    std::memcpy(slot + 1, buffer, size);
  }
}

Variant TMemDataSet::GetFieldVariant(TField& field) {
  TRecordBuffer record = GetActiveRecBuf();
  if (!record) return Variant::Null();
  if (TFieldDesc* d = FieldDesc(field)) {
    record = DataArea(record);
    return record ? data_->GetFieldAsVariant(*d, record) : Variant::Null();
  }
  return field.IsNull() ? Variant::Null() : field.AsVariant();
}

void TMemDataSet::SetFieldVariant(TField& field, const Variant& value) {
  TRecordBuffer record = GetActiveRecBuf();
  if (!record) DatabaseError(SNotEditing, this);
  if (TFieldDesc* d = FieldDesc(field)) {
    if (Info(record).Item) DatabaseError(SNotEditing, this);
    data_->SetFieldAsVariant(*d, record, value, false);
    return;
  }
  if (value.IsClear()) SetFieldData(field, nullptr);
  else field.SetAsVariant(value);
}

std::unique_ptr<TStream> TMemDataSet::CreateBlobStream(TField& field, TBlobStreamMode mode) {
  TFieldDesc* d = FieldDesc(field);
  if (!d || !d->IsBlob()) DatabaseErrorFmt(SFieldAccessError, {field.FieldName(), "BLOB"}, this);
  // The write checks are made for a field not yet marked modified; one already marked skips them.
  if (mode != bmRead && !field.Modified) {
    if (field.ReadOnly) DatabaseErrorFmt(SFieldReadOnly, field.DisplayName(), this);
    if (State() != dsEdit && State() != dsInsert && State() != dsNewValue) DatabaseError(SNotEditing, this);
  }
  TRecordBuffer record = DataArea(GetActiveRecBuf());
  if (!record) return std::make_unique<TBytesStream>();
  // DataArea returns a different address when the buffer still points at a store item. Writing
  // then would change the stored record in place.
  if (mode != bmRead && record != GetActiveRecBuf()) DatabaseError(SNotEditing, this);
  return std::make_unique<TMemBlobStream>(*this, field, data_->GetBlob(*d, record), mode,
                                          State() == dsOldValue);
}

Variant TMemDataSet::GetStateFieldValue(TDataSetState state, TField& field) {
  if (state == dsOldValue) {
    // The record before the current edit: the stored record, or its rollback
    // copy in cached-updates mode (the values before the first change).
    if (!useNewBuffer_) {
      // While an update is being applied the store has already filled oldBuffer_, so this part is
      // skipped. Otherwise the old record is fetched now; in states other than edit and browse
      // there is none and the result is null.
      TRecordBuffer old = nullptr;
      if (State() == dsEdit || (State() == dsBrowse && HasActiveRecord())) {
        // While browsing, the store may stand on another record than the one shown, because
        // several records can be buffered.
        if (State() == dsBrowse) SyncCursor();
        old = memData_->OldRecord();
      }
      if (!old) return Variant::Null();
      // Only bytes are copied, without references, so the store's old record still owns the
      // complex values seen here.
      std::memcpy(oldBuffer_, old, static_cast<std::size_t>(recordSize_));
    }
  }
  return TDataSet::GetStateFieldValue(state, field);
}

// ---- editing ---------------------------------------------------------------------------------------------

void TMemDataSet::InternalEdit() {
  TRecordBuffer record = CurrentRecordBuffer();
  // Field writes are refused while the buffer points at an item. The private copy also lets Cancel
  // leave the stored record's plain values untouched.
  TakeOwnCopy(record);
  editing_ = true;
  // Blob changes made while editing are undone by Cancel.
  if (data_->HasBlobFields()) {
    for (const auto& d : data_->Fields()) {
      if (!d->IsBlob() || d->HasParent() || d->FieldDescKind == fdkCalculated) continue;
      // The copied record refers to the same blob objects as the store, so discarding the buffer
      // alone would not undo a change to their contents.
      data_->GetBlob(*d, record).EnableRollback();
    }
  }
}

void TMemDataSet::InternalInsert() { inserting_ = true; }

void TMemDataSet::PerformUpdater(TUpdateKind kind) {
  // Cached updates reach the updater later through DefaultApply, and LocalUpdate keeps changes
  // from it altogether.
  if (LocalUpdate || cachedUpdates_) return;
  bool ok = true;
  switch (kind) {
    case ukModify: ok = Updater().PerformUpdate(); break;
    case ukInsert: ok = Updater().PerformAppend(); break;
    case ukDelete: ok = Updater().PerformDelete(); break;
  }
  if (!ok) throw EAbort("Operation aborted");
}

void TMemDataSet::InternalPost() {
  TDataSet::InternalPost();
  TRecordBuffer record = CurrentRecordBuffer();
  ComputeInternalCalcFields(record);  // before the constraints, which may read them
  CheckRecordConstraints();
  if (data_->HasBlobFields()) {
    for (const auto& f : Fields()) {
      TFieldDesc* d = f->IsBlob() ? FieldDesc(*f) : nullptr;
      // A blob can change through its stream without a field write. Its rollback data shows that,
      // and the field must be marked before the updater runs.
      if (d && data_->GetBlob(*d, record).HasRollback()) f->Modified = true;
    }
  }
  if (!calcDescs_.empty()) ComputeCalcFieldsOf(record);
  // The change goes to the updater before the store takes it: a refusal
  // leaves the stored record as it was and the data set still editing.
  if (State() == dsInsert) {
    PerformUpdater(ukInsert);
    // A record flagged bfEOF goes to the end; other new records are inserted at the store's
    // current position.
    if (GetBookmarkFlag(record) == bfEOF) memData_->AppendRecord(record);
    else memData_->InsertRecord(record);
  } else {
    PerformUpdater(ukModify);
    memData_->UpdateRecord(record);
  }
  RepositionPosted();
  for (const auto& f : Fields()) f->Modified = false;
  editing_ = inserting_ = false;
}

void TMemDataSet::InternalCancel() {
  TRecordBuffer record = CurrentRecordBuffer();
  // Blobs are rolled back first, while the buffer still holds its references; ReleaseBuffer gives
  // them up. An insert has nothing to roll back, as rollback was only enabled by InternalEdit.
  if (editing_ && data_->HasBlobFields()) {
    for (const auto& d : data_->Fields()) {
      if (!d->IsBlob() || d->HasParent() || d->FieldDescKind == fdkCalculated) continue;
      TBlob& blob = data_->GetBlob(*d, record);
      if (blob.HasRollback()) blob.Cancel();
    }
  }
  // The buffer's values (those of a discarded insert included) go now; the
  // record is read again.
  ReleaseBuffer(record);
  for (const auto& f : Fields()) f->Modified = false;
  editing_ = inserting_ = false;
}

void TMemDataSet::InternalDelete() {
  if (!CanModify()) DatabaseError(SDataSetReadOnly, this);
  // The updater comes first, so a refusal throws and the record stays in the store.
  PerformUpdater(ukDelete);
  memData_->DeleteRecord();
  editing_ = inserting_ = false;
}

void TMemDataSet::InternalAddRecord(TRecordBuffer buffer, bool append) {
  if (append) memData_->AppendRecord(buffer);
  else memData_->InsertRecord(buffer);
}

void TMemDataSet::InternalRefresh() {}

// ---- calculated fields kept in the store -----------------------------------------------------------------

void TMemDataSet::ComputeCalcFieldsOf(TRecordBuffer buffer) {
  CalculateFields(buffer);
}

// Computes the cached columns of the records present at open. It follows the item links and does
// not move the cursor, so the position stays and hidden records are covered too. Bytes are copied
// out and back without taking references, and the scratch record is wiped at the end so that it
// keeps no borrowed pointers.
void TMemDataSet::ComputeAllCachedCalcFields() {
  TRecordBuffer buffer = scratchBuffer_;
  for (TRowItemHeader* item = memData_->FirstItem(); item; item = item->Next) {
    std::memcpy(buffer, item->Record(), static_cast<std::size_t>(recordSize_));
    {
      TPeekScope scope(*this, buffer);
      CalculateFields(buffer);
    }
    std::memcpy(item->Record(), buffer, static_cast<std::size_t>(recordSize_));
  }
  std::memset(buffer, 0, static_cast<std::size_t>(recordSize_));
}

// ---- lookups ------------------------------------------------------------------------------------------------

bool TMemDataSet::Locate(std::string_view keyFields, const Variant& keyValues, TLocateOptions options) {
  std::uint8_t extended = 0;
  if (options & loCaseInsensitive) extended |= lxCaseInsensitive;
  if (options & loPartialKey) extended |= lxPartialKey;
  CheckBrowseMode();
  return LocateEx(KeyDescs(keyFields, "key"), keyValues, extended);
}

bool TMemDataSet::LocateEx(const std::vector<TFieldDesc*>& keyFields, const Variant& keyValues,
                           std::uint8_t options) {
  CheckBrowseMode();
  TRecordLocator locator(*memData_, localIndex_.get());
  TRowItemHeader* found = locator.Find(keyFields, keyValues, options);
  if (!found) return false;
  // The bookmark is built by hand from the item just found. Its iteration and generation match at
  // this moment, so the item decides and RecNo is only the fallback.
  TRecBookmark bookmark;
  bookmark.RefreshIteration = memData_->RefreshIteration();
  bookmark.Item = found;
  bookmark.Generation = found->Generation;
  bookmark.RecNo = found->Order;
  return MoveToRecord([&] { return memData_->GotoBookmark(bookmark); }, false);
}

Variant TMemDataSet::Lookup(std::string_view keyFields, const Variant& keyValues, std::string_view resultFields) {
  CheckActive();
  const std::vector<TFieldDesc*> keys = KeyDescs(keyFields, "key");
  const std::vector<TFieldDesc*> results = KeyDescs(resultFields, "result");
  TRecordLocator locator(*memData_, localIndex_.get());
  TRowItemHeader* found = locator.Find(keys, keyValues, 0);  // the cursor does not move
  if (!found) return Variant::Null();
  // One result field gives its plain value; several give an array in the order of the names. When
  // nothing is found the result is Null.
  if (results.size() == 1) return data_->GetFieldAsVariant(*results[0], found->Record());
  TVariantArray values;
  for (TFieldDesc* d : results) values.push_back(data_->GetFieldAsVariant(*d, found->Record()));
  return Variant(std::move(values));
}

// ---- master/detail ---------------------------------------------------------------------------------------------

void TMemDataSet::SetMasterSource(TDataSource* source) {
  if (source == MasterSource()) return;
  if (source && IsLinkedTo(source)) DatabaseError(SCircularDataLink, this);
  detailLink_->SetDataSource(source);
  if (Active()) MasterActiveChanged();
}

void TMemDataSet::SetMasterFields(std::string fields) {
  masterFields_ = std::move(fields);
  if (Active()) MasterActiveChanged();
}

void TMemDataSet::SetDetailFields(std::string fields) {
  detailFields_ = std::move(fields);
  if (Active()) MasterActiveChanged();
}

// The link fields are paired again whenever the master, its activity or a
// field list changes; record moves of the master only capture its values.
void TMemDataSet::UpdateMasterValues() {
  // Clearing first means that every early return below leaves the data set unlinked instead of
  // tied to a former master.
  masterCondition_.ClearLinks();
  TDataSet* master = MasterSource() ? MasterSource()->DataSet() : nullptr;
  if (!master || !master->Active() || !data_) return;
  // A list made only of spaces and semicolons counts as empty, so no link is made.
  auto blank = [](const std::string& names) { return names.find_first_not_of(" ;") == std::string::npos; };
  if (blank(masterFields_) || blank(detailFields_)) return;
  auto* memMaster = dynamic_cast<TMemDataSet*>(master);
  if (FiltersDetailLocally()) {
    if (!memMaster) DatabaseError("Master dataset must be inherited from TMemDataSet", this);
    masterCondition_.SetLinks(memMaster->Data(), masterFields_, *data_, detailFields_);
  } else {
    // The server selects the detail rows; the link here only tells when the
    // master's values change, and names the server query does not resolve
    // are its business.
    if (!memMaster) return;
    try {
      masterCondition_.SetLinks(memMaster->Data(), masterFields_, *data_, detailFields_);
    } catch (const Exception&) {
      masterCondition_.ClearLinks();
      return;
    }
  }
  // Captures the starting values, so that the next master move reports a change only against
  // these.
  MasterValuesChanged();
}

bool TMemDataSet::MasterValuesChanged() {
  if (!masterCondition_.Linked()) return false;
  // The cast holds because links are only set after UpdateMasterValues has checked the master's
  // type. An empty master is captured as a null record.
  auto& master = static_cast<TMemDataSet&>(*MasterSource()->DataSet());
  TRecordBuffer record = master.IsEmpty() ? nullptr : master.DataArea(master.GetActiveRecBuf());
  return masterCondition_.Capture(record);
}

bool TMemDataSet::PassesMasterDetail(TConstRecordBuffer record) {
  return masterCondition_.Accepts(record);
}

void TMemDataSet::MasterActiveChanged() {
  if (!Active()) return;
  // The refresh below does the work of a delayed one still waiting.
  StopDetailTimer();
  UpdateMasterValues();
  masterDetailActive_ = masterCondition_.Linked() && FiltersDetailLocally();
  ApplyFilter();
  RefreshDetail();
}

void TMemDataSet::MasterRecordChanged() {
  if (!Active()) return;
  // Moving to a master record with the same link values ends here, so the detail keeps its
  // position.
  if (!MasterValuesChanged()) return;
  // The new values are captured already; only the refresh waits. The callback tests Active because
  // the data set may have closed in the meantime.
  if (DetailDelay > 0) {
    if (!delayTimer_) delayTimer_ = DelayTimerFactory ? DelayTimerFactory() : MakeDefaultDelayTimer();
    delayTimer_->Start(static_cast<std::uint32_t>(DetailDelay), [this] {
      if (Active()) RefreshDetail();
    });
    return;
  }
  RefreshDetail();
}

void TMemDataSet::RefreshDetail() {
  ++detailRefreshCount_;
  if (State() != dsBrowse) CheckBrowseMode();
  // Visibility was judged against the earlier master values and has to be worked out again before
  // moving to the first record.
  memData_->FilterUpdated();
  First();
}

void TMemDataSet::StopDetailTimer() {
  if (delayTimer_) delayTimer_->Stop();
}

// ---- cached updates --------------------------------------------------------------------------------------------

void TMemDataSet::CheckCachedUpdates() const {
  CheckActive();
  if (!cachedUpdates_) DatabaseError(SNotCachedUpdate, this);
}

void TMemDataSet::ResyncAfterCacheChange() {
  Resync();
}

void TMemDataSet::ApplyUpdates() {
  CheckCachedUpdates();
  // An edit in progress is posted so that it takes part in this run.
  if (State() == dsEdit || State() == dsInsert) Post();
  // ApplyRecord switches useNewBuffer_ on and leaves it on for the whole run. This guard switches
  // it off on every way out, exceptions included.
  struct Done {
    TMemDataSet& ds;
    ~Done() {
      ds.useNewBuffer_ = false;
    }
  } done{*this};
  // A handler may close or reopen the data set during the run. The number then differs, and the
  // resync is skipped because the records belong to another list.
  const std::uint64_t generation = memData_->ResetGeneration();
  try {
    memData_->ApplyUpdates(kAllUpdateKinds);
  } catch (...) {
    // After an exception the store stands on the failing record, and the resync brings the data
    // set to it.
    if (Active() && memData_->ResetGeneration() == generation) Resync();
    throw;
  }
  if (Active() && memData_->ResetGeneration() == generation) ResyncAfterCacheChange();
}

void TMemDataSet::CommitUpdates() {
  CheckCachedUpdates();
  if (memData_->UpdatesPending()) ApplyUpdates();
  // A handler called by ApplyUpdates may have closed the data set, and then there is nothing left
  // to commit.
  if (!Active()) return;
  memData_->CommitUpdates();
  ResyncAfterCacheChange();
}

void TMemDataSet::CancelUpdates() {
  CheckCachedUpdates();
  if (State() == dsEdit || State() == dsInsert) Cancel();
  memData_->CancelUpdates();
  ResyncAfterCacheChange();
}

void TMemDataSet::RevertRecord() {
  CheckCachedUpdates();
  if (State() == dsEdit || State() == dsInsert) Cancel();
  // The store reverts its own current record, so it must first be moved to the one shown.
  SyncCursor();
  memData_->RevertRecord();
  ResyncAfterCacheChange();
}

void TMemDataSet::RestoreUpdates() {
  CheckCachedUpdates();
  memData_->RestoreUpdates();
  ResyncAfterCacheChange();
}

bool TMemDataSet::UpdatesPending() {
  CheckCachedUpdates();
  return memData_->UpdatesPending();
}

void TMemDataSet::SetUpdateRecordTypes(TUpdateRecordTypes types) {
  CheckCachedUpdates();
  // The open edit is settled before visibility changes: real changes are posted, an untouched edit
  // is cancelled.
  if (State() == dsEdit || State() == dsInsert) {
    if (Modified()) Post();
    else Cancel();
  } else if (State() == dsSetKey) {
    Post();
  }
  updateRecordTypes_ = types;
  std::uint8_t bits = 0;
  // Translates the public flags into the store's mask, in which bit n shows records of status n.
  if (types & rtUnmodified) bits |= 1u << isUnchanged;
  if (types & rtModified) bits |= 1u << isModified;
  if (types & rtInserted) bits |= 1u << isInserted;
  if (types & rtDeleted) bits |= 1u << isDeleted;
  memData_->FilterItemTypes = bits;
  memData_->FilterUpdated();
  Resync();
}

TUpdateStatus TMemDataSet::UpdateStatus() {
  if (!cachedUpdates_ || !Active()) return usUnmodified;
  TRecordBuffer buffer = State() == dsCalcFields ? CalcBuffer() : GetActiveRecBuf();
  if (!buffer || (State() == dsBrowse && !HasActiveRecord())) return usUnmodified;
  // The status was copied when the buffer was filled, so no store access is needed.
  return static_cast<TUpdateStatus>(Info(buffer).UpdateStatus);
}

TUpdateAction TMemDataSet::UpdateResult() {
  if (!Active()) return uaApplied;
  SyncCursor();
  const TRowItemHeader* item = memData_->CurrentItem();
  // A record that no apply step has answered for reports uaApplied.
  if (!item || item->ApplyResult == arNoResult) return uaApplied;
  return static_cast<TUpdateAction>(item->ApplyResult);
}

TUpdateAction TMemDataSet::DefaultApply(TUpdateKind kind, bool lastOfStatus) {
  bool ok = true;
  switch (kind) {
    case ukModify: ok = Updater().PerformUpdate(); break;
    case ukInsert: ok = Updater().PerformAppend(); break;
    case ukDelete: ok = Updater().PerformDelete(); break;
  }
  if (!ok) return uaSkip;
  if (Updater().IsBatchUpdate()) {
    // Within a batch a record is deferred until the batch can be flushed or the last record of its
    // status arrives. With room for two, three updates answer deferred, applied and applied, the
    // third because it is the last.
    if (!lastOfStatus && !Updater().CanFlushBatch()) return uaDeferred;
    Updater().FlushBatch();
  }
  return uaApplied;
}

TUpdateAction TMemDataSet::ApplyRecord(TUpdateKind kind, bool lastOfStatus) {
  struct Restore {
    TMemDataSet& ds;
    bool modified;
    TDataSetState state;
    ~Restore() {
      // A handler may have closed the data set: nothing to put back then.
      if (!ds.Active()) return;
      ds.RestoreState(state);
      ds.SetModified(modified);
    }
  } restore{*this, Modified(), SetTempState(dsNewValue)};
  // Field reads during the step show the record being applied: new values in
  // the current state and dsNewValue, old values in dsOldValue.
  useNewBuffer_ = true;
  TUpdateAction action = uaDefault;
  if (OnUpdateRecord) {
    // Preset to failure, so a handler has to answer; one that leaves the action alone makes the
    // update fail.
    action = uaFail;
    OnUpdateRecord(*this, kind, action);
    if (!Active()) return uaAbort;
    if (action == uaFail) DatabaseError(SUpdateFailed, this);
    if (action == uaAbort) throw EAbort("Operation aborted");
    // An answer other than uaDefault replaces the standard processing and goes back to the store
    // as the result.
    if (action != uaDefault) return action;
  }
  try {
    return DefaultApply(kind, lastOfStatus);
  } catch (EDatabaseError& error) {
    if (!OnUpdateError || !Active()) throw;
    // Again failure is the default: unless the handler chooses otherwise, the original error is
    // thrown on.
    TUpdateAction errorAction = uaFail;
    OnUpdateError(*this, error, kind, errorAction);
    if (!Active()) return uaAbort;
    if (errorAction == uaFail) throw;
    if (errorAction == uaAbort) throw EAbort("Operation aborted");
    return errorAction;
  }
}

}  // namespace vorn
