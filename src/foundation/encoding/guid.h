#pragma once
// GUIDs: text in the registry form {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX} and
// the 16-byte binary form with Data1, Data2 and Data3 little-endian (as in
// TDS uniqueidentifier values and the compressed blob marker).
//
// Thread: stateless apart from NewGuid's random source (per thread); any thread.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vorn {

struct Guid {
  std::uint32_t Data1 = 0;
  std::uint16_t Data2 = 0;
  std::uint16_t Data3 = 0;
  std::array<std::uint8_t, 8> Data4{};

  friend bool operator==(const Guid&, const Guid&) = default;

  std::array<std::uint8_t, 16> ToBytes() const noexcept;
  // ArgumentException when fewer than 16 bytes remain at `index`.
  static Guid FromBytes(std::span<const std::uint8_t> bytes, std::size_t index = 0);
};

// A random (version 4) GUID.
Guid NewGuid();

// Accepts the 38-character braced form and the 36-character bare form, hex
// digits in either case. False (and `out` untouched) on anything else.
bool TryStringToGuid(std::string_view text, Guid& out) noexcept;

// Upper-case; with braces 38 characters, without 36.
std::string GuidToString(const Guid& guid, bool withBraces = true);

}  // namespace vorn
