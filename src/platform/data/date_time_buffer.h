#pragma once
// The platform's date and time record forms, used by the data buffers of
// date, time and date-time fields: a day number counting 0001-01-01 as 1,
// milliseconds since midnight, and milliseconds as a double for a date-time
// (day number * 86400000 + ms). A date-time before 1899-12-30 keeps its time
// of day counting forward from midnight, as TDateTime does.

#include <cstdint>

#include "foundation/numeric/timestamp.h"

namespace vorn {

inline constexpr std::int32_t kDateDelta = 693594;  // day number of 1899-12-30
inline constexpr double kMSecsPerDay = 86400000.0;
std::int32_t DateTimeToDayNumber(TDateTime value);
std::int32_t DateTimeToTimeMs(TDateTime value);
double DateTimeToMSecs(TDateTime value);
TDateTime DayNumberToDateTime(std::int32_t dayNumber);
TDateTime TimeMsToDateTime(std::int32_t ms);
TDateTime MSecsToDateTime(double msecs);

}  // namespace vorn
