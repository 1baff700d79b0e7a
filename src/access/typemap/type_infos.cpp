#include "access/typemap/type_infos.h"

#include <algorithm>

namespace vorn {

void TDBTypeInfos::Add(TDBType dbType, std::string name, bool lengthSupported,
                       bool scaleSupported) {
  if (Find(dbType) != nullptr) return;
  items_.push_back(TDBTypeInfo{dbType, std::move(name), lengthSupported, scaleSupported});
}

const TDBTypeInfo* TDBTypeInfos::Find(TDBType dbType) const {
  auto it = std::find_if(items_.begin(), items_.end(),
                         [&](const TDBTypeInfo& info) { return info.DBType == dbType; });
  return it == items_.end() ? nullptr : &*it;
}

std::unique_ptr<EInvalidDBTypeMapping> TDBTypeInfos::CheckDBType(TDBType dbType, int lengthMin,
                                                                 int lengthMax, int scaleMin,
                                                                 int scaleMax,
                                                                 bool required) const {
  if (dbType == 0) {
    if (required) return std::make_unique<EInvalidDBTypeMapping>("Database type is not defined");
    return nullptr;
  }
  const TDBTypeInfo* info = Find(dbType);
  if (info == nullptr) {
    return std::make_unique<EInvalidDBTypeMapping>("Unsupported database type: " +
                                                   std::to_string(dbType));
  }
  if (!info->LengthSupported && (lengthMin != -1 || lengthMax != -1)) {
    return std::make_unique<EInvalidDBTypeMapping>("Length can't be specified for the \"" +
                                                   info->Name + "\" database type");
  }
  if (!info->ScaleSupported && (scaleMin != -1 || scaleMax != -1)) {
    return std::make_unique<EInvalidDBTypeMapping>("Scale can't be specified for the \"" +
                                                   info->Name + "\" database type");
  }
  return nullptr;
}

const TDBTypeInfos& TDBTypeInfos::Instance() {
  static const TDBTypeInfos list = [] {
    TDBTypeInfos l;
    l.Add(msBit, "Bit", false, false);
    l.Add(msTinyint, "Tinyint", false, false);
    l.Add(msSmallint, "Smallint", false, false);
    l.Add(msInt, "Int", false, false);
    l.Add(msBigint, "Bigint", false, false);
    l.Add(msDecimal, "Decimal", true, true);
    l.Add(msDecimal, "Numeric", true, true);  // same code: ignored
    l.Add(msSmallmoney, "Smallmoney", false, false);
    l.Add(msMoney, "Money", false, false);
    l.Add(msFloat, "Float", false, false);
    l.Add(msReal, "Real", false, false);
    l.Add(msDatetime, "Datetime", false, false);
    l.Add(msSmalldatetime, "Smalldatetime", false, false);
    l.Add(msDate, "Date", false, false);
    l.Add(msTime, "Time", false, false);
    l.Add(msDatetime2, "Datetime2", false, false);
    l.Add(msDatetimeoffset, "Datetimeoffset", false, false);
    l.Add(msChar, "Char", true, false);
    l.Add(msVarchar, "Varchar", true, false);
    l.Add(msText, "Text", false, false);
    l.Add(msNChar, "NChar", true, false);
    l.Add(msNVarchar, "NVarchar", true, false);
    l.Add(msNText, "NText", false, false);
    l.Add(msBinary, "Binary", true, false);
    l.Add(msVarbinary, "Varbinary", true, false);
    l.Add(msImage, "Image", false, false);
    l.Add(msTimestamp, "Timestamp", false, false);
    l.Add(msUniqueIdentifier, "UniqueIdentifier", false, false);
    l.Add(msSqlVariant, "SqlVariant", false, false);
    l.Add(msXml, "Xml", false, false);
    return l;
  }();
  return list;
}

TFieldTypeInfos::TFieldTypeInfos() {
  items_ = {
      {ftBoolean, "Boolean", false, false},   {ftSmallint, "Smallint", false, false},
      {ftWord, "Word", false, false},         {ftInteger, "Integer", false, false},
      {ftLargeint, "Largeint", false, false}, {ftFloat, "Float", false, false},
      {ftCurrency, "Currency", false, false}, {ftBCD, "BCD", true, true},
      {ftFMTBcd, "FMTBCD", true, true},       {ftDate, "Date", false, false},
      {ftTime, "Time", false, false},         {ftDateTime, "DateTime", false, false},
      {ftTimeStamp, "TimeStamp", false, false}, {ftString, "String", true, false},
      {ftWideString, "WideString", true, false}, {ftMemo, "Memo", false, false},
      {ftBytes, "Bytes", true, false},        {ftVarBytes, "VarBytes", true, false},
      {ftBlob, "Blob", false, false},         {ftGuid, "Guid", false, false},
  };
}

const TFieldTypeInfo* TFieldTypeInfos::Find(int fieldType) const {
  auto it = std::find_if(items_.begin(), items_.end(),
                         [&](const TFieldTypeInfo& info) { return info.FieldType == fieldType; });
  return it == items_.end() ? nullptr : &*it;
}

std::unique_ptr<EInvalidFieldTypeMapping> TFieldTypeInfos::CheckFieldType(int fieldType,
                                                                          int length,
                                                                          int scale) const {
  if (fieldType == ftUnknown) {
    return std::make_unique<EInvalidFieldTypeMapping>("Field type is not defined");
  }
  const TFieldTypeInfo* info = Find(fieldType);
  if (info == nullptr) {
    return std::make_unique<EInvalidFieldTypeMapping>("Unsupported field type: " +
                                                      std::to_string(fieldType));
  }
  if (!info->LengthSupported && length != -1) {
    return std::make_unique<EInvalidFieldTypeMapping>("Length can't be specified for the \"" +
                                                      info->Name + "\" field type");
  }
  if (!info->ScaleSupported && scale != -1) {
    return std::make_unique<EInvalidFieldTypeMapping>("Scale can't be specified for the \"" +
                                                      info->Name + "\" field type");
  }
  return nullptr;
}

const TFieldTypeInfos& TFieldTypeInfos::Instance() {
  static const TFieldTypeInfos list;
  return list;
}

}  // namespace vorn
