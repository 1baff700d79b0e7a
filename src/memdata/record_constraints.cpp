/*
 * Keeps the constraint objects of a store and runs them at two moments. The constructor hooks
 * CheckFieldValue into the store for single-field tests, while CheckRecord handles the tests that
 * need a whole record. Constraints are added as text first and parsed later, by Prepare or by the
 * first check that finds one unparsed.
 */
#include "memdata/record_constraints.h"

#include "foundation/threads/scope_guard.h"

namespace vorn {

TRecordConstraints::TRecordConstraints(TData& data) : data_(data) {
  data_.FieldConstraintHook = [this](const TFieldDesc& field, const void* value, int valueLen) {
    CheckFieldValue(field, value, valueLen);
  };
}

TRecordConstraints::~TRecordConstraints() {
  data_.FieldConstraintHook = nullptr;
  Clear();
}

TConstraint& TRecordConstraints::AddConstraint(std::string text, std::string errorMessage) {
  constraints_.push_back(std::make_unique<TConstraint>(data_, std::move(errorMessage)));
  constraints_.back()->SetText(std::move(text));
  return *constraints_.back();
}

TFieldConstraint& TRecordConstraints::AddFieldConstraint(TFieldDesc& field, std::string text,
                                                         std::string errorMessage) {
  fieldConstraints_.push_back(std::make_unique<TFieldConstraint>(data_, field, std::move(errorMessage)));
  fieldConstraints_.back()->SetText(std::move(text));
  field.FieldConstraint = fieldConstraints_.back().get();
  return *fieldConstraints_.back();
}

void TRecordConstraints::Clear() {
  // The descriptor's pointer must go before the constraint it names is destroyed. It is reset only
  // if it still names this one, since a later AddFieldConstraint on the same field replaces it.
  for (auto& c : fieldConstraints_)
    if (c->Field().FieldConstraint == c.get()) c->Field().FieldConstraint = nullptr;
  fieldConstraints_.clear();
  constraints_.clear();
}

void TRecordConstraints::Prepare() {
  for (auto& c : constraints_) c->Parse();
  for (auto& c : fieldConstraints_) c->Parse();
}

void TRecordConstraints::CheckRecord(TConstRecordBuffer record) {
  for (auto& c : constraints_) {
    if (!c->Parsed()) c->Parse();
    c->Check(record);
  }
  for (auto& c : fieldConstraints_) {
    if (!c->Parsed()) c->Parse();
    // Simple ones are left to CheckFieldValue.
    if (c->IsComplex()) c->Check(record);
  }
}

void TRecordConstraints::CheckFieldValue(const TFieldDesc& field, const void* value, int valueLen) {
  if (checking_) return;
  TFieldConstraint* constraint = nullptr;
  // No early exit: with two constraints on one field the last added is used, the same one
  // AddFieldConstraint left in the descriptor.
  for (auto& c : fieldConstraints_)
    if (&c->Field() == &field) constraint = c.get();
  if (!constraint) return;
  if (!constraint->Parsed()) constraint->Parse();
  if (constraint->Empty() || constraint->IsComplex()) return;
  // The constraint reads only its own field: a fresh record holding the new value will do.
  TRecordBuffer trial = data_.AllocRecordBuffer();
  checking_ = true;
  // A refused value leaves by exception, so the guard resets the flag and frees the trial record.
  // Complex values go first, while the buffer that refers to them still exists.
  ScopeGuard release([&] {
    checking_ = false;
    data_.FreeComplexFields(trial, true);
    data_.FreeRecordBuffer(trial);
  });
  data_.InitRecordBuffer(trial);
  if (field.DataType() == dtVariant && value)
    data_.SetFieldAsVariant(field, trial, *static_cast<const Variant*>(value), true);
  else
    data_.SetFieldValue(field, trial, value, valueLen, true);
  constraint->CheckValue(trial);
}

}  // namespace vorn
