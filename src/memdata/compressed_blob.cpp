#include "memdata/compressed_blob.h"

#include <cstring>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "foundation/encoding/compression.h"

namespace vorn {

namespace {
// Deflate cannot expand data by more than about 1032:1.
constexpr std::int64_t kMaxInflateRatio = 1032;
}  // namespace

bool TCompressedBlob::IsCompressed() {
  TKxBlobData& data = Data();
  const TBlobPieceHeader* first = data.FirstPiece();
  if (!first || first->Used < static_cast<std::int32_t>(kCompressedBlobMarker.size())) return false;
  if (data.Size() <= kCompressedBlobHeaderSize) return false;
  return std::memcmp(first->Data(), kCompressedBlobMarker.data(), kCompressedBlobMarker.size()) == 0;
}

std::int64_t TCompressedBlob::CompressedSize() {
  if (!IsCompressed()) throw Exception("Blob is not compressed");
  return TBlob::Size();
}

std::int64_t TCompressedBlob::UncompressedSize() {
  TKxBlobData& data = Data();
  const std::int64_t stored = data.Size();
  if (stored <= kCompressedBlobHeaderSize) throw Exception("Invalid compressed blob size");
  std::uint8_t header[kCompressedBlobHeaderSize];
  data.Read(0, kCompressedBlobHeaderSize, header);
  if (std::memcmp(header, kCompressedBlobMarker.data(), kCompressedBlobMarker.size()) != 0)
    throw Exception("Invalid compressed blob header");
  const std::int32_t size = static_cast<std::int32_t>(
      static_cast<std::uint32_t>(header[16]) | (static_cast<std::uint32_t>(header[17]) << 8) |
      (static_cast<std::uint32_t>(header[18]) << 16) | (static_cast<std::uint32_t>(header[19]) << 24));
  const std::int64_t payload = stored - kCompressedBlobHeaderSize;
  if (size <= 0 || size > payload * kMaxInflateRatio + 64)
    throw Exception("Invalid uncompressed blob size");
  return size;
}

void TCompressedBlob::UncompressInto(void* dest, std::int64_t size) {
  TKxBlobData& data = Data();
  const std::int64_t stored = data.Size();
  std::vector<std::uint8_t> packed(static_cast<std::size_t>(stored - kCompressedBlobHeaderSize));
  data.Read(kCompressedBlobHeaderSize, static_cast<std::int64_t>(packed.size()), packed.data());
  std::size_t produced = 0;
  try {
    produced = vorn::Uncompress(
        std::span<std::uint8_t>(static_cast<std::uint8_t*>(dest), static_cast<std::size_t>(size)),
        packed);
  } catch (const ECompressionError&) {
    throw Exception("Invalid compressed blob data");
  } catch (const EZLibError&) {
    // The stream would produce more than the stored size.
    throw Exception("Invalid uncompressed blob size");
  }
  if (static_cast<std::int64_t>(produced) != size) throw Exception("Invalid uncompressed blob size");
}

void TCompressedBlob::DecompressInPlace() {
  const std::int64_t size = UncompressedSize();
  std::vector<std::uint8_t> plain(static_cast<std::size_t>(size));
  UncompressInto(plain.data(), size);
  TKxBlobData& data = Data();
  data.Truncate(0);
  data.Write(0, size, plain.data());
}

bool TCompressedBlob::TryStoreCompressed(std::int64_t count, const void* source) {
  if (count <= kMinCompressSize || count > std::numeric_limits<std::int32_t>::max()) return false;
  std::vector<std::uint8_t> out(static_cast<std::size_t>(kCompressedBlobHeaderSize + count + count / 5 + 32));
  const std::size_t packed = vorn::Compress(
      std::span<std::uint8_t>(out.data() + kCompressedBlobHeaderSize, out.size() - kCompressedBlobHeaderSize),
      std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(source), static_cast<std::size_t>(count)));
  if (static_cast<std::int64_t>(packed) + kCompressedBlobHeaderSize >= count) return false;
  std::memcpy(out.data(), kCompressedBlobMarker.data(), kCompressedBlobMarker.size());
  const auto size = static_cast<std::uint32_t>(count);
  for (int i = 0; i < 4; ++i) out[16 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(size >> (8 * i));
  Data().Write(0, kCompressedBlobHeaderSize + static_cast<std::int64_t>(packed), out.data());
  return true;
}

void TCompressedBlob::SetCompressed(bool value) {
  if (value == IsCompressed()) return;
  BeforeChange();
  if (!value) {
    DecompressInPlace();
    return;
  }
  const std::string plain = AsBytes();
  Data().Truncate(0);
  if (!TryStoreCompressed(static_cast<std::int64_t>(plain.size()), plain.data()))
    Data().Write(0, static_cast<std::int64_t>(plain.size()), plain.data());
}

std::int64_t TCompressedBlob::Size() {
  if (IsCompressed()) return UncompressedSize();
  return TBlob::Size();
}

std::int64_t TCompressedBlob::Read(std::int64_t position, std::int64_t count, void* dest) {
  if (!IsCompressed()) return TBlob::Read(position, count, dest);
  const std::int64_t size = UncompressedSize();
  if (position == 0 && (count == 0 || count >= size)) {
    UncompressInto(dest, size);
    return size;
  }
  DecompressInPlace();
  return TBlob::Read(position, count, dest);
}

void TCompressedBlob::Write(std::int64_t position, std::int64_t count, const void* source) {
  BeforeChange();
  if (IsCompressed()) DecompressInPlace();
  if (compress_ && position == 0 && Data().IsEmpty() && TryStoreCompressed(count, source)) {
    Data().IsNull = false;
    return;
  }
  TBlob::Write(position, count, source);
}

void TCompressedBlob::Truncate(std::int64_t length) {
  BeforeChange();
  if (length > 0 && IsCompressed()) DecompressInPlace();
  TBlob::Truncate(length);
}

}  // namespace vorn
