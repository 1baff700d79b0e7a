// Threat: vornsql --load reads CSV files from anywhere. The reader must
// never crash, loop, or grow a record past its cap; bad input is a CsvError.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "tools/vornsql/csv_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  vorn::shell::CsvReader reader(in, 256);
  try {
    std::size_t records = 0;
    while (auto r = reader.Next()) {
      std::size_t total = 0;
      for (const auto& f : *r) total += f.text.size();
      if (total > 256) __builtin_trap();
      if (++records > size + 1) __builtin_trap();
    }
  } catch (const vorn::shell::CsvError&) {
  }
  return 0;
}
