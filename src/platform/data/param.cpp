/*
 * Gives statement parameters their value and type, and keeps them in an owning list. A value
 * arrives through SetValue, which infers a type if none is set, through a typed setter, which
 * passes through Typed and replaces the type, or as a copy from a field or another parameter.
 * Bound is set or copied on all these routes. Lookup by name is a linear scan in FindParam, on
 * which ParamByName and AssignValues are built.
 */
#include "platform/data/param.h"

#include <algorithm>

#include "platform/data/db_error.h"
#include "platform/data/field.h"

namespace vorn {

TParam::TParam(std::string name, TParamType paramType, TFieldType dataType)
    : Name(std::move(name)), ParamType(paramType), dataType_(dataType) {}

// Changes the tag alone; a value already held is not converted.
void TParam::SetDataType(TFieldType type) { dataType_ = type; }

void TParam::SetValue(const Variant& value) {
  value_ = value;
  // Inference happens once. After a varInteger value has set ftInteger, a later string value is
  // stored as it is while the type stays ftInteger.
  if (dataType_ == ftUnknown) {
    switch (value.VarType()) {
      case varSmallint: case varShortInt: case varByte: dataType_ = ftSmallint; break;
      case varWord: dataType_ = ftWord; break;
      case varInteger: dataType_ = ftInteger; break;
      // An unsigned 32-bit value can reach 4294967295, beyond ftInteger, so it needs the 64-bit
      // type.
      case varLongWord: case varInt64: case varUInt64: dataType_ = ftLargeint; break;
      case varSingle: case varDouble: dataType_ = ftFloat; break;
      case varCurrency: dataType_ = ftCurrency; break;
      case varFMTBcd: dataType_ = ftFMTBcd; break;
      case varDate: dataType_ = ftDateTime; break;
      case varSQLTimeStamp: dataType_ = ftTimeStamp; break;
      case varSQLTimeStampOffset: dataType_ = ftTimeStampOffset; break;
      case varBoolean: dataType_ = ftBoolean; break;
      case varString: dataType_ = ftString; break;
      case varOleStr: dataType_ = ftWideString; break;
      case varArray | varByte: dataType_ = ftVarBytes; break;
      // Null and unlisted kinds leave the type unknown, so a later value can still decide it.
      default: break;
    }
  }
  Bound = true;
}

// Bound is left as it was: a parameter bound earlier still counts as bound, now with a null value.
void TParam::Clear() { value_ = Variant::Null(); }

void TParam::Typed(TFieldType type, Variant value) {
  // Replaces the type even when one is already set: SetAsString on an ftInteger parameter makes it
  // ftString.
  dataType_ = type;
  value_ = std::move(value);
  Bound = true;
}

void TParam::SetAsString(std::string_view value) { Typed(ftString, Variant(value)); }
void TParam::SetAsWideString(std::u16string_view value) { Typed(ftWideString, Variant(value)); }
void TParam::SetAsInteger(std::int32_t value) { Typed(ftInteger, Variant(value)); }
void TParam::SetAsLargeInt(std::int64_t value) { Typed(ftLargeint, Variant(value)); }
void TParam::SetAsFloat(double value) { Typed(ftFloat, Variant(value)); }
void TParam::SetAsCurrency(Currency value) { Typed(ftCurrency, Variant(value)); }
void TParam::SetAsBCD(const TBcd& value) { Typed(ftFMTBcd, Variant(value)); }
void TParam::SetAsBoolean(bool value) { Typed(ftBoolean, Variant(value)); }
// The date-time, date and time setters build the same kind of variant; the field type alone
// records which part matters.
void TParam::SetAsDateTime(TDateTime value) { Typed(ftDateTime, Variant::FromDateTime(value)); }
void TParam::SetAsDate(TDateTime value) { Typed(ftDate, Variant::FromDateTime(value)); }
void TParam::SetAsTime(TDateTime value) { Typed(ftTime, Variant::FromDateTime(value)); }
void TParam::SetAsSQLTimeStamp(const TSQLTimeStamp& value) { Typed(ftTimeStamp, Variant(value)); }
void TParam::SetAsBytes(const TBytes& value) { Typed(ftVarBytes, Variant(value)); }
void TParam::SetAsMemo(std::string_view value) { Typed(ftMemo, Variant(value)); }
void TParam::SetAsBlob(const TBytes& value) { Typed(ftBlob, Variant(value)); }

void TParam::AssignField(TField& field) {
  // A parameter only carries the number, so an auto-increment field is passed on as a plain
  // integer. Precision and NumericScale keep their earlier values.
  dataType_ = field.DataType() == ftAutoInc ? ftInteger : field.DataType();
  Size = field.Size();
  value_ = field.IsNull() ? Variant::Null() : field.AsVariant();
  Bound = true;
}

void TParam::AssignParam(const TParam& source) {
  ParamType = source.ParamType;
  dataType_ = source.dataType_;
  Size = source.Size;
  Precision = source.Precision;
  NumericScale = source.NumericScale;
  value_ = source.value_;
  Bound = source.Bound;
}

void TParam::AssignToField(TField& field) const {
  if (value_.IsClear()) field.Clear();
  else field.SetAsVariant(value_);
}

TParam& TParams::Add(std::unique_ptr<TParam> param) {
  // The list owns the parameter. The returned reference survives later additions, since growth
  // moves the pointers and not the objects; it ends with Remove or Clear.
  items_.push_back(std::move(param));
  return *items_.back();
}

TParam& TParams::CreateParam(TFieldType dataType, std::string name, TParamType paramType) {
  return Add(std::make_unique<TParam>(std::move(name), paramType, dataType));
}

void TParams::Remove(const TParam& param) {
  // Matches by address, so another parameter of the same name stays. The caller's reference
  // dangles once its parameter has been removed.
  std::erase_if(items_, [&](const std::unique_ptr<TParam>& p) { return p.get() == &param; });
}

TParam* TParams::FindParam(std::string_view name) const {
  for (const auto& p : items_)
    if (SameText(p->Name, name)) return p.get();
  return nullptr;
}

TParam& TParams::ParamByName(std::string_view name) const {
  TParam* p = FindParam(name);
  // Raises, so the dereference below is reached with a match only.
  if (!p) DatabaseErrorFmt(SParameterNotFound, name);
  return *p;
}

// With duplicate names in the source the last one wins: A=1 followed by A=2 leaves 2 here. If this
// list has duplicates, only its first match is updated.
void TParams::AssignValues(const TParams& source) {
  for (const auto& p : source.items_)
    if (TParam* mine = FindParam(p->Name)) mine->AssignParam(*p);
}

std::string TParams::ParamNames() const {
  std::string out;
  for (const auto& p : items_) {
    if (!out.empty()) out += ';';
    out += p->Name;
  }
  return out;
}

}  // namespace vorn
