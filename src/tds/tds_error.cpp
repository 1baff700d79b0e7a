#include "tds/tds_error.h"

namespace vorn {

ETDSError::ETDSError(const std::string& message, int errorCode, TComponent* component,
                     int errorKind, int fatalWithoutNumber)
    : ERAError(message, errorCode, component),
      errorKind_(errorKind),
      fatalWithoutNumber_(fatalWithoutNumber) {}

void ETDSError::SetServerFields(const tds::ServerMessage& first,
                                std::vector<tds::ServerMessage> all) {
  SetErrorCode(first.number);
  state_ = first.state;
  errorClass_ = first.msgClass;
  lineNumber_ = first.lineNumber;
  serverName_ = first.serverName;
  procName_ = first.procName;
  messages_ = std::move(all);
}

bool ETDSError::IsFatalError() const {
  if (ErrorCode() != 0) return errorClass_ > 19;
  return fatalWithoutNumber_ != 0;
}

void ETDSError::Assign(const ETDSError& source) {
  static_cast<std::runtime_error&>(*this) = static_cast<const std::runtime_error&>(source);
  errorKind_ = source.errorKind_;
  SetErrorCode(source.ErrorCode());
  fatalWithoutNumber_ = source.fatalWithoutNumber_;
  SetComponent(source.Component());
}

}  // namespace vorn
