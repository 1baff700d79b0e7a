// Fuzz target: the response token reader.
// Threat: a hostile or broken server sends arbitrary bytes after login. The
// reader must throw TdsProtocolError for anything malformed and never crash,
// hang, over-read or allocate memory the input does not back.
// The first byte picks the TDS version whose widths apply; the rest is read as
// a token stream until it ends or the reader refuses it.
#include <cstddef>
#include <cstdint>
#include <span>

#include "tds/wire/byte_source.h"
#include "tds/wire/protocol_error.h"
#include "tds/wire/tokens.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vorn::tds;
  if (size == 0) return 0;
  static constexpr TdsVersion kVersions[] = {TdsVersion::V7_1, TdsVersion::V7_2, TdsVersion::V7_3A,
                                             TdsVersion::V7_3B, TdsVersion::V7_4};
  TokenContext ctx;
  ctx.wire.version = kVersions[data[0] % 5];
  SpanByteSource in(std::span<const std::uint8_t>(data + 1, size - 1));
  try {
    while (!in.AtEnd()) ReadToken(in, ctx);
  } catch (const TdsProtocolError&) {
  }
  return 0;
}
