#pragma once
// Private to the lexer's streamed source.

#include <cstddef>
#include <string_view>

namespace vorn {

// The number of bytes at the end of `bytes` that start a UTF-8 sequence but do
// not complete it (0 when the text ends on a character boundary). Looks back
// at most 6 bytes over bytes with the high bit set to the first lead byte.
inline std::size_t Utf8IncompleteTail(std::string_view bytes) {
  const std::size_t n = bytes.size();
  for (std::size_t back = 1; back <= 6 && back <= n; ++back) {
    const auto b = static_cast<unsigned char>(bytes[n - back]);
    if ((b & 0x80) == 0) return 0;
    if ((b & 0xC0) == 0xC0) {
      std::size_t expected = 5;
      if ((b & 0xE0) == 0xC0)
        expected = 2;
      else if ((b & 0xF0) == 0xE0)
        expected = 3;
      else if ((b & 0xF8) == 0xF0)
        expected = 4;
      else if ((b & 0xFE) == 0xFC)
        expected = 6;
      return back < expected ? back : 0;
    }
  }
  return 0;
}

}  // namespace vorn
