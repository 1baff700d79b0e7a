#pragma once
// TField: one column of a data set as the application sees it, with typed
// accessors, text forms, old and new values, validation and change events;
// TFields: the ordered list of a data set's fields, which owns them.
//
// A field reads and writes its value through its data set in a buffer whose
// form depends on the field type (the data set and the field classes agree on
// it; see DataSize and the class comments of the subclasses):
//   ftString, ftFixedChar, ftGuid  8-bit text in the process ANSI code page, NUL-terminated
//   ftWideString, ftFixedWideChar  UTF-16 units, NUL-terminated
//   ftSmallint / ftWord / ftBoolean  int16 / uint16 / int16 (0 false)
//   ftInteger, ftAutoInc / ftLargeint  int32 / int64
//   ftFloat  double;  ftCurrency, ftBCD  Currency (int64 scaled by 10^4);  ftFMTBcd  TBcd
//   ftDate / ftTime  int32 day number (0001-01-01 = 1) / int32 ms since midnight, in 8 bytes
//   ftDateTime  double ms (day number * 86400000 + ms)
//   ftTimeStamp / ftTimeStampOffset  TSQLTimeStamp / TSQLTimeStampOffset
//   ftBytes  Size bytes;  ftVarBytes  uint16 length and the bytes
//   blobs go through CreateBlobStream; ftVariant through Get/SetFieldVariant.
// Text crossing this API (AsString, Text, names) is UTF-8.
//
// Ownership: a TFields list owns its fields. Fields a data set makes from its
// definitions at open (default fields) are destroyed at close; fields the
// application adds (persistent fields: calculated, lookup, or data fields to
// choose and order the columns) live as long as the data set.
// Thread: the owner thread of the data set.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/numeric/bcd.h"
#include "foundation/numeric/currency.h"
#include "foundation/numeric/timestamp.h"
#include "platform/data/db_types.h"
#include "platform/object.h"
#include "platform/variant.h"

namespace vorn {

class TDataSet;
class TField;
class TStream;

using TFieldNotifyEvent = std::function<void(TField& sender)>;
using TFieldGetTextEvent = std::function<void(TField& sender, std::string& text, bool displayText)>;
using TFieldSetTextEvent = std::function<void(TField& sender, const std::string& text)>;

class TField : public TObject {
 public:
  explicit TField(TFieldType dataType, int size = 0);
  ~TField() override;
  TField(const TField&) = delete;
  TField& operator=(const TField&) = delete;

  // ---- identity ----------------------------------------------------------------
  const std::string& FieldName() const { return fieldName_; }
  // Raises EDatabaseError "Duplicate field name '%s'" when the data set has
  // another field of that name.
  void SetFieldName(std::string name);
  TFieldKind FieldKind() const { return fieldKind_; }
  void SetFieldKind(TFieldKind kind);
  TFieldType DataType() const { return dataType_; }
  int Size() const { return size_; }
  void SetSize(int size);
  // 1-based position of the field's definition; 0 for calculated, lookup and
  // aggregate fields.
  int FieldNo() const { return fieldNo_; }
  // Position in the data set's field list.
  int Index() const;
  TDataSet* DataSet() const { return dataSet_; }
  // Moves the field into `dataSet`'s list (which takes ownership); the data
  // set must be closed.
  void SetDataSet(TDataSet* dataSet);
  bool IsPersistent() const { return persistent_; }
  bool Calculated() const { return fieldKind_ == fkCalculated || fieldKind_ == fkInternalCalc; }
  bool Lookup() const { return fieldKind_ == fkLookup; }
  // True for the kinds kept outside the data set's stored record (calculated
  // and lookup fields).
  bool IsCalcOrLookup() const { return fieldKind_ == fkCalculated || fieldKind_ == fkLookup; }
  virtual bool IsBlob() const { return false; }

  // ---- properties ----------------------------------------------------------------
  bool Required = false;
  bool ReadOnly = false;
  bool Visible = true;
  std::string DisplayLabel;  // the caption; FieldName when empty
  const std::string& DisplayName() const { return DisplayLabel.empty() ? fieldName_ : DisplayLabel; }
  int DisplayWidth = 0;
  std::string DefaultExpression;
  std::string CustomConstraint;
  std::string ConstraintErrorMessage;
  std::string ImportedConstraint;
  std::intptr_t Tag = 0;
  // Lookup fields: the values of KeyFields (this data set) are found among
  // LookupKeyFields of LookupDataSet and LookupResultField is shown.
  TDataSet* LookupDataSet = nullptr;  // borrowed; cleared when it is destroyed
  std::string KeyFields;
  std::string LookupKeyFields;
  std::string LookupResultField;
  // Offset of the value in the data set's calculated area (set at open).
  int Offset = 0;

  // ---- events -----------------------------------------------------------------------
  TFieldNotifyEvent OnChange;
  TFieldNotifyEvent OnValidate;
  TFieldGetTextEvent OnGetText;
  TFieldSetTextEvent OnSetText;

  // ---- values -----------------------------------------------------------------------
  // Conversions that a field type does not have raise EDatabaseError
  // "Cannot access field '%s' as type %s".
  bool IsNull();
  void Clear() { SetData(nullptr); }
  std::string AsString() { return GetAsString(); }
  void SetAsString(std::string_view value) { SetAsStringValue(value); }
  std::u16string AsWideString() { return GetAsWideString(); }
  void SetAsWideString(std::u16string_view value) { SetAsWideStringValue(value); }
  std::int32_t AsInteger() { return GetAsInteger(); }
  void SetAsInteger(std::int32_t value) { SetAsIntegerValue(value); }
  std::int64_t AsLargeInt() { return GetAsLargeInt(); }
  void SetAsLargeInt(std::int64_t value) { SetAsLargeIntValue(value); }
  double AsFloat() { return GetAsFloat(); }
  void SetAsFloat(double value) { SetAsFloatValue(value); }
  Currency AsCurrency() { return GetAsCurrency(); }
  void SetAsCurrency(Currency value) { SetAsCurrencyValue(value); }
  TBcd AsBCD() { return GetAsBCD(); }
  void SetAsBCD(const TBcd& value) { SetAsBCDValue(value); }
  bool AsBoolean() { return GetAsBoolean(); }
  void SetAsBoolean(bool value) { SetAsBooleanValue(value); }
  TDateTime AsDateTime() { return GetAsDateTime(); }
  void SetAsDateTime(TDateTime value) { SetAsDateTimeValue(value); }
  TSQLTimeStamp AsSQLTimeStamp() { return GetAsSQLTimeStamp(); }
  void SetAsSQLTimeStamp(const TSQLTimeStamp& value) { SetAsSQLTimeStampValue(value); }
  TBytes AsBytes() { return GetAsBytes(); }
  void SetAsBytes(const TBytes& value) { SetAsBytesValue(value); }
  // Null for a null field.
  Variant AsVariant() { return GetAsVariant(); }
  void SetAsVariant(const Variant& value) { SetAsVariantValue(value); }
  Variant Value() { return GetAsVariant(); }
  void SetValue(const Variant& value) { SetAsVariantValue(value); }
  // The value before the current edit (cached updates: before the first
  // edit since the last commit), and the value being posted.
  Variant OldValue();
  Variant NewValue();
  Variant CurValue();

  // Text for editing and for display (OnGetText may replace either).
  std::string Text();
  std::string DisplayText();
  void SetText(std::string_view text);

  // ---- data buffer access (see the file comment for the buffer forms) -------------
  // Answers false for a null value. `native` false asks the data set to
  // convert (a float rounded to its column's scale, for example).
  bool GetData(void* buffer, bool native = true);
  // nullptr stores null. Checks the data set's state and ReadOnly, runs
  // OnValidate, stores, and sends the field-change event.
  void SetData(const void* buffer, bool native = true);
  // Bytes of the data buffer.
  virtual int DataSize() const;
  // The data set's buffer size for this field, asked once per open.
  int BufferSize();
  // True when the field can be written now (data set in a writing state,
  // field and data set not read-only).
  bool CanModify();
  // A blob field written since the edit began.
  bool Modified = false;
  // Runs OnValidate with the value about to be stored in `buffer`.
  void Validate(const void* buffer);
  // Checks that `value` fits the field (range checks of numeric fields).
  virtual void CheckValue(const Variant&) {}
  // Copies definition-level settings (size, precision) refreshed at open.
  virtual void SetFieldDefSize(int size, int precision);

  // For the data set: binding to its list.
  void SetFieldNo(int fieldNo) { fieldNo_ = fieldNo; }
  void SetPersistent(bool value) { persistent_ = value; }
  void AttachDataSet(TDataSet* dataSet) { dataSet_ = dataSet; }
  // Forgets the cached buffer size (the data set binds its fields anew).
  void ResetBufferSize() { bufferSize_ = -1; }
  // The value just read by a lookup or calculation, in this field's buffer form.
  void ValueChanged();

 protected:
  virtual std::string GetAsString();
  virtual void SetAsStringValue(std::string_view value);
  virtual std::u16string GetAsWideString();
  virtual void SetAsWideStringValue(std::u16string_view value);
  virtual std::int32_t GetAsInteger();
  virtual void SetAsIntegerValue(std::int32_t value);
  virtual std::int64_t GetAsLargeInt();
  virtual void SetAsLargeIntValue(std::int64_t value);
  virtual double GetAsFloat();
  virtual void SetAsFloatValue(double value);
  virtual Currency GetAsCurrency();
  virtual void SetAsCurrencyValue(Currency value);
  virtual TBcd GetAsBCD();
  virtual void SetAsBCDValue(const TBcd& value);
  virtual bool GetAsBoolean();
  virtual void SetAsBooleanValue(bool value);
  virtual TDateTime GetAsDateTime();
  virtual void SetAsDateTimeValue(TDateTime value);
  virtual TSQLTimeStamp GetAsSQLTimeStamp();
  virtual void SetAsSQLTimeStampValue(const TSQLTimeStamp& value);
  virtual TBytes GetAsBytes();
  virtual void SetAsBytesValue(const TBytes& value);
  virtual Variant GetAsVariant();
  virtual void SetAsVariantValue(const Variant& value);
  // The text forms; the base gives AsString for both.
  virtual void GetText(std::string& text, bool displayText);
  virtual void SetTextValue(std::string_view text) { SetAsStringValue(text); }

  [[noreturn]] void AccessError(const char* typeName) const;
  // Raises EDatabaseError "Field '%s' must have a value"-style range errors.
  [[noreturn]] void RangeError(const std::string& value, const std::string& min,
                               const std::string& max) const;
  void SetDataType(TFieldType type) { dataType_ = type; }
  // Stores a whole value through the data set (Null clears), with the same
  // checks and events as SetData.
  void WriteVariant(const Variant& value);

 private:
  // Checks that the field may be written in `state`; false for the
  // calculation states, where no events follow.
  bool CheckWrite(TDataSetState state);
  void ValidateWritten(const Variant& previous);

 protected:

 private:
  friend class TFields;
  std::string fieldName_;
  TFieldKind fieldKind_ = fkData;
  TFieldType dataType_;
  int size_;
  int fieldNo_ = 0;
  int bufferSize_ = -1;
  bool persistent_ = true;
  TDataSet* dataSet_ = nullptr;
  bool validating_ = false;
};

// The fields of a data set, in column order. Owns them.
class TFields {
 public:
  explicit TFields(TDataSet* dataSet) : dataSet_(dataSet) {}
  TFields(const TFields&) = delete;
  TFields& operator=(const TFields&) = delete;

  // Takes ownership; raises "Duplicate field name '%s'".
  TField& Add(std::unique_ptr<TField> field);
  // Gives ownership back to the caller (nullptr when not in the list).
  std::unique_ptr<TField> Remove(TField& field);
  void Clear() { items_.clear(); }
  // Destroys the fields that are not persistent.
  void ClearDefault();
  int Count() const { return static_cast<int>(items_.size()); }
  TField& operator[](int index) const { return *items_.at(static_cast<std::size_t>(index)); }
  int IndexOf(const TField& field) const;
  // Case-insensitive.
  TField* FindField(std::string_view name) const;
  // Raises EDatabaseError "Field '%s' not found".
  TField& FieldByName(std::string_view name) const;
  TField* FieldByNumber(int fieldNo) const;
  void Move(int from, int to);

  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

 private:
  TDataSet* dataSet_;
  std::vector<std::unique_ptr<TField>> items_;
};

}  // namespace vorn
