#pragma once
// Map rules: which columns (by name, or by server type with length and scale
// bounds) become which client type. Published rules (TRAMapRule, naming a
// platform field type) are copied into internal lists (TKxMapRule, naming a
// store type) at connect and open; record sets look rules up in those.
//
// Thread: a list is built by the thread that connects or opens, then only read
// by the record set's thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "access/typemap/converter_manager.h"
#include "access/typemap/type_infos.h"

namespace vorn {

class TMapRule {
 public:
  virtual ~TMapRule() = default;

  std::string FieldName;
  TDBType DBType = 0;
  int DBLengthMin = -1;
  int DBLengthMax = -1;
  int DBScaleMin = -1;
  int DBScaleMax = -1;
  int FieldLength = -1;
  int FieldScale = -1;
  std::string Format;
  bool IgnoreErrors = false;

  // The server type and bounds hold type T, length L and scale S; an L or S of
  // -1 (not known) is not tested.
  bool Matches(TDBType dbType, int length, int scale) const;
  // Copies the common fields.
  void AssignRule(const TMapRule& source);
};

class TKxMapRule : public TMapRule {
 public:
  TDataType DataType = dtUnknown;
  // All fields; DataType only from another TKxMapRule.
  void Assign(const TMapRule& source);
};

class TKxMapRules {
 public:
  virtual ~TKxMapRules() = default;

  // Validates the server type (required when `fieldName` is empty). An invalid
  // rule throws its EInvalidDBTypeMapping, or is dropped (nullptr) when
  // IgnoreInvalidRules. An empty format takes the manager's default for the
  // date (21), time (22) and date-time (23, 24, 25) destinations.
  TKxMapRule* AddRule(std::string_view fieldName, TDBType dbType, int lengthMin, int lengthMax,
                      int scaleMin, int scaleMax, TDataType dataType, int fieldLength,
                      int fieldScale, bool ignoreErrors, std::string_view format);
  // The first rule with a field name equal to `name` (case-insensitive) whose
  // server type is 0 or matches.
  const TKxMapRule* FindRuleByName(std::string_view name, TDBType dbType, int length,
                                   int scale) const;
  // The first rule with a server type that matches, named or not.
  const TKxMapRule* FindRuleByType(TDBType dbType, int length, int scale) const;

  int Count() const { return static_cast<int>(rules_.size()); }
  const TKxMapRule& Items(int index) const { return *rules_.at(static_cast<std::size_t>(index)); }
  void Clear() { rules_.clear(); }

  bool ApplyRules = true;
  bool IgnoreInvalidRules = false;

  // The generic list has no manager: throws EDataTypeMappingError.
  virtual const TConverterManager& GetConverterManager() const;

 private:
  std::vector<std::unique_ptr<TKxMapRule>> rules_;
};

class TMSMapRules : public TKxMapRules {
 public:
  const TConverterManager& GetConverterManager() const override {
    return TMSConverterManager::Instance();
  }
};

// The rule lookup of a record set: by name in its own list, by name in the
// connection's, by type in its own, by type in the connection's.
const TKxMapRule* GetMapRule(const TKxMapRules& recordSetRules,
                             const TKxMapRules* connectionRules, std::string_view fieldName,
                             TDBType dbType, int length, int scale);

// Platform field type to store type, as the owner of the published rules maps it.
using TFieldTypeToDataTypeFunc = std::function<TDataType(int fieldType)>;
// The server components' map: XML (38) and UDT (39) fields, then the store's.
TDataType MSFieldTypeToDataType(int fieldType);
int MSDataTypeToFieldType(TDataType dataType);
// The connection layer's server map: XML columns are memo fields and a
// formatted memo field is a string.
TDataType CustomMSFieldTypeToDataType(int fieldType);
int CustomMSDataTypeToFieldType(TDataType dataType);

class TRAMapRule : public TMapRule {
 public:
  int FieldType = ftUnknown;
  // All fields; FieldType only from another TRAMapRule.
  void Assign(const TMapRule& source);
  // A field type of 38 and above is stored under "ExtFieldType" as an integer.
  bool IsExtFieldType() const { return FieldType >= 38; }
};

class TRAMapRules {
 public:
  virtual ~TRAMapRules() = default;
  TRAMapRule& Add();
  int Count() const { return static_cast<int>(rules_.size()); }
  TRAMapRule& Items(int index) { return *rules_.at(static_cast<std::size_t>(index)); }
  const TRAMapRule& Items(int index) const { return *rules_.at(static_cast<std::size_t>(index)); }
  void Clear();

  bool IgnoreInvalidRules() const { return ignoreInvalidRules_; }
  void SetIgnoreInvalidRules(bool value);

  // Clears `target`, takes IgnoreInvalidRules and adds every rule in order.
  void AssignToInternal(TKxMapRules& target) const;

  // The first problem of a rule (field type first, then server type), or nullptr.
  std::unique_ptr<EDataTypeMappingError> CheckRule(const TRAMapRule& rule) const;

  virtual TDataType GetDataType(int fieldType) const { return MSFieldTypeToDataType(fieldType); }

  // Called after any change: the connection's list disconnects, a data set's closes.
  std::function<void()> OnChanged;

 protected:
  void Changed() {
    if (OnChanged) OnChanged();
  }

 private:
  std::vector<std::unique_ptr<TRAMapRule>> rules_;
  bool ignoreInvalidRules_ = false;
};

class TRAConnectionMapRules : public TRAMapRules {};
class TRADataSetMapRules : public TRAMapRules {};

// "Unsupported data type mapping: \"<server type>(L,S)\" to \"<field type>(L,S)\"".
std::string UnsupportedMappingMessage(TDBType dbType, int length, int scale, int fieldType,
                                      int fieldLength, int fieldScale);

// Rule already met by a field of this type, length and scale (no converter needed).
bool IsRuleSatisfied(const TKxMapRule& rule, TDataType fieldType, int fieldLength, int fieldScale);
// Mapped length and scale of a field that gets `converter` by `rule`.
int MappedLength(const TKxMapRule& rule, const TOnDemandConverter& converter, int fieldLength);
int MappedScale(const TKxMapRule& rule, const TOnDemandConverter& converter, int fieldScale);

}  // namespace vorn
