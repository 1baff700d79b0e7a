// Threat: vornmonitor accepts connections from any local process, which may
// send anything. The decoder must never crash, read outside its buffer,
// allocate beyond its caps, or loop; a broken stream is a MonitorProtocolError.
// The printer must turn every decoded message into one line (no raw line
// breaks) and, with JSON, into valid UTF-8. The first byte splits the input
// into two feeds, so messages cut at any point are decoded too.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "tools/vornmonitor/message_printer.h"
#include "tools/vornmonitor/monitor_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t cut = size > 1 ? 1 + data[0] % (size - 1) : 1;
  vornmonitor::DecoderLimits limits;
  limits.maxString = 4096;
  limits.maxItems = 64;
  limits.maxMessage = 65536;
  vornmonitor::MonitorDecoder decoder(limits);
  vornmonitor::MessagePrinter text(false), json(true);
  auto drain = [&] {
    while (auto m = decoder.Next()) {
      for (auto* printer : {&text, &json}) {
        std::string line = printer->Format(*m, "clock");
        if (line.find('\n') != std::string::npos || line.find('\r') != std::string::npos) __builtin_trap();
      }
    }
  };
  try {
    decoder.Feed(std::span<const std::uint8_t>(data + 1, cut - 1));
    drain();
    decoder.Feed(std::span<const std::uint8_t>(data + cut, size - cut));
    drain();
  } catch (const vornmonitor::MonitorProtocolError&) {
  }
  return 0;
}
