#include "foundation/encoding/guid.h"

#include <random>

#include "foundation/base/exception.h"

namespace vorn {
namespace {

int HexValue(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::array<std::uint8_t, 16> Guid::ToBytes() const noexcept {
  std::array<std::uint8_t, 16> b{};
  for (int i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(Data1 >> (8 * i));
  b[4] = static_cast<std::uint8_t>(Data2);
  b[5] = static_cast<std::uint8_t>(Data2 >> 8);
  b[6] = static_cast<std::uint8_t>(Data3);
  b[7] = static_cast<std::uint8_t>(Data3 >> 8);
  for (int i = 0; i < 8; ++i) b[8 + i] = Data4[i];
  return b;
}

Guid Guid::FromBytes(std::span<const std::uint8_t> bytes, std::size_t index) {
  if (index > bytes.size() || bytes.size() - index < 16)
    throw ArgumentException("A GUID needs 16 bytes");
  const std::uint8_t* b = bytes.data() + index;
  Guid g;
  g.Data1 = std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 |
            std::uint32_t{b[3]} << 24;
  g.Data2 = static_cast<std::uint16_t>(b[4] | b[5] << 8);
  g.Data3 = static_cast<std::uint16_t>(b[6] | b[7] << 8);
  for (int i = 0; i < 8; ++i) g.Data4[i] = b[8 + i];
  return g;
}

Guid NewGuid() {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  std::array<std::uint8_t, 16> b;
  for (int i = 0; i < 16; i += 8) {
    std::uint64_t r = rng();
    for (int j = 0; j < 8; ++j) b[i + j] = static_cast<std::uint8_t>(r >> (8 * j));
  }
  Guid g = Guid::FromBytes(b);
  g.Data3 = static_cast<std::uint16_t>((g.Data3 & 0x0FFF) | 0x4000);   // version 4
  g.Data4[0] = static_cast<std::uint8_t>((g.Data4[0] & 0x3F) | 0x80);  // RFC 4122 variant
  return g;
}

bool TryStringToGuid(std::string_view text, Guid& out) noexcept {
  if (text.size() == 38) {
    if (text.front() != '{' || text.back() != '}') return false;
    text = text.substr(1, 36);
  }
  if (text.size() != 36) return false;
  // Digits of the bare form in order; dashes at 8, 13, 18 and 23.
  std::array<std::uint8_t, 16> v{};
  std::size_t nibble = 0;
  for (std::size_t i = 0; i < 36; ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return false;
      continue;
    }
    int d = HexValue(text[i]);
    if (d < 0) return false;
    v[nibble / 2] = static_cast<std::uint8_t>(v[nibble / 2] << 4 | d);
    ++nibble;
  }
  Guid g;
  g.Data1 = std::uint32_t{v[0]} << 24 | std::uint32_t{v[1]} << 16 | std::uint32_t{v[2]} << 8 | v[3];
  g.Data2 = static_cast<std::uint16_t>(v[4] << 8 | v[5]);
  g.Data3 = static_cast<std::uint16_t>(v[6] << 8 | v[7]);
  for (int i = 0; i < 8; ++i) g.Data4[i] = v[8 + i];
  out = g;
  return true;
}

std::string GuidToString(const Guid& g, bool withBraces) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string s;
  s.reserve(38);
  auto put = [&](std::uint64_t value, int digits) {
    for (int i = digits - 1; i >= 0; --i) s.push_back(kHex[(value >> (4 * i)) & 0xF]);
  };
  if (withBraces) s.push_back('{');
  put(g.Data1, 8);
  s.push_back('-');
  put(g.Data2, 4);
  s.push_back('-');
  put(g.Data3, 4);
  s.push_back('-');
  put(g.Data4[0], 2);
  put(g.Data4[1], 2);
  s.push_back('-');
  for (int i = 2; i < 8; ++i) put(g.Data4[i], 2);
  if (withBraces) s.push_back('}');
  return s;
}

}  // namespace vorn
