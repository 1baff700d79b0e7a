#pragma once
// TFieldDef / TFieldDefs: the description of the columns a data set offers,
// from which its default fields are made. For ftBCD and ftFMTBcd, Size is the
// number of decimal places and Precision the total digits; for strings and
// bytes Size is the declared length.
// Thread: the owner thread of the data set.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/data/db_types.h"

namespace vorn {

class TFieldDefs;

class TFieldDef {
 public:
  TFieldDef(std::string name, TFieldType dataType, int size = 0, bool required = false);

  std::string Name;
  TFieldType DataType;
  int Size = 0;
  int Precision = 0;
  TFieldAttributes Attributes = 0;
  bool InternalCalcField = false;
  int FieldNo = 0;  // 1-based position in the owning list

  bool Required() const { return (Attributes & faRequired) != 0; }
  void SetRequired(bool value);
  TFieldDefs& ChildDefs();
  bool HasChildDefs() const;

 private:
  std::unique_ptr<TFieldDefs> childDefs_;  // nested definitions (object columns)
};

class TFieldDefs {
 public:
  TFieldDefs() = default;
  TFieldDefs(const TFieldDefs&) = delete;
  TFieldDefs& operator=(const TFieldDefs&) = delete;

  TFieldDef& Add(std::string name, TFieldType dataType, int size = 0, bool required = false);
  void Clear();
  int Count() const { return static_cast<int>(items_.size()); }
  TFieldDef& operator[](int index) const { return *items_.at(static_cast<std::size_t>(index)); }
  // Case-insensitive; nullptr / -1 when absent.
  TFieldDef* Find(std::string_view name) const;
  int IndexOf(std::string_view name) const;
  // Raises EDatabaseError "Field '%s' not found".
  TFieldDef& FieldDefByName(std::string_view name) const;

  // True once the list reflects the data set's current cursor.
  bool Updated = false;
  bool HiddenFields = false;  // hidden columns get fields too

  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

 private:
  std::vector<std::unique_ptr<TFieldDef>> items_;
};

}  // namespace vorn
