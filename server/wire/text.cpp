#include "server/wire/text.h"

#include <array>

#include "server/engine/utf8.h"

namespace vornsrv {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at `i` and advances; malformed sequences yield U+FFFD.
char32_t NextCodePoint(std::string_view s, std::size_t& i) {
  auto c = static_cast<unsigned char>(s[i++]);
  if (c < 0x80) return c;
  int extra = 0;
  char32_t cp = 0;
  if ((c & 0xE0) == 0xC0) {
    extra = 1;
    cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    extra = 2;
    cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    extra = 3;
    cp = c & 0x07;
  } else {
    return kReplacement;
  }
  for (int k = 0; k < extra; ++k) {
    if (i >= s.size()) return kReplacement;
    auto d = static_cast<unsigned char>(s[i]);
    if ((d & 0xC0) != 0x80) return kReplacement;
    cp = (cp << 6) | (d & 0x3F);
    ++i;
  }
  static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
  if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kReplacement;
  return cp;
}

// Code page 1252's 0x80..0x9F row (0 = unassigned).
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

}  // namespace

std::string Utf8ToUtf16Le(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size() * 2);
  for (std::size_t i = 0; i < utf8.size();) {
    auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {  // fast path for ASCII
      out += static_cast<char>(c);
      out += '\0';
      ++i;
      continue;
    }
    char32_t cp = NextCodePoint(utf8, i);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      char16_t hi = static_cast<char16_t>(0xD800 + (cp >> 10));
      char16_t lo = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
      out += static_cast<char>(hi & 0xFF);
      out += static_cast<char>(hi >> 8);
      out += static_cast<char>(lo & 0xFF);
      out += static_cast<char>(lo >> 8);
    } else {
      out += static_cast<char>(cp & 0xFF);
      out += static_cast<char>(cp >> 8);
    }
  }
  return out;
}

std::size_t Utf16Length(std::string_view utf8) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < utf8.size();) {
    auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      ++i;
      ++n;
      continue;
    }
    n += NextCodePoint(utf8, i) >= 0x10000 ? 2 : 1;
  }
  return n;
}

std::string Utf16LeToUtf8(std::span<const std::uint8_t> utf16) {
  std::string out;
  out.reserve(utf16.size() / 2);
  std::size_t n = utf16.size() / 2;
  for (std::size_t k = 0; k < n; ++k) {
    char32_t u = static_cast<char32_t>(utf16[2 * k] | (utf16[2 * k + 1] << 8));
    if (u >= 0xD800 && u <= 0xDBFF && k + 1 < n) {
      char32_t v = static_cast<char32_t>(utf16[2 * k + 2] | (utf16[2 * k + 3] << 8));
      if (v >= 0xDC00 && v <= 0xDFFF) {
        AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
        ++k;
        continue;
      }
    }
    if (u >= 0xD800 && u <= 0xDFFF) u = kReplacement;
    AppendUtf8(out, u);
  }
  return out;
}

std::string Utf8ToCp1252(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    char32_t cp = NextCodePoint(utf8, i);
    if ((cp >= 0xA0 && cp <= 0xFF)) {
      out += static_cast<char>(cp);
      continue;
    }
    char mapped = '?';
    for (std::size_t k = 0; k < kCp1252High.size(); ++k)
      if (kCp1252High[k] != 0 && kCp1252High[k] == cp) mapped = static_cast<char>(0x80 + k);
    out += mapped;
  }
  return out;
}

}  // namespace vornsrv
