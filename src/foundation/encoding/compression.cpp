#include "foundation/encoding/compression.h"

#include <zlib.h>

#include <atomic>
#include <limits>

namespace vorn {
namespace {

std::atomic<CompressionProc> compressSlot{&ZLibCompress};
std::atomic<CompressionProc> uncompressSlot{&ZLibUncompress};

// zlib counts in uInt; larger buffers are refused rather than truncated.
uInt CheckedLength(std::size_t n) {
  if (n > std::numeric_limits<uInt>::max())
    throw ArgumentException("Buffer is too large for one-shot compression");
  return static_cast<uInt>(n);
}

// A stream that did not end because the target is full is the zlib error
// (zlib reports that as Z_OK or Z_BUF_ERROR); any other negative code is the
// compression error: corrupt data, input that ends early, no memory.
void CheckResult(int rc, const z_stream& zs) {
  if (rc == Z_STREAM_END) return;
  if (zs.avail_out == 0 && (rc == Z_OK || rc == Z_BUF_ERROR))
    throw EZLibError(SZLibTargetTooSmall, rc);
  if (rc < 0) throw ECompressionError(SZLibError, rc);
  throw EZLibError(SZLibTargetTooSmall, rc);
}

}  // namespace

void SetCompressProc(CompressionProc proc) noexcept {
  compressSlot.store(proc);
}
void SetUncompressProc(CompressionProc proc) noexcept {
  uncompressSlot.store(proc);
}
CompressionProc GetCompressProc() noexcept {
  return compressSlot.load();
}
CompressionProc GetUncompressProc() noexcept {
  return uncompressSlot.load();
}

void ZLibCompress(std::uint8_t* target, std::size_t& targetSize, const std::uint8_t* source,
                  std::size_t sourceSize) {
  z_stream zs{};
  zs.next_in = const_cast<Bytef*>(source);  // zlib never writes through next_in
  zs.avail_in = CheckedLength(sourceSize);
  Bytef spare = 0;  // zlib refuses a null output pointer even with no room
  zs.next_out = target != nullptr ? target : &spare;
  zs.avail_out = target != nullptr ? CheckedLength(targetSize) : 0;
  int rc = deflateInit(&zs, Z_DEFAULT_COMPRESSION);
  if (rc != Z_OK) throw ECompressionError(SZLibError, rc);
  rc = deflate(&zs, Z_FINISH);
  std::size_t written = zs.total_out;
  deflateEnd(&zs);
  CheckResult(rc, zs);
  targetSize = written;
}

void ZLibUncompress(std::uint8_t* target, std::size_t& targetSize, const std::uint8_t* source,
                    std::size_t sourceSize) {
  z_stream zs{};
  zs.next_in = const_cast<Bytef*>(source);
  zs.avail_in = CheckedLength(sourceSize);
  Bytef spare = 0;
  zs.next_out = target != nullptr ? target : &spare;
  zs.avail_out = target != nullptr ? CheckedLength(targetSize) : 0;
  int rc = inflateInit(&zs);
  if (rc != Z_OK) throw ECompressionError(SZLibError, rc);
  rc = inflate(&zs, Z_FINISH);
  std::size_t written = zs.total_out;
  inflateEnd(&zs);
  // inflate with Z_FINISH answers Z_BUF_ERROR both for a full target and for
  // input that ran out before the end of the stream (truncation); the room
  // left in the target tells them apart.
  CheckResult(rc, zs);
  targetSize = written;
}

std::size_t Compress(std::span<std::uint8_t> target, std::span<const std::uint8_t> source) {
  CompressionProc proc = GetCompressProc();
  if (proc == nullptr) throw Exception(SCompressorNotLinked);
  std::size_t size = target.size();
  proc(target.data(), size, source.data(), source.size());
  return size;
}

std::size_t Uncompress(std::span<std::uint8_t> target, std::span<const std::uint8_t> source) {
  CompressionProc proc = GetUncompressProc();
  if (proc == nullptr) throw Exception(SUncompressorNotLinked);
  std::size_t size = target.size();
  proc(target.data(), size, source.data(), source.size());
  return size;
}

}  // namespace vorn
