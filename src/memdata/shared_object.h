#pragma once
// Reference-counted values kept outside a record (blobs, variant holders,
// object types). A record slot holds the object's address; a count of 1 means
// one owner. Thread: one thread at a time (counts are not atomic).

#include <cstdint>
#include <string>

#include "foundation/base/exception.h"

namespace vorn {

// An internal consistency check of the store failed (misuse of a reference
// count, a freed chunk, a corrupted item). Indicates a fault in the caller.
class EAssertionFailed : public Exception {
 public:
  using Exception::Exception;
};

class TSharedObject {
 public:
  TSharedObject() = default;
  TSharedObject(const TSharedObject&) = delete;
  TSharedObject& operator=(const TSharedObject&) = delete;

  int RefCount() const { return refCount_; }
  void AddRef();
  // Destroys the object when the last reference goes. Releasing an object whose
  // count is already 0 or less throws EAssertionFailed naming class and count.
  void Release();

  // Resolves a record slot's handle; throws Exception "Invalid SharedObject"
  // when it does not hold a live object.
  static TSharedObject* FromHandle(void* handle);
  void* Handle() { return this; }

  virtual std::string ClassName() const { return "TSharedObject"; }

 protected:
  virtual ~TSharedObject();

 private:
  static constexpr std::uint32_t kLiveMark = 0x5348424Fu;
  static constexpr std::uint32_t kDeadMark = 0xDDDDDDDDu;
  std::uint32_t liveMark_ = kLiveMark;
  int refCount_ = 1;
};

}  // namespace vorn
