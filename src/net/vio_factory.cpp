#include "net/vio_factory.h"

#include "net/vio_tcp.h"

namespace vorn {

std::unique_ptr<TKxVio> MakeTcpVio(const TKxVioRequest& request) {
  auto vio = std::make_unique<TKxVioTcp>(request.proxyOptions, request.ipVersion, request.port, request.host,
                                         request.providerName);
  vio->SetConnectionTimeout(request.connectionTimeout);
  vio->SetReceiveTimeout(request.receiveTimeout);
  return vio;
}

TKxVioFactory DefaultVioFactory() { return &MakeTcpVio; }

}  // namespace vorn
