#pragma once
// Text conversions the wire needs: UTF-8 (the engine's text) to and from
// UTF-16LE (every wide TDS string) and to code page 1252 (varchar columns under
// the server's Latin1 collation). Invalid input never fails: it becomes U+FFFD
// (or '?' where code page 1252 has no such character).

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vornsrv {

// UTF-16LE bytes of `utf8`.
std::string Utf8ToUtf16Le(std::string_view utf8);
// Number of UTF-16 code units `utf8` needs.
std::size_t Utf16Length(std::string_view utf8);
// UTF-8 text of UTF-16LE bytes; an odd trailing byte is ignored.
std::string Utf16LeToUtf8(std::span<const std::uint8_t> utf16);
// Code page 1252 bytes of `utf8`; characters it lacks become '?'.
std::string Utf8ToCp1252(std::string_view utf8);

}  // namespace vornsrv
