#pragma once
// Record and field constraints of a store. Record constraints (and field
// constraints that name other fields) are checked against the whole record
// at post; a field constraint that names only its own field is checked when
// the field is set, against the new value. A false result raises the
// constraint's error message and the value or record is refused.
//
// Owner: the data set (or a test); the store outlives it. While alive it is
// the store's FieldConstraintHook. Thread: the store's thread.

#include <memory>
#include <string>
#include <vector>

#include "memdata/condition.h"

namespace vorn {

class TRecordConstraints {
 public:
  explicit TRecordConstraints(TData& data);
  ~TRecordConstraints();
  TRecordConstraints(const TRecordConstraints&) = delete;
  TRecordConstraints& operator=(const TRecordConstraints&) = delete;

  TConstraint& AddConstraint(std::string text, std::string errorMessage);
  // Also makes it the descriptor's FieldConstraint.
  TFieldConstraint& AddFieldConstraint(TFieldDesc& field, std::string text,
                                       std::string errorMessage);
  void Clear();

  // Parses every constraint (when the data set opens); throws
  // "Illegal constraint expression" or "Field %s not found".
  void Prepare();
  // At post: every record constraint and every complex field constraint.
  void CheckRecord(TConstRecordBuffer record);
  // Before a field is set: its own non-complex constraint with the new value.
  void CheckFieldValue(const TFieldDesc& field, const void* value, int valueLen);

 private:
  TData& data_;
  std::vector<std::unique_ptr<TConstraint>> constraints_;
  std::vector<std::unique_ptr<TFieldConstraint>> fieldConstraints_;
  bool checking_ = false;  // writing the trial value re-enters the hook
};

}  // namespace vorn
