/*
 * Builds the list of column definitions and looks them up by name; nested lists for object columns
 * are created on first use.
 */
#include "platform/data/field_def.h"

#include "platform/data/db_error.h"

namespace vorn {

TFieldDef::TFieldDef(std::string name, TFieldType dataType, int size, bool required)
    : Name(std::move(name)), DataType(dataType), Size(size) {
  SetRequired(required);
}

void TFieldDef::SetRequired(bool value) {
  if (value) Attributes |= faRequired;
  else Attributes &= static_cast<TFieldAttributes>(~faRequired);
}

TFieldDefs& TFieldDef::ChildDefs() {
  if (!childDefs_) childDefs_ = std::make_unique<TFieldDefs>();
  return *childDefs_;
}

// Tests the pointer first, so asking does not create an empty nested list as ChildDefs would.
bool TFieldDef::HasChildDefs() const { return childDefs_ && childDefs_->Count() > 0; }

TFieldDef& TFieldDefs::Add(std::string name, TFieldType dataType, int size, bool required) {
  items_.push_back(std::make_unique<TFieldDef>(std::move(name), dataType, size, required));
  // Count already includes the new item, so the first definition gets 1.
  items_.back()->FieldNo = Count();
  return *items_.back();
}

void TFieldDefs::Clear() {
  items_.clear();
  Updated = false;
}

int TFieldDefs::IndexOf(std::string_view name) const {
  // Add accepts duplicate names, and the scan runs in list order, so the first match wins.
  for (std::size_t i = 0; i < items_.size(); ++i)
    if (SameText(items_[i]->Name, name)) return static_cast<int>(i);
  return -1;
}

TFieldDef* TFieldDefs::Find(std::string_view name) const {
  const int i = IndexOf(name);
  return i < 0 ? nullptr : items_[static_cast<std::size_t>(i)].get();
}

TFieldDef& TFieldDefs::FieldDefByName(std::string_view name) const {
  TFieldDef* def = Find(name);
  if (!def) DatabaseErrorFmt(SFieldNotFound, name);
  return *def;
}

}  // namespace vorn
