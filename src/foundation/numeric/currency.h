#pragma once
// The platform's Currency: a 64-bit integer in units of 1/10000.

#include <compare>
#include <cstdint>

namespace vorn {

struct Currency {
  std::int64_t scaled = 0;  // value * 10000

  static constexpr Currency FromScaled(std::int64_t v) { return Currency{v}; }
  friend constexpr auto operator<=>(const Currency&, const Currency&) = default;
};

}  // namespace vorn
