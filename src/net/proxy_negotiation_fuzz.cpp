// Fuzz target: a hostile proxy's answers. The first byte picks the
// negotiation (HTTP CONNECT, SOCKS 4, SOCKS 5 without or with a password) and
// the size of each read the transport delivers; the rest is what the proxy
// sends. Threat: a proxy (or whoever sits on its path) that answers with
// short, overlong or malformed replies must cause a SocketException, never an
// over-read, a hang or a crash.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "net/proxy_negotiation.h"
#include "net/socket_exception.h"
#include "net/vio.h"

namespace {

class ReplayVio : public vorn::TKxVio {
 public:
  ReplayVio(std::span<const std::uint8_t> input, std::size_t chunk) : input_(input), chunk_(chunk) { TryConnect(); }
  ~ReplayVio() override { CloseAndJoin(); }
  std::size_t ReadNoWait(std::span<std::uint8_t> buffer) override {
    std::size_t n = std::min({buffer.size(), input_.size(), chunk_});
    std::memcpy(buffer.data(), input_.data(), n);
    input_ = input_.subspan(n);
    return n;
  }
  std::size_t WriteNoWait(std::span<const std::uint8_t> buffer) override { return buffer.size(); }
  bool WaitForData(int) override { return ReadAheadCount() > 0 || !input_.empty(); }

 private:
  std::span<const std::uint8_t> input_;
  std::size_t chunk_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t selector = data[0];
  ReplayVio vio(std::span(data + 1, size - 1), (selector >> 2) + 1);
  vorn::TProxyOptions proxy;
  if ((selector & 3) == 3) {
    proxy.Username = "kxuser";
    proxy.Password = "kxpass";
  }
  try {
    switch (selector & 3) {
      case 0:
        vorn::NegotiateHttpConnect(vio, "db.example", 1433, proxy, "fuzz");
        break;
      case 1:
        vorn::NegotiateSocks4(vio, "10.1.2.3", 1433, proxy);
        break;
      default:
        vorn::NegotiateSocks5(vio, "10.1.2.3", 1433, proxy, vorn::TIPVersion::ivIPv4);
        break;
    }
  } catch (const vorn::SocketException&) {
  }
  return 0;
}
