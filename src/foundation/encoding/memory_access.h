#pragma once
// Little-endian access to raw memory and byte arrays, whatever the alignment.
//
// Marshal works on raw pointers that the caller vouches for (record buffers,
// blocks it allocated); it cannot check them. BitConverter and Buffer work on
// spans and check every index: a read or copy outside the array is an
// ArgumentException, never an over-read.
//
// Thread: stateless; any thread.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <type_traits>

#include "foundation/base/exception.h"

namespace vorn {

static_assert(std::endian::native == std::endian::little ||
              std::endian::native == std::endian::big);

namespace detail {
template <class T>
T LoadLE(const std::uint8_t* p) noexcept {
  using U = std::make_unsigned_t<T>;
  U v = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) v |= static_cast<U>(static_cast<U>(p[i]) << (8 * i));
  return static_cast<T>(v);
}
template <class T>
void StoreLE(std::uint8_t* p, T value) noexcept {
  using U = std::make_unsigned_t<T>;
  U v = static_cast<U>(value);
  for (std::size_t i = 0; i < sizeof(T); ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
}  // namespace detail

class Marshal {
 public:
  Marshal() = delete;

  // Blocks from the C heap; Free accepts nullptr. Allocation failure throws
  // std::bad_alloc.
  static void* AllocHGlobal(std::size_t size);
  static void* ReAllocHGlobal(void* block, std::size_t size);
  static void FreeHGlobal(void* block) noexcept;

  static std::uint8_t ReadByte(const void* p, std::ptrdiff_t offset = 0) noexcept {
    return *(static_cast<const std::uint8_t*>(p) + offset);
  }
  static std::int16_t ReadInt16(const void* p, std::ptrdiff_t offset = 0) noexcept {
    return detail::LoadLE<std::int16_t>(static_cast<const std::uint8_t*>(p) + offset);
  }
  static std::int32_t ReadInt32(const void* p, std::ptrdiff_t offset = 0) noexcept {
    return detail::LoadLE<std::int32_t>(static_cast<const std::uint8_t*>(p) + offset);
  }
  static std::int64_t ReadInt64(const void* p, std::ptrdiff_t offset = 0) noexcept {
    return detail::LoadLE<std::int64_t>(static_cast<const std::uint8_t*>(p) + offset);
  }
  static void* ReadIntPtr(const void* p, std::ptrdiff_t offset = 0) noexcept {
    void* v;  // pointers are stored in native form
    std::memcpy(&v, static_cast<const std::uint8_t*>(p) + offset, sizeof v);
    return v;
  }
  static void WriteByte(void* p, std::ptrdiff_t offset, std::uint8_t value) noexcept {
    *(static_cast<std::uint8_t*>(p) + offset) = value;
  }
  static void WriteInt16(void* p, std::ptrdiff_t offset, std::int16_t value) noexcept {
    detail::StoreLE(static_cast<std::uint8_t*>(p) + offset, value);
  }
  static void WriteInt32(void* p, std::ptrdiff_t offset, std::int32_t value) noexcept {
    detail::StoreLE(static_cast<std::uint8_t*>(p) + offset, value);
  }
  static void WriteInt64(void* p, std::ptrdiff_t offset, std::int64_t value) noexcept {
    detail::StoreLE(static_cast<std::uint8_t*>(p) + offset, value);
  }
  static void WriteIntPtr(void* p, std::ptrdiff_t offset, const void* value) noexcept {
    std::memcpy(static_cast<std::uint8_t*>(p) + offset, &value, sizeof value);
  }

  // Copy `length` bytes between raw memory and a byte array at `startIndex`
  // (the array side is checked).
  static void Copy(const void* source, std::span<std::uint8_t> destination, std::size_t startIndex,
                   std::size_t length);
  static void Copy(std::span<const std::uint8_t> source, std::size_t startIndex, void* destination,
                   std::size_t length);

  // Strings from raw memory: up to the first zero character, or exactly
  // `length` characters.
  static std::string PtrToStringAnsi(const char* p);
  static std::string PtrToStringAnsi(const char* p, std::size_t length);
  static std::u16string PtrToStringUni(const char16_t* p);
  static std::u16string PtrToStringUni(const char16_t* p, std::size_t length);
};

class BitConverter {
 public:
  BitConverter() = delete;
  static constexpr bool IsLittleEndian = true;  // the byte order every method uses

  static std::array<std::uint8_t, 2> GetBytes(std::int16_t value) noexcept;
  static std::array<std::uint8_t, 4> GetBytes(std::int32_t value) noexcept;
  static std::array<std::uint8_t, 8> GetBytes(std::int64_t value) noexcept;
  // The 10 bytes of the 80-bit extended real nearest to `value` (exact for
  // every double): 64-bit significand with explicit integer bit, then sign and
  // 15-bit exponent.
  static std::array<std::uint8_t, 10> GetExtendedBytes(double value) noexcept;
  // The double nearest to a stored extended real (out-of-range magnitudes
  // become infinity or zero; a result in the subnormal range may round twice).
  static double ExtendedToDouble(std::span<const std::uint8_t> bytes, std::size_t index = 0);

  // Integers at `index` of a byte array; ArgumentException when they do not fit.
  static std::int16_t ToInt16(std::span<const std::uint8_t> bytes, std::size_t index);
  static std::int32_t ToInt32(std::span<const std::uint8_t> bytes, std::size_t index);
  static std::int64_t ToInt64(std::span<const std::uint8_t> bytes, std::size_t index);
  static std::uint16_t ToUInt16(std::span<const std::uint8_t> bytes, std::size_t index);
  static std::uint32_t ToUInt32(std::span<const std::uint8_t> bytes, std::size_t index);
  static std::uint64_t ToUInt64(std::span<const std::uint8_t> bytes, std::size_t index);

  static double Int64BitsToDouble(std::int64_t bits) noexcept {
    return std::bit_cast<double>(bits);
  }
  static std::int64_t DoubleToInt64Bits(double value) noexcept {
    return std::bit_cast<std::int64_t>(value);
  }
  static float Int32BitsToSingle(std::int32_t bits) noexcept { return std::bit_cast<float>(bits); }
  static std::int32_t SingleToInt32Bits(float value) noexcept {
    return std::bit_cast<std::int32_t>(value);
  }
};

class Buffer {
 public:
  Buffer() = delete;
  // Copies `count` bytes from `source` at byte offset `sourceOffset` to
  // `destination` at byte offset `destinationOffset`; the ranges may overlap.
  // Offsets and count are in bytes whatever the element types.
  template <class S, class D>
  requires std::is_trivially_copyable_v<S> && std::is_trivially_copyable_v<D> &&
      (!std::is_const_v<D>)static void BlockCopy(std::span<const S> source,
                                                 std::size_t sourceOffset, std::span<D> destination,
                                                 std::size_t destinationOffset, std::size_t count) {
    CheckRange(source.size_bytes(), sourceOffset, count);
    CheckRange(destination.size_bytes(), destinationOffset, count);
    if (count == 0) return;
    std::memmove(reinterpret_cast<std::uint8_t*>(destination.data()) + destinationOffset,
                 reinterpret_cast<const std::uint8_t*>(source.data()) + sourceOffset, count);
  }
  template <class S, class D>
  static void BlockCopy(std::span<S> source, std::size_t sourceOffset, std::span<D> destination,
                        std::size_t destinationOffset, std::size_t count) {
    BlockCopy(std::span<const S>(source), sourceOffset, destination, destinationOffset, count);
  }

  static void CheckRange(std::size_t size, std::size_t offset, std::size_t count);
};

}  // namespace vorn
