#pragma once
// TAggregateField: a value computed over the records of a data set from an
// expression (SUM(Qty), COUNT(*), ...). The data set class evaluates it
// (GetAggregateValue); the field only carries the settings.

#include <string>

#include "platform/data/field.h"

namespace vorn {

class TAggregateField : public TField {
 public:
  TAggregateField() : TField(ftUnknown, 0) { SetFieldKind(fkAggregate); }
  int DataSize() const override { return 0; }

  std::string Expression;
  int GroupingLevel = 0;
  std::string IndexName;
  bool Active = false;
  bool IsCurrency = false;
  std::string DisplayFormat;
  // The type of the computed value, once the data set knows it.
  TFieldType ResultType = ftUnknown;

 protected:
  Variant GetAsVariant() override;
  std::string GetAsString() override { return VarToStr(GetAsVariant()); }
  std::int32_t GetAsInteger() override { return GetAsVariant().AsInteger(); }
  std::int64_t GetAsLargeInt() override { return GetAsVariant().AsInt64(); }
  double GetAsFloat() override { return GetAsVariant().AsDouble(); }
  Currency GetAsCurrency() override { return GetAsVariant().AsCurrency(); }
  void GetText(std::string& text, bool displayText) override;
};

}  // namespace vorn
