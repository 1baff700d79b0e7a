/*
 * Builds whole-stream operations on the virtual Read, Write and Seek, and implements them over a
 * string in memory. All transfers share one position per stream, so each call continues where the
 * previous one stopped.
 */
#include "platform/data/stream.h"

#include <algorithm>
#include <cstring>

#include "foundation/base/exception.h"

namespace vorn {

std::int64_t TStream::Size() {
  // The size is found by seeking to the end, so the position must be saved and restored or the
  // next read would find nothing.
  const std::int64_t position = Position();
  const std::int64_t size = Seek(0, TSeekOrigin::soEnd);
  Seek(position, TSeekOrigin::soBeginning);
  return size;
}

void TStream::ReadBuffer(void* buffer, std::int64_t count) {
  if (count > 0 && Read(buffer, count) != count) throw InvalidDataException("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, std::int64_t count) {
  if (count > 0 && Write(buffer, count) != count) throw InvalidDataException("Stream write error");
}

std::string TStream::ReadAll() {
  std::string out;
  const std::int64_t rest = Size() - Position();
  if (rest <= 0) return out;
  out.resize(static_cast<std::size_t>(rest));
  // Trims the text to what Read delivered, which may be less than requested.
  out.resize(static_cast<std::size_t>(Read(out.data(), rest)));
  return out;
}

std::int64_t TStream::CopyFrom(TStream& source, std::int64_t count) {
  // Only a zero count rewinds the source; otherwise copying starts at its current position. A
  // count of 40000 moves in chunks of 16384, 16384 and 7232 bytes.
  if (count == 0) {
    source.SetPosition(0);
    count = source.Size();
  }
  char chunk[16384];
  std::int64_t done = 0;
  while (done < count) {
    const std::int64_t n = std::min<std::int64_t>(count - done, sizeof chunk);
    // Raises if the source runs short; chunks already written stay in the target.
    source.ReadBuffer(chunk, n);
    WriteBuffer(chunk, n);
    done += n;
  }
  return done;
}

std::int64_t TBytesStream::Read(void* buffer, std::int64_t count) {
  const auto size = static_cast<std::int64_t>(bytes_.size());
  // With 10 bytes, position 8 and count 5 this gives 2. A position past the end makes the
  // difference negative, which clamps to 0.
  const std::int64_t n = std::clamp<std::int64_t>(size - position_, 0, std::max<std::int64_t>(count, 0));
  if (n > 0) std::memcpy(buffer, bytes_.data() + position_, static_cast<std::size_t>(n));
  position_ += n;
  return n;
}

std::int64_t TBytesStream::Write(const void* buffer, std::int64_t count) {
  if (count <= 0) return 0;
  const auto end = static_cast<std::size_t>(position_ + count);
  // Writing past the end fills the gap with zeros: 3 bytes, position 5 and count 2 give 7 bytes,
  // with two zeros between.
  if (end > bytes_.size()) bytes_.resize(end);
  std::memcpy(bytes_.data() + position_, buffer, static_cast<std::size_t>(count));
  position_ += count;
  return count;
}

std::int64_t TBytesStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  std::int64_t base = 0;
  if (origin == TSeekOrigin::soCurrent) base = position_;
  else if (origin == TSeekOrigin::soEnd) base = static_cast<std::int64_t>(bytes_.size());
  // Positions beyond the end are allowed; the stream grows only when something is written there.
  if (base + offset < 0) throw ArgumentException("Seek before the start of the stream");
  position_ = base + offset;
  return position_;
}

void TBytesStream::SetSize(std::int64_t size) {
  bytes_.resize(static_cast<std::size_t>(std::max<std::int64_t>(size, 0)));
  position_ = std::min(position_, size);
}

}  // namespace vorn
