#include "access/typemap/field_mapping.h"

#include "access/typemap/data_converters.h"

namespace vorn {

namespace {

const TConverterManager& ManagerOf(const TMapRuleLists& rules) {
  return rules.RecordSet->GetConverterManager();
}

bool HasAnyRule(const TMapRuleLists& rules) {
  return rules.RecordSet->Count() > 0 || (rules.Connection && rules.Connection->Count() > 0);
}

bool IsRuleMet(const TKxMapRule& rule, TDataType fieldType, int fieldLength, int fieldScale) {
  if (rule.DataType != fieldType) return false;
  bool lengthOk = rule.FieldLength == -1 || rule.FieldLength == fieldLength;
  bool scaleOk = rule.FieldScale == -1 || rule.FieldScale == fieldScale;
  if ((fieldType >= dtString && fieldType <= dtExtWideString) || fieldType == dtBytes ||
      fieldType == dtVarBytes || fieldType == dtExtVarBytes)
    return lengthOk;
  if (fieldType == dtBCD || fieldType == dtFMTBCD) return lengthOk && scaleOk;
  return true;
}

std::string ValueText(const Variant& value, TDataType type, const std::string& format) {
  if (type == dtSQLTimeStamp) return TDataConverters::DateTimeToText(value, type, format);
  try {
    return value.AsString();
  } catch (const Exception&) {
    return std::string();
  }
}

Variant Run(const TFieldMapping& mapping, std::string_view fieldName, const Variant& source,
            TDataType sourceType, int sourceLength, int sourceScale, int destLength, int destScale,
            bool read, TConvertInfo& info) {
  info.Source = source;
  info.SourceLength = sourceLength;
  info.SourceScale = sourceScale;
  info.DestLength = destLength;
  info.DestScale = destScale;
  info.IgnoreErrors = mapping.Rule->IgnoreErrors;
  info.Format = mapping.Rule->Format;
  TConvertStatus status = read ? mapping.Converter->Read(info) : mapping.Converter->Write(info);
  if (status != TConvertStatus::csSuccess && !info.IgnoreErrors) {
    throw EDataMappingError(
        FormatDataMappingError(fieldName, status, ValueText(source, sourceType, info.Format)));
  }
  return std::move(info.Dest);
}

}  // namespace

const TFetchConverter* GetFetchConverter(const TMapRuleLists& rules, std::string_view fieldName,
                                         TDBType dbType, int length, int scale,
                                         bool isEncrypted) {
  if (isEncrypted) return nullptr;
  const TKxMapRule* rule =
      GetMapRule(*rules.RecordSet, rules.Connection, fieldName, dbType, length, scale);
  if (rule == nullptr) return nullptr;
  return ManagerOf(rules).FindFetchConverter(dbType, length, scale, rule->DataType);
}

TFieldMapping ResolveFieldMapping(const TMapRuleLists& rules, std::string_view fieldName,
                                  TDBType dbType, int dbLength, int dbScale, TDataType fieldType,
                                  int fieldLength, int fieldScale) {
  TFieldMapping m;
  if (!rules.RecordSet->ApplyRules || !HasAnyRule(rules)) return m;
  const TKxMapRule* rule =
      GetMapRule(*rules.RecordSet, rules.Connection, fieldName, dbType, dbLength, dbScale);
  if (rule == nullptr || IsRuleSatisfied(*rule, fieldType, fieldLength, fieldScale)) return m;
  if (IsRuleMet(*rule, fieldType, fieldLength, fieldScale)) return m;
  TDataType source = fieldType == dtVarBytes ? dtBytes
                     : fieldType == dtExtVarBytes ? dtExtBytes
                                                  : fieldType;
  m.Rule = rule;
  m.Converter = ManagerOf(rules).FindOnDemandConverter(source, rule->DataType);
  if (m.Converter) {
    m.MappedHasValueLen = TDataTypeRules::Default().HasValueLen(rule->DataType);
    m.MappedLength = MappedLength(*rule, *m.Converter, fieldLength);
    m.MappedScale = MappedScale(*rule, *m.Converter, fieldScale);
  }
  return m;
}

Variant ReadMappedValue(const TFieldMapping& mapping, std::string_view fieldName,
                        const Variant& stored, int fieldLength, int fieldScale,
                        TConvertInfo& info) {
  return Run(mapping, fieldName, stored, mapping.Converter->SourceDataType, fieldLength,
             fieldScale, mapping.MappedLength, mapping.MappedScale, true, info);
}

Variant WriteMappedValue(const TFieldMapping& mapping, std::string_view fieldName,
                         const Variant& value, int fieldLength, int fieldScale,
                         TConvertInfo& info) {
  return Run(mapping, fieldName, value, mapping.Converter->DestDataType, mapping.MappedLength,
             mapping.MappedScale, fieldLength, fieldScale, false, info);
}

}  // namespace vorn
