// Fuzz target: the PRELOGIN reply parser.
// Threat: before any TLS, a hostile server (or anyone on the path) answers
// the pre-login with arbitrary bytes. The parser must throw TdsProtocolError
// for anything malformed and never crash or read outside the message.
#include <cstddef>
#include <cstdint>
#include <span>

#include "tds/wire/prelogin.h"
#include "tds/wire/protocol_error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    vorn::tds::ParsePreloginResponse(std::span<const std::uint8_t>(data, size));
  } catch (const vorn::tds::TdsProtocolError&) {
  }
  return 0;
}
