#include "access/recordset/ms_field_desc.h"

#include <memory>

#include "foundation/base/exception.h"

namespace vorn {

namespace {
constexpr std::uint32_t kUserTypeTimestamp = 80;

bool IsWideWire(std::uint8_t t) { return t == 0xE7 || t == 0xEF || t == 0x63; }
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
    case 0x30: return msTinyint;
    case 0x32:
    case 0x68: return msBit;
    case 0x34: return msSmallint;
    case 0x38: return msInt;
    case 0x7F: return msBigint;
    case 0x26:
      return n == 1 ? msTinyint : n == 2 ? msSmallint : n == 4 ? msInt : msBigint;
    case 0x3B: return msReal;
    case 0x3E: return msFloat;
    case 0x6D: return n == 4 ? msReal : msFloat;
    case 0x3C: return msMoney;
    case 0x7A: return msSmallmoney;
    case 0x6E: return n == 4 ? msSmallmoney : msMoney;
    case 0x3D: return msDatetime;
    case 0x3A: return msSmalldatetime;
    case 0x6F: return n == 4 ? msSmalldatetime : msDatetime;
    case 0x37:
    case 0x3F:
    case 0x6A:
    case 0x6C: return msDecimal;
    case 0x28: return msDate;
    case 0x29: return msTime;
    case 0x2A: return msDatetime2;
    case 0x2B: return msDatetimeoffset;
    case 0x27:
    case 0xA7: return msVarchar;
    case 0x2F:
    case 0xAF: return msChar;
    case 0x23: return msText;
    case 0xE7: return msNVarchar;
    case 0xEF: return msNChar;
    case 0x63: return msNText;
    case 0x25:
    case 0xA5: return msVarbinary;
    case 0x2D:
    case 0xAD: return userType == kUserTypeTimestamp ? msTimestamp : msBinary;
    case 0x22: return msImage;
    case 0x24: return msUniqueIdentifier;
    case 0x62: return msSqlVariant;
    case 0xF1: return msXml;
    case 0xF0: return msVarbinary;  // UDT values are read as their bytes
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
