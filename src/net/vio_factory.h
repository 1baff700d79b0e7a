#pragma once
// The factory that makes a connection's transport. Protocol layers take a
// TKxVioFactory instead of constructing transports, so tests can hand them a
// scripted transport and TLS or tunnels can wrap what the factory makes.
// Thread: a factory is called on the connecting thread.

#include <functional>
#include <memory>
#include <string>

#include "net/vio.h"
#include "net/vio_options.h"

namespace vorn {

struct TKxVioRequest {
  std::string host;
  int port = 0;
  TIPVersion ipVersion = TIPVersion::ivIPv4;
  const TProxyOptions* proxyOptions = nullptr;  // borrowed for the call; copied by the transport
  std::string providerName;
  int connectionTimeout = 0;  // seconds
  int receiveTimeout = 30;    // seconds
};

using TKxVioFactory = std::function<std::unique_ptr<TKxVio>(const TKxVioRequest& request)>;

// Makes an unconnected TKxVioTcp for `request`.
std::unique_ptr<TKxVio> MakeTcpVio(const TKxVioRequest& request);
// The factory used unless the caller supplies another.
TKxVioFactory DefaultVioFactory();

}  // namespace vorn
