#pragma once
// TParamDesc: one parameter of an internal command: name, data type (the
// record store's codes), direction, size, and a value (for an array
// parameter, one value per batch row). Component parameters are copied into
// descriptors before execution and read back afterwards. TMSParamDesc adds
// SQL Server's conversions on write (dates as whole day numbers, text and
// byte values in the form the wire needs) and the blob null rules.
//
// TRAParamInfo records where a marker stood in the final SQL and which
// descriptor it binds to.
//
// Ownership: descriptors are owned by their command's TParamDescs list.
// Thread: the command's thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "access/typemap/type_infos.h"
#include "memdata/data_types.h"
#include "platform/data/param_type.h"
#include "platform/database_error.h"
#include "platform/variant.h"

namespace vorn {

class TKxCommand;
class TKxConnection;

inline constexpr const char* SArrayIndexOutOfRange = "Array index out of range";
inline constexpr const char* SDataTypeNotEncrypted = "Data type can't be encrypted: %s";

class ERangeError : public ERAError {
 public:
  using ERAError::ERAError;
  std::exception_ptr Clone() const override { return std::make_exception_ptr(*this); }
};

// Encrypts a value for a column protected on the client; answers the cipher bytes.
using TParamEncryptor = std::function<TBytes(const Variant& value, TDataType dataType)>;

class TParamDesc {
 public:
  TParamDesc() = default;
  virtual ~TParamDesc() = default;
  TParamDesc(const TParamDesc&) = delete;
  TParamDesc& operator=(const TParamDesc&) = delete;

  // Name, data type, sub type, direction, size, null, bound, line breaks, national.
  virtual void Assign(const TParamDesc& source);

  TKxCommand* Command() const { return command_; }
  void SetCommand(TKxCommand* command) { command_ = command; }
  const std::string& GetName() const { return name_; }
  void SetName(const std::string& value) { name_ = value; }
  TDataType GetDataType() const { return dataType_; }
  // Changing the type of an array parameter clears its values.
  void SetDataType(TDataType value);
  std::uint16_t GetSubDataType() const { return subDataType_; }
  void SetSubDataType(std::uint16_t value) { subDataType_ = value; }
  TParamType GetParamType() const { return paramType_; }
  void SetParamType(TParamType value) { paramType_ = value; }
  std::int32_t GetSize() const { return size_; }
  void SetSize(std::int32_t value) { size_ = value; }
  std::int32_t GetArraySize() const { return arraySize_; }
  // Values beyond the new size are dropped; new items are Empty and null.
  void SetArraySize(std::int32_t value);
  bool IsArray() const { return arraySize_ > 1 || !items_.empty(); }
  bool GetConvertLineBreaks() const { return convertLineBreaks_; }
  void SetConvertLineBreaks(bool value) { convertLineBreaks_ = value; }
  bool GetNational() const { return national_; }
  void SetNational(bool value) { national_ = value; }
  bool GetBound() const { return bound_; }
  void SetBound(bool value) { bound_ = value; }
  // The server's table type of a dtTable parameter described from the catalog.
  const std::string& GetTableTypeName() const { return tableTypeName_; }
  void SetTableTypeName(const std::string& value) { tableTypeName_ = value; }
  bool GetReadOnly() const { return readOnly_; }
  void SetReadOnly(bool value) { readOnly_ = value; }
  void SetEncryptor(TParamEncryptor encryptor) { encryptor_ = std::move(encryptor); }

  // Index 0 always addresses the value (the scalar value of a parameter
  // without array storage); other indexes must lie within the array size,
  // else ERangeError "Array index out of range".
  Variant GetValue(int index = 0) const;
  virtual void SetValue(const Variant& value, int index = 0);
  virtual bool GetNull(int index = 0) const;
  void SetNull(bool value, int index = 0);
  TObjectRef GetObject(int index = 0) const;
  void SetObject(TObjectRef object, int index = 0);
  // Clears array values and the value of the parameter object.
  virtual void Reset();
  // prMaxStringSize of the connection (0 when it has none).
  static int GetMaxStringSize(TKxConnection* connection);

 protected:
  void CheckIndex(int index) const;
  // SQL Server's conversions; the base stores the value unchanged.
  virtual Variant ConvertOnWrite(const Variant& value) const { return value; }

  struct Item {
    Variant value;
    bool null = true;
  };
  Item& ItemAt(int index);
  const Item& ItemAt(int index) const;

  TKxCommand* command_ = nullptr;
  std::string name_;
  TDataType dataType_ = dtUnknown;
  std::uint16_t subDataType_ = 0;
  TParamType paramType_ = TParamType::ptUnknown;
  std::int32_t size_ = 0;
  Item scalar_;
  std::vector<Item> items_;  // array storage (array size > 1)
  std::int32_t arraySize_ = 1;
  bool bound_ = true;
  bool convertLineBreaks_ = false;
  bool national_ = false;
  bool readOnly_ = false;
  std::string tableTypeName_;
  TParamEncryptor encryptor_;
};

class TMSParamDesc : public TParamDesc {
 public:
  // Blob, memo, wide memo and XML parameters are null when they hold no
  // blob or an empty one.
  bool GetNull(int index = 0) const override;
  static bool IsBlobType(TDataType type);

 protected:
  Variant ConvertOnWrite(const Variant& value) const override;
};

// The owning list of a command's descriptors.
class TParamDescs {
 public:
  std::size_t Count() const { return items_.size(); }
  bool Empty() const { return items_.empty(); }
  TParamDesc& operator[](std::size_t i) const { return *items_[i]; }
  TParamDesc* Add(std::unique_ptr<TParamDesc> desc);
  void Clear() { items_.clear(); }
  // Drops the descriptors from index `count` on.
  void Truncate(std::size_t count) {
    if (count < items_.size()) items_.resize(count);
  }
  // Case-insensitive; a leading "@" on either side is ignored. Null when absent.
  TParamDesc* FindParam(const std::string& name) const;
  int IndexOf(const TParamDesc* desc) const;

 private:
  std::vector<std::unique_ptr<TParamDesc>> items_;
};

// One parameter marker of the final SQL.
struct TRAParamInfo {
  std::string paramName;
  int startPosition = 0;  // 1-based position of the "?"
  TParamDesc* paramRef = nullptr;
  int endPosition = 0;    // position after it
  bool flag = false;
};
using TRAParamsInfo = std::vector<TRAParamInfo>;

}  // namespace vorn
