#include "memdata/field_desc.h"

#include "memdata/shared_object.h"

namespace vorn {

TFieldDesc::TFieldDesc(const TDataTypeRules& rules) : rules_(&rules) {}

TFieldDesc::~TFieldDesc() { SetObjectType(nullptr); }

void TFieldDesc::SetDataType(TDataType dataType) {
  dataType_ = dataType;
  isBlob_ = rules_->IsBlobDataType(dataType);
  isObject_ = rules_->IsObjectDataType(dataType);
  isSharedObject_ = rules_->IsSharedObjectDataType(dataType);
  isComplex_ = rules_->IsComplexDataType(dataType);
  hasValueLen_ = rules_->HasValueLen(dataType);
}

void TFieldDesc::SetObjectType(TSharedObject* objectType) {
  if (objectType == objectType_) return;
  if (objectType) objectType->AddRef();
  if (objectType_) objectType_->Release();
  objectType_ = objectType;
}

void TFieldDesc::Assign(const TFieldDesc& source) {
  Name = source.Name;
  ActualName = source.ActualName;
  dataType_ = source.dataType_;
  SubDataType = source.SubDataType;
  Length = source.Length;
  Scale = source.Scale;
  Size = source.Size;
  Offset = source.Offset;
  DataOffset = source.DataOffset;
  Required = source.Required;
  FieldNo = source.FieldNo;
  isAutoIncrement_ = source.isAutoIncrement_;
  isBlob_ = source.isBlob_;
  isObject_ = source.isObject_;
  isSharedObject_ = source.isSharedObject_;
  isComplex_ = source.isComplex_;
  hasValueLen_ = source.hasValueLen_;
}

TFieldDesc& TFieldDescs::Add(std::unique_ptr<TFieldDesc> desc) {
  items_.push_back(std::move(desc));
  return *items_.back();
}

}  // namespace vorn
