// Fuzz target: the client's packet channel.
// Threat: a hostile or broken server sends packet headers with lengths below
// the header or above the largest packet, unexpected types, messages that
// never end, or a response that ends inside a token. The channel must raise
// one of the library's errors and never over-read, hang or gather without
// bound.
// Input: byte 0 even: whole messages (ReadMessage) until the input ends;
// odd: one response read as a token stream until its final DONE.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "tds/packet_channel.h"
#include "foundation/base/exception.h"
#include "tds/replay_vio.h"
#include "tds/wire/tokens.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  vorn::TReplayVio vio(std::span<const std::uint8_t>(data + 1, size - 1));
  vorn::TDSPacketChannel channel;
  channel.SetTransport(&vio);
  try {
    if (data[0] % 2 == 0) {
      std::vector<std::uint8_t> payload;
      for (;;) channel.ReadMessage(payload);
    }
    vorn::TDSMessageSource source(channel);
    vorn::tds::TokenContext ctx;
    for (;;) {
      vorn::tds::Token token = vorn::tds::ReadToken(source, ctx);
      if (auto* done = std::get_if<vorn::tds::Done>(&token); done && !done->More()) break;
    }
  } catch (const vorn::Exception&) {
  }
  return 0;
}
