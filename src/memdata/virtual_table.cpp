#include "memdata/virtual_table.h"

#include <algorithm>

#include "memdata/file_stream.h"
#include "memdata/virtual_table_format.h"
#include "platform/data/db_error.h"
#include "platform/data/field.h"

namespace vorn {

// ---- TVirtualAutoIncField ----------------------------------------------------------------------

void TVirtualAutoIncField::SetInitialValue(std::int32_t value) {
  state_->InitialValue = value;
  state_->CurrentValue = value == -1 ? 1 : value;
}

std::int32_t TVirtualAutoIncField::TakeValue() {
  const std::int32_t value = state_->CurrentValue;
  state_->CurrentValue += state_->Increment;
  return value;
}

void TVirtualAutoIncField::NoteValue(std::int64_t value) {
  TAutoIncState& s = *state_;
  if (s.InitialValue != -1 || s.Increment <= 0 || value < s.CurrentValue) return;
  // The counter moves on in steps of Increment until it is past the value.
  const std::int64_t steps = (value - s.CurrentValue) / s.Increment + 1;
  s.CurrentValue = static_cast<std::int32_t>(std::min<std::int64_t>(s.CurrentValue + steps * s.Increment, INT32_MAX));
}

void TVirtualAutoIncField::AfterWrite() {
  if (!IsNull()) NoteValue(GetAsLargeInt());
}

void TVirtualAutoIncField::SetAsIntegerValue(std::int32_t value) {
  TAutoIncField::SetAsIntegerValue(value);
  AfterWrite();
}

void TVirtualAutoIncField::SetAsLargeIntValue(std::int64_t value) {
  TAutoIncField::SetAsLargeIntValue(value);
  AfterWrite();
}

void TVirtualAutoIncField::SetAsVariantValue(const Variant& value) {
  TAutoIncField::SetAsVariantValue(value);
  AfterWrite();
}

void TVirtualAutoIncField::SetAsStringValue(std::string_view value) {
  TAutoIncField::SetAsStringValue(value);
  AfterWrite();
}

// ---- types -------------------------------------------------------------------------------------

TDataType VirtualTableDataType(TFieldType type, int size, int precision) {
  switch (type) {
    case ftString: return dtString;
    case ftSmallint: return size >= 1 && size <= 4 ? dtInt8 : dtInt16;
    case ftInteger: case ftAutoInc: return dtInt32;
    case ftWord: return dtUInt16;
    case ftBoolean: return dtBoolean;
    case ftFloat: return dtFloat;
    case ftCurrency: return dtCurrency;
    case ftBCD: return dtBCD;
    case ftDate: return dtDate;
    case ftTime: return dtTime;
    case ftDateTime: return dtDateTime;
    case ftBytes: return dtBytes;
    case ftVarBytes: return dtVarBytes;
    case ftBlob: return dtBlob;
    case ftMemo: return dtMemo;
    case ftWideString: return dtWideString;
    // Always 64 bits: a narrow unsigned slot would lose negative and large values.
    case ftLargeint: (void)precision; return dtInt64;
    case ftVariant: return dtVariant;
    case ftGuid: return dtGuid;
    case ftTimeStamp: return dtSQLTimeStamp;
    case ftFMTBcd: return dtFMTBCD;
    default: throw EDatabaseError(SVirtualTypeNotSupported);
  }
}

// ---- TVirtualTable -----------------------------------------------------------------------------

TVirtualTable::TVirtualTable(TComponent* owner) : TMemDataSet(owner) { AttachData(std::make_unique<TMemData>()); }

TVirtualTable::~TVirtualTable() {
  Options &= static_cast<TVirtualTableOptions>(~voPersistentData);
  if (Active()) Close();
}

void TVirtualTable::TakeDefsFromFieldDefs() {
  for (const auto& d : FieldDefs()) {
    TColumnDef c;
    c.Name = d->Name;
    c.Type = d->DataType;
    c.Size = d->Size;
    c.Precision = d->Precision;
    c.Required = d->Required();
    c.Fixed = (d->Attributes & faFixed) != 0;
    c.ReadOnly = (d->Attributes & faReadonly) != 0;
    VirtualTableDataType(c.Type, c.Size, c.Precision);
    defs_.push_back(std::move(c));
  }
}

void TVirtualTable::BuildStore(TMemData& store, const std::vector<TColumnDef>& defs) const {
  store.AutoInitFields = false;
  store.ClearFields();
  store.SetEmptyStrToNull = (Options & voSetEmptyStrToNull) != 0;
  for (const TColumnDef& c : defs) {
    const TDataType type = VirtualTableDataType(c.Type, c.Size, c.Precision);
    int length = 0, scale = 0;
    switch (c.Type) {
      case ftString: case ftWideString: case ftBytes: case ftVarBytes:
        length = c.Size;
        break;
      case ftGuid:
        length = kGuidTextLength;
        break;
      case ftBCD: case ftFMTBcd:
        length = c.Precision;
        scale = c.Size;
        break;
      case ftFloat: case ftCurrency:
        length = c.Precision;
        break;
      default:
        break;
    }
    TFieldDesc& desc = store.AddField(c.Name, type, length, scale);
    desc.Required = c.Required;
    desc.Fixed = c.Fixed;
    desc.ReadOnly = c.ReadOnly;
    if (c.Type == ftAutoInc) desc.SetIsAutoIncrement(true);
    (void)desc;
  }
}

std::unique_ptr<TMemData> TVirtualTable::NewStore(const std::vector<TColumnDef>& defs) const {
  auto store = std::make_unique<TMemData>();
  BuildStore(*store, defs);
  store->Open();
  return store;
}

void TVirtualTable::OpenData() {
  if (MemData().Active()) return;
  if (defs_.empty() && FieldDefs().Count() > 0) TakeDefsFromFieldDefs();
  BuildStore(MemData(), defs_);
  MemData().Open();
}

void TVirtualTable::CloseData() {
  if ((Options & voPersistentData) != 0) return;  // the rows stay in the open store
  TMemDataSet::CloseData();
}

void TVirtualTable::InternalInitFieldDefs() {
  TMemDataSet::InternalInitFieldDefs();
  for (const auto& d : FieldDefs()) {
    auto it = std::find_if(defs_.begin(), defs_.end(), [&](const TColumnDef& c) { return SameText(c.Name, d->Name); });
    if (it == defs_.end()) continue;
    if (it->Type == ftAutoInc || it->Type == ftSmallint || it->Type == ftLargeint) d->DataType = it->Type;
    if (it->Fixed) d->Attributes |= faFixed;
  }
}

std::unique_ptr<TField> TVirtualTable::CreateFieldObject(const TFieldDef& def) {
  if (def.DataType == ftAutoInc) {
    auto field = std::make_unique<TVirtualAutoIncField>();
    for (TColumnDef& c : defs_) {
      if (!SameText(c.Name, def.Name)) continue;
      if (!c.AutoInc) c.AutoInc = std::make_shared<TAutoIncState>();
      field->ShareState(c.AutoInc);
    }
    return field;
  }
  return TMemDataSet::CreateFieldObject(def);
}

void TVirtualTable::InternalPost() {
  if (State() == dsInsert && !loading_) {
    for (const auto& f : Fields()) {
      auto* autoInc = dynamic_cast<TVirtualAutoIncField*>(f.get());
      if (!autoInc || autoInc->AutoGenerateValue() != arAutoInc || !autoInc->IsNull()) continue;
      const std::int32_t value = autoInc->TakeValue();
      const bool wasReadOnly = autoInc->ReadOnly;
      autoInc->ReadOnly = false;
      autoInc->TAutoIncField::SetAsInteger(value);
      autoInc->ReadOnly = wasReadOnly;
    }
  }
  TMemDataSet::InternalPost();
}

void TVirtualTable::ReleaseStore() {
  // Drops the rows whatever the options say.
  const TVirtualTableOptions options = Options;
  Options &= static_cast<TVirtualTableOptions>(~voPersistentData);
  try {
    if (Active()) Close();
    TMemDataSet::CloseData();
  } catch (...) {
    Options = options;
    throw;
  }
  Options = options;
  AttachData(std::make_unique<TMemData>());
}

void TVirtualTable::InstallStore(std::vector<TColumnDef> defs, std::unique_ptr<TMemData> store, bool active) {
  ReleaseStore();
  defs_ = std::move(defs);
  FieldDefs().Clear();
  AttachData(std::move(store));
  Open();
  First();
  if (!active && (Options & voPersistentData) != 0) Close();
}

void TVirtualTable::Restructure(std::vector<TColumnDef> defs) {
  const bool active = Active();
  if (!MemData().Active()) {
    if (active) Close();
    defs_ = std::move(defs);
    FieldDefs().Clear();
    if (active) Open();
    return;
  }
  if (active) CheckBrowseMode();
  std::unique_ptr<TMemData> store = NewStore(defs);
  CopyRowsByName(MemData(), *store);
  InstallStore(std::move(defs), std::move(store), active);
}

void TVirtualTable::AddField(const std::string& name, TFieldType type, int size, bool required) {
  if (type == ftUnknown) {
    type = ftString;
    size = 20;
  }
  if (type == ftGuid) size = kGuidTextLength;
  VirtualTableDataType(type, size, 0);
  // The file keeps names and sizes in 16 bits.
  if (size < 0 || size > 0xFFFF) DatabaseErrorFmt("Invalid field size %s", std::to_string(size), this);
  if (name.empty() || name.size() > 0xFFFF) DatabaseErrorFmt("Invalid field name '%s'", name, this);
  if (defs_.empty() && FieldDefs().Count() > 0) TakeDefsFromFieldDefs();
  for (const TColumnDef& c : defs_)
    if (SameText(c.Name, name)) DatabaseErrorFmt(SDuplicateFieldName, name, this);
  std::vector<TColumnDef> defs = defs_;
  TColumnDef c;
  c.Name = name;
  c.Type = type;
  c.Size = size;
  c.Required = required;
  defs.push_back(std::move(c));
  Restructure(std::move(defs));
}

void TVirtualTable::DeleteField(const std::string& name) {
  if (defs_.empty() && FieldDefs().Count() > 0) TakeDefsFromFieldDefs();
  std::vector<TColumnDef> defs = defs_;
  auto it = std::find_if(defs.begin(), defs.end(), [&](const TColumnDef& c) { return SameText(c.Name, name); });
  if (it == defs.end()) DatabaseErrorFmt(SFieldNotFound, name, this);
  defs.erase(it);
  Restructure(std::move(defs));
}

void TVirtualTable::DeleteFields() {
  ReleaseStore();
  defs_.clear();
  FieldDefs().Clear();
  Fields().Clear();
}

void TVirtualTable::Clear() {
  if (State() == dsEdit || State() == dsInsert) Cancel();
  if (MemData().Active()) {
    MemData().ClearRecords();
    if (Active()) Resync();
  }
  if ((Options & voResetAutoInc) != 0) {
    for (TColumnDef& c : defs_)
      if (c.AutoInc) c.AutoInc->CurrentValue = c.AutoInc->InitialValue == -1 ? 1 : c.AutoInc->InitialValue;
  }
}

void TVirtualTable::ReportProgress(std::int64_t done, std::int64_t total) {
  if (!OnProgress || total <= 0) return;
  OnProgress(*this, static_cast<int>(done * 100 / total));
}

void TVirtualTable::Assign(TDataSet& source) {
  if (auto* table = dynamic_cast<TVirtualTable*>(&source)) {
    TBytesStream image;
    table->SaveToStream(image, true, true);
    image.SetPosition(0);
    LoadFromStream(image, false);
    return;
  }
  std::vector<TColumnDef> defs;
  std::vector<TField*> copied;
  for (const auto& f : source.Fields()) {
    if (f->FieldKind() != fkData) continue;
    TColumnDef c;
    c.Name = f->FieldName();
    c.Type = f->DataType();
    if (c.Type == ftOraBlob) c.Type = ftBlob;
    if (c.Type == ftOraClob) c.Type = ftMemo;
    if (c.Type == ftFixedChar) {
      c.Type = ftString;
      c.Fixed = true;
    }
    c.Size = f->Size();
    c.Required = f->Required;
    c.ReadOnly = !source.CanModify();
    if (TFieldDef* d = source.FieldDefs().Find(c.Name)) {
      c.Precision = d->Precision;
      if ((d->Attributes & faFixed) != 0) c.Fixed = true;
    }
    try {
      VirtualTableDataType(c.Type, c.Size, c.Precision);
      if (c.Size < 0 || c.Size > 0xFFFF) throw EDatabaseError(SVirtualTypeNotSupported);
    } catch (const EDatabaseError&) {
      if ((Options & voSkipUnSupportedFieldTypes) != 0) continue;
      throw;
    }
    defs.push_back(std::move(c));
    copied.push_back(f.get());
  }
  std::unique_ptr<TMemData> store = NewStore(defs);
  if (source.Active()) CopyRowsFromDataSet(source, copied, *store);
  InstallStore(std::move(defs), std::move(store), Active() || source.Active());
}

void TVirtualTable::SaveToStream(TStream& stream, bool storeFields, bool saveAll) {
  WriteVirtualTable(*this, stream, storeFields, saveAll);
}

void TVirtualTable::SaveToFile(const std::string& fileName, bool storeFields, bool saveAll) {
  TFileStream file(fileName, TFileMode::fmCreate);
  SaveToStream(file, storeFields, saveAll);
  file.Flush();
}

void TVirtualTable::LoadFromStream(TStream& stream, bool loadFields, bool) {
  const std::int64_t left = stream.Size() - stream.Position();
  if (left > kMaxLoadBytes) throw EDatabaseError("The file is too large to load into a virtual table");
  std::string bytes = stream.ReadAll();
  TVirtualTableImage image = IsXmlData(bytes) ? ReadXmlTableImage(bytes) : ReadBinaryTableImage(bytes);
  if (loadFields) CheckPersistentFields(*this, image);
  const bool active = Active();
  loading_ = true;
  try {
    std::unique_ptr<TMemData> store = NewStore(image.Defs);
    FillStore(image, *store, [this](std::int64_t done, std::int64_t total) { ReportProgress(done, total); });
    InstallStore(std::move(image.Defs), std::move(store), active);
  } catch (...) {
    loading_ = false;
    throw;
  }
  loading_ = false;
}

std::string TVirtualTable::StoredData() {
  if ((Options & voStored) == 0) return {};
  TBytesStream image;
  SaveToStream(image, false, true);
  return image.Bytes();
}

void TVirtualTable::LoadStoredData(std::string_view bytes, bool active) {
  if (!bytes.empty()) {
    TBytesStream image{std::string(bytes)};
    LoadFromStream(image, false);
  }
  if (active) Open();
}

void TVirtualTable::LoadFromFile(const std::string& fileName, bool loadFields, bool decodeUtf8) {
  TFileStream file(fileName, TFileMode::fmOpenRead);
  LoadFromStream(file, loadFields, decodeUtf8);
}

}  // namespace vorn
