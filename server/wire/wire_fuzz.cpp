// Threat: a hostile client sends arbitrary bytes before and after login. Packet
// reassembly, PRELOGIN, LOGIN7 and request parsing must reject them with
// ProtocolError, never crash, loop or read outside the input.
#include <cstddef>
#include <cstdint>
#include <span>

#include "server/wire/login7.h"
#include "server/wire/packet.h"
#include "server/wire/prelogin.h"
#include "server/wire/protocol_error.h"
#include "server/wire/request.h"
#include "server/wire/rpc_request.h"

using namespace vornsrv;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks how the stream is cut into reads and which version
  // the requests are read under.
  std::size_t step = 1 + data[0] % 64;
  WireContext ctx;
  static constexpr TdsVersion kVersions[4] = {TdsVersion::V7_4, TdsVersion::V7_1, TdsVersion::V7_2, TdsVersion::V7_3A};
  ctx.version = kVersions[data[0] >> 6];
  std::span<const std::uint8_t> in(data + 1, size - 1);

  MessageAssembler assembler({.maxPacketSize = 4096, .maxMessageSize = 1 << 16});
  try {
    for (std::size_t pos = 0; pos < in.size(); pos += step) {
      assembler.Feed(in.subspan(pos, std::min(step, in.size() - pos)));
      while (auto m = assembler.Next()) {
        try {
          switch (m->type) {
            case PacketType::Prelogin: ParsePrelogin(m->payload); break;
            case PacketType::Login7: ParseLogin7(m->payload); break;
            case PacketType::SqlBatch: ParseSqlBatch(m->payload, ctx); break;
            case PacketType::TransactionManager: ParseTmRequest(m->payload, ctx); break;
            case PacketType::Rpc:
              RpcProcedureName(m->payload, ctx);
              ParseRpcRequest(m->payload, ctx);
              break;
            default: break;
          }
        } catch (const ProtocolError&) {
        }
      }
    }
  } catch (const ProtocolError&) {
  }
  return 0;
}
