#pragma once
// Field descriptors of a record store: one per result column or calculated
// field. Thread: owner thread of the store.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "memdata/data_types.h"

namespace vorn {

class TSharedObject;
class TFieldConstraint;  // record-level constraints live with filtering

enum TFieldDescKind : std::uint8_t {
  fdkData = 0,
  fdkCachedCalc = 1,
  fdkCalculated = 2,
  fdkInternalCalc = 3
};

class TFieldDesc {
 public:
  explicit TFieldDesc(const TDataTypeRules& rules = TDataTypeRules::Default());
  virtual ~TFieldDesc();
  TFieldDesc(const TFieldDesc&) = delete;
  TFieldDesc& operator=(const TFieldDesc&) = delete;

  const TDataTypeRules& Rules() const { return *rules_; }

  TDataType DataType() const { return dataType_; }
  // Recomputes the cached type flags from the rules.
  void SetDataType(TDataType dataType);

  // The object type description (reference counted; released with the descriptor).
  TSharedObject* ObjectType() const { return objectType_; }
  void SetObjectType(TSharedObject* objectType);

  // Copies name, actual name, types, length, scale, size, offsets, required,
  // field number and the cached flags.
  virtual void Assign(const TFieldDesc& source);

  bool IsAutoIncrement() const { return isAutoIncrement_; }
  void SetIsAutoIncrement(bool value) { isAutoIncrement_ = value; }
  bool IsBlob() const { return isBlob_; }
  bool IsObject() const { return isObject_; }
  bool IsSharedObject() const { return isSharedObject_; }
  bool IsComplex() const { return isComplex_; }
  bool HasValueLen() const { return hasValueLen_; }
  bool HasParent() const { return ParentField != nullptr; }

  TDataType SubDataType = 0;
  TFieldDesc* ParentField = nullptr;  // borrowed: an object field of the same list
  bool Updateable = true;
  TFieldConstraint* FieldConstraint = nullptr;  // borrowed
  std::string Name;
  std::string ActualName;
  std::uint16_t Length = 0;
  std::uint16_t Scale = 0;
  std::uint16_t FieldNo = 0;  // 1-based among stored fields; indexes the null marks
  std::int32_t ActualFieldNo = -1;
  std::int32_t Size = 0;
  std::int32_t Offset = 0;
  std::int32_t DataOffset = 0;
  bool Required = false;
  bool ReadOnly = false;
  bool IsKey = false;
  bool Fixed = false;
  bool Hidden = false;
  bool HasDuplicateName = false;
  TFieldDescKind FieldDescKind = fdkData;
  std::int32_t CalcIndex = 0;  // 1-based among calculated fields, 0 otherwise

 private:
  const TDataTypeRules* rules_;
  TDataType dataType_ = dtUnknown;
  TSharedObject* objectType_ = nullptr;
  bool isAutoIncrement_ = false;
  bool isBlob_ = false;
  bool isObject_ = false;
  bool isSharedObject_ = false;
  bool isComplex_ = false;
  bool hasValueLen_ = false;
};

// Owns its descriptors.
class TFieldDescs {
 public:
  TFieldDescs() = default;
  TFieldDescs(const TFieldDescs&) = delete;
  TFieldDescs& operator=(const TFieldDescs&) = delete;

  TFieldDesc& Add(std::unique_ptr<TFieldDesc> desc);
  void Clear() { items_.clear(); }
  // Destroys the descriptors of kind `kind`.
  void RemoveKind(TFieldDescKind kind) {
    std::erase_if(items_, [kind](const std::unique_ptr<TFieldDesc>& d) { return d->FieldDescKind == kind; });
  }
  int Count() const { return static_cast<int>(items_.size()); }
  TFieldDesc& operator[](int index) const { return *items_.at(static_cast<std::size_t>(index)); }
  bool Empty() const { return items_.empty(); }

  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

 private:
  std::vector<std::unique_ptr<TFieldDesc>> items_;
};

}  // namespace vorn
