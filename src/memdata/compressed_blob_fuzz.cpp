// Threat: a compressed blob value comes from a server column (or a file) and
// its header, stored size and zlib stream may be anything. Reading it must
// either give exactly the stored size or raise a clear error, never over-read,
// over-allocate or crash.

#include <cstddef>
#include <cstdint>
#include <string>

#include "memdata/compressed_blob.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto* blob = new vorn::TCompressedBlob();
  try {
    blob->Data().Write(0, static_cast<std::int64_t>(size), data);
    const std::int64_t total = blob->Size();
    std::string bytes = blob->AsBytes();
    if (static_cast<std::int64_t>(bytes.size()) != total) __builtin_trap();
    char part[16];
    blob->Read(total / 2, sizeof part, part);
  } catch (const vorn::Exception&) {
  }
  blob->Release();
  return 0;
}
