// Threat: a compressed blob read back from a virtual table file or a saved
// data set is outside input. Inflating it must end in the data or an
// exception: never a write past the target, a read past the source, or a hang.
// The first input byte picks the target size, so small and exact-fit targets
// are both explored.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "foundation/encoding/compression.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::size_t targetSize = std::size_t{data[0]} * 64;
  std::vector<std::uint8_t> source(data + 1, data + size);  // exact-size heap copy
  std::vector<std::uint8_t> target(targetSize);
  try {
    std::size_t n = vorn::Uncompress(target, source);
    if (n > targetSize) __builtin_trap();
  } catch (const vorn::EZLibError&) {
  } catch (const vorn::ArgumentException&) {
  }
  return 0;
}
