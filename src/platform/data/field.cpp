/*
 * Gives typed access to one column of a data set's current record and keeps the list that owns
 * such fields. A TField holds no value itself: reads and writes go to its data set. By default
 * each typed getter and setter converts through the Variant pair, which a descendant overrides.
 * SetData and WriteVariant are the two write paths; both check the state and kind, store the
 * value, let OnValidate judge it and then announce the change. TFields owns its fields and
 * maintains their pointer back to the data set.
 */
#include "platform/data/field.h"

#include <algorithm>

#include "foundation/base/exception.h"
#include "platform/data/data_set.h"
#include "platform/data/db_error.h"

namespace vorn {

TField::TField(TFieldType dataType, int size) : dataType_(dataType), size_(size) {}

TField::~TField() = default;

void TField::SetFieldName(std::string name) {
  if (dataSet_) {
    // Finding this same field is no clash, so a rename may change letter case only, as from "id"
    // to "ID". Without a data set nothing is checked here; TFields::Add tests the name later.
    TField* other = dataSet_->FindField(name);
    if (other && other != this) DatabaseErrorFmt(SDuplicateFieldName, name, dataSet_);
  }
  fieldName_ = std::move(name);
}

void TField::SetFieldKind(TFieldKind kind) {
  if (dataSet_ && dataSet_->Active()) DatabaseError(SDataSetOpen, dataSet_);
  fieldKind_ = kind;
}

void TField::SetSize(int size) {
  if (dataSet_ && dataSet_->Active()) DatabaseError(SDataSetOpen, dataSet_);
  size_ = size;
}

// Unlike SetSize, this does not require the data set to be closed; the second argument is ignored.
void TField::SetFieldDefSize(int size, int) { size_ = size; }

int TField::Index() const { return dataSet_ ? dataSet_->Fields().IndexOf(*this) : -1; }

// Moves the field, and its ownership, between data sets; both must be closed. Passing the present
// data set returns at once and keeps the field's position in the list.
void TField::SetDataSet(TDataSet* dataSet) {
  if (dataSet == dataSet_) return;
  if (dataSet_ && dataSet_->Active()) DatabaseError(SDataSetOpen, dataSet_);
  if (dataSet && dataSet->Active()) DatabaseError(SDataSetOpen, dataSet);
  std::unique_ptr<TField> self;
  if (dataSet_) self = dataSet_->Fields().Remove(*this);
  // A field without a data set has no owner in a list, so it is adopted here; it must therefore
  // have been created with new.
  if (!self) self.reset(this);
  if (dataSet) {
    dataSet->Fields().Add(std::move(self));
  } else {
    dataSet_ = nullptr;
    (void)self.release();  // the caller owns a field without a data set
  }
}

int TField::DataSize() const { return 0; }

int TField::BufferSize() {
  // A negative size means not worked out yet. The data set has the say when there is one, and the
  // result is kept for later calls.
  if (bufferSize_ < 0) bufferSize_ = dataSet_ ? dataSet_->GetFieldDataSize(*this) : DataSize();
  return bufferSize_;
}

bool TField::IsNull() {
  if (!dataSet_) return true;
  // A null buffer asks only whether there is a value, without copying it.
  return !dataSet_->GetFieldData(*this, nullptr);
}

bool TField::GetData(void* buffer, bool native) {
  if (!dataSet_) DatabaseErrorFmt("Field '%s' has no dataset", fieldName_);
  return dataSet_->GetFieldData(*this, buffer, native);
}

bool TField::CanModify() {
  if (ReadOnly || !dataSet_ || !dataSet_->CanModify()) return false;
  switch (dataSet_->State()) {
    case dsEdit:
    case dsInsert:
    case dsSetKey:
    case dsNewValue:
      return true;
    case dsCalcFields:
    // While calculated values are being worked out, only computed fields may be written; an fkData
    // field answers false.
    case dsInternalCalc:
      return IsCalcOrLookup() || fieldKind_ == fkInternalCalc;
    default:
      return false;
  }
}

void TField::Validate(const void*) {
  // The flag stops recursion: a handler that writes to its own field comes back here through
  // SetData or WriteVariant and returns at once. It is lowered on an exception too, or the field
  // would never be validated again.
  if (!OnValidate || validating_) return;
  validating_ = true;
  try {
    OnValidate(*this);
  } catch (...) {
    validating_ = false;
    throw;
  }
  validating_ = false;
}

// Raises when the write is not allowed. True means a normal write, with validation and a change
// event; false means a write during calculation, which has neither. For example, an fkCalculated
// field gives false in dsCalcFields but raises in dsEdit, while fkInternalCalc is accepted in
// both.
bool TField::CheckWrite(TDataSetState state) {
  if (state == dsCalcFields || state == dsInternalCalc) {
    if (fieldKind_ == fkData) DatabaseErrorFmt(SFieldReadOnly, fieldName_, dataSet_);
    return false;
  }
  if (state != dsEdit && state != dsInsert && state != dsSetKey && state != dsNewValue &&
      state != dsFilter)
    DatabaseError(SNotEditing, dataSet_);
  if (ReadOnly || fieldKind_ == fkLookup || fieldKind_ == fkAggregate || fieldKind_ == fkCalculated)
    DatabaseErrorFmt(SFieldReadOnly, fieldName_, dataSet_);
  return true;
}

// The handler reads the new value through the field; when it refuses it
// (throws), the previous value is put back.
void TField::ValidateWritten(const Variant& previous) {
  try {
    Validate(nullptr);
  } catch (...) {
    // The old value goes straight to the data set, so OnValidate does not run again. Rethrowing
    // also keeps the caller from sending deFieldChange for a value that was not kept.
    dataSet_->SetFieldVariant(*this, previous);
    throw;
  }
}

void TField::SetData(const void* buffer, bool native) {
  if (!dataSet_) DatabaseErrorFmt("Field '%s' has no dataset", fieldName_);
  const TDataSetState state = dataSet_->State();
  if (!CheckWrite(state)) {
    dataSet_->SetFieldData(*this, buffer, native);
    return;
  }
  // The previous value is fetched only when a handler could refuse the new one. Blob fields skip
  // validation on this path.
  if (OnValidate && !IsBlob()) {
    const Variant previous = dataSet_->GetFieldVariant(*this);
    dataSet_->SetFieldData(*this, buffer, native);
    ValidateWritten(previous);
  } else {
    dataSet_->SetFieldData(*this, buffer, native);
  }
  // Values written in dsSetKey or dsFilter are not announced as field changes. The state used is
  // the one read before the write.
  if (state != dsSetKey && state != dsFilter) dataSet_->DataEvent(deFieldChange, this);
}

// The same steps as SetData for a value held as a Variant, except that blob fields are validated
// as well.
void TField::WriteVariant(const Variant& value) {
  if (!dataSet_) DatabaseErrorFmt("Field '%s' has no dataset", fieldName_);
  const TDataSetState state = dataSet_->State();
  if (!CheckWrite(state)) {
    dataSet_->SetFieldVariant(*this, value);
    return;
  }
  if (OnValidate) {
    const Variant previous = dataSet_->GetFieldVariant(*this);
    dataSet_->SetFieldVariant(*this, value);
    ValidateWritten(previous);
  } else {
    dataSet_->SetFieldVariant(*this, value);
  }
  if (state != dsSetKey && state != dsFilter) dataSet_->DataEvent(deFieldChange, this);
}

// The write paths above do not call this themselves; they send deFieldChange to the data set.
void TField::ValueChanged() {
  if (OnChange) OnChange(*this);
}

// This and the next two ask the data set for the field's value as seen in another state; without a
// data set the answer is Null.
Variant TField::OldValue() {
  if (!dataSet_) return Variant::Null();
  return dataSet_->GetStateFieldValue(dsOldValue, *this);
}

Variant TField::NewValue() {
  if (!dataSet_) return Variant::Null();
  return dataSet_->GetStateFieldValue(dsNewValue, *this);
}

Variant TField::CurValue() {
  if (!dataSet_) return Variant::Null();
  return dataSet_->GetStateFieldValue(dsCurValue, *this);
}

std::string TField::Text() {
  std::string text;
  // A handler replaces the default text entirely and starts from an empty string. The flag tells
  // it whether the text is for display; the base GetText ignores that flag.
  if (OnGetText) OnGetText(*this, text, false);
  else GetText(text, false);
  return text;
}

std::string TField::DisplayText() {
  std::string text;
  if (OnGetText) OnGetText(*this, text, true);
  else GetText(text, true);
  return text;
}

void TField::SetText(std::string_view text) {
  // With a handler set, the default conversion does not run, so the handler has to store the value
  // itself.
  if (OnSetText) OnSetText(*this, std::string(text));
  else SetTextValue(text);
}

void TField::GetText(std::string& text, bool) { text = GetAsString(); }

void TField::AccessError(const char* typeName) const {
  DatabaseErrorFmt(SFieldAccessError, {fieldName_, typeName}, dataSet_);
}

void TField::RangeError(const std::string& value, const std::string& min, const std::string& max) const {
  DatabaseErrorFmt(SFieldRangeError, {value, fieldName_, min, max}, dataSet_);
}

// ---- default conversions: through the field's Variant ------------------------------

namespace {
template <class T, class F>
T Convert(TField& field, const Variant& v, const char* typeName, F f) {
  // A null value reads as the type's empty value, such as 0 or false, and is not an error.
  if (v.IsClear()) return T{};
  try {
    return f(v);
  } catch (const EConvertError&) {
    DatabaseErrorFmt(SFieldAccessError, {field.FieldName(), typeName}, field.DataSet());
  }
}
}  // namespace

std::string TField::GetAsString() { return VarToStr(GetAsVariant()); }
void TField::SetAsStringValue(std::string_view value) { SetAsVariantValue(Variant(value)); }
std::u16string TField::GetAsWideString() { return VarToWideStr(GetAsVariant()); }
void TField::SetAsWideStringValue(std::u16string_view value) { SetAsVariantValue(Variant(value)); }
std::int32_t TField::GetAsInteger() {
  return Convert<std::int32_t>(*this, GetAsVariant(), "Integer", [](const Variant& v) { return v.AsInteger(); });
}
void TField::SetAsIntegerValue(std::int32_t value) { SetAsVariantValue(Variant(value)); }
std::int64_t TField::GetAsLargeInt() {
  return Convert<std::int64_t>(*this, GetAsVariant(), "Largeint", [](const Variant& v) { return v.AsInt64(); });
}
void TField::SetAsLargeIntValue(std::int64_t value) { SetAsVariantValue(Variant(value)); }
double TField::GetAsFloat() {
  return Convert<double>(*this, GetAsVariant(), "Float", [](const Variant& v) { return v.AsDouble(); });
}
void TField::SetAsFloatValue(double value) { SetAsVariantValue(Variant(value)); }
Currency TField::GetAsCurrency() {
  return Convert<Currency>(*this, GetAsVariant(), "Currency", [](const Variant& v) { return v.AsCurrency(); });
}
void TField::SetAsCurrencyValue(Currency value) { SetAsVariantValue(Variant(value)); }
TBcd TField::GetAsBCD() {
  return Convert<TBcd>(*this, GetAsVariant(), "BCD", [](const Variant& v) { return v.AsBcd(); });
}
void TField::SetAsBCDValue(const TBcd& value) { SetAsVariantValue(Variant(value)); }
bool TField::GetAsBoolean() {
  return Convert<bool>(*this, GetAsVariant(), "Boolean", [](const Variant& v) { return v.AsBoolean(); });
}
void TField::SetAsBooleanValue(bool value) { SetAsVariantValue(Variant(value)); }
TDateTime TField::GetAsDateTime() {
  return Convert<TDateTime>(*this, GetAsVariant(), "DateTime", [](const Variant& v) { return v.AsDateTime(); });
}
void TField::SetAsDateTimeValue(TDateTime value) { SetAsVariantValue(Variant::FromDateTime(value)); }
TSQLTimeStamp TField::GetAsSQLTimeStamp() {
  return Convert<TSQLTimeStamp>(*this, GetAsVariant(), "SQLTimeStamp",
                                [](const Variant& v) { return v.AsSQLTimeStamp(); });
}
void TField::SetAsSQLTimeStampValue(const TSQLTimeStamp& value) { SetAsVariantValue(Variant(value)); }
TBytes TField::GetAsBytes() {
  return Convert<TBytes>(*this, GetAsVariant(), "Bytes", [](const Variant& v) { return v.AsBytes(); });
}
void TField::SetAsBytesValue(const TBytes& value) { SetAsVariantValue(Variant(value)); }
// The end of the default chain: a descendant that overrides neither this nor a typed getter raises
// on that read. The setter below does the same for writes.
Variant TField::GetAsVariant() { AccessError("Variant"); }
void TField::SetAsVariantValue(const Variant&) { AccessError("Variant"); }

// ---- TFields -------------------------------------------------------------------------

TField& TFields::Add(std::unique_ptr<TField> field) {
  // Unnamed fields skip the test, so several of them can be in the list together.
  if (!field->FieldName().empty() && FindField(field->FieldName()))
    DatabaseErrorFmt(SDuplicateFieldName, field->FieldName(), dataSet_);
  field->dataSet_ = dataSet_;
  items_.push_back(std::move(field));
  return *items_.back();
}

std::unique_ptr<TField> TFields::Remove(TField& field) {
  for (auto it = items_.begin(); it != items_.end(); ++it) {
    if (it->get() == &field) {
      // The pointer is moved out before the erase, which would otherwise delete the field. The
      // caller becomes the owner, and gets nullptr when the field is not in this list.
      std::unique_ptr<TField> out = std::move(*it);
      items_.erase(it);
      out->dataSet_ = nullptr;
      return out;
    }
  }
  return nullptr;
}

void TFields::ClearDefault() {
  // Destroys the fields that are not persistent, so pointers to them become invalid; the others
  // keep their order.
  std::erase_if(items_, [](const std::unique_ptr<TField>& f) { return !f->IsPersistent(); });
}

// Compares addresses, not names, and gives -1 for a field of another list.
int TFields::IndexOf(const TField& field) const {
  for (std::size_t i = 0; i < items_.size(); ++i)
    if (items_[i].get() == &field) return static_cast<int>(i);
  return -1;
}

// The search runs in list order and ignores letter case; the first match wins. FieldByName is the
// form that raises instead of returning nullptr.
TField* TFields::FindField(std::string_view name) const {
  for (const auto& f : items_)
    if (SameText(f->FieldName(), name)) return f.get();
  return nullptr;
}

TField& TFields::FieldByName(std::string_view name) const {
  TField* f = FindField(name);
  if (!f) DatabaseErrorFmt(SFieldNotFound, name, dataSet_);
  return *f;
}

TField* TFields::FieldByNumber(int fieldNo) const {
  for (const auto& f : items_)
    if (f->FieldNo() == fieldNo) return f.get();
  return nullptr;
}

void TFields::Move(int from, int to) {
  if (from < 0 || from >= Count() || to < 0 || to >= Count()) throw ArgumentException("Field index out of range");
  auto field = std::move(items_[static_cast<std::size_t>(from)]);
  items_.erase(items_.begin() + from);
  // The target is the final position, counted after the removal: in A, B, C, D, Move(0, 2) leaves
  // B, C, D and then inserts to give B, C, A, D. The highest target, Count() - 1 before the
  // removal, is then the end of the shortened list.
  items_.insert(items_.begin() + to, std::move(field));
}

}  // namespace vorn
