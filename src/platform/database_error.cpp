#include "platform/database_error.h"

namespace vorn {

ERAError::ERAError(const std::string& message, int errorCode, TComponent* component)
    : EDatabaseError(message), errorCode_(errorCode) {
  SetComponent(component);
}

void ERAError::SetComponent(TComponent* component) {
  component_ = WeakComponentPtr<TComponent>(component);
  componentName_ = component != nullptr ? component->Name() : std::string();
}

void DatabaseError(const std::string& message, const TComponent* component) {
  if (component != nullptr && !component->Name().empty()) {
    throw EDatabaseError(component->Name() + ": " + message);
  }
  throw EDatabaseError(message);
}

}  // namespace vorn
