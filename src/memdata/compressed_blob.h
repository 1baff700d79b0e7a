#pragma once
// A blob whose value may be kept zlib-compressed in a single piece:
//   16 bytes  marker GUID {F19D8C39-5558-3849-A652-87CEE0C6DA7E} in binary form
//    4 bytes  uncompressed size, little-endian int32
//    n bytes  zlib stream (deflate with the zlib header)
// The same bytes are what a server column holds when compression is done on
// the client for the server, so the format is fixed. Compressed data that
// arrives from outside is not trusted: the stored size must be positive,
// within what the stream could possibly expand to, and exactly what inflating
// yields.
// Thread: owner thread of the store.

#include <array>
#include <cstdint>

#include "memdata/blob.h"

namespace vorn {

inline constexpr std::array<std::uint8_t, 16> kCompressedBlobMarker = {
    0x39, 0x8C, 0x9D, 0xF1, 0x58, 0x55, 0x49, 0x38, 0xA6, 0x52, 0x87, 0xCE, 0xE0, 0xC6, 0xDA, 0x7E};
inline constexpr int kCompressedBlobHeaderSize = 20;
// Values up to this size are never compressed.
inline constexpr int kMinCompressSize = 50;

class TCompressedBlob : public TBlob {
 public:
  explicit TCompressedBlob(bool isUnicode = false, bool rollbackCapable = false,
                           bool compress = false)
      : TBlob(isUnicode, rollbackCapable), compress_(compress) {}
  std::string ClassName() const override { return "TCompressedBlob"; }

  // Whether a whole write (from offset 0 into an empty blob) is compressed.
  bool Compress() const { return compress_; }
  void SetCompress(bool value) { compress_ = value; }

  // The held bytes start with the marker (and are longer than the header).
  bool IsCompressed();
  // The stored bytes of a compressed value; throws "Blob is not compressed".
  std::int64_t CompressedSize();
  // Compresses (when that makes it smaller) or decompresses the held value in place.
  void SetCompressed(bool value);

  std::int64_t Size() override;
  std::int64_t Read(std::int64_t position, std::int64_t count, void* dest) override;
  void Write(std::int64_t position, std::int64_t count, const void* source) override;
  void Truncate(std::int64_t length) override;

 private:
  // Validated uncompressed size of the held compressed value.
  std::int64_t UncompressedSize();
  void UncompressInto(void* dest, std::int64_t size);
  void DecompressInPlace();
  // Stores `count` bytes compressed when that saves more than the header.
  bool TryStoreCompressed(std::int64_t count, const void* source);

  bool compress_;
};

}  // namespace vorn
