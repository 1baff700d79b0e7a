#pragma once
// What a record set does with the rules for one column: the fetch converter
// while the column is described, the on-demand converter once fields exist,
// and mapped reads and writes that raise EDataMappingError.
//
// Thread: the record set's thread; a TFieldMapping is built at field
// initialisation and then only read, the TConvertInfo is the caller's.

#include <string>
#include <string_view>

#include "access/typemap/map_rules.h"

namespace vorn {

struct TMapRuleLists {
  const TKxMapRules* RecordSet = nullptr;   // required
  const TKxMapRules* Connection = nullptr;  // when the command has a connection
};

// The fetch converter for a described column, or nullptr (no rule, a field
// that is encrypted, or no converter for the rule's type).
const TFetchConverter* GetFetchConverter(const TMapRuleLists& rules, std::string_view fieldName,
                                         TDBType dbType, int length, int scale,
                                         bool isEncrypted = false);

// The mapping a field gets after it is described.
struct TFieldMapping {
  const TKxMapRule* Rule = nullptr;                // nullptr: the field keeps its own type
  const TOnDemandConverter* Converter = nullptr;   // nullptr with a rule: unsupported mapping
  int MappedLength = 0;
  int MappedScale = 0;
  bool MappedHasValueLen = false;

  bool IsMapped() const { return Converter != nullptr; }
  // With a rule but no converter, the field cannot be defined unless the data
  // set ignores invalid rules.
  bool IsUnsupported() const { return Rule != nullptr && Converter == nullptr; }
};

// Runs the rule lookup and converter choice for one field. Empty when the
// rule lists are not applied or hold no rules.
TFieldMapping ResolveFieldMapping(const TMapRuleLists& rules, std::string_view fieldName,
                                  TDBType dbType, int dbLength, int dbScale, TDataType fieldType,
                                  int fieldLength, int fieldScale);

// Converts a stored value to the mapped form (Read) or back (Write). A
// failure without IgnoreErrors raises EDataMappingError "Field: <name>\r\n"
// + the status message with the offending value; with IgnoreErrors the
// best-effort value is returned.
Variant ReadMappedValue(const TFieldMapping& mapping, std::string_view fieldName,
                        const Variant& stored, int fieldLength, int fieldScale,
                        TConvertInfo& info);
Variant WriteMappedValue(const TFieldMapping& mapping, std::string_view fieldName,
                         const Variant& value, int fieldLength, int fieldScale,
                         TConvertInfo& info);

}  // namespace vorn
