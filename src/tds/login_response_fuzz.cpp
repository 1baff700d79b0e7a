// Fuzz target: the login response and the first response after it.
// Threat: a hostile server answers the login with malformed or contradictory
// tokens (ENVCHANGE packet sizes and collations, an unknown TDS version, a
// redirect, errors), then a response with bad metadata, rows and output
// values. The session must raise one of the library's errors, never crash,
// over-read or hold more than its maximum value size.
// Input: the server's bytes after a fixed PRELOGIN reply without encryption:
// the login response, then the answer to one SQL batch.
#include <cstddef>
#include <cstdint>
#include <span>

#include "tds/fuzz_session.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vorn::fuzz::ReplayOwner owner;
  std::unique_ptr<vorn::TTDS7Connector> connector;
  if (vorn::fuzz::ReplayLogin(connector, owner, vorn::fuzz::PreloginReply(2), {data, size}))
    vorn::fuzz::ReadOneResponse(connector->Protocol());
  return 0;
}
