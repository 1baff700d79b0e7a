/*
 * Moves date and time values between the callers' types and the data set's record buffer. In
 * TDateTimeField every conversion meets in GetAsDateTime and SetAsDateTimeValue, which pick the
 * buffer form by DataType. TSQLTimeStampField stores the stamp itself, so its conversions meet in
 * the SQL time stamp pair instead. Both treat an empty string or a clear variant as a request to
 * clear the field, and give empty text and a Null variant for a null field.
 */
#include "platform/data/date_time_fields.h"

#include <cstdio>
#include <cstring>

#include "platform/data/data_set.h"
#include "platform/data/date_time_buffer.h"
#include "platform/date_time.h"

namespace vorn {

namespace {
std::string TimeText(TDateTime value) {
  const TDateParts p = DecodeDateTime(value);
  char buf[32];
  // The fraction is written only when it is not zero, padded to three digits: 7 ms ends in ".007".
  if (p.MilliSecond) std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", p.Hour, p.Minute, p.Second, p.MilliSecond);
  else std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", p.Hour, p.Minute, p.Second);
  return buf;
}

std::string DateText(TDateTime value) {
  const TDateParts p = DecodeDateTime(value);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", p.Year, p.Month, p.Day);
  return buf;
}
}  // namespace

// ---- TDateTimeField ------------------------------------------------------------------------------

TDateTime TDateTimeField::GetAsDateTime() {
  // The buffer is always eight zeroed bytes, though date and time forms fill only the first four;
  // memcpy moves the value without aliasing trouble.
  alignas(8) unsigned char buf[8] = {};
  if (!GetData(buf)) return 0;
  switch (DataType()) {
    case ftDate: {
      std::int32_t day;
      std::memcpy(&day, buf, 4);
      return DayNumberToDateTime(day);
    }
    case ftTime: {
      std::int32_t ms;
      std::memcpy(&ms, buf, 4);
      return TimeMsToDateTime(ms);
    }
    default: {
      double ms;
      std::memcpy(&ms, buf, 8);
      return MSecsToDateTime(ms);
    }
  }
}

void TDateTimeField::SetAsDateTimeValue(TDateTime value) {
  alignas(8) unsigned char buf[8] = {};
  // The form decides what survives: 2.75 is kept as day 693596 in a date field and reads back as
  // 2, while a time field keeps 64800000 ms and reads back 0.75.
  switch (DataType()) {
    case ftDate: {
      const std::int32_t day = DateTimeToDayNumber(value);
      std::memcpy(buf, &day, 4);
      break;
    }
    case ftTime: {
      const std::int32_t ms = DateTimeToTimeMs(value);
      std::memcpy(buf, &ms, 4);
      break;
    }
    default: {
      const double ms = DateTimeToMSecs(value);
      std::memcpy(buf, &ms, 8);
      break;
    }
  }
  SetData(buf, false);
}

TSQLTimeStamp TDateTimeField::GetAsSQLTimeStamp() {
  // Without this test a null field would be converted from 0, which is the real date 1899-12-30.
  if (IsNull()) return TSQLTimeStamp{};
  return DateTimeToSQLTimeStamp(GetAsDateTime());
}

void TDateTimeField::SetAsSQLTimeStampValue(const TSQLTimeStamp& value) {
  SetAsDateTimeValue(SQLTimeStampToDateTime(value));
}

std::string TDateTimeField::GetAsString() {
  if (IsNull()) return {};
  const TDateTime v = GetAsDateTime();
  switch (DataType()) {
    case ftDate: return DateText(v);
    case ftTime: return TimeText(v);
    default: return DateTimeToISOStr(v);
  }
}

void TDateTimeField::SetAsStringValue(std::string_view value) {
  if (value.empty()) Clear();
  else SetAsDateTimeValue(ISOStrToDateTime(value));
}

Variant TDateTimeField::GetAsVariant() {
  if (IsNull()) return Variant::Null();
  return Variant::FromDateTime(GetAsDateTime());
}

void TDateTimeField::SetAsVariantValue(const Variant& value) {
  // The clear test comes first, and strings take the text path, so an empty string variant also
  // clears the field.
  if (value.IsClear()) Clear();
  else if (value.IsStr()) SetAsStringValue(value.AsString());
  else SetAsDateTimeValue(value.AsDateTime());
}

void TDateTimeField::GetText(std::string& text, bool) { text = GetAsString(); }

// ---- TSQLTimeStampField --------------------------------------------------------------------------------

TSQLTimeStamp TSQLTimeStampField::GetAsSQLTimeStamp() {
  TSQLTimeStamp v{};
  if (!GetData(&v)) return TSQLTimeStamp{};
  return v;
}

void TSQLTimeStampField::SetAsSQLTimeStampValue(const TSQLTimeStamp& value) {
  // A stamp that counts as null passes without the range test and is still written as data, not
  // through Clear. Date-time and text input reach this check too, through SetAsDateTimeValue.
  if (!IsNullSQLTimeStamp(value) && !IsValidSQLTimeStamp(value))
    throw EConvertError("Invalid SQL date/time values");
  SetData(&value, false);
}

TDateTime TSQLTimeStampField::GetAsDateTime() {
  if (IsNull()) return 0;
  return SQLTimeStampToDateTime(GetAsSQLTimeStamp());
}

void TSQLTimeStampField::SetAsDateTimeValue(TDateTime value) {
  SetAsSQLTimeStampValue(DateTimeToSQLTimeStamp(value));
}

std::string TSQLTimeStampField::GetAsString() {
  if (IsNull()) return {};
  return DateTimeToISOStr(GetAsDateTime());
}

void TSQLTimeStampField::SetAsStringValue(std::string_view value) {
  if (value.empty()) Clear();
  else SetAsDateTimeValue(ISOStrToDateTime(value));
}

Variant TSQLTimeStampField::GetAsVariant() {
  if (IsNull()) return Variant::Null();
  return Variant(GetAsSQLTimeStamp());
}

void TSQLTimeStampField::SetAsVariantValue(const Variant& value) {
  // A stamp variant is stored as it is, ahead of the last branch, which would take it through
  // TDateTime and back.
  if (value.IsClear()) Clear();
  else if (value.IsStr()) SetAsStringValue(value.AsString());
  else if (value.VarType() == varSQLTimeStamp) SetAsSQLTimeStampValue(value.AsSQLTimeStamp());
  else SetAsDateTimeValue(value.AsDateTime());
}

void TSQLTimeStampField::GetText(std::string& text, bool) { text = GetAsString(); }

}  // namespace vorn
