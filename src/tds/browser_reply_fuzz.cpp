// Fuzz target: the server browser's reply datagram. Threat: anyone who can
// send a UDP datagram from the queried address (or spoof it) controls these
// bytes; a short, overlong or malformed reply must raise
// InvalidDataException, never over-read or crash. A parsed reply is also
// searched for an instance, as the look-up does.

#include <cstddef>
#include <cstdint>
#include <span>

#include "foundation/base/exception.h"
#include "tds/instance_resolver.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    auto instances = vorn::tds::ParseBrowserReply(std::span(data, size));
    int port = vorn::tds::FindInstancePort(instances, "SQLEXPRESS");
    if (port < 0 || port > 65535) __builtin_trap();
  } catch (const vorn::InvalidDataException&) {
  }
  return 0;
}
