#include "access/recordset/ms_field_desc.h"

#include <memory>

#include "foundation/base/exception.h"

namespace vorn {

namespace {
constexpr std::uint32_t kUserTypeTimestamp = 80;

bool IsWideWire(std::uint8_t t) { return t == tds::kTypeNVarChar || t == tds::kTypeNChar || t == tds::kTypeNText; }
}  // namespace

bool TMSDataTypeRules::IsBlobDataType(TDataType dataType) const {
  return dataType == dtXML || TDataTypeRules::IsBlobDataType(dataType);
}

int TMSDataTypeRules::GetSizeOfType(TDataType dataType, int length) const {
  if (dataType == dtXML) return kPointerSlotSize;
  return TDataTypeRules::GetSizeOfType(dataType, length);
}

const TMSDataTypeRules& TMSDataTypeRules::Instance() {
  static const TMSDataTypeRules rules;
  return rules;
}

TDBType ServerTypeOfColumn(const tds::TypeInfo& type, std::uint32_t userType) {
  const auto n = type.maxLength;
  switch (type.type) {
    case tds::kTypeInt1: return msTinyint;
    case tds::kTypeBit:
    case tds::kTypeBitN: return msBit;
    case tds::kTypeInt2: return msSmallint;
    case tds::kTypeInt4: return msInt;
    case tds::kTypeInt8: return msBigint;
    case tds::kTypeIntN:
      return n == 1 ? msTinyint : n == 2 ? msSmallint : n == 4 ? msInt : msBigint;
    case tds::kTypeFlt4: return msReal;
    case tds::kTypeFlt8: return msFloat;
    case tds::kTypeFltN: return n == 4 ? msReal : msFloat;
    case tds::kTypeMoney: return msMoney;
    case tds::kTypeMoney4: return msSmallmoney;
    case tds::kTypeMoneyN: return n == 4 ? msSmallmoney : msMoney;
    case tds::kTypeDateTime: return msDatetime;
    case tds::kTypeDateTim4: return msSmalldatetime;
    case tds::kTypeDateTimN: return n == 4 ? msSmalldatetime : msDatetime;
    case tds::kTypeDecimal:
    case tds::kTypeNumeric:
    case tds::kTypeDecimalN:
    case tds::kTypeNumericN: return msDecimal;
    case tds::kTypeDateN: return msDate;
    case tds::kTypeTimeN: return msTime;
    case tds::kTypeDateTime2N: return msDatetime2;
    case tds::kTypeDateTimeOffsetN: return msDatetimeoffset;
    case tds::kTypeVarChar:
    case tds::kTypeBigVarChar: return msVarchar;
    case tds::kTypeChar:
    case tds::kTypeBigChar: return msChar;
    case tds::kTypeText: return msText;
    case tds::kTypeNVarChar: return msNVarchar;
    case tds::kTypeNChar: return msNChar;
    case tds::kTypeNText: return msNText;
    case tds::kTypeVarBinary:
    case tds::kTypeBigVarBinary: return msVarbinary;
    case tds::kTypeBinary:
    case tds::kTypeBigBinary: return userType == kUserTypeTimestamp ? msTimestamp : msBinary;
    case tds::kTypeImage: return msImage;
    case tds::kTypeGuid: return msUniqueIdentifier;
    case tds::kTypeSsVariant: return msSqlVariant;
    case tds::kTypeXml: return msXml;
    case tds::kTypeUdt: return msVarbinary;  // UDT values are read as their bytes
    default: return 0;
  }
}

int ServerLengthOfColumn(const tds::TypeInfo& type) {
  if (type.lengthClass == tds::LengthClass::Plp) return -1;
  if (type.lengthClass == tds::LengthClass::TextPointer) return -1;
  if (IsWideWire(type.type)) return static_cast<int>(type.maxLength / 2);
  return static_cast<int>(type.maxLength);
}

void DescribeColumns(const tds::ColMetadata& columns, const TColumnMapOptions& options,
                     TData& data) {
  data.ClearFields();
  for (const auto& c : columns.columns) {
    TDBType dbType = ServerTypeOfColumn(c.type, c.userType);
    int length = ServerLengthOfColumn(c.type);
    // Decimals carry precision and scale; time types their scale only.
    TColumnType mapped =
        DefaultColumnType(dbType, length, c.type.precision, c.type.scale, options);
    if (mapped.DataType == dtUnknown)
      throw Exception("Unknown data type of column " + c.name + ": " +
                      std::to_string(static_cast<int>(c.type.type)));
    auto desc = std::make_unique<TMSFieldDesc>(data.Rules());
    desc->Name = c.name;
    desc->ActualName = c.name;
    desc->SetDataType(mapped.DataType);
    desc->Length = static_cast<std::uint16_t>(mapped.Length);
    desc->Scale = static_cast<std::uint16_t>(mapped.Scale);
    desc->Fixed = mapped.Fixed;
    desc->DBType = dbType;
    desc->DBLength = length;
    desc->DBScale = c.type.scale;
    desc->DBPrecision = c.type.precision;
    desc->WireType = c.type;
    desc->ColumnFlags = c.flags;
    desc->UserType = c.userType;
    desc->Required = (c.flags & kColNullable) == 0;
    desc->ReadOnly = (c.flags & kColUpdateableMask) == 0 || (c.flags & kColComputed) != 0;
    desc->Hidden = (c.flags & kColHidden) != 0;
    desc->IsKey = (c.flags & kColKey) != 0;
    desc->SetIsAutoIncrement((c.flags & kColIdentity) != 0);
    desc->FieldNo = static_cast<std::uint16_t>(data.FieldCount() + 1);
    data.Fields().Add(std::move(desc));
  }
}

void ApplyBrowseInfo(const tds::TabName& tableNames, const tds::ColInfo& columnInfo,
                     const std::string& currentDatabase, TData& data, TKxTablesInfo& tables) {
  tables.Clear();
  std::vector<int> indexOf;  // TABNAME number - 1 -> entry
  for (const auto& parts : tableNames.tables) {
    std::string name = WriteTableName(parts, currentDatabase);
    int index = tables.IndexByName(name);
    if (index < 0) index = tables.Add(std::move(name)).Index;
    indexOf.push_back(index);
  }
  auto& fields = data.Fields();
  for (const auto& c : columnInfo.columns) {
    if (c.column == 0 || c.column > fields.Count()) continue;
    auto* desc = dynamic_cast<TKxFieldDesc*>(&fields[c.column - 1]);
    if (!desc) continue;
    if (c.table > 0 && static_cast<std::size_t>(c.table) <= indexOf.size()) desc->TableIndex = indexOf[c.table - 1];
    if ((c.status & tds::kColInfoDifferentName) && !c.baseName.empty()) desc->ActualName = c.baseName;
    if (c.status & tds::kColInfoKey) desc->IsKey = true;
    if (c.status & tds::kColInfoHidden) desc->Hidden = true;
    if (c.status & tds::kColInfoExpression) desc->ReadOnly = true;
  }
}

}  // namespace vorn
