// Fuzz target: the row reader.
// Threat: a hostile or broken server sends a ROW or NBCROW body that does not
// match the columns it announced (lengths above the column's maximum, PLP
// chunks that do not add up, text pointers running past the end). The reader
// must throw TdsProtocolError and never crash, hang, over-read or allocate
// memory the input does not back.
// Input: byte 0 picks the version, byte 1 ROW or NBCROW; then a COLMETADATA
// token (0x81 first) followed by row bodies until the input ends.
#include <cstddef>
#include <cstdint>
#include <span>

#include "tds/row_reader.h"
#include "tds/wire/byte_source.h"
#include "tds/wire/protocol_error.h"
#include "tds/wire/tokens.h"

namespace {
class CountingSink : public vorn::tds::RowSink {
 public:
  void OnNull(std::size_t) override { ++nulls; }
  void OnValue(std::size_t, std::span<const std::uint8_t> raw) override {
    for (auto b : raw) sum += b;  // touches every byte the reader hands over
  }
  std::size_t nulls = 0;
  std::size_t sum = 0;
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vorn::tds;
  if (size < 2) return 0;
  static constexpr TdsVersion kVersions[] = {TdsVersion::V7_1, TdsVersion::V7_2, TdsVersion::V7_3A,
                                             TdsVersion::V7_3B, TdsVersion::V7_4};
  TokenContext ctx;
  ctx.wire.version = kVersions[data[0] % 5];
  bool nbc = (data[1] & 1) != 0;
  SpanByteSource in(std::span<const std::uint8_t>(data + 2, size - 2));
  try {
    // The columns come through the token reader (a COLMETADATA token), so
    // they are what a real session would hold.
    ReadToken(in, ctx);
  } catch (const TdsProtocolError&) {
    return 0;
  }
  if (!ctx.columns) return 0;
  RowReader reader;
  CountingSink sink;
  try {
    // A row may take no bytes here (no columns, or only NULL-type ones; in a
    // session each still has its token byte): then the input is done.
    while (!in.AtEnd()) {
      const std::size_t before = in.Remaining();
      reader.Read(in, *ctx.columns, ctx.wire, nbc, sink);
      if (in.Remaining() == before) break;
    }
  } catch (const TdsProtocolError&) {
  }
  return 0;
}
