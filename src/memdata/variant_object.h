#pragma once
// The holder of a dtVariant field's value outside the record.
// Thread: owner thread of the store.

#include "memdata/shared_object.h"
#include "platform/variant.h"

namespace vorn {

class TVariantObject : public TSharedObject {
 public:
  TVariantObject() = default;
  std::string ClassName() const override { return "TVariantObject"; }
  void Assign(const TVariantObject& source) { Value = source.Value; }
  void Clear() { Value = Variant(); }

  Variant Value;
};

}  // namespace vorn
