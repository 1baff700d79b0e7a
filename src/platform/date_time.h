#pragma once
// The platform's date-time: a double counting days since 1899-12-30, with the
// time of day as the fraction. Before that day the fraction still counts
// forward from midnight: -1.25 is 1899-12-29 06:00. Dates run from 0001-01-01
// to 9999-12-31; the proleptic Gregorian calendar throughout.
//
// Text forms are ISO 8601 and never depend on the locale:
//   "yyyy-mm-dd", "hh:nn:ss[.zzz]", "yyyy-mm-dd hh:nn:ss[.zzz]" (a "T" is
//   accepted in place of the blank when reading; seconds and milliseconds are
//   optional when reading).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/numeric/timestamp.h"

namespace vorn {

inline constexpr double kMinDateTime = -693593.0;  // 0001-01-01
inline constexpr double kMaxDateTime = 2958465.99999999;  // 9999-12-31 23:59:59.999

struct TDateParts {
  int Year = 0, Month = 0, Day = 0;
  int Hour = 0, Minute = 0, Second = 0, MilliSecond = 0;
};

bool IsValidDate(int year, int month, int day);
int DaysInMonth(int year, int month);

// Throw EConvertError "Invalid date" / "Invalid time" / "Invalid date-time value".
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int minute, int second, int milliSecond);
TDateTime EncodeDateTime(const TDateParts& parts);
// Rounded to the nearest millisecond.
TDateParts DecodeDateTime(TDateTime value);

// "yyyy-mm-dd" when there is no time of day, "hh:nn:ss[.zzz]" when the date is
// 1899-12-30 and there is a time, else "yyyy-mm-dd hh:nn:ss[.zzz]"
// (milliseconds only when not zero).
std::string DateTimeToISOStr(TDateTime value);
std::optional<TDateTime> TryISOStrToDateTime(std::string_view text);
// Throws EConvertError "'<text>' is not a valid date and time".
TDateTime ISOStrToDateTime(std::string_view text);

// The SQL time stamp's Fractions are milliseconds.
TSQLTimeStamp DateTimeToSQLTimeStamp(TDateTime value);
// The null stamp (every field 0) gives 0; any other impossible stamp throws
// EConvertError "Invalid SQL date/time values".
TDateTime SQLTimeStampToDateTime(const TSQLTimeStamp& value);
bool IsNullSQLTimeStamp(const TSQLTimeStamp& value);
bool IsValidSQLTimeStamp(const TSQLTimeStamp& value);

}  // namespace vorn
