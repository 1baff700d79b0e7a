#include "foundation/encoding/memory_access.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>

namespace vorn {

void Buffer::CheckRange(std::size_t size, std::size_t offset, std::size_t count) {
  if (offset > size || count > size - offset)
    throw ArgumentException("Offset and length were out of bounds for the array");
}

void* Marshal::AllocHGlobal(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void* Marshal::ReAllocHGlobal(void* block, std::size_t size) {
  void* p = std::realloc(block, size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();  // the old block stays valid
  return p;
}

void Marshal::FreeHGlobal(void* block) noexcept {
  std::free(block);
}

void Marshal::Copy(const void* source, std::span<std::uint8_t> destination, std::size_t startIndex,
                   std::size_t length) {
  Buffer::CheckRange(destination.size(), startIndex, length);
  if (length != 0) std::memmove(destination.data() + startIndex, source, length);
}

void Marshal::Copy(std::span<const std::uint8_t> source, std::size_t startIndex, void* destination,
                   std::size_t length) {
  Buffer::CheckRange(source.size(), startIndex, length);
  if (length != 0) std::memmove(destination, source.data() + startIndex, length);
}

std::string Marshal::PtrToStringAnsi(const char* p) {
  return p == nullptr ? std::string() : p;
}

std::string Marshal::PtrToStringAnsi(const char* p, std::size_t length) {
  return p == nullptr ? std::string() : std::string(p, length);
}

std::u16string Marshal::PtrToStringUni(const char16_t* p) {
  return p == nullptr ? std::u16string() : std::u16string(p);
}

std::u16string Marshal::PtrToStringUni(const char16_t* p, std::size_t length) {
  return p == nullptr ? std::u16string() : std::u16string(p, length);
}

std::array<std::uint8_t, 2> BitConverter::GetBytes(std::int16_t value) noexcept {
  std::array<std::uint8_t, 2> out;
  detail::StoreLE(out.data(), value);
  return out;
}

std::array<std::uint8_t, 4> BitConverter::GetBytes(std::int32_t value) noexcept {
  std::array<std::uint8_t, 4> out;
  detail::StoreLE(out.data(), value);
  return out;
}

std::array<std::uint8_t, 8> BitConverter::GetBytes(std::int64_t value) noexcept {
  std::array<std::uint8_t, 8> out;
  detail::StoreLE(out.data(), value);
  return out;
}

std::array<std::uint8_t, 10> BitConverter::GetExtendedBytes(double value) noexcept {
  const auto bits = std::bit_cast<std::uint64_t>(value);
  const unsigned sign = static_cast<unsigned>(bits >> 63);
  const int exponent = static_cast<int>((bits >> 52) & 0x7FF);
  const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
  std::uint64_t mantissa = 0;
  unsigned biased = 0;
  if (exponent == 0x7FF) {  // infinity or NaN (payload kept)
    biased = 0x7FFF;
    mantissa = std::uint64_t{1} << 63 | fraction << 11;
  } else if (exponent != 0) {
    biased = static_cast<unsigned>(exponent - 1023 + 16383);
    mantissa = std::uint64_t{1} << 63 | fraction << 11;
  } else if (fraction != 0) {  // subnormal double: normal as an extended real
    int top = 63 - std::countl_zero(fraction);
    biased = static_cast<unsigned>(top - 1074 + 16383);
    mantissa = fraction << (63 - top);
  }
  std::array<std::uint8_t, 10> out;
  detail::StoreLE(out.data(), mantissa);
  detail::StoreLE(out.data() + 8, static_cast<std::uint16_t>(sign << 15 | biased));
  return out;
}

double BitConverter::ExtendedToDouble(std::span<const std::uint8_t> bytes, std::size_t index) {
  Buffer::CheckRange(bytes.size(), index, 10);
  const auto mantissa = detail::LoadLE<std::uint64_t>(bytes.data() + index);
  const auto signExp = detail::LoadLE<std::uint16_t>(bytes.data() + index + 8);
  const bool negative = (signExp & 0x8000) != 0;
  const int biased = signExp & 0x7FFF;
  double v;
  if (biased == 0x7FFF) {
    if ((mantissa << 1) == 0) {
      v = std::numeric_limits<double>::infinity();
    } else {
      v = std::bit_cast<double>(std::uint64_t{0x7FF8000000000000} | ((mantissa << 1) >> 12));
    }
  } else if (mantissa == 0) {
    v = 0.0;
  } else {
    const int exponent = (biased == 0 ? 1 : biased) - 16383 - 63;
    v = std::ldexp(static_cast<double>(mantissa), exponent);
  }
  return negative ? -v : v;
}

#define VORN_TO_INT(Name, T)                                                     \
  T BitConverter::Name(std::span<const std::uint8_t> bytes, std::size_t index) { \
    Buffer::CheckRange(bytes.size(), index, sizeof(T));                          \
    return detail::LoadLE<T>(bytes.data() + index);                              \
  }
VORN_TO_INT(ToInt16, std::int16_t)
VORN_TO_INT(ToInt32, std::int32_t)
VORN_TO_INT(ToInt64, std::int64_t)
VORN_TO_INT(ToUInt16, std::uint16_t)
VORN_TO_INT(ToUInt32, std::uint32_t)
VORN_TO_INT(ToUInt64, std::uint64_t)
#undef VORN_TO_INT

}  // namespace vorn
