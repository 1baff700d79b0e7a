#include "net/vio_options.h"

namespace vorn {

bool THttpOptions::operator==(const THttpOptions& other) const {
  if (Url != other.Url || Username != other.Username || Password != other.Password ||
      TrustServerCertificate != other.TrustServerCertificate || Enabled != other.Enabled)
    return false;
  if (ProxyOptions == other.ProxyOptions) return true;
  if (ProxyOptions == nullptr || other.ProxyOptions == nullptr) return false;
  return *ProxyOptions == *other.ProxyOptions;
}

}  // namespace vorn
