/*
 * Turns time stamp columns into text and, for the offset kind, converts between the stored value
 * and the other forms a caller may ask for. Reads in the offset field start from
 * AsSQLTimeStampOffset and its writes end in SetAsSQLTimeStampOffset, where a null stamp becomes a
 * cleared field and an invalid one is refused. The display pattern applies to display text of a
 * non-null value; otherwise GetText gives the plain string.
 */
#include "memdata/ra_sql_time_stamp_field.h"

#include "foundation/base/exception.h"
#include "foundation/numeric/timestamp_offset.h"
#include "platform/date_time.h"

namespace vorn {

namespace {
// The value as a time stamp with offset +00:00 in 100 ns units, for the
// pattern formatter.
TSQLTimeStampOffset AtZeroOffset(const TSQLTimeStamp& value) {
  TSQLTimeStampOffset out;
  out.Year = value.Year;
  out.Month = value.Month;
  out.Day = value.Day;
  out.Hour = value.Hour;
  out.Minute = value.Minute;
  out.Second = value.Second;
  // Milliseconds become 100 ns units: 250 ms gives 250 * 10000 = 2500000.
  out.Fractions = value.Fractions * 10000;
  return out;
}
}  // namespace

void TRASQLTimeStampField::GetText(std::string& text, bool displayText) {
  if (displayText && !DisplayFormat.empty() && !IsNull())
    text = FormatTimeStampOffset(DisplayFormat, AtZeroOffset(GetAsSQLTimeStamp()));
  else
    text = GetAsString();
}

void TRASQLTimeStampOffsetField::GetText(std::string& text, bool displayText) {
  if (displayText && !DisplayFormat.empty() && !IsNull())
    text = FormatTimeStampOffset(DisplayFormat, AsSQLTimeStampOffset());
  else
    text = GetAsString();
}

// ---- with offset --------------------------------------------------------------------

TSQLTimeStampOffset TRASQLTimeStampOffsetField::AsSQLTimeStampOffset() {
  TSQLTimeStampOffset v;
  // A null field has no data to copy out, so the caller gets a default stamp; callers that must
  // tell null apart test IsNull first.
  if (!GetData(&v)) return TSQLTimeStampOffset{};
  return v;
}

void TRASQLTimeStampOffsetField::SetAsSQLTimeStampOffset(const TSQLTimeStampOffset& value) {
  // Tested before validity, so that a null stamp clears the field and does not reach the check
  // below.
  if (IsNullTimeStampOffset(value)) {
    Clear();
    return;
  }
  if (!IsValidTimeStampOffset(value)) throw EConvertError("Invalid SQL date/time values");
  SetData(&value, false);
}

TSQLTimeStamp TRASQLTimeStampOffsetField::GetAsSQLTimeStamp() {
  return ToLocalTimeStamp(AsSQLTimeStampOffset());
}

// A plain stamp carries no offset, so it goes by way of TDateTime and DateTimeToTimeStampOffset
// supplies one.
void TRASQLTimeStampOffsetField::SetAsSQLTimeStampValue(const TSQLTimeStamp& value) {
  SetAsDateTimeValue(SQLTimeStampToDateTime(value));
}

TDateTime TRASQLTimeStampOffsetField::GetAsDateTime() {
  if (IsNull()) return 0;
  return TimeStampOffsetToDateTime(AsSQLTimeStampOffset());
}

void TRASQLTimeStampOffsetField::SetAsDateTimeValue(TDateTime value) {
  SetAsSQLTimeStampOffset(DateTimeToTimeStampOffset(value));
}

std::string TRASQLTimeStampOffsetField::GetAsString() {
  if (IsNull()) return {};
  return TimeStampOffsetToStr(AsSQLTimeStampOffset());
}

void TRASQLTimeStampOffsetField::SetAsStringValue(std::string_view value) {
  if (value.empty()) Clear();
  else SetAsSQLTimeStampOffset(StrToTimeStampOffset(value));
}

Variant TRASQLTimeStampOffsetField::GetAsVariant() {
  if (IsNull()) return Variant::Null();
  return Variant(AsSQLTimeStampOffset());
}

void TRASQLTimeStampOffsetField::SetAsVariantValue(const Variant& value) {
  if (value.IsClear()) Clear();
  else if (value.IsStr()) SetAsStringValue(value.AsString());
  else SetAsSQLTimeStampOffset(value.AsSQLTimeStampOffset());
}

}  // namespace vorn
