/*
 * Keeps the client-side parameters of a statement and moves them to and from the descriptors of
 * the command that runs it. RebuildFrom or TakeDescribed fills the collection from descriptors,
 * callers store values, Bind copies them into the command before a run, and ReadOutput brings
 * output values back afterwards. A parameter holds either one value in its TParam base or several
 * in items_, and valueCount_ decides which of the two is read. Value changes are reported to the
 * owning collection through Changed. The collection's mark_ tells Bind whether parameters without
 * a name match may be paired by position.
 */
#include "components/query/ra_params.h"

#include <algorithm>

#include "access/command/kx_command.h"
#include "access/command/param_desc.h"
#include "memdata/data_types.h"
#include "foundation/encoding/value_string_list.h"
#include "platform/data/db_error.h"

namespace vorn {

int ParamFieldTypeToDataType(TFieldType type) { return FieldTypeToDataType(type); }

TFieldType ParamDataTypeToFieldType(int dataType) {
  return static_cast<TFieldType>(DataTypeToFieldType(static_cast<TDataType>(dataType)));
}

// Unsigned 32-bit values map to ftLargeint because 4000000000, for instance, does not fit a signed
// 32-bit integer. A byte array counts as one binary value. Null and unlisted kinds give ftUnknown,
// which the callers treat as no type yet.
TFieldType FieldTypeOfVariant(const Variant& value) {
  switch (value.VarType()) {
    case varSmallint: case varShortInt: case varByte: return ftSmallint;
    case varWord: return ftWord;
    case varInteger: return ftInteger;
    case varLongWord: case varInt64: case varUInt64: return ftLargeint;
    case varSingle: case varDouble: return ftFloat;
    case varCurrency: return ftCurrency;
    case varFMTBcd: return ftFMTBcd;
    case varDate: return ftDateTime;
    case varSQLTimeStamp: return ftTimeStamp;
    case varSQLTimeStampOffset: return ftTimeStampOffset;
    case varBoolean: return ftBoolean;
    case varString: return ftString;
    case varOleStr: return ftWideString;
    case varArray | varByte: return ftVarBytes;
    default: return ftUnknown;
  }
}

namespace {

// Separates one binary value from an array of parameter values; both are variant arrays, but only
// the latter makes a parameter multi-valued.
bool IsByteArray(const Variant& v) { return v.VarType() == (varArray | varByte); }

// Null stays Null, and a type without a case here leaves the value as it was.
Variant ConvertTo(const Variant& v, TFieldType type) {
  if (v.IsClear()) return v;
  switch (type) {
    case ftSmallint: case ftInteger: case ftWord: case ftAutoInc: return Variant(v.AsInteger());
    case ftLargeint: return Variant(v.AsInt64());
    case ftFloat: return Variant(v.AsDouble());
    case ftBoolean: return Variant(v.AsBoolean());
    case ftString: case ftFixedChar: case ftMemo: return Variant(VarToStr(v));
    case ftDate: case ftTime: case ftDateTime: return Variant::FromDateTime(v.AsDateTime());
    default: return v;
  }
}

}  // namespace

// ---- TRAParamValue ---------------------------------------------------------------

Variant TRAParamValue::Value() const { return param_.ItemValue(index_); }

// The first typed write gives an untyped parameter its type; later ones must find that type in
// their accepted list or throw before the value changes. The lists are not symmetric: after
// SetAsInteger the type is ftInteger and SetAsLargeInt throws, while SetAsInteger on a ftLargeint
// parameter is accepted.
void TRAParamValue::Store(std::initializer_list<TFieldType> accepted, TFieldType requested,
                          const Variant& value) {
  TFieldType current = param_.DataType();
  if (current == ftUnknown) {
    // The qualified call goes past TRAParam::SetDataType, so elements already stored are not
    // converted.
    param_.TParam::SetDataType(requested);
  } else if (std::find(accepted.begin(), accepted.end(), current) == accepted.end()) {
    throw EDatabaseError(SParamDifferentType);
  }
  SetValue(value);
}

// A single value lives in the TParam base and accepts index 0 only. With several values, just the
// addressed element of items_ changes and the base value stays as it is.
void TRAParamValue::SetValue(const Variant& value) {
  if (param_.valueCount_ <= 1) {
    if (index_ != 0) throw EDatabaseError("Array index out of range");
    // The known type is put back after the store, so the kind of the new value cannot replace it.
    TFieldType type = param_.DataType();
    param_.TParam::SetValue(value);
    if (type != ftUnknown) param_.TParam::SetDataType(type);
  } else {
    if (index_ < 0 || index_ >= param_.valueCount_) throw EDatabaseError("Array index out of range");
    param_.items_[static_cast<std::size_t>(index_)] = value;
    param_.Bound = true;
  }
  param_.Changed();
}

void TRAParamValue::SetAsInteger(std::int32_t value) {
  Store({ftSmallint, ftInteger, ftWord, ftAutoInc, ftLargeint}, ftInteger, Variant(value));
}
void TRAParamValue::SetAsLargeInt(std::int64_t value) {
  Store({ftLargeint, ftBCD, ftFMTBcd}, ftLargeint, Variant(value));
}
void TRAParamValue::SetAsFloat(double value) {
  Store({ftFloat, ftCurrency, ftBCD, ftFMTBcd}, ftFloat, Variant(value));
}
void TRAParamValue::SetAsString(std::string_view value) {
  Store({ftString, ftFixedChar, ftWideString, ftFixedWideChar, ftMemo, ftGuid}, ftString, Variant(value));
}
void TRAParamValue::SetAsBoolean(bool value) { Store({ftBoolean}, ftBoolean, Variant(value)); }
void TRAParamValue::SetAsDateTime(TDateTime value) {
  Store({ftDate, ftTime, ftDateTime, ftTimeStamp}, ftDateTime, Variant::FromDateTime(value));
}

// ---- TRAParam ----------------------------------------------------------------------

TRAParam::TRAParam(std::string name, TParamType paramType, TFieldType dataType)
    : TParam(std::move(name), paramType, dataType) {}

bool TRAParam::IsBlobType(TFieldType type) { return type == ftBlob || type == ftMemo; }

// A parameter outside a collection has nobody to tell; Add makes the link.
void TRAParam::Changed() {
  if (collection_) collection_->ParamChanged();
}

// A scalar or byte array makes the parameter single-valued; any other array gives one element per
// item. The array (Null, 5, 7) of integers yields a count of 3, type ftInteger and Null as the
// base value, since the base takes the first item.
void TRAParam::SetValue(const Variant& value) {
  if (!value.IsArray() || IsByteArray(value)) {
    valueCount_ = 1;
    items_.clear();
    // Anything but bytes is stored in a blob parameter as its text, so 7 becomes "7".
    if (IsBlobType(DataType()) && !value.IsClear() && !IsByteArray(value)) {
      TParam::SetValue(Variant(VarToStr(value)));
    } else {
      TFieldType type = DataType();
      TParam::SetValue(value);
      if (type != ftUnknown) TParam::SetDataType(type);
    }
  } else {
    const TVariantArray& array = value.AsArray();
    valueCount_ = static_cast<int>(array.size());
    items_.assign(array.begin(), array.end());
    // The first item that is not Null decides the type for the whole array; if there is none, the
    // type becomes ftUnknown, whatever it was before.
    TFieldType type = ftUnknown;
    for (const auto& item : array) {
      if (!item.IsClear()) {
        type = FieldTypeOfVariant(item);
        break;
      }
    }
    TParam::SetDataType(type);
    TParam::SetValue(array.empty() ? Variant::Null() : array.front());
    TParam::SetDataType(type);
  }
  Bound = true;
  Changed();
}

// Counts below 1 become 1. Growing from a single value 5 to a count of 3 gives 5, Null, Null;
// going back to 1 moves the first element into the base value and drops the rest.
void TRAParam::SetValueCount(int count) {
  count = std::max(count, 1);
  if (count == 1) {
    if (!items_.empty()) TParam::SetValue(items_.front());
    items_.clear();
  } else {
    if (items_.empty()) items_.push_back(Value());
    items_.resize(static_cast<std::size_t>(count), Variant::Null());
  }
  valueCount_ = count;
}

Variant TRAParam::ItemValue(int index) const {
  if (valueCount_ <= 1) return Value();
  if (index < 0 || index >= valueCount_) throw EDatabaseError("Array index out of range");
  return items_[static_cast<std::size_t>(index)];
}

// The base handles its own value; the elements in items_ are unknown to it and are converted here
// one by one.
void TRAParam::SetDataType(TFieldType type) {
  if (type == DataType()) return;
  TParam::SetDataType(type);
  for (auto& item : items_) item = ConvertTo(item, type);
}

// A source that is a plain TParam carries no elements, so any left here from before must go.
void TRAParam::AssignParam(const TParam& source) {
  TParam::AssignParam(source);
  if (auto* ra = dynamic_cast<const TRAParam*>(&source)) {
    valueCount_ = ra->valueCount_;
    items_ = ra->items_;
  } else {
    valueCount_ = 1;
    items_.clear();
  }
}

// ---- TMSParam ----------------------------------------------------------------------

namespace {
// ftUnknown counts as sized, so a size given before the type is known is kept.
bool HasSize(TFieldType t) {
  return t == ftString || t == ftFixedChar || t == ftWideString || t == ftFixedWideChar || t == ftBytes ||
         t == ftVarBytes || t == ftUnknown;
}
}  // namespace

TMSParam::TMSParam(std::string name, TParamType paramType, TFieldType dataType)
    : TRAParam(std::move(name), paramType, dataType) {
  // Bind copies this flag to the descriptor, so a parameter that was given no value still goes out
  // as bound.
  Bound = true;
}

// An explicit Size wins; otherwise the length of the current value is answered. "abc" gives 3 with
// Size 0 and 10 with Size 10. Types without a size, and Null with no explicit Size, give 0.
int TMSParam::GetSize() const {
  if (!HasSize(DataType())) return 0;
  if (Size > 0) return Size;
  const Variant& v = Value();
  if (v.IsClear()) return 0;
  if (IsByteArray(v)) return static_cast<int>(v.AsBytes().size());
  return static_cast<int>(VarToStr(v).size());
}

void TMSParam::SetSize(int size) {
  if (HasSize(DataType())) Size = size;
}

// Widens an explicit Size to fit the value and does not shrink it: Size 3 becomes 6 for "abcdef"
// and stays 6 for a later "ab". Size 0 is left alone because GetSize then measures the value
// itself.
void TMSParam::GrowSize() {
  if (Size > 0 && !Value().IsClear()) {
    int length = static_cast<int>(IsByteArray(Value()) ? Value().AsBytes().size() : VarToStr(Value()).size());
    Size = std::max(Size, length);
  }
}

void TMSParam::SetValue(const Variant& value) {
  TRAParam::SetValue(value);
  GrowSize();
}

void TMSParam::SetAsString(std::string_view value) {
  TParam::SetAsString(value);
  GrowSize();
  Changed();
}

void TMSParam::SetAsWideString(std::u16string_view value) {
  TParam::SetAsWideString(value);
  GrowSize();
  Changed();
}

// ---- TRAParams ----------------------------------------------------------------------

TRAParam& TRAParams::Add(std::unique_ptr<TRAParam> param) {
  param->collection_ = this;
  return static_cast<TRAParam&>(TParams::Add(std::move(param)));
}

TRAParam& TRAParams::CreateParam(TFieldType dataType, std::string name, TParamType paramType) {
  auto p = NewParam(std::move(name));
  p->TParam::SetDataType(dataType);
  p->ParamType = paramType;
  return Add(std::move(p));
}

// CreateParam, RebuildFrom and TakeDescribed build parameters through this, so the collection's
// class decides theirs; TMSParams overrides it to get the table type name and size rules of
// TMSParam.
std::unique_ptr<TRAParam> TRAParams::NewParam(std::string name) const {
  return std::make_unique<TRAParam>(std::move(name));
}

std::unique_ptr<TRAParam> TMSParams::NewParam(std::string name) const {
  return std::make_unique<TMSParam>(std::move(name));
}

// Both names go through LookupName and ASCII case is ignored. The first match wins, and nullptr
// means none. The cast relies on the collection holding only TRAParam objects.
TRAParam* TRAParams::FindParam(std::string_view name) const {
  name = LookupName(name);
  for (const auto& p : *this) {
    if (CompareTextAscii(LookupName(p->Name), name) == 0) return static_cast<TRAParam*>(p.get());
  }
  return nullptr;
}

TRAParam& TRAParams::ParamByName(std::string_view name) const {
  if (TRAParam* p = FindParam(name)) return *p;
  DatabaseErrorFmt("Parameter '%s' not found", name);
}

// The loop runs to the end, so the last ptResult parameter is the one answered, or nullptr without
// one.
TRAParam* TRAParams::ResultParam() const {
  TRAParam* result = nullptr;
  for (const auto& p : *this) {
    if (p->ParamType == ptResult) result = static_cast<TRAParam*>(p.get());
  }
  return result;
}

// Values survive a change of text by name. They are copied out first because Clear destroys the
// parameters; unnamed ones do not get their values back.
void TRAParams::RebuildFrom(const TParamDescs& descs) {
  std::vector<std::unique_ptr<TRAParam>> saved;
  for (int i = 0; i < Count(); ++i) {
    auto copy = NewParam((*this)[i].Name);
    copy->AssignParam((*this)[i]);
    saved.push_back(std::move(copy));
  }
  Clear();
  for (std::size_t i = 0; i < descs.Count(); ++i) {
    const TParamDesc& d = descs[i];
    // A name used twice in the text is one parameter.
    if (!d.GetName().empty() && FindParam(d.GetName())) continue;
    auto p = NewParam(d.GetName());
    p->TParam::SetDataType(ParamDataTypeToFieldType(d.GetDataType()));
    p->ParamType = d.GetParamType();
    if (auto* ms = dynamic_cast<TMSParam*>(p.get())) ms->TableTypeName = d.GetTableTypeName();
    TRAParam& added = Add(std::move(p));
    for (const auto& s : saved) {
      if (!s->Name.empty() && CompareTextAscii(LookupName(s->Name), LookupName(added.Name)) == 0) {
        // Read before AssignParam overwrites them. A known direction from the text wins over the
        // saved one, but a saved type wins over the described one unless it is ftUnknown.
        TParamType direction = added.ParamType;
        TFieldType type = added.DataType();
        added.AssignParam(*s);
        if (direction != ptUnknown) added.ParamType = direction;
        if (type != ftUnknown && s->DataType() == ftUnknown) added.TParam::SetDataType(type);
        break;
      }
    }
  }
  mark_ = TParamsChangeMark::none;
}

// Matches by position, not by name: name, type and direction are overwritten while values stay.
// With three parameters and two descriptors, the third parameter is removed.
void TRAParams::TakeDescribed(const TParamDescs& descs) {
  for (std::size_t i = 0; i < descs.Count(); ++i) {
    const TParamDesc& d = descs[i];
    TRAParam* p = static_cast<int>(i) < Count() ? &(*this)[static_cast<int>(i)] : nullptr;
    if (!p) p = &Add(NewParam(d.GetName()));
    p->Name = d.GetName();
    p->TParam::SetDataType(ParamDataTypeToFieldType(d.GetDataType()));
    p->ParamType = d.GetParamType();
    if (auto* ms = dynamic_cast<TMSParam*>(p)) ms->TableTypeName = d.GetTableTypeName();
  }
  while (Count() > static_cast<int>(descs.Count())) Remove((*this)[Count() - 1]);
}

namespace {

// What the parameter does not know, an empty name or ftUnknown, leaves the descriptor's own
// setting in place.
void CopyInto(const TRAParam& p, TParamDesc& d) {
  d.SetName(p.Name.empty() ? d.GetName() : p.Name);
  if (p.DataType() != ftUnknown) d.SetDataType(static_cast<TDataType>(ParamFieldTypeToDataType(p.DataType())));
  if (const auto* ms = dynamic_cast<const TMSParam*>(&p)) {
    d.SetSize(ms->GetSize());
    d.SetTableTypeName(ms->TableTypeName);
  } else {
    d.SetSize(p.Size);
  }
  d.SetParamType(p.ParamType);
  d.SetBound(p.Bound);
  if (p.ValueCount() > 1) {
    d.SetArraySize(p.ValueCount());
    for (int i = 0; i < p.ValueCount(); ++i) {
      Variant v = p.ItemValue(i);
      if (v.IsClear()) d.SetNull(true, i); else d.SetValue(v, i);
    }
  } else {
    // Brings a descriptor that held an array in an earlier run back to one value.
    d.SetArraySize(1);
    if (p.Value().IsClear()) d.SetNull(true); else d.SetValue(p.Value());
  }
}

}  // namespace

void TRAParams::Bind(TKxCommand& command) {
  TParamDescs& descs = command.Params();
  bool edited = mark_ == TParamsChangeMark::edited;
  std::size_t used = 0;
  for (int i = 0; i < Count(); ++i) {
    TRAParam& p = (*this)[i];
    // One parameter can feed several descriptors, since RebuildFrom merges repeated names: two
    // descriptors named a both receive the value of parameter a.
    std::vector<TParamDesc*> targets;
    if (!p.Name.empty()) {
      for (std::size_t k = 0; k < descs.Count(); ++k) {
        if (CompareTextAscii(LookupName(descs[k].GetName()), LookupName(p.Name)) == 0) {
          targets.push_back(&descs[k]);
          used = std::max(used, k + 1);
        }
      }
    }
    // Position is a fallback for unmatched parameters, and only while the list is not marked
    // edited; in an edited list they get a new descriptor below.
    if (targets.empty() && !edited) {
      auto k = static_cast<std::size_t>(i);
      if (k < descs.Count()) targets.push_back(&descs[k]);
    }
    if (targets.empty()) {
      TParamDesc* d = command.AddParamDesc();
      d->SetName(p.Name);
      targets.push_back(d);
    }
    for (TParamDesc* d : targets) {
      CopyInto(p, *d);
      used = std::max(used, static_cast<std::size_t>(descs.IndexOf(d) + 1));
    }
  }
  // used counts the leading descriptors to keep. With four descriptors, two parameters on the
  // first two and a marker bound to the third, it ends at 3 and the fourth is cut. An edited list
  // keeps them all.
  if (!edited) {
    // Surplus descriptors go, except those a marker of the text binds to.
    used = std::max(used, static_cast<std::size_t>(Count()));
    for (const auto& info : command.ParamsInfo()) {
      if (info.paramRef) used = std::max(used, static_cast<std::size_t>(descs.IndexOf(info.paramRef) + 1));
    }
    descs.Truncate(used);
  }
  mark_ = TParamsChangeMark::none;
  // Named markers are pointed at the descriptors again because the list may have grown or shrunk
  // above; a marker without a match keeps its reference.
  for (auto& info : command.ParamsInfo()) {
    if (info.paramName.empty()) continue;
    if (TParamDesc* d = descs.FindParam(info.paramName)) info.paramRef = d;
  }
}

// Does nothing until the command reports its output as readable, and clears that flag at the end
// so the same output is not read twice.
void TRAParams::ReadOutput(TKxCommand& command) {
  Variant can;
  if (!command.GetProp(prCanReadParams, can) || !can.AsBoolean()) return;
  TParamDescs& descs = command.Params();
  for (int i = 0; i < Count(); ++i) {
    TRAParam& p = (*this)[i];
    if (p.ParamType == ptInput) continue;
    TParamDesc* d = p.Name.empty() ? nullptr : descs.FindParam(p.Name);
    // Unnamed parameters, and names the command does not know, fall back to the descriptor at the
    // same position.
    if (!d && static_cast<std::size_t>(i) < descs.Count()) d = &descs[static_cast<std::size_t>(i)];
    if (!d) continue;
    TFieldType type = p.DataType();
    // Stored through the base, past TRAParam::SetValue and its change notice, with the parameter's
    // known type restored after it.
    p.TParam::SetValue(d->GetNull() ? Variant::Null() : d->GetValue());
    if (type != ftUnknown) p.TParam::SetDataType(type);
  }
  command.SetProp(prCanReadParams, false);
}

}  // namespace vorn
