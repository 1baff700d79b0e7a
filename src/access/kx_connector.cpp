#include "access/kx_connector.h"

#include "platform/database_error.h"
#include "platform/exception_clone.h"

namespace vorn {

namespace {
constexpr const char* kDTCNotSupported = "MS DTC transactions not supported";
}  // namespace

std::exception_ptr TKxConnector::CloneException(const std::exception_ptr& error) const {
  // The shared clone keeps the dynamic type (EFailOver, ETDSError), which a
  // plain copy of the message would lose.
  return vorn::CloneException(error);
}

void TKxConnector::Enlist(TKxTransaction&) { throw ERAError(kDTCNotSupported); }
void TKxConnector::UnEnlist(TKxTransaction&) { throw ERAError(kDTCNotSupported); }

}  // namespace vorn
