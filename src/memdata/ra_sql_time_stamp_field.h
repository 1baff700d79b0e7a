#pragma once
// The time stamp fields of the record store's time stamp columns.
// TRASQLTimeStampField: a dtSQLTimeStamp column, whose Fractions the store
// keeps in milliseconds (the platform's convention, as the fetch writes
// them); DisplayFormat is a pattern of the time stamp formatter.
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
  void GetText(std::string& text, bool displayText) override;
};

}  // namespace vorn
