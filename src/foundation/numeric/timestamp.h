#pragma once
// The platform's SQL time stamp and the time stamp with offset (20 bytes; the
// first 16 have the SQL time stamp's layout). Operations on the time stamp
// with offset are in timestamp_offset.h.

#include <cstdint>

namespace vorn {

struct TSQLTimeStamp {
  std::int16_t Year = 0;
  std::uint16_t Month = 0;
  std::uint16_t Day = 0;
  std::uint16_t Hour = 0;
  std::uint16_t Minute = 0;
  std::uint16_t Second = 0;
  std::uint32_t Fractions = 0;  // milliseconds in the platform's convention
};
static_assert(sizeof(TSQLTimeStamp) == 16);

// The date and time fields hold universal time (as the server sends them); the
// value's local clock time is that plus the offset. Fractions are 100 ns units
// (0..9 999 999), the server's full precision, so the first 16 bytes copied
// into a TSQLTimeStamp need Fractions / 10 000 to become milliseconds.
// The offset's sign lives in TimeZoneHour; only when that is 0 does a negative
// TimeZoneMinute give an offset between -00:59 and -00:01. All zero is null.
struct TSQLTimeStampOffset {
  std::int16_t Year = 0;
  std::uint16_t Month = 0;
  std::uint16_t Day = 0;
  std::uint16_t Hour = 0;
  std::uint16_t Minute = 0;
  std::uint16_t Second = 0;
  std::uint32_t Fractions = 0;
  std::int16_t TimeZoneHour = 0;
  std::int16_t TimeZoneMinute = 0;
};
static_assert(sizeof(TSQLTimeStampOffset) == 20);

// The platform's date-time: days since 1899-12-30, fraction of a day after the point.
using TDateTime = double;

}  // namespace vorn
