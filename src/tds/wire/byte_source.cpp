#include "tds/wire/byte_source.h"

#include <algorithm>
#include <cstring>

#include "foundation/base/exception.h"
#include "tds/wire/protocol_error.h"

namespace vorn::tds {

namespace {
constexpr std::size_t kChunk = 8192;
constexpr char32_t kReplacement = 0xFFFD;

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Decodes one code point from `s` at `i`, advancing `i`; U+FFFD for invalid input.
char32_t NextCodePoint(std::string_view s, std::size_t& i) {
  auto b0 = static_cast<unsigned char>(s[i++]);
  if (b0 < 0x80) return b0;
  int extra;
  char32_t c;
  if ((b0 & 0xE0) == 0xC0) {
    extra = 1;
    c = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    extra = 2;
    c = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    extra = 3;
    c = b0 & 0x07;
  } else {
    return kReplacement;
  }
  for (int k = 0; k < extra; ++k) {
    if (i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return kReplacement;
    c = (c << 6) | (static_cast<unsigned char>(s[i++]) & 0x3F);
  }
  static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
  if (c < kMin[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return kReplacement;
  return c;
}
}  // namespace

std::uint8_t ByteSource::U8() {
  std::uint8_t b;
  Read({&b, 1});
  return b;
}

std::uint16_t ByteSource::U16() {
  std::uint8_t b[2];
  Read(b);
  return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
}

std::uint32_t ByteSource::U32() {
  std::uint8_t b[4];
  Read(b);
  return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
         (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

std::uint64_t ByteSource::U64() {
  std::uint64_t lo = U32();
  std::uint64_t hi = U32();
  return lo | (hi << 32);
}

std::uint16_t ByteSource::U16BE() {
  std::uint8_t b[2];
  Read(b);
  return static_cast<std::uint16_t>((b[0] << 8) | b[1]);
}

std::uint32_t ByteSource::U32BE() {
  std::uint8_t b[4];
  Read(b);
  return (static_cast<std::uint32_t>(b[0]) << 24) | (static_cast<std::uint32_t>(b[1]) << 16) |
         (static_cast<std::uint32_t>(b[2]) << 8) | static_cast<std::uint32_t>(b[3]);
}

std::vector<std::uint8_t> ByteSource::Bytes(std::size_t count) {
  std::vector<std::uint8_t> out;
  out.reserve(std::min(count, kChunk));
  while (out.size() < count) {
    std::size_t n = std::min(kChunk, count - out.size());
    std::size_t at = out.size();
    out.resize(at + n);
    Read({out.data() + at, n});
  }
  return out;
}

void ByteSource::Skip(std::size_t count) {
  std::uint8_t scratch[512];
  while (count > 0) {
    std::size_t n = std::min(count, sizeof scratch);
    Read({scratch, n});
    count -= n;
  }
}

std::string ByteSource::BVarChar() {
  std::size_t chars = U8();
  auto bytes = Bytes(chars * 2);
  return Utf16LeToUtf8(bytes);
}

std::string ByteSource::UsVarChar() {
  std::size_t chars = U16();
  auto bytes = Bytes(chars * 2);
  return Utf16LeToUtf8(bytes);
}

void SpanByteSource::Read(std::span<std::uint8_t> out) {
  if (out.size() > Remaining()) throw TdsProtocolError("the data ends inside a field");
  if (!out.empty()) std::memcpy(out.data(), bytes_.data() + position_, out.size());
  position_ += out.size();
}

std::span<const std::uint8_t> SpanByteSource::ReadInPlace(std::size_t count) {
  if (count > Remaining()) return {};
  auto out = bytes_.subspan(position_, count);
  position_ += count;
  return out;
}

std::string Utf16LeToUtf8(std::span<const std::uint8_t> bytes) {
  if (bytes.size() % 2 != 0) throw TdsProtocolError("a UTF-16 string has an odd byte count");
  std::string out;
  out.reserve(bytes.size() / 2);
  std::size_t n = bytes.size() / 2;
  auto unit = [&](std::size_t k) {
    return static_cast<char16_t>(bytes[2 * k] | (bytes[2 * k + 1] << 8));
  };
  for (std::size_t k = 0; k < n; ++k) {
    char16_t u = unit(k);
    if (u >= 0xD800 && u <= 0xDBFF && k + 1 < n) {
      char16_t lo = unit(k + 1);
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        AppendUtf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (lo - 0xDC00));
        ++k;
        continue;
      }
    }
    AppendUtf8(out, (u >= 0xD800 && u <= 0xDFFF) ? kReplacement : u);
  }
  return out;
}

void AppendUtf16Le(std::vector<std::uint8_t>& out, std::string_view utf8) {
  auto put = [&](char16_t u) {
    out.push_back(static_cast<std::uint8_t>(u & 0xFF));
    out.push_back(static_cast<std::uint8_t>(u >> 8));
  };
  for (std::size_t i = 0; i < utf8.size();) {
    char32_t c = NextCodePoint(utf8, i);
    if (c >= 0x10000) {
      c -= 0x10000;
      put(static_cast<char16_t>(0xD800 + (c >> 10)));
      put(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      put(static_cast<char16_t>(c));
    }
  }
}

std::size_t Utf16Length(std::string_view utf8) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < utf8.size();) n += NextCodePoint(utf8, i) >= 0x10000 ? 2 : 1;
  return n;
}

void PutU8(std::vector<std::uint8_t>& out, std::uint8_t v) {
  out.push_back(v);
}
void PutU16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void PutU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void PutU64(std::vector<std::uint8_t>& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void PutU16BE(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}
void PutU32BE(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void PutBVarChar(std::vector<std::uint8_t>& out, std::string_view utf8) {
  std::size_t units = Utf16Length(utf8);
  if (units > 255)
    throw ArgumentException("name too long for the TDS request (at most 255 characters)");
  out.push_back(static_cast<std::uint8_t>(units));
  AppendUtf16Le(out, utf8);
}

}  // namespace vorn::tds
