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

}  // namespace vorn
