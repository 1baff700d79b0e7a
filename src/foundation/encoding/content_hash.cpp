#include "foundation/encoding/content_hash.h"

#include <bit>

namespace vorn {
namespace {

inline std::uint32_t Word(const std::uint8_t* p) noexcept {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

// clang-format off
inline void Mix(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c) noexcept {
  a -= c; a ^= std::rotl(c, 4);  c += b;
  b -= a; b ^= std::rotl(a, 6);  a += c;
  c -= b; c ^= std::rotl(b, 8);  b += a;
  a -= c; a ^= std::rotl(c, 16); c += b;
  b -= a; b ^= std::rotl(a, 19); a += c;
  c -= b; c ^= std::rotl(b, 4);  b += a;
}

inline void Final(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c) noexcept {
  c ^= b; c -= std::rotl(b, 14);
  a ^= c; a -= std::rotl(c, 11);
  b ^= a; b -= std::rotl(a, 25);
  c ^= b; c -= std::rotl(b, 16);
  a ^= c; a -= std::rotl(c, 4);
  b ^= a; b -= std::rotl(a, 14);
  c ^= b; c -= std::rotl(b, 24);
}
// clang-format on

}  // namespace

std::uint32_t ContentHash(std::span<const std::uint8_t> data, std::uint32_t initval) noexcept {
  std::size_t length = data.size();
  std::uint32_t a = 0xDEADBEEFu + 4u * static_cast<std::uint32_t>(length) + initval;
  std::uint32_t b = a;
  std::uint32_t c = a;
  const std::uint8_t* k = data.data();
  while (length > 12) {
    a += Word(k);
    b += Word(k + 4);
    c += Word(k + 8);
    Mix(a, b, c);
    length -= 12;
    k += 12;
  }
  if (length == 0) return c;
  std::uint8_t tail[12] = {};
  for (std::size_t i = 0; i < length; ++i) tail[i] = k[i];
  a += Word(tail);
  b += Word(tail + 4);
  c += Word(tail + 8);
  Final(a, b, c);
  return c;
}

}  // namespace vorn
