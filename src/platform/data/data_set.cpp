#include "platform/data/data_set.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/data/aggregate_field.h"
#include "platform/data/binary_fields.h"
#include "platform/data/data_source.h"
#include "platform/data/date_time_fields.h"
#include "platform/data/db_error.h"
#include "platform/data/numeric_fields.h"
#include "platform/data/stream.h"
#include "platform/data/string_fields.h"
#include "platform/data/variant_field.h"

namespace vorn {

TDataSet::TDataSet(TComponent* owner) : TComponent(owner), fields_(this) {}

TDataSet::~TDataSet() {
  // Descendants close in their own destructors (the cursor is theirs); only
  // the links are let go here.
  for (TDataSource* source : std::vector<TDataSource*>(dataSources_)) source->SetDataSet(nullptr);
}

void TDataSet::Notification(TComponent* component, TOperation operation) {
  if (operation == opRemove) {
    for (const auto& f : fields_)
      if (f->LookupDataSet == component) f->LookupDataSet = nullptr;
    std::erase(dataSources_, static_cast<TDataSource*>(nullptr));
  }
  TComponent::Notification(component, operation);
}

// ---- lifecycle ------------------------------------------------------------------------

void TDataSet::Open() { SetActive(true); }

void TDataSet::Close() { SetActive(false); }

void TDataSet::SetActive(bool value) {
  if (value == Active()) return;
  if (value) {
    Fire(BeforeOpen, *this);
    state_ = dsOpening;
    try {
      OpenCursor();
    } catch (...) {
      state_ = dsInactive;
      try {
        CloseCursor();
      } catch (...) {
      }
      throw;
    }
    ReadFirst();
    bof_ = true;
    SetState(dsBrowse);
    DoAfterOpen();
    if (hasActive_) Fire(AfterScroll, *this);
  } else {
    Fire(BeforeClose, *this);
    SetState(dsInactive);
    CloseCursor();
    Fire(AfterClose, *this);
  }
}

void TDataSet::DoAfterOpen() { Fire(AfterOpen, *this); }

void TDataSet::OpenCursor() {
  InternalOpen();
  activeBuffer_ = AllocRecordBuffer();
  spareBuffer_ = AllocRecordBuffer();
  for (const auto& f : fields_)
    if (f->LookupDataSet) FreeNotification(f->LookupDataSet);
}

void TDataSet::CloseCursor() {
  ClearBuffers();
  if (activeBuffer_) FreeRecordBuffer(activeBuffer_);
  if (spareBuffer_) FreeRecordBuffer(spareBuffer_);
  activeBuffer_ = spareBuffer_ = calcBuffer_ = nullptr;
  insertReturn_.clear();
  if (IsCursorOpen()) InternalClose();
  BindFields(false);
  fields_.ClearDefault();
  fieldDefs_.Updated = false;
  bof_ = eof_ = true;
}

void TDataSet::Refresh() {
  CheckBrowseMode();
  Fire(BeforeRefresh, *this);
  SyncCursor();
  InternalRefresh();
  Resync();
  Fire(AfterRefresh, *this);
}

void TDataSet::SetState(TDataSetState state) {
  if (state_ == state) return;
  state_ = state;
  modified_ = false;
  DataEvent(deUpdateState);
}

TDataSetState TDataSet::SetTempState(TDataSetState state) {
  const TDataSetState old = state_;
  state_ = state;
  return old;
}

void TDataSet::RestoreState(TDataSetState state) { state_ = state; }

void TDataSet::CheckActive() const {
  if (!Active()) DatabaseError(SDataSetClosed, this);
}

void TDataSet::CheckInactive() const {
  if (Active()) DatabaseError(SDataSetOpen, this);
}

// ---- reading records ----------------------------------------------------------------

void TDataSet::ClearBuffers() {
  hasActive_ = false;
  cursorOnActive_ = false;
}

void TDataSet::SyncCursor() {
  if (hasActive_ && !cursorOnActive_) {
    InternalSetToRecord(activeBuffer_);
    cursorOnActive_ = true;
  }
}

void TDataSet::ReadFirst() {
  ClearBuffers();
  InternalFirst();
  hasActive_ = GetRecord(activeBuffer_, gmNext, true) == grOK;
  cursorOnActive_ = hasActive_;
  bof_ = true;
  eof_ = !hasActive_;
}

void TDataSet::ReadLast() {
  ClearBuffers();
  InternalLast();
  hasActive_ = GetRecord(activeBuffer_, gmPrior, true) == grOK;
  cursorOnActive_ = hasActive_;
  eof_ = true;
  bof_ = !hasActive_;
}

void TDataSet::Resync() {
  if (!Active()) return;
  inResync_ = true;
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset{inResync_};
  bool found = GetRecord(activeBuffer_, gmCurrent, false) == grOK;
  if (!found) found = GetRecord(activeBuffer_, gmNext, false) == grOK;
  if (!found) found = GetRecord(activeBuffer_, gmPrior, false) == grOK;
  hasActive_ = found;
  cursorOnActive_ = found;
  bof_ = eof_ = !found;
  DataEvent(deDataSetChange);
}

// ---- navigation -----------------------------------------------------------------------

void TDataSet::First() {
  CheckBrowseMode();
  const bool events = state_ != dsBlockRead;
  if (events) Fire(BeforeScroll, *this);
  ReadFirst();
  if (events) {
    DataEvent(deDataSetChange);
    Fire(AfterScroll, *this);
  }
}

void TDataSet::Last() {
  CheckBrowseMode();
  const bool events = state_ != dsBlockRead;
  if (events) Fire(BeforeScroll, *this);
  ReadLast();
  if (events) {
    DataEvent(deDataSetChange);
    Fire(AfterScroll, *this);
  }
}

int TDataSet::MoveBy(int distance) {
  CheckBrowseMode();
  int moved = 0;
  if ((distance > 0 && !eof_) || (distance < 0 && !bof_)) {
    const bool events = state_ != dsBlockRead;
    bof_ = eof_ = false;
    if (events) Fire(BeforeScroll, *this);
    while (distance > 0) {
      SyncCursor();
      if (GetRecord(spareBuffer_, gmNext, true) != grOK) {
        eof_ = true;
        cursorOnActive_ = false;
        break;
      }
      std::swap(activeBuffer_, spareBuffer_);
      hasActive_ = true;
      ++moved;
      --distance;
    }
    while (distance < 0) {
      SyncCursor();
      if (GetRecord(spareBuffer_, gmPrior, true) != grOK) {
        bof_ = true;
        cursorOnActive_ = false;
        break;
      }
      std::swap(activeBuffer_, spareBuffer_);
      hasActive_ = true;
      --moved;
      ++distance;
    }
    if (events) {
      DataEvent(deDataSetScroll, nullptr, moved);
      Fire(AfterScroll, *this);
    }
  }
  return moved;
}

bool TDataSet::MoveToRecord(const std::function<bool()>& position, bool raiseIfMissing) {
  CheckBrowseMode();
  Fire(BeforeScroll, *this);
  if (!position()) {
    if (raiseIfMissing) DatabaseError(SBookmarkNotFound, this);
    return false;
  }
  hasActive_ = GetRecord(activeBuffer_, gmCurrent, false) == grOK;
  cursorOnActive_ = hasActive_;
  bof_ = eof_ = false;
  if (!hasActive_) bof_ = eof_ = true;
  DataEvent(deDataSetChange);
  Fire(AfterScroll, *this);
  return true;
}

TBookmark TDataSet::GetBookmark() {
  if (!Active() || !hasActive_ || state_ == dsInsert) return {};
  return GetBookmarkData(activeBuffer_);
}

void TDataSet::GotoBookmark(const TBookmark& bookmark) {
  CheckActive();
  if (bookmark.empty()) DatabaseError(SBookmarkNotFound, this);
  MoveToRecord(
      [&] {
        InternalGotoBookmark(bookmark);
        return true;
      },
      true);
}

bool TDataSet::Locate(std::string_view, const Variant&, TLocateOptions) {
  DatabaseError("Locate is not supported by this dataset", this);
}

Variant TDataSet::Lookup(std::string_view, const Variant&, std::string_view) {
  DatabaseError("Lookup is not supported by this dataset", this);
}

void TDataSet::SetBlockReadSize(int value) {
  if (value > 0) {
    CheckActive();
    CheckBrowseMode();
    blockReadSize_ = value;
    SetTempState(dsBlockRead);
  } else {
    blockReadSize_ = 0;
    if (state_ == dsBlockRead) {
      RestoreState(dsBrowse);
      DataEvent(deDataSetChange);
    }
  }
}

// ---- editing -------------------------------------------------------------------------

void TDataSet::RunWithErrorEvent(const TDataSetErrorEvent& handler, const std::function<void()>& work) {
  for (;;) {
    try {
      work();
      return;
    } catch (EDatabaseError& error) {
      if (!handler) throw;
      TDataAction action = daFail;
      handler(*this, error, action);
      if (action == daFail) throw;
      if (action == daAbort) throw EAbort("Operation aborted");
    }
  }
}

void TDataSet::Edit() {
  if (state_ == dsEdit || state_ == dsInsert) return;
  CheckActive();
  if (!hasActive_) {
    Insert();
    return;
  }
  CheckBrowseMode();
  if (!CanModify()) DatabaseError(SDataSetReadOnly, this);
  Fire(BeforeEdit, *this);
  SyncCursor();
  RunWithErrorEvent(OnEditError, [this] { InternalEdit(); });
  SetState(dsEdit);
  DataEvent(deRecordChange);
  Fire(AfterEdit, *this);
}

void TDataSet::Insert() {
  CheckActive();
  CheckBrowseMode();
  if (!CanModify()) DatabaseError(SDataSetReadOnly, this);
  Fire(BeforeInsert, *this);
  Fire(BeforeScroll, *this);
  SyncCursor();
  insertReturn_ = hasActive_ ? GetBookmarkData(activeBuffer_) : TBookmark{};
  InternalInsert();
  InitRecord(activeBuffer_);
  if (!hasActive_) SetBookmarkFlag(activeBuffer_, bfEOF);
  hasActive_ = false;
  cursorOnActive_ = false;
  SetState(dsInsert);
  Fire(OnNewRecord, *this);
  modified_ = false;
  DataEvent(deDataSetChange);
  Fire(AfterInsert, *this);
  Fire(AfterScroll, *this);
}

void TDataSet::Append() {
  CheckActive();
  CheckBrowseMode();
  if (!CanModify()) DatabaseError(SDataSetReadOnly, this);
  Fire(BeforeInsert, *this);
  Fire(BeforeScroll, *this);
  insertReturn_ = hasActive_ ? GetBookmarkData(activeBuffer_) : TBookmark{};
  InternalLast();
  InternalInsert();
  InitRecord(activeBuffer_);
  SetBookmarkFlag(activeBuffer_, bfEOF);
  hasActive_ = false;
  cursorOnActive_ = false;
  eof_ = true;
  bof_ = false;
  SetState(dsInsert);
  Fire(OnNewRecord, *this);
  modified_ = false;
  DataEvent(deDataSetChange);
  Fire(AfterInsert, *this);
  Fire(AfterScroll, *this);
}

void TDataSet::InitRecord(TRecordBuffer buffer) {
  InternalInitRecord(buffer);
  ClearCalcFields(buffer);
  SetBookmarkFlag(buffer, bfInserted);
}

void TDataSet::InternalPost() {
  for (const auto& f : fields_) {
    if (f->Required && !f->ReadOnly && f->FieldKind() == fkData && f->IsNull())
      DatabaseErrorFmt(SFieldRequired, f->DisplayName(), this);
  }
}

void TDataSet::Post() {
  CheckActive();
  DataEvent(deUpdateRecord);
  if (state_ == dsEdit || state_ == dsInsert) {
    Fire(BeforePost, *this);
    RunWithErrorEvent(OnPostError, [this] { InternalPost(); });
    insertReturn_.clear();
    SetState(dsBrowse);
    Resync();
    Fire(AfterPost, *this);
  } else if (state_ == dsSetKey) {
    SetState(dsBrowse);
    DataEvent(deDataSetChange);
  }
}

void TDataSet::Cancel() {
  if (state_ != dsEdit && state_ != dsInsert && state_ != dsSetKey) return;
  DataEvent(deCheckBrowseMode);
  if (state_ == dsSetKey) {
    SetState(dsBrowse);
    DataEvent(deDataSetChange);
    return;
  }
  Fire(BeforeCancel, *this);
  const bool inserting = state_ == dsInsert;
  InternalCancel();
  SetState(dsBrowse);
  if (inserting && !insertReturn_.empty()) {
    try {
      InternalGotoBookmark(insertReturn_);
    } catch (const EDatabaseError&) {
      // The displaced record went away meanwhile: resync finds a neighbour.
    }
  }
  insertReturn_.clear();
  Resync();
  Fire(AfterCancel, *this);
}

void TDataSet::Delete() {
  CheckActive();
  if (state_ == dsInsert || state_ == dsSetKey) {
    Cancel();
    return;
  }
  if (!hasActive_) DatabaseError(SDataSetEmpty, this);
  DataEvent(deCheckBrowseMode);
  Fire(BeforeDelete, *this);
  Fire(BeforeScroll, *this);
  SyncCursor();
  RunWithErrorEvent(OnDeleteError, [this] { InternalDelete(); });
  SetState(dsBrowse);
  Resync();
  Fire(AfterDelete, *this);
  Fire(AfterScroll, *this);
}

void TDataSet::CheckBrowseMode() {
  CheckActive();
  DataEvent(deCheckBrowseMode);
  switch (state_) {
    case dsEdit:
    case dsInsert:
      DataEvent(deUpdateRecord);
      if (modified_) Post();
      else Cancel();
      break;
    case dsSetKey:
      Post();
      break;
    default:
      break;
  }
}

// ---- fields --------------------------------------------------------------------------

void TDataSet::AddPersistentField(std::unique_ptr<TField> field, std::string name, TFieldKind kind) {
  CheckInactive();
  if (kind == fkCalculated || kind == fkLookup) {
    switch (field->DataType()) {
      case ftBlob: case ftMemo: case ftGraphic: case ftFmtMemo: case ftVariant: case ftUnknown:
        DatabaseErrorFmt(SCalcFieldType, {name, FieldTypeName(field->DataType())}, this);
      default:
        break;
    }
  }
  if (field->FieldKind() != fkAggregate) field->SetFieldKind(kind);
  field->SetFieldName(std::move(name));
  field->SetPersistent(true);
  fields_.Add(std::move(field));
}

std::vector<TField*> TDataSet::GetFieldList(std::string_view names) const {
  std::vector<TField*> out;
  std::size_t pos = 0;
  while (pos <= names.size()) {
    std::size_t end = names.find(';', pos);
    if (end == std::string_view::npos) end = names.size();
    std::string_view name = names.substr(pos, end - pos);
    while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    if (!name.empty()) out.push_back(&FieldByName(name));
    pos = end + 1;
  }
  return out;
}

std::unique_ptr<TField> TDataSet::CreateFieldObject(const TFieldDef& def) {
  std::unique_ptr<TField> f;
  switch (def.DataType) {
    case ftString: f = std::make_unique<TStringField>(def.Size); break;
    case ftFixedChar: {
      auto s = std::make_unique<TStringField>(def.Size);
      s->FixedChar = true;
      f = std::move(s);
      break;
    }
    case ftWideString:
    case ftFixedWideChar: f = std::make_unique<TWideStringField>(def.Size); break;
    case ftSmallint: f = std::make_unique<TSmallintField>(); break;
    case ftWord: f = std::make_unique<TWordField>(); break;
    case ftInteger: f = std::make_unique<TIntegerField>(); break;
    case ftAutoInc: f = std::make_unique<TAutoIncField>(); break;
    case ftLargeint: f = std::make_unique<TLargeintField>(); break;
    case ftBoolean: f = std::make_unique<TBooleanField>(); break;
    case ftFloat: f = std::make_unique<TFloatField>(); break;
    case ftCurrency: f = std::make_unique<TCurrencyField>(); break;
    case ftBCD: f = std::make_unique<TBCDField>(); break;
    case ftFMTBcd: f = std::make_unique<TFMTBCDField>(); break;
    case ftDate: f = std::make_unique<TDateField>(); break;
    case ftTime: f = std::make_unique<TTimeField>(); break;
    case ftDateTime: f = std::make_unique<TDateTimeField>(); break;
    case ftTimeStamp: f = std::make_unique<TSQLTimeStampField>(); break;
    case ftBytes: f = std::make_unique<TBytesField>(def.Size); break;
    case ftVarBytes: f = std::make_unique<TVarBytesField>(def.Size); break;
    case ftBlob:
    case ftTypedBinary: f = std::make_unique<TBlobField>(); break;
    case ftMemo:
    case ftFmtMemo: f = std::make_unique<TMemoField>(); break;
    case ftGraphic: f = std::make_unique<TGraphicField>(); break;
    case ftVariant: f = std::make_unique<TVariantField>(); break;
    case ftGuid: f = std::make_unique<TGuidField>(); break;
    default:
      DatabaseErrorFmt("Field type %s is not supported", FieldTypeName(def.DataType), this);
  }
  f->SetFieldDefSize(def.Size, def.Precision);
  return f;
}

namespace {
bool TypesCompatible(TFieldType field, TFieldType def) {
  if (field == def) return true;
  auto group = [](TFieldType t) {
    switch (t) {
      case ftString: case ftFixedChar: case ftGuid: return 1;
      case ftWideString: case ftFixedWideChar: return 2;
      case ftInteger: case ftAutoInc: return 3;
      case ftBlob: case ftTypedBinary: case ftGraphic: return 4;
      case ftMemo: case ftFmtMemo: return 5;
      default: return 100 + static_cast<int>(t);
    }
  };
  return group(field) == group(def);
}
}  // namespace

void TDataSet::CheckFieldCompatibility(TField& field, const TFieldDef& def) {
  if (!TypesCompatible(field.DataType(), def.DataType))
    DatabaseErrorFmt(SFieldTypeMismatch,
                     {field.DisplayName(), FieldTypeName(field.DataType()), FieldTypeName(def.DataType)},
                     this);
}

void TDataSet::CreateFields() {
  bool hasPersistentData = false;
  for (const auto& f : fields_)
    if (f->FieldKind() == fkData || f->FieldKind() == fkInternalCalc) hasPersistentData = true;
  if (!hasPersistentData) {
    int at = 0;
    for (const auto& def : fieldDefs_) {
      if ((def->Attributes & faHiddenCol) && !fieldDefs_.HiddenFields) continue;
      std::unique_ptr<TField> f = CreateFieldObject(*def);
      f->SetFieldName(def->Name);
      f->SetFieldKind(def->InternalCalcField ? fkInternalCalc : fkData);
      f->Required = def->Required();
      f->ReadOnly = (def->Attributes & faReadonly) != 0;
      f->SetPersistent(false);
      f->SetFieldNo(def->FieldNo);
      fields_.Add(std::move(f));
      fields_.Move(fields_.Count() - 1, at++);
    }
  }
  BindFields(true);
}

void TDataSet::BindFields(bool binding) {
  calcFieldCount_ = lookupFieldCount_ = 0;
  for (const auto& f : fields_) {
    f->ResetBufferSize();
    if (!binding) {
      if (f->IsPersistent() && (f->FieldKind() == fkData || f->FieldKind() == fkInternalCalc))
        f->SetFieldNo(0);
      continue;
    }
    if (f->FieldKind() == fkData || f->FieldKind() == fkInternalCalc) {
      TFieldDef* def = fieldDefs_.Find(f->FieldName());
      if (!def) DatabaseErrorFmt(SFieldNotFound, f->FieldName(), this);
      if (f->IsPersistent()) {
        CheckFieldCompatibility(*f, *def);
        f->SetFieldDefSize(def->Size, def->Precision);
      }
      f->SetFieldNo(def->FieldNo);
    } else if (f->IsCalcOrLookup()) {
      ++calcFieldCount_;
      if (f->Lookup()) ++lookupFieldCount_;
    }
  }
}

void TDataSet::CalculateFields(TRecordBuffer buffer) {
  if (calcFieldCount_ == 0) return;
  TRecordBuffer savedCalc = calcBuffer_;
  calcBuffer_ = buffer;
  const TDataSetState realState = state_;
  const TDataSetState saved = SetTempState(dsCalcFields);
  try {
    ClearCalcFields(buffer);
    if (lookupFieldCount_ > 0) ComputeLookupFields(buffer);
    if (OnCalcFields && (AutoCalcFields || realState != dsBrowse)) OnCalcFields(*this);
  } catch (...) {
    RestoreState(saved);
    calcBuffer_ = savedCalc;
    throw;
  }
  RestoreState(saved);
  calcBuffer_ = savedCalc;
}

void TDataSet::ComputeLookupFields(TRecordBuffer) {
  for (const auto& f : fields_) {
    if (!f->Lookup() || !f->LookupDataSet || !f->LookupDataSet->Active()) continue;
    std::vector<TField*> keys = GetFieldList(f->KeyFields);
    Variant keyValues;
    if (keys.size() == 1) {
      keyValues = keys[0]->AsVariant();
    } else {
      TVariantArray values;
      for (TField* k : keys) values.push_back(k->AsVariant());
      keyValues = Variant(std::move(values));
    }
    bool anyNull = keyValues.IsNull();
    if (const auto* arr = keyValues.TryGet<TVariantArray>())
      for (const Variant& v : *arr) anyNull = anyNull || v.IsNull();
    if (anyNull) continue;
    const Variant result = f->LookupDataSet->Lookup(f->LookupKeyFields, keyValues, f->LookupResultField);
    if (!result.IsClear()) f->SetAsVariant(result);
  }
}

// ---- field data defaults --------------------------------------------------------------

bool TDataSet::GetFieldAnsi(TField& field, std::string& out) {
  std::vector<char> buffer(static_cast<std::size_t>(field.BufferSize()) + 1, '\0');
  int length;
  if (!GetFieldDataLen(field, buffer.data(), length)) {
    out.clear();
    return false;
  }
  const std::size_t n = length >= 0 && static_cast<std::size_t>(length) < buffer.size()
                            ? static_cast<std::size_t>(length)
                            : strnlen(buffer.data(), buffer.size());
  out.assign(buffer.data(), n);
  return true;
}

Variant TDataSet::GetFieldVariant(TField& field) {
  DatabaseErrorFmt(SFieldAccessError, {field.FieldName(), "Variant"}, this);
}

void TDataSet::SetFieldVariant(TField& field, const Variant&) {
  DatabaseErrorFmt(SFieldAccessError, {field.FieldName(), "Variant"}, this);
}

std::unique_ptr<TStream> TDataSet::CreateBlobStream(TField& field, TBlobStreamMode) {
  DatabaseErrorFmt(SFieldAccessError, {field.FieldName(), "BLOB"}, this);
}

Variant TDataSet::GetStateFieldValue(TDataSetState state, TField& field) {
  const TDataSetState saved = SetTempState(state);
  Variant value;
  try {
    value = field.IsNull() ? Variant::Null() : field.AsVariant();
  } catch (...) {
    RestoreState(saved);
    throw;
  }
  RestoreState(saved);
  return value;
}

bool TDataSet::PeekRecord(int, TRecordBuffer) { return false; }

// ---- events to data sources ---------------------------------------------------------------

void TDataSet::DataEvent(TDataEvent event, TField* field, int distance) {
  if (event == deFieldChange && field) {
    if (field->FieldKind() == fkData || field->FieldKind() == fkInternalCalc) {
      modified_ = true;
      if (calcFieldCount_ > 0 && AutoCalcFields && state_ != dsSetKey && activeBuffer_)
        CalculateFields(activeBuffer_);
    }
    field->ValueChanged();
  }
  if (disableCount_ > 0) {
    if (event != deUpdateRecord && event != deCheckBrowseMode) dataChangedWhileDisabled_ = true;
    return;
  }
  // A handler may add or remove data sources: walk by index.
  for (std::size_t i = 0; i < dataSources_.size(); ++i) dataSources_[i]->DataEvent(event, field, distance);
}

void TDataSet::DisableControls() {
  if (disableCount_++ == 0) {
    enableState_ = state_;
    dataChangedWhileDisabled_ = false;
  }
}

void TDataSet::EnableControls() {
  if (disableCount_ == 0) return;
  if (--disableCount_ > 0) return;
  if (state_ != enableState_) DataEvent(deUpdateState);
  if (dataChangedWhileDisabled_ && Active()) DataEvent(deDataSetChange);
  dataChangedWhileDisabled_ = false;
}

void TDataSet::AddDataSource(TDataSource* source) {
  if (std::find(dataSources_.begin(), dataSources_.end(), source) == dataSources_.end())
    dataSources_.push_back(source);
}

void TDataSet::RemoveDataSource(TDataSource* source) { std::erase(dataSources_, source); }

bool TDataSet::IsLinkedTo(TDataSource* source) const {
  int guard = 0;
  while (source && guard++ < 1000) {
    TDataSet* master = source->DataSet();
    if (!master) return false;
    if (master == this) return true;
    source = master->GetDataSource();
  }
  return false;
}

std::vector<TDataSet*> TDataSet::GetDetailDataSets() const {
  std::vector<TDataSet*> out;
  for (TDataSource* source : dataSources_)
    for (TDataLink* link : source->Links())
      if (auto* detail = link ? dynamic_cast<TDetailDataLink*>(link) : nullptr)
        if (TDataSet* ds = detail->DetailDataSet()) out.push_back(ds);
  return out;
}

// ---- names ---------------------------------------------------------------------------------

const char* FieldTypeName(TFieldType type) {
  static const char* const names[] = {
      "Unknown", "String", "Smallint", "Integer", "Word", "Boolean", "Float", "Currency", "BCD",
      "Date", "Time", "DateTime", "Bytes", "VarBytes", "AutoInc", "Blob", "Memo", "Graphic",
      "FmtMemo", "ParadoxOle", "DBaseOle", "TypedBinary", "Cursor", "FixedChar", "WideString",
      "Largeint", "ADT", "Array", "Reference", "DataSet", "OraBlob", "OraClob", "Variant",
      "Interface", "IDispatch", "Guid", "TimeStamp", "FMTBcd"};
  if (type >= 0 && type <= ftFMTBcd) return names[type];
  if (type == ftFixedWideChar) return "FixedWideChar";
  if (type == ftTimeStampOffset) return "TimeStampOffset";
  return "Unknown";
}

const char* DataSetStateName(TDataSetState state) {
  static const char* const names[] = {"dsInactive", "dsBrowse", "dsEdit", "dsInsert", "dsSetKey",
                                      "dsCalcFields", "dsFilter", "dsNewValue", "dsOldValue",
                                      "dsCurValue", "dsBlockRead", "dsInternalCalc", "dsOpening"};
  if (state >= dsInactive && state <= dsOpening) return names[state];
  return "?";
}

}  // namespace vorn
