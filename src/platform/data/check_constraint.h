#pragma once
// Check constraints of a data set: record-level conditions (in the filter
// expression language) that must hold before a record is posted. The
// expression engine that evaluates them belongs to the data set class.

#include <string>
#include <vector>

namespace vorn {

struct TCheckConstraint {
  std::string CustomConstraint;
  std::string ErrorMessage;
  std::string ImportedConstraint;
  bool FromDictionary = false;
};

class TCheckConstraints {
 public:
  TCheckConstraint& Add() { return items_.emplace_back(); }
  void Clear() { items_.clear(); }
  int Count() const { return static_cast<int>(items_.size()); }
  TCheckConstraint& operator[](int index) { return items_.at(static_cast<std::size_t>(index)); }
  auto begin() { return items_.begin(); }
  auto end() { return items_.end(); }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

 private:
  std::vector<TCheckConstraint> items_;
};

}  // namespace vorn
