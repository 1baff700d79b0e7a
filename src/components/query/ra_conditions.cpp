/*
 * Keeps named conditions and writes the enabled ones into the data set's WHERE clause through the
 * host's functions. Nothing touches the SQL until the first Apply; from then on each change puts
 * the saved text back and adds the current conditions again.
 */
#include "components/query/ra_conditions.h"

#include "foundation/encoding/value_string_list.h"

namespace vorn {

void TRACondition::SetValue(std::string value) {
  value_ = std::move(value);
  owner_->Changed();
}

void TRACondition::SetEnabled(bool value) {
  enabled_ = value;
  owner_->Changed();
}

TRACondition& TRAConditions::Add(std::string name, std::string value, bool enabled) {
  items_.push_back(std::make_unique<TRACondition>(*this, std::move(name)));
  TRACondition& c = *items_.back();
  // Set directly and not through the setters, so that Changed runs once for the finished item.
  c.value_ = std::move(value);
  c.enabled_ = enabled;
  Changed();
  return c;
}

TRACondition* TRAConditions::Find(std::string_view name) const {
  for (const auto& c : items_)
    if (CompareTextAscii(c->Name(), name) == 0) return c.get();
  return nullptr;
}

void TRAConditions::Remove(std::string_view name) {
  std::erase_if(items_, [&](const auto& c) { return CompareTextAscii(c->Name(), name) == 0; });
  Changed();
}

std::string TRAConditions::Text() const {
  std::string out;
  for (const auto& c : items_) {
    if (!c->Enabled() || c->Value().empty()) continue;
    // Conditions A = 1 and B = 2 give "(A = 1)", CR, "AND", CR, "(B = 2)"; the parentheses keep an
    // OR inside its own condition.
    if (!out.empty()) out += "\rAND\r";
    out += "(" + c->Value() + ")";
  }
  return out;
}

void TRAConditions::Apply() {
  std::string text = Text();
  // An unchanged text is not applied again, which spares the data set a needless close and open.
  if (applied_ && text == appliedText_) return;
  appliedText_ = text;
  if (applied_) {
    // Starting again from the saved text keeps conditions from piling up and lets a disabled one
    // disappear.
    if (host_.GetSQL() != savedSQL_) host_.SetSQL(savedSQL_);
  } else {
    savedSQL_ = host_.GetSQL();
  }
  applied_ = true;
  if (!text.empty()) host_.AddWhere(text);
}

}  // namespace vorn
