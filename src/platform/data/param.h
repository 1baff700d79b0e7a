#pragma once
// TParam / TParams: named statement parameters with a direction, a field type
// and a Variant value. The components' parameter classes build on these.
// Thread: the owner thread of the component.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/data/db_types.h"
#include "platform/data/param_type.h"
#include "platform/variant.h"

namespace vorn {

class TField;

class TParam {
 public:
  explicit TParam(std::string name = {}, TParamType paramType = ptInput, TFieldType dataType = ftUnknown);
  virtual ~TParam() = default;

  std::string Name;
  TParamType ParamType;
  TFieldType DataType() const { return dataType_; }
  void SetDataType(TFieldType type);
  int Size = 0;
  int Precision = 0;
  int NumericScale = 0;
  // A value set from a field or a typed setter fixes the type; Clear keeps it.
  bool Bound = false;

  const Variant& Value() const { return value_; }
  void SetValue(const Variant& value);
  bool IsNull() const { return value_.IsClear(); }
  void Clear();

  // Typed setters fix DataType (when unknown) and Bound.
  void SetAsString(std::string_view value);
  void SetAsWideString(std::u16string_view value);
  void SetAsInteger(std::int32_t value);
  void SetAsLargeInt(std::int64_t value);
  void SetAsFloat(double value);
  void SetAsCurrency(Currency value);
  void SetAsBCD(const TBcd& value);
  void SetAsBoolean(bool value);
  void SetAsDateTime(TDateTime value);
  void SetAsDate(TDateTime value);
  void SetAsTime(TDateTime value);
  void SetAsSQLTimeStamp(const TSQLTimeStamp& value);
  void SetAsBytes(const TBytes& value);
  void SetAsMemo(std::string_view value);
  void SetAsBlob(const TBytes& value);
  std::string AsString() const { return VarToStr(value_); }
  std::int32_t AsInteger() const { return value_.AsInteger(); }
  std::int64_t AsLargeInt() const { return value_.AsInt64(); }
  double AsFloat() const { return value_.AsDouble(); }
  bool AsBoolean() const { return value_.AsBoolean(); }
  TDateTime AsDateTime() const { return value_.AsDateTime(); }

  // Type and value from a field (Null for a null field).
  void AssignField(TField& field);
  // Type, sizes and value from another parameter; the name stays.
  virtual void AssignParam(const TParam& source);
  // Writes the value into `field` (Null clears it).
  void AssignToField(TField& field) const;

 private:
  void Typed(TFieldType type, Variant value);

  TFieldType dataType_;
  Variant value_;
};

class TParams {
 public:
  TParams() = default;
  TParams(const TParams&) = delete;
  TParams& operator=(const TParams&) = delete;
  virtual ~TParams() = default;

  TParam& Add(std::unique_ptr<TParam> param);
  TParam& CreateParam(TFieldType dataType, std::string name, TParamType paramType);
  void Clear() { items_.clear(); }
  void Remove(const TParam& param);
  int Count() const { return static_cast<int>(items_.size()); }
  TParam& operator[](int index) const { return *items_.at(static_cast<std::size_t>(index)); }
  // Case-insensitive; the first of that name.
  TParam* FindParam(std::string_view name) const;
  // Raises EDatabaseError "Parameter '%s' not found".
  TParam& ParamByName(std::string_view name) const;
  // Copies values (by name) from `source`; parameters without a match keep theirs.
  void AssignValues(const TParams& source);
  // The names, separated by ";".
  std::string ParamNames() const;

  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

 private:
  std::vector<std::unique_ptr<TParam>> items_;
};

}  // namespace vorn
