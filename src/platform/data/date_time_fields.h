#pragma once
// Date and time fields. Buffers: ftDate an int32 day number (0001-01-01 = 1),
// ftTime int32 milliseconds since midnight, ftDateTime a double of
// milliseconds (day number * 86400000 + ms), each in an 8-byte buffer;
// ftTimeStamp a TSQLTimeStamp (Fractions in milliseconds).
// Text is ISO 8601 ("yyyy-mm-dd", "hh:nn:ss[.zzz]"); DisplayFormat, when set,
// is a FormatDateTime-style pattern for the display text.

#include <string>

#include "platform/data/field.h"

namespace vorn {

class TDateTimeField : public TField {
 public:
  TDateTimeField() : TField(ftDateTime, 0) {}
  int DataSize() const override { return 8; }
  std::string DisplayFormat;

 protected:
  explicit TDateTimeField(TFieldType type) : TField(type, 0) {}
  TDateTime GetAsDateTime() override;
  void SetAsDateTimeValue(TDateTime value) override;
  double GetAsFloat() override { return GetAsDateTime(); }
  void SetAsFloatValue(double value) override { SetAsDateTimeValue(value); }
  TSQLTimeStamp GetAsSQLTimeStamp() override;
  void SetAsSQLTimeStampValue(const TSQLTimeStamp& value) override;
  std::string GetAsString() override;
  void SetAsStringValue(std::string_view value) override;
  Variant GetAsVariant() override;
  void SetAsVariantValue(const Variant& value) override;
  void GetText(std::string& text, bool displayText) override;
};

class TDateField : public TDateTimeField {
 public:
  TDateField() : TDateTimeField(ftDate) {}
};

class TTimeField : public TDateTimeField {
 public:
  TTimeField() : TDateTimeField(ftTime) {}
};

class TSQLTimeStampField : public TField {
 public:
  TSQLTimeStampField() : TField(ftTimeStamp, 0) {}
  int DataSize() const override { return static_cast<int>(sizeof(TSQLTimeStamp)); }
  std::string DisplayFormat;

 protected:
  explicit TSQLTimeStampField(TFieldType type) : TField(type, 0) {}
  TSQLTimeStamp GetAsSQLTimeStamp() override;
  void SetAsSQLTimeStampValue(const TSQLTimeStamp& value) override;
  TDateTime GetAsDateTime() override;
  void SetAsDateTimeValue(TDateTime value) override;
  std::string GetAsString() override;
  void SetAsStringValue(std::string_view value) override;
  Variant GetAsVariant() override;
  void SetAsVariantValue(const Variant& value) override;
  void GetText(std::string& text, bool displayText) override;
};

}  // namespace vorn
