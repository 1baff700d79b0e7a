#pragma once
// UTF-8, the engine's text form, written from code points. Header-only so
// that the wire codec, which links no engine code, uses the same encoder.

#include <string>
#include <string_view>

namespace vornsrv {

// Appends the UTF-8 bytes of `cp`. Nothing is checked: the callers pair
// surrogates and keep to U+10FFFF where that matters.
inline void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The length in bytes of the longest prefix of `utf8` that is at most
// `maxUnits` UTF-16 code units long (SQL Server's characters), never ending
// inside a character. Bytes that are not valid UTF-8 count one unit each.
inline std::size_t Utf8PrefixForUnits(std::string_view utf8, std::size_t maxUnits) {
  std::size_t pos = 0, units = 0;
  while (pos < utf8.size()) {
    auto lead = static_cast<unsigned char>(utf8[pos]);
    std::size_t len = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (pos + len > utf8.size()) len = utf8.size() - pos;
    std::size_t need = len == 4 ? 2 : 1;
    if (units + need > maxUnits) break;
    units += need;
    pos += len;
  }
  return pos;
}

// `utf8` cut to at most `maxUnits` UTF-16 code units (see Utf8PrefixForUnits).
inline std::string Utf8TruncateUnits(std::string utf8, std::size_t maxUnits) {
  utf8.resize(Utf8PrefixForUnits(utf8, maxUnits));
  return utf8;
}

}  // namespace vornsrv
