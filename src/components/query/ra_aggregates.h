#pragma once
// TAggregates / TAggregate: values computed over every record of a data set
// (COUNT, SUM, AVG, MIN, MAX of an expression on the record). Null values
// take no part, as in SQL: SUM and AVG of some Nulls are the sum and average
// of the others; AVG divides by the number of values that were not Null.
// An expression is NAME(argument); a text that is not of that form raises
// "Illegal aggregate expression".
//
// Thread: the owner data set's thread.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/variant.h"

namespace vorn {

class TMemDataSet;
class TAggregates;

enum class TAggregateOp { Count, Sum, Avg, Min, Max };

inline constexpr const char* SAggregateExists = "The Aggregate with the name \"%s\" already exists";

class TAggregate {
 public:
  TAggregate(TAggregates& owner, std::string name, int groupingLevel)
      : owner_(&owner), fieldName_(std::move(name)), groupingLevel_(groupingLevel) {}

  const std::string& FieldName() const { return fieldName_; }
  // Raises when another item has that name at this level.
  void SetFieldName(std::string name);
  int GroupingLevel() const { return groupingLevel_; }
  // The operation's name, "(", the argument and ")".
  std::string Expression() const;
  // Parses NAME(argument); recalculates when active.
  void SetExpression(std::string_view text);
  TAggregateOp Op() const { return op_; }
  const std::string& Argument() const { return argument_; }
  bool Active() const { return active_; }
  void SetActive(bool value);
  // Null when inactive, the data set is closed or no value took part.
  const Variant& Value() const { return value_; }
  void Recalculate();

 private:
  TAggregates* owner_;
  std::string fieldName_;
  int groupingLevel_;
  TAggregateOp op_ = TAggregateOp::Count;
  std::string argument_;
  bool hasExpression_ = false;
  bool active_ = false;
  Variant value_ = Variant::Null();
};

class TAggregates {
 public:
  explicit TAggregates(TMemDataSet& dataSet) : dataSet_(dataSet) {}
  TAggregates(const TAggregates&) = delete;
  TAggregates& operator=(const TAggregates&) = delete;

  TAggregate& Add(std::string name, int groupingLevel = 0);
  // Name ignoring case; a level above 0 must match too.
  TAggregate* Find(std::string_view name, int groupingLevel = 0) const;
  int Count() const { return static_cast<int>(items_.size()); }
  TAggregate& operator[](int i) const { return *items_.at(static_cast<std::size_t>(i)); }
  void Clear() { items_.clear(); }
  void Recalculate();
  TMemDataSet& DataSet() const { return dataSet_; }

 private:
  TMemDataSet& dataSet_;
  std::vector<std::unique_ptr<TAggregate>> items_;
};

}  // namespace vorn
