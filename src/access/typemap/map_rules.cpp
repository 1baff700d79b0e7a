#include "access/typemap/map_rules.h"

#include <unicode/ustring.h>

#include "foundation/encoding/code_page.h"

namespace vorn {

namespace {

// Full Unicode upper-casing with root rules: the same for every user locale
// (no Turkish dotted i), so a rule matches the same columns everywhere.
std::u16string UpperCase(std::string_view text) {
  std::u16string source = Utf8ToUtf16(text);
  std::u16string out(source.size() * 3 + 1, u'\0');
  UErrorCode error = U_ZERO_ERROR;
  int32_t n = u_strToUpper(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
                           reinterpret_cast<const UChar*>(source.data()),
                           static_cast<int32_t>(source.size()), "", &error);
  if (U_FAILURE(error)) return source;
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string SizeSuffix(int length, int scale) {
  std::string s;
  if (length != 0) s = std::to_string(length);
  if (scale != 0) s += (length != 0 ? "," : "") + std::to_string(scale);
  return s.empty() ? s : "(" + s + ")";
}

}  // namespace

bool TMapRule::Matches(TDBType dbType, int length, int scale) const {
  if (DBType != dbType) return false;
  if (length != -1) {
    if (DBLengthMin != -1 && length < DBLengthMin) return false;
    if (DBLengthMax != -1 && length > DBLengthMax) return false;
  }
  if (scale != -1) {
    if (DBScaleMin != -1 && scale < DBScaleMin) return false;
    if (DBScaleMax != -1 && scale > DBScaleMax) return false;
  }
  return true;
}

void TMapRule::AssignRule(const TMapRule& source) {
  FieldName = source.FieldName;
  DBType = source.DBType;
  DBLengthMin = source.DBLengthMin;
  DBLengthMax = source.DBLengthMax;
  DBScaleMin = source.DBScaleMin;
  DBScaleMax = source.DBScaleMax;
  FieldLength = source.FieldLength;
  FieldScale = source.FieldScale;
  Format = source.Format;
  IgnoreErrors = source.IgnoreErrors;
}

void TKxMapRule::Assign(const TMapRule& source) {
  AssignRule(source);
  if (auto* rule = dynamic_cast<const TKxMapRule*>(&source)) DataType = rule->DataType;
}

void TRAMapRule::Assign(const TMapRule& source) {
  AssignRule(source);
  if (auto* rule = dynamic_cast<const TRAMapRule*>(&source)) FieldType = rule->FieldType;
}

TKxMapRule* TKxMapRules::AddRule(std::string_view fieldName, TDBType dbType, int lengthMin,
                                 int lengthMax, int scaleMin, int scaleMax, TDataType dataType,
                                 int fieldLength, int fieldScale, bool ignoreErrors,
                                 std::string_view format) {
  auto error = TDBTypeInfos::Instance().CheckDBType(dbType, lengthMin, lengthMax, scaleMin,
                                                    scaleMax, fieldName.empty());
  if (error) {
    if (IgnoreInvalidRules) return nullptr;
    throw EInvalidDBTypeMapping(*error);
  }
  auto rule = std::make_unique<TKxMapRule>();
  rule->FieldName = std::string(fieldName);
  rule->DBType = dbType;
  rule->DBLengthMin = lengthMin;
  rule->DBLengthMax = lengthMax;
  rule->DBScaleMin = scaleMin;
  rule->DBScaleMax = scaleMax;
  rule->DataType = dataType;
  rule->FieldLength = fieldLength;
  rule->FieldScale = fieldScale;
  rule->IgnoreErrors = ignoreErrors;
  rule->Format = std::string(format);
  if (rule->Format.empty()) {
    const TConverterManager& manager = GetConverterManager();
    if (dataType == dtDate) rule->Format = manager.DateFormat();
    else if (dataType == dtTime) rule->Format = manager.TimeFormat();
    else if (dataType >= dtDateTime && dataType <= dtSQLTimeStampOffset)
      rule->Format = manager.DateTimeFormat();
  }
  rules_.push_back(std::move(rule));
  return rules_.back().get();
}

const TKxMapRule* TKxMapRules::FindRuleByName(std::string_view name, TDBType dbType, int length,
                                              int scale) const {
  std::u16string upperName;
  bool upperDone = false;
  for (const auto& rule : rules_) {
    if (rule->FieldName.empty()) continue;
    if (!upperDone) {
      upperName = UpperCase(name);
      upperDone = true;
    }
    if (UpperCase(rule->FieldName) != upperName) continue;
    if (rule->DBType == 0 || rule->Matches(dbType, length, scale)) return rule.get();
  }
  return nullptr;
}

const TKxMapRule* TKxMapRules::FindRuleByType(TDBType dbType, int length, int scale) const {
  for (const auto& rule : rules_) {
    if (rule->DBType != 0 && rule->Matches(dbType, length, scale)) return rule.get();
  }
  return nullptr;
}

const TConverterManager& TKxMapRules::GetConverterManager() const {
  throw EDataTypeMappingError("The generic map rule list has no converter manager");
}

const TKxMapRule* GetMapRule(const TKxMapRules& recordSetRules,
                             const TKxMapRules* connectionRules, std::string_view fieldName,
                             TDBType dbType, int length, int scale) {
  if (auto r = recordSetRules.FindRuleByName(fieldName, dbType, length, scale)) return r;
  if (connectionRules) {
    if (auto r = connectionRules->FindRuleByName(fieldName, dbType, length, scale)) return r;
  }
  if (auto r = recordSetRules.FindRuleByType(dbType, length, scale)) return r;
  if (connectionRules) return connectionRules->FindRuleByType(dbType, length, scale);
  return nullptr;
}

TDataType MSFieldTypeToDataType(int fieldType) {
  if (fieldType == ftMSXML) return dtXML;
  if (fieldType == ftMSUDT) return dtBlob;
  return FieldTypeToDataType(fieldType);
}

int MSDataTypeToFieldType(TDataType dataType) {
  if (dataType == dtXML) return ftMSXML;
  return DataTypeToFieldType(dataType);
}

TDataType CustomMSFieldTypeToDataType(int fieldType) {
  if (fieldType == ftFmtMemo) return dtString;
  return FieldTypeToDataType(fieldType);
}

int CustomMSDataTypeToFieldType(TDataType dataType) {
  if (dataType == dtXML) return ftMemo;
  return DataTypeToFieldType(dataType);
}

TRAMapRule& TRAMapRules::Add() {
  rules_.push_back(std::make_unique<TRAMapRule>());
  Changed();
  return *rules_.back();
}

void TRAMapRules::Clear() {
  rules_.clear();
  Changed();
}

void TRAMapRules::SetIgnoreInvalidRules(bool value) {
  if (value == ignoreInvalidRules_) return;
  ignoreInvalidRules_ = value;
  Changed();
}

void TRAMapRules::AssignToInternal(TKxMapRules& target) const {
  target.Clear();
  target.IgnoreInvalidRules = ignoreInvalidRules_;
  for (const auto& rule : rules_) {
    target.AddRule(rule->FieldName, rule->DBType, rule->DBLengthMin, rule->DBLengthMax,
                   rule->DBScaleMin, rule->DBScaleMax, GetDataType(rule->FieldType),
                   rule->FieldLength, rule->FieldScale, rule->IgnoreErrors, rule->Format);
  }
}

std::unique_ptr<EDataTypeMappingError> TRAMapRules::CheckRule(const TRAMapRule& rule) const {
  if (auto e = TFieldTypeInfos::Instance().CheckFieldType(rule.FieldType, rule.FieldLength,
                                                          rule.FieldScale)) {
    return e;
  }
  return TDBTypeInfos::Instance().CheckDBType(rule.DBType, rule.DBLengthMin, rule.DBLengthMax,
                                              rule.DBScaleMin, rule.DBScaleMax,
                                              rule.FieldName.empty());
}

std::string UnsupportedMappingMessage(TDBType dbType, int length, int scale, int fieldType,
                                      int fieldLength, int fieldScale) {
  std::string from;
  if (const TDBTypeInfo* info = TDBTypeInfos::Instance().Find(dbType)) {
    from = info->Name + SizeSuffix(length, scale);
  } else {
    from = "Unknown(" + std::to_string(dbType) + ")";
  }
  std::string to;
  if (const TFieldTypeInfo* info = TFieldTypeInfos::Instance().Find(fieldType)) {
    to = info->Name + SizeSuffix(fieldLength > 0 ? fieldLength : 0, fieldScale > 0 ? fieldScale : 0);
  } else {
    to = "Unknown(" + std::to_string(fieldType) + ")";
  }
  return "Unsupported data type mapping: \"" + from + "\" to \"" + to + "\"";
}

bool IsRuleSatisfied(const TKxMapRule& rule, TDataType fieldType, int fieldLength,
                     int fieldScale) {
  bool compatible = rule.DataType == dtString        ? (fieldType == dtString || fieldType == dtExtString)
                    : rule.DataType == dtWideString ? (fieldType == dtWideString || fieldType == dtExtWideString)
                                                    : rule.DataType == fieldType;
  return compatible && (rule.FieldLength == -1 || rule.FieldLength == fieldLength) &&
         (rule.FieldScale == -1 || rule.FieldScale == fieldScale);
}

int MappedLength(const TKxMapRule& rule, const TOnDemandConverter& converter, int fieldLength) {
  if (rule.FieldLength >= 0) return rule.FieldLength;
  if (converter.CalcLength) return converter.CalcLength(fieldLength);
  if (TDataTypeRules::Default().HasValueLen(converter.DestDataType)) return 20;
  return fieldLength;
}

int MappedScale(const TKxMapRule& rule, const TOnDemandConverter& converter, int fieldScale) {
  if (rule.FieldScale >= 0) return rule.FieldScale;
  if (converter.CalcScale) return converter.CalcScale(fieldScale);
  return fieldScale;
}

}  // namespace vorn
