#pragma once
// Fixed-length text from CHAR/NCHAR columns: trailing blanks and zero
// characters are dropped.
//
// Thread: stateless; any thread.

#include <cstddef>
#include <span>
#include <string>

#include "foundation/base/exception.h"

namespace vorn {

// Trims the first `length` characters of `buffer` in place and writes a zero
// terminator after the kept characters when the buffer has room for it.
// Returns the new length. `length` beyond the buffer is an ArgumentException.
template <class CharT>
std::size_t TrimFixedText(std::span<CharT> buffer, std::size_t length) {
  if (length > buffer.size()) throw ArgumentException("Length exceeds the buffer");
  while (length > 0 && (buffer[length - 1] == CharT(' ') || buffer[length - 1] == CharT(0)))
    --length;
  if (length < buffer.size()) buffer[length] = CharT(0);
  return length;
}

// The trimmed characters as a string. `length` -1 means up to the first zero
// character (or the end of the buffer when there is none).
template <class CharT>
std::basic_string<CharT> TrimmedFixedText(std::span<const CharT> buffer,
                                          std::ptrdiff_t length = -1) {
  std::size_t n;
  if (length < 0) {
    n = 0;
    while (n < buffer.size() && buffer[n] != CharT(0)) ++n;
  } else {
    if (static_cast<std::size_t>(length) > buffer.size())
      throw ArgumentException("Length exceeds the buffer");
    n = static_cast<std::size_t>(length);
  }
  while (n > 0 && (buffer[n - 1] == CharT(' ') || buffer[n - 1] == CharT(0))) --n;
  return std::basic_string<CharT>(buffer.data(), n);
}

}  // namespace vorn
