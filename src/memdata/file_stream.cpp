/*
 * Passes stream reads and writes on to the buffered file; a zero or negative count returns 0
 * before the cast to unsigned.
 */
#include "memdata/file_stream.h"

namespace vorn {

std::int64_t TFileStream::Read(void* buffer, std::int64_t count) {
  if (count <= 0) return 0;
  return static_cast<std::int64_t>(file_.Read(buffer, static_cast<std::size_t>(count)));
}

std::int64_t TFileStream::Write(const void* buffer, std::int64_t count) {
  if (count <= 0) return 0;
  return static_cast<std::int64_t>(file_.Write(buffer, static_cast<std::size_t>(count)));
}

}  // namespace vorn
