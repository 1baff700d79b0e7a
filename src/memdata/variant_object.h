#pragma once
// The holder of a dtVariant field's value outside the record.
// Thread: owner thread of the store.

#include "memdata/shared_object.h"

namespace vorn {

class TVariantObject : public TSharedObject {
 public:
  TVariantObject() = default;
  std::string ClassName() const override { return "TVariantObject"; }
  void Assign(const TVariantObject&) {}
  void Clear() {}
};

}  // namespace vorn
