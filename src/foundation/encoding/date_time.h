#pragma once
// Date numbers (days since 30 December 1899, the fraction being the time of
// day) and the local time-zone offset.
//
// Thread: stateless; any thread.

namespace vorn {

// Year 1-9999, month 1-12, day within the month; hour 0-23, minute and
// second 0-59, millisecond 0-999. The time fraction is added for dates on or
// after the base date and subtracted before it, so 29 Dec 1899 12:00 is -1.5.
// Anything out of range is an EConvertError "Invalid argument to date encode".
double EncodeDateTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                      int millisecond = 0);

bool IsLeapYear(int year) noexcept;

// Minutes east of UTC for the local zone now, daylight saving included.
int TimeZoneOffsetMinutes();

}  // namespace vorn
