#pragma once
// Operations on the time stamp with offset (timestamp.h): validity, the shift
// between universal and local clock time, ordering, date-time conversion, text.
//
// Conventions (see TSQLTimeStampOffset): the fields hold universal time, the
// local clock time is universal time plus the offset, Fractions are 100 ns.
// Text never depends on the locale: "yyyy-mm-dd hh:nn:ss[.fffffff] +hh:mm".
// Pure functions; any thread.

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/numeric/timestamp.h"

namespace vorn {

inline constexpr std::uint32_t kTimeStampOffsetFractionsPerSecond = 10'000'000;
inline constexpr int kMaxTimeStampOffsetMinutes = 14 * 60;  // the server allows -14:00..+14:00

// Year 1..9999, month 1..12, day within the month, hour <= 23, minute and
// second <= 59, fractions below one second, offset within -14:00..+14:00 with
// offset minutes <= 59 (and 0 at +-14). The null value is not valid.
bool IsValidTimeStampOffset(const TSQLTimeStampOffset& value);
bool IsNullTimeStampOffset(const TSQLTimeStampOffset& value);

// The offset as signed minutes east of UTC (-05:30 is -330), and back
// (hours carry the sign; minutes are stored as their absolute value).
int TimeStampOffsetMinutes(const TSQLTimeStampOffset& value);
void SetTimeStampOffsetMinutes(TSQLTimeStampOffset& value, int minutes);

// The same value with its fields moved to the local clock time, and the
// reverse: fields given as local clock time moved to universal time. Each
// undoes the other; the offset and fractions stay; null stays null.
TSQLTimeStampOffset ToLocalFields(const TSQLTimeStampOffset& value);
TSQLTimeStampOffset FromLocalFields(const TSQLTimeStampOffset& local);

// The platform time stamps (Fractions in milliseconds, sub-millisecond part
// dropped) of the local and of the universal clock time; null gives null.
TSQLTimeStamp ToLocalTimeStamp(const TSQLTimeStampOffset& value);
TSQLTimeStamp ToUniversalTimeStamp(const TSQLTimeStampOffset& value);

// Orders by instant: the universal fields, year first; the offset takes no
// part, so the same instant written with different offsets is equal. -1, 0, 1.
int CompareTimeStampOffset(const TSQLTimeStampOffset& a, const TSQLTimeStampOffset& b);

// The local clock time as a platform date-time, rounded to the millisecond;
// null gives 0. Throws EConvertError "Invalid SQL date/time values" for an
// invalid value.
TDateTime TimeStampOffsetToDateTime(const TSQLTimeStampOffset& value);
// `value` is the local clock time at the given offset (hours carry the sign;
// minutes are taken as absolute). Throws EConvertError "Invalid SQL date/time
// values" for a date-time outside 0001..9999 or an offset outside +-14:00.
TSQLTimeStampOffset DateTimeToTimeStampOffset(TDateTime value, int offsetHours, int offsetMinutes);
// As above at the local time zone's offset in effect at that date and time
// (the current offset when the C library cannot tell, e.g. before 1900).
TSQLTimeStampOffset DateTimeToTimeStampOffset(TDateTime value);

// Reads "yyyy-mm-dd[( |T)hh:nn[:ss[.f...]]][ ][+hh:mm|-hh:mm|+hhmm|+hh|Z]" with
// optional surrounding blanks; the date and time are the local clock time at
// that offset (no offset means +00:00). Fractions take up to `fractionDigits`
// (0..7) digits, padded on the right with zeros to that many (7 gives 100 ns,
// the type's unit; more digits than that are refused, not cut). The result
// must pass IsValidTimeStampOffset. Try... returns false and the null value.
bool TryStrToTimeStampOffset(std::string_view text, TSQLTimeStampOffset& out, int fractionDigits = 7);
// Throws EConvertError "Could not parse SQL TimeStamp Offset string".
TSQLTimeStampOffset StrToTimeStampOffset(std::string_view text, int fractionDigits = 7);

// "yyyy-mm-dd hh:nn:ss[.fffffff] +hh:mm" of the local clock time, fraction
// digits only as many as are not trailing zeros; "" for null. Reads back with
// StrToTimeStampOffset to the same value.
std::string TimeStampOffsetToStr(const TSQLTimeStampOffset& value);

// Formats the local clock time with the date-time pattern language; letters
// are case-insensitive:
//   c           short date, then " " and the long time unless it is midnight
//   d dd        day; ddd dddd short/long day name; ddddd dddddd short/long date
//   m mm        month (minutes right after h/hh); mmm mmmm short/long month name
//   yy yyyy     two- or four-digit year; e ee year of the era, g gg "AD"
//   h hh        hour (12-hour when am/pm, a/p or ampm follows anywhere later)
//   n nn s ss   minute, second; t tt short/long time
//   z..zzzzzzz  the first 1..7 digits of the 7-digit fraction
//   am/pm a/p   the marker in the case written; ampm gives "AM" or "PM"
//   / :         the date and time separators ("-" and ":")
//   "..." '...' copied as written; anything else is copied
// The names, the short date ("yyyy-mm-dd"), the long date ("dddd, mmmm d, yyyy"),
// the short and long time ("hh:nn", "hh:nn:ss") and the separators are fixed
// English/ISO forms, whatever the locale. An empty pattern means "c". The
// offset is not part of the pattern. Null formats as "".
std::string FormatTimeStampOffset(std::string_view pattern, const TSQLTimeStampOffset& value);

}  // namespace vorn
