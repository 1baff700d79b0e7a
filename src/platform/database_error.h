#pragma once
// The database errors above the base family of foundation/base/exception.h:
//   Exception
//   ├── EDatabaseError        a data access class refused (fixed messages)
//   │   └── ERAError          the library's error: number and component
//   │       ├── (ETDSError, in tds/: the server's class, state, messages)
//   │       └── (TdsProtocolError, in tds/wire/: bad bytes, always fatal)
//   └── (EFailOver, in access/: unwinds an operation after a reconnect)
// Errors raised on a worker thread travel to the caller's thread as a
// std::exception_ptr; CloneException (exception_clone.h) makes an independent
// copy of the same dynamic type. Every class here that adds fields overrides
// Clone(); later classes (ETDSError, EFailOver) do the same.
// SessionUsable (on Exception) is !IsFatalError() for every ERAError, so a
// caller holding any error of the family can tell whether its session survived.

#include <exception>
#include <string>

#include "foundation/base/exception.h"
#include "platform/component.h"

namespace vorn {

// Implemented by errors that copy themselves with their dynamic type.
class CloneableException {
 public:
  virtual ~CloneableException() = default;
  // A new exception_ptr holding a copy of *this with the same dynamic type.
  virtual std::exception_ptr Clone() const = 0;
};

class EDatabaseError : public Exception, public CloneableException {
 public:
  using Exception::Exception;
  std::exception_ptr Clone() const override { return std::make_exception_ptr(*this); }
};

class ERAError : public EDatabaseError {
 public:
  explicit ERAError(const std::string& message, int errorCode = 0,
                    TComponent* component = nullptr);

  int ErrorCode() const { return errorCode_; }
  // The component on whose behalf the failing operation ran; nullptr when
  // none was given or once that component has been destroyed.
  TComponent* Component() const { return component_.Get(); }
  // Its name when the error was raised or the component set; kept after the
  // component is gone.
  const std::string& ComponentName() const { return componentName_; }
  void SetComponent(TComponent* component);

  // True when the error broke the session.
  virtual bool IsFatalError() const { return false; }
  bool SessionUsable() const override { return !IsFatalError(); }
  // True for a duplicate key.
  virtual bool IsKeyViolation() const { return false; }

  std::exception_ptr Clone() const override { return std::make_exception_ptr(*this); }

 protected:
  void SetErrorCode(int errorCode) { errorCode_ = errorCode; }

 private:
  int errorCode_ = 0;
  WeakComponentPtr<TComponent> component_;
  std::string componentName_;
};

// Raises EDatabaseError with `message`, prefixed "<name>: " when `component`
// has a name, as the data access classes report their usage errors.
[[noreturn]] void DatabaseError(const std::string& message, const TComponent* component = nullptr);

}  // namespace vorn
