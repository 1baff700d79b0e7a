#pragma once
// The server types and platform field types that map rules may name, with the
// checks that validate a rule against them.
//
// Thread: the lists are filled once at start-up and only read afterwards.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "access/typemap/mapping_error.h"
#include "memdata/data_types.h"
#include "platform/data/db_types.h"

namespace vorn {

using TDBType = std::uint16_t;

inline constexpr TDBType msBit = 301;
inline constexpr TDBType msTinyint = 302;
inline constexpr TDBType msSmallint = 303;
inline constexpr TDBType msInt = 304;
inline constexpr TDBType msBigint = 305;
inline constexpr TDBType msDecimal = 306;
inline constexpr TDBType msSmallmoney = 307;
inline constexpr TDBType msMoney = 308;
inline constexpr TDBType msFloat = 309;
inline constexpr TDBType msReal = 310;
inline constexpr TDBType msDatetime = 311;
inline constexpr TDBType msSmalldatetime = 312;
inline constexpr TDBType msDate = 313;
inline constexpr TDBType msTime = 314;
inline constexpr TDBType msDatetime2 = 315;
inline constexpr TDBType msDatetimeoffset = 316;
inline constexpr TDBType msChar = 317;
inline constexpr TDBType msVarchar = 318;
inline constexpr TDBType msText = 319;
inline constexpr TDBType msNChar = 320;
inline constexpr TDBType msNVarchar = 321;
inline constexpr TDBType msNText = 322;
inline constexpr TDBType msBinary = 323;
inline constexpr TDBType msVarbinary = 324;
inline constexpr TDBType msImage = 325;
inline constexpr TDBType msTimestamp = 326;
inline constexpr TDBType msUniqueIdentifier = 327;
inline constexpr TDBType msSqlVariant = 328;
inline constexpr TDBType msXml = 329;

// The XML type: UTF-16 text held as a large value (a blob type for the server
// record set). Codes 5, 6 and 29 are in memdata/data_types.h.
inline constexpr TDataType dtXML = 41;

// Private field classes of the server components: XML (a memo) and UDT (a
// blob); the platform's field types are in platform/data/db_types.h.
inline constexpr int ftMSXML = 38;
inline constexpr int ftMSUDT = 39;

struct TDBTypeInfo {
  TDBType DBType = 0;
  std::string Name;
  bool LengthSupported = false;
  bool ScaleSupported = false;
};

class TDBTypeInfos {
 public:
  // Ignored when the code is already present: the first name stays.
  void Add(TDBType dbType, std::string name, bool lengthSupported, bool scaleSupported);
  const TDBTypeInfo* Find(TDBType dbType) const;
  int Count() const { return static_cast<int>(items_.size()); }
  const TDBTypeInfo& Items(int index) const { return items_.at(static_cast<std::size_t>(index)); }
  void Clear() { items_.clear(); }

  // The first problem of a rule's server type and bounds, or nullptr. "Required"
  // is set for rules without a column name. The caller raises or drops it.
  std::unique_ptr<EInvalidDBTypeMapping> CheckDBType(TDBType dbType, int lengthMin, int lengthMax,
                                                     int scaleMin, int scaleMax,
                                                     bool required) const;

  // The process-wide list, holding the server's codes 301-329.
  static const TDBTypeInfos& Instance();

 private:
  std::vector<TDBTypeInfo> items_;
};

struct TFieldTypeInfo {
  int FieldType = ftUnknown;
  std::string Name;
  bool LengthSupported = false;
  bool ScaleSupported = false;
};

class TFieldTypeInfos {
 public:
  TFieldTypeInfos();  // the 20 field types rules may name, in the published order
  // Linear; the first entry of the type.
  const TFieldTypeInfo* Find(int fieldType) const;
  int Count() const { return static_cast<int>(items_.size()); }
  std::unique_ptr<EInvalidFieldTypeMapping> CheckFieldType(int fieldType, int length,
                                                           int scale) const;
  static const TFieldTypeInfos& Instance();

 private:
  std::vector<TFieldTypeInfo> items_;
};

}  // namespace vorn
