#include "platform/data/aggregate_field.h"

#include "platform/data/data_set.h"

namespace vorn {

Variant TAggregateField::GetAsVariant() {
  if (!DataSet() || !DataSet()->Active()) return Variant::Null();
  return DataSet()->GetAggregateValue(*this);
}

void TAggregateField::GetText(std::string& text, bool) { text = VarToStr(GetAsVariant()); }

}  // namespace vorn
