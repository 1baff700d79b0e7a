#pragma once
// Field descriptors of server record sets and their making from a TDS
// result's column metadata: the server type of each column (with smallmoney,
// binary(n) and timestamp told apart), the store type the default map gives
// it, and the column flags (identity, key, hidden, nullable, updateable).
//
// Thread: the record set's owner thread.

#include <cstdint>
#include <string>

#include "access/recordset/tables_info.h"
#include "access/typemap/ms_type_map.h"
#include "memdata/data.h"
#include "memdata/field_desc.h"
#include "tds/wire/tokens.h"

namespace vorn {

// COLMETADATA column flags (MS-TDS 2.2.7.4).
enum TTDSColumnFlag : std::uint16_t {
  kColNullable = 0x0001,
  kColUpdateableMask = 0x000C,  // 0 read-only, 1 read/write, 2 unknown
  kColIdentity = 0x0010,
  kColComputed = 0x0020,
  kColHidden = 0x2000,
  kColKey = 0x4000,
};

// Type rules of server record sets: the XML type is a blob as well.
class TMSDataTypeRules : public TDataTypeRules {
 public:
  bool IsBlobDataType(TDataType dataType) const override;
  int GetSizeOfType(TDataType dataType, int length) const override;
  static const TMSDataTypeRules& Instance();
};

// A record set's field: what the server described and what the map chose.
class TKxFieldDesc : public TFieldDesc {
 public:
  using TFieldDesc::TFieldDesc;
  TDBType DBType = 0;       // server type code (301..329)
  int DBLength = 0;         // characters or bytes; -1 for MAX columns
  int DBScale = 0;
  int DBPrecision = 0;
  int TableIndex = -1;      // into the record set's tables information
};

// The TDS details of a field.
class TMSFieldDesc : public TKxFieldDesc {
 public:
  using TKxFieldDesc::TKxFieldDesc;
  tds::TypeInfo WireType;
  std::uint16_t ColumnFlags = 0;
  std::uint32_t UserType = 0;
  bool IsComputed() const { return (ColumnFlags & kColComputed) != 0; }
};

// The server type of a column from its TYPE_INFO and user type; 0 for a type
// the client does not know.
TDBType ServerTypeOfColumn(const tds::TypeInfo& type, std::uint32_t userType);
// Length in the map's terms: characters for text, bytes otherwise, -1 for MAX.
int ServerLengthOfColumn(const tds::TypeInfo& type);

// Adds one descriptor per column to `data` (cleared first). Throws Exception
// "Unknown data type" naming the column for a type the client cannot hold.
void DescribeColumns(const tds::ColMetadata& columns, const TColumnMapOptions& options,
                     TData& data);

// Browse information of the result (TABNAME and COLINFO) on the descriptors
// DescribeColumns made from it: each column's table (entries of `tables`,
// cleared first, one per name the server sent, written as WriteTableName
// does), its base column name as ActualName, the key and hidden flags, and
// expressions read-only. Column or table numbers outside the result are
// ignored.
void ApplyBrowseInfo(const tds::TabName& tableNames, const tds::ColInfo& columnInfo,
                     const std::string& currentDatabase, TData& data, TKxTablesInfo& tables);

}  // namespace vorn
