#pragma once
// Test helper: "12 01 00 2F" -> bytes. Spaces and line breaks are ignored.
#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace vorn::tds::testing {

inline std::vector<std::uint8_t> Hex(std::string_view text) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::vector<std::uint8_t> out;
  int high = -1;
  for (char c : text) {
    int n = nibble(c);
    if (n < 0) continue;
    if (high < 0) {
      high = n;
    } else {
      out.push_back(static_cast<std::uint8_t>(high * 16 + n));
      high = -1;
    }
  }
  if (high >= 0) throw std::invalid_argument("odd number of hex digits");
  return out;
}

// UTF-16LE bytes of an ASCII text, for building fixtures by hand.
inline std::vector<std::uint8_t> Ucs2(std::string_view ascii) {
  std::vector<std::uint8_t> out;
  for (char c : ascii) {
    out.push_back(static_cast<std::uint8_t>(c));
    out.push_back(0);
  }
  return out;
}

}  // namespace vorn::tds::testing
