// Threat: a client that asked for TLS sends arbitrary bytes as its handshake:
// inside PRELOGIN packets, as the login phase carries it, and then as raw TLS
// records. Packet reassembly and the server's TLS session (OpenSSL over memory
// BIOs) must reject them with ProtocolError or TlsError, never crash, loop or
// hold more than the login limits allow. The steps are the connection's own:
// each PRELOGIN message's payload is handshake data, the answer goes out as
// ciphertext, and once the handshake is complete whatever the assembler still
// holds, and every later byte, is TLS.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "server/wire/packet.h"
#include "server/wire/protocol_error.h"
#include "server/wire/tls_engine.h"

using namespace vornsrv;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static std::shared_ptr<TlsContext> context = TlsContext::SelfSigned();
  // The first byte picks how the stream is cut into reads.
  const std::size_t step = 1 + data[0] % 128;
  std::span<const std::uint8_t> in(data + 1, size - 1);

  TlsSession tls(context);
  MessageAssembler assembler({.maxPacketSize = kMaxPacketSize, .maxMessageSize = 128 * 1024});
  bool handshakeDone = false;
  try {
    for (std::size_t pos = 0; pos < in.size(); pos += step) {
      auto chunk = in.subspan(pos, std::min(step, in.size() - pos));
      if (!handshakeDone) {
        assembler.Feed(chunk);
        while (auto m = assembler.Next()) {
          if (m->type != PacketType::Prelogin) throw ProtocolError("expected a TLS handshake in PRELOGIN packets");
          tls.FeedCiphertext(m->payload);
          handshakeDone = tls.Handshake();
          tls.TakeCiphertext();
          if (handshakeDone) {
            Bytes rest = assembler.TakeBuffered();
            tls.FeedCiphertext(rest);
            break;
          }
        }
        if (!handshakeDone) continue;
      } else {
        tls.FeedCiphertext(chunk);
      }
      Bytes plain;
      if (!tls.ReadPlaintext(plain)) break;
      assembler.Feed(plain);
      while (assembler.Next()) {
      }
      tls.TakeCiphertext();
    }
  } catch (const ProtocolError&) {
  } catch (const TlsError&) {
  }
  return 0;
}
