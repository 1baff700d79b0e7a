#pragma once
// The platform's SQL time stamp and the time stamp with offset (20 bytes; the
// first 16 have the SQL time stamp's layout, so the two convert by copying).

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
