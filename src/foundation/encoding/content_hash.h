#pragma once
// The 32-bit content hash: the lookup3 "hashlittle" function whose three state
// words start at 0xDEADBEEF + 4 * length + initval (the published function adds
// the length once). Object numbers shown by the SQL monitor come from it, so the
// value must never change. Pure function; any thread.

#include <cstdint>
#include <span>
#include <string_view>

namespace vorn {

std::uint32_t ContentHash(std::span<const std::uint8_t> data, std::uint32_t initval = 0) noexcept;

inline std::uint32_t ContentHash(std::string_view text, std::uint32_t initval = 0) noexcept {
  return ContentHash(std::span<const std::uint8_t>(
                         reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                     initval);
}

}  // namespace vorn
