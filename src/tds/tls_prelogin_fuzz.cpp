// Fuzz target: the client side of TLS inside PRELOGIN packets.
// Threat: a hostile server answers the client's TLS handshake records with
// packets of the wrong type, endless handshake messages, truncated or
// malformed TLS records. The client must raise one of the library's errors
// and never crash, hang or gather without bound.
// Input: the server's bytes after a fixed PRELOGIN reply that turns
// encryption on: PRELOGIN packets carrying its handshake records.
#include <cstddef>
#include <cstdint>
#include <span>

#include "tds/fuzz_session.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vorn::fuzz::ReplayOwner owner;
  std::unique_ptr<vorn::TTDS7Connector> connector;
  vorn::fuzz::ReplayLogin(connector, owner, vorn::fuzz::PreloginReply(1), {data, size});
  return 0;
}
