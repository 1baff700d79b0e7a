#pragma once
// The time stamp fields of the record store's time stamp columns. The store
// keeps fractions of a second in 100-nanosecond units (seven digits, as the
// server sends them); these fields convert them for date-time and text.
// TRASQLTimeStampOffsetField holds a time stamp with its time-zone offset
// (its date and time are the local ones); its text is the local date and time
// followed by " +hh:nn" or " -hh:nn".

#include <string>

#include "foundation/numeric/timestamp.h"
#include "platform/data/date_time_fields.h"

namespace vorn {

class TRASQLTimeStampField : public TSQLTimeStampField {
 public:
  TRASQLTimeStampField() = default;

 protected:
  explicit TRASQLTimeStampField(TFieldType type) : TSQLTimeStampField(type) {}
  TDateTime GetAsDateTime() override;
  void SetAsDateTimeValue(TDateTime value) override;
  std::string GetAsString() override;
  void SetAsStringValue(std::string_view value) override;
  void GetText(std::string& text, bool displayText) override;
};

class TRASQLTimeStampOffsetField : public TRASQLTimeStampField {
 public:
  TRASQLTimeStampOffsetField() : TRASQLTimeStampField(ftTimeStampOffset) {}
  int DataSize() const override { return static_cast<int>(sizeof(TSQLTimeStampOffset)); }
  TSQLTimeStampOffset AsSQLTimeStampOffset();
  void SetAsSQLTimeStampOffset(const TSQLTimeStampOffset& value);

 protected:
  TSQLTimeStamp GetAsSQLTimeStamp() override;
  void SetAsSQLTimeStampValue(const TSQLTimeStamp& value) override;
  TDateTime GetAsDateTime() override;
  void SetAsDateTimeValue(TDateTime value) override;
  std::string GetAsString() override;
  void SetAsStringValue(std::string_view value) override;
  Variant GetAsVariant() override;
  void SetAsVariantValue(const Variant& value) override;
};

}  // namespace vorn
