#include "platform/data/variant_field.h"

#include "platform/data/data_set.h"

namespace vorn {

Variant TVariantField::GetAsVariant() {
  if (!DataSet()) return Variant::Null();
  return DataSet()->GetFieldVariant(*this);
}

void TVariantField::SetAsVariantValue(const Variant& value) { WriteVariant(value); }

std::string TVariantField::GetAsString() { return VarToStr(GetAsVariant()); }

}  // namespace vorn
