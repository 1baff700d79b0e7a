#pragma once
// Parameters of the statement components and data sets.
//
// TRAParam adds to the platform's TParam a value count for array (batch)
// execution, reached element by element through TRAParamValue, and the table
// type name of a table-valued parameter (TMSParam). TRAParams keeps a change
// mark that decides how BindParams matches parameters to the internal
// command's descriptors: by position normally, by name once a filled
// collection (an update statement's) has been edited by the application.
// TMSParams finds "@ID" as "ID".
//
// Parameter values are always sent as typed values, never spliced into text.
//
// Thread: the owner component's thread.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/data/param.h"

namespace vorn {

class TKxCommand;
class TParamDesc;
class TParamDescs;
class TRAParams;

inline constexpr const char* SParamDifferentType = "The parameter has different data type";

// Platform field type <-> record store data type.
int ParamFieldTypeToDataType(TFieldType type);
TFieldType ParamDataTypeToFieldType(int dataType);
// The field type the platform maps a variant kind to (ftUnknown for Empty/Null).
TFieldType FieldTypeOfVariant(const Variant& value);

class TRAParam;

// Typed access to element `index` of an array parameter (or to the
// parameter itself when it holds one value).
class TRAParamValue {
 public:
  TRAParamValue(TRAParam& param, int index) : param_(param), index_(index) {}
  Variant Value() const;
  void SetValue(const Variant& value);
  void SetAsInteger(std::int32_t value);
  void SetAsLargeInt(std::int64_t value);
  void SetAsFloat(double value);
  void SetAsString(std::string_view value);
  void SetAsBoolean(bool value);
  void SetAsDateTime(TDateTime value);
  bool IsNull() const { return Value().IsClear(); }

 private:
  // Checks `requested` against the parameter's type (taking it when unknown)
  // and stores the value. Raises "The parameter has different data type".
  void Store(std::initializer_list<TFieldType> accepted, TFieldType requested, const Variant& value);

  TRAParam& param_;
  int index_;
};

class TRAParam : public TParam {
 public:
  explicit TRAParam(std::string name = {}, TParamType paramType = ptUnknown,
                    TFieldType dataType = ftUnknown);

  // A byte array or a single value: one value; any other array: one value
  // per element (array binding; the type from the first element that is
  // neither Empty nor Null). The parameter becomes bound.
  void SetValue(const Variant& value);
  const Variant& Value() const { return TParam::Value(); }
  int ValueCount() const { return valueCount_; }
  // Grows or shrinks the value array (new elements are Null).
  void SetValueCount(int count);
  TRAParamValue Values(int index) { return TRAParamValue(*this, index); }
  // Element `index` of an array parameter (the value when it holds one).
  Variant ItemValue(int index) const;
  // Changing the type of an array parameter converts its elements.
  void SetDataType(TFieldType type);
  static bool IsBlobType(TFieldType type);

  void AssignParam(const TParam& source) override;
  TRAParams* Collection() const { return collection_; }

 protected:
  friend class TRAParamValue;
  friend class TRAParams;
  void Changed();
  TRAParams* collection_ = nullptr;
  int valueCount_ = 1;
  std::vector<Variant> items_;  // the values of an array parameter
};

class TMSParam : public TRAParam {
 public:
  explicit TMSParam(std::string name = {}, TParamType paramType = ptUnknown,
                    TFieldType dataType = ftUnknown);
  // Only string and byte types have a size: 0 for others. With Size 0 a
  // byte value's length, else the length of the value as text.
  int GetSize() const;
  void SetSize(int size);
  void SetValue(const Variant& value);
  void SetAsString(std::string_view value);
  void SetAsWideString(std::u16string_view value);
  std::string TableTypeName;

 private:
  void GrowSize();
};

enum class TParamsChangeMark { none, filled, edited };

class TRAParams : public TParams {
 public:
  TRAParam& operator[](int index) const { return static_cast<TRAParam&>(TParams::operator[](index)); }
  TRAParam& Add(std::unique_ptr<TRAParam> param);
  TRAParam& CreateParam(TFieldType dataType, std::string name, TParamType paramType);
  TRAParam* FindParam(std::string_view name) const;
  TRAParam& ParamByName(std::string_view name) const;

  TParamsChangeMark ChangeMark() const { return mark_; }
  // The updater marks the parameters of its statement before the event that
  // lets the application change them.
  void SetFilled() { mark_ = TParamsChangeMark::filled; }

  // Rebuilds the collection from the command's descriptors: one parameter
  // per descriptor; values come back by name.
  void RebuildFrom(const TParamDescs& descs);
  // Makes the collection match `descs` one to one, updating in place.
  void TakeDescribed(const TParamDescs& descs);
  // Copies the parameters into the command's descriptors (see the file
  // comment), then resolves the markers of the parsed text.
  void Bind(TKxCommand& command);
  // After execution: output values into the parameters that are not input
  // only. Nothing when the command has no output values.
  void ReadOutput(TKxCommand& command);
  // The last ptResult parameter, or nullptr.
  TRAParam* ResultParam() const;

 protected:
  virtual std::unique_ptr<TRAParam> NewParam(std::string name) const;
  virtual std::string_view LookupName(std::string_view name) const { return name; }

 private:
  friend class TRAParam;
  void ParamChanged() {
    if (mark_ == TParamsChangeMark::filled) mark_ = TParamsChangeMark::edited;
  }
  TParamsChangeMark mark_ = TParamsChangeMark::none;
};

class TMSParams : public TRAParams {
 public:
  TMSParam& operator[](int index) const { return static_cast<TMSParam&>(TRAParams::operator[](index)); }

 protected:
  std::unique_ptr<TRAParam> NewParam(std::string name) const override;
  std::string_view LookupName(std::string_view name) const override {
    return !name.empty() && name.front() == '@' ? name.substr(1) : name;
  }
};

}  // namespace vorn
