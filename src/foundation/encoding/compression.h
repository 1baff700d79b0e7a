#pragma once
// One-shot compression hooks. Two process-wide slots hold the compress and
// uncompress functions; they start filled with zlib (deflate with the zlib
// header at the default level, and inflate). The compressed blob of the record
// store calls them through Compress/Uncompress, so a program may swap in its
// own pair or clear them.
//
// Thread: the slots are atomics; the zlib functions keep no state and may run
// on any thread at once.

#include <cstddef>
#include <cstdint>
#include <span>

#include "foundation/base/exception.h"

namespace vorn {

// The zlib error class: the stream did not end inside the target buffer.
class EZLibError : public Exception {
 public:
  explicit EZLibError(const std::string& message, int zlibCode = 0)
      : Exception(message), ZLibCode(zlibCode) {}
  int ZLibCode;  // the zlib return code that caused it (0 when none applies)
};

// The compression error class: zlib returned a negative code (corrupt or
// truncated input, a target too small for inflate, out of memory).
class ECompressionError : public EZLibError {
 public:
  using EZLibError::EZLibError;
};

inline constexpr const char* SZLibTargetTooSmall = "ZLib error: target buffer may be too small";
inline constexpr const char* SZLibError = "Error";
inline constexpr const char* SCompressorNotLinked = "Compressor function is not linked";
inline constexpr const char* SUncompressorNotLinked = "Uncompressor function is not linked";

// A compression hook. `targetSize` holds the capacity of `target` on entry and
// the number of bytes written on return. It never reads more than `sourceSize`
// bytes of `source` nor writes more than the capacity of `target`; failures are
// exceptions.
using CompressionProc = void (*)(std::uint8_t* target, std::size_t& targetSize,
                                 const std::uint8_t* source, std::size_t sourceSize);

// The slots. Setting nullptr clears a slot; calling an empty slot raises.
void SetCompressProc(CompressionProc proc) noexcept;
void SetUncompressProc(CompressionProc proc) noexcept;
CompressionProc GetCompressProc() noexcept;
CompressionProc GetUncompressProc() noexcept;

// The zlib implementations the slots start with.
void ZLibCompress(std::uint8_t* target, std::size_t& targetSize, const std::uint8_t* source,
                  std::size_t sourceSize);
void ZLibUncompress(std::uint8_t* target, std::size_t& targetSize, const std::uint8_t* source,
                    std::size_t sourceSize);

// Call the current slot. Return the number of bytes written into `target`.
// Throw EZLibError/ECompressionError as above, or Exception with
// "Compressor function is not linked" / "Uncompressor function is not linked".
std::size_t Compress(std::span<std::uint8_t> target, std::span<const std::uint8_t> source);
std::size_t Uncompress(std::span<std::uint8_t> target, std::span<const std::uint8_t> source);

}  // namespace vorn
