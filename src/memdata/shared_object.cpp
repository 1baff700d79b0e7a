#include "memdata/shared_object.h"

namespace vorn {

TSharedObject::~TSharedObject() { liveMark_ = kDeadMark; }

void TSharedObject::AddRef() {
  if (refCount_ <= 0) {
    throw EAssertionFailed(ClassName() + ".AddRef RefCount = " + std::to_string(refCount_));
  }
  ++refCount_;
}

void TSharedObject::Release() {
  if (refCount_ <= 0) {
    throw EAssertionFailed(ClassName() + ".Free RefCount = " + std::to_string(refCount_));
  }
  if (--refCount_ == 0) delete this;
}

TSharedObject* TSharedObject::FromHandle(void* handle) {
  auto* object = static_cast<TSharedObject*>(handle);
  if (object == nullptr || object->liveMark_ != kLiveMark) throw Exception("Invalid SharedObject");
  return object;
}

}  // namespace vorn
