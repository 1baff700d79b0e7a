/*
 * Converts between TDateTime and the record forms by splitting a value into whole days and time of
 * day, and joining the two again.
 */
#include "platform/data/date_time_buffer.h"

#include <cmath>

namespace vorn {

std::int32_t DateTimeToDayNumber(TDateTime value) {
  return static_cast<std::int32_t>(std::trunc(value)) + kDateDelta;
}

std::int32_t DateTimeToTimeMs(TDateTime value) {
  const double fraction = std::fabs(value - std::trunc(value));
  auto ms = static_cast<std::int64_t>(std::llround(fraction * kMSecsPerDay));
  // Rounding can reach a full 86400000 just before midnight; the cap at 86399999 keeps the time
  // inside the day that DateTimeToDayNumber gives.
  if (ms >= static_cast<std::int64_t>(kMSecsPerDay)) ms = static_cast<std::int64_t>(kMSecsPerDay) - 1;
  return static_cast<std::int32_t>(ms);
}

double DateTimeToMSecs(TDateTime value) {
  return static_cast<double>(DateTimeToDayNumber(value)) * kMSecsPerDay + DateTimeToTimeMs(value);
}

TDateTime DayNumberToDateTime(std::int32_t dayNumber) {
  return static_cast<double>(dayNumber - kDateDelta);
}

TDateTime TimeMsToDateTime(std::int32_t ms) { return ms / kMSecsPerDay; }

TDateTime MSecsToDateTime(double msecs) {
  const double days = std::trunc(msecs / kMSecsPerDay);
  const double ms = msecs - days * kMSecsPerDay;
  const double d = days - kDateDelta;
  // Before day zero the time is subtracted: day 693593 with 21600000 ms gives d = -1 and the
  // result -1.25.
  return d >= 0 ? d + ms / kMSecsPerDay : d - ms / kMSecsPerDay;
}

}  // namespace vorn
