#pragma once
// Pre-encoded TDS row streams for the fetch benchmarks: the columns of a
// schema and N ROW (or NBCROW) tokens as a server sends them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tds/wire/tokens.h"

namespace vorn::bench {

enum class Schema { FourInts, Mixed, FiveNVarChar, FiveDecimal, VarBinaryMax, MixedNulls };

struct RowStream {
  tds::ColMetadata columns;
  std::vector<std::uint8_t> bytes;  // token byte + row body, per row
  std::size_t rows = 0;
  bool nbc = false;
};

RowStream MakeRowStream(Schema schema, std::size_t rows);
const char* SchemaName(Schema schema);

}  // namespace vorn::bench
