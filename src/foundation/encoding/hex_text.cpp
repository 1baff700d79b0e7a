#include "foundation/encoding/hex_text.h"

#include "foundation/base/exception.h"

namespace vorn {
namespace {

constexpr char kUpper[] = "0123456789ABCDEF";
constexpr char kLower[] = "0123456789abcdef";

// Value of a character in '0'..'f', or -1 when outside that range.
template <class CharT>
int LenientDigit(CharT c) {
  const auto u = static_cast<std::uint32_t>(c);
  if (u < '0' || u > 'f') return -1;
  if (u <= '9') return static_cast<int>(u - '0');
  if (u >= 'A' && u <= 'F') return static_cast<int>(u - 'A' + 10);
  if (u >= 'a') return static_cast<int>(u - 'a' + 10);
  return 0;
}

template <class CharT>
std::size_t LenientDecode(std::basic_string_view<CharT> text, std::span<std::uint8_t> out) {
  std::size_t n = 0;
  for (std::size_t i = 0; i + 1 < text.size() && n < out.size(); i += 2) {
    int hi = LenientDigit(text[i]);
    int lo = LenientDigit(text[i + 1]);
    if (hi < 0 || lo < 0) break;
    out[n++] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return n;
}

int StrictDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  throw EConvertError("'" + std::string(1, c) + "' is not a valid hexadecimal digit");
}

}  // namespace

std::string BinToHex(std::span<const std::uint8_t> bytes) {
  std::string out(bytes.size() * 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out[2 * i] = kUpper[bytes[i] >> 4];
    out[2 * i + 1] = kUpper[bytes[i] & 0xF];
  }
  return out;
}

std::u16string BinToHexWide(std::span<const std::uint8_t> bytes) {
  std::u16string out(bytes.size() * 2, u'\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out[2 * i] = static_cast<char16_t>(kUpper[bytes[i] >> 4]);
    out[2 * i + 1] = static_cast<char16_t>(kUpper[bytes[i] & 0xF]);
  }
  return out;
}

std::size_t HexToBin(std::string_view text, std::span<std::uint8_t> out) {
  return LenientDecode(text, out);
}

std::size_t HexToBin(std::u16string_view text, std::span<std::uint8_t> out) {
  return LenientDecode(text, out);
}

std::vector<std::uint8_t> HexToBin(std::string_view text) {
  std::vector<std::uint8_t> out(text.size() / 2);
  out.resize(LenientDecode(text, std::span<std::uint8_t>(out)));
  return out;
}

std::string BytesToHexString(std::span<const std::uint8_t> bytes) {
  std::string out(bytes.size() * 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out[2 * i] = kLower[bytes[i] >> 4];
    out[2 * i + 1] = kLower[bytes[i] & 0xF];
  }
  return out;
}

std::string BytesToHexString(std::span<const std::uint8_t> bytes, std::string_view separator) {
  if (separator.empty()) throw ArgumentException("Invalid input arguments");
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) out.append(separator);
    out.push_back(kLower[bytes[i] >> 4]);
    out.push_back(kLower[bytes[i] & 0xF]);
  }
  return out;
}

std::vector<std::uint8_t> HexStringToBytes(std::string_view text) {
  std::vector<std::uint8_t> out;
  out.reserve((text.size() + 1) / 2);
  std::size_t i = 0;
  if (text.size() % 2 != 0) out.push_back(static_cast<std::uint8_t>(StrictDigit(text[i++])));
  for (; i < text.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(StrictDigit(text[i]) << 4 | StrictDigit(text[i + 1])));
  return out;
}

}  // namespace vorn
