#pragma once
// TVariantField: a field holding any Variant (through the data set's
// Get/SetFieldVariant).

#include "platform/data/field.h"

namespace vorn {

class TVariantField : public TField {
 public:
  TVariantField() : TField(ftVariant, 0) {}
  int DataSize() const override { return 0; }

 protected:
  Variant GetAsVariant() override;
  void SetAsVariantValue(const Variant& value) override;
  std::string GetAsString() override;
  void SetAsStringValue(std::string_view value) override { SetAsVariantValue(Variant(value)); }
  std::int32_t GetAsInteger() override { return GetAsVariant().AsInteger(); }
  void SetAsIntegerValue(std::int32_t value) override { SetAsVariantValue(Variant(value)); }
  std::int64_t GetAsLargeInt() override { return GetAsVariant().AsInt64(); }
  void SetAsLargeIntValue(std::int64_t value) override { SetAsVariantValue(Variant(value)); }
  double GetAsFloat() override { return GetAsVariant().AsDouble(); }
  void SetAsFloatValue(double value) override { SetAsVariantValue(Variant(value)); }
  bool GetAsBoolean() override { return GetAsVariant().AsBoolean(); }
  void SetAsBooleanValue(bool value) override { SetAsVariantValue(Variant(value)); }
  TDateTime GetAsDateTime() override { return GetAsVariant().AsDateTime(); }
  void SetAsDateTimeValue(TDateTime value) override { SetAsVariantValue(Variant::FromDateTime(value)); }
};

}  // namespace vorn
