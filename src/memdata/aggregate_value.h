#pragma once
// Aggregates over the visible records of a store: the expression head
// (COUNT, SUM, AVG, MIN, MAX), an accumulator that merges values, and one
// call that runs an aggregate over a store.
//
// Null rules: Null and Empty values are skipped by every operation; AVG
// divides the total by the number of values it took (not by the record
// count); SUM, AVG, MIN and MAX of no values are Null. COUNT is the number of
// visible records.
//
// Using it (a data set's aggregate collection, for instance):
//   TAggregateSpec spec = ParseAggregateExpression("SUM(Sal * 1.1)");
//   Variant total = EvaluateAggregate(memData, spec);
// or, when the caller walks the records itself (grouping levels):
//   TAggregateAccumulator acc(spec.Op);  acc.Add(value); ...  acc.Result();
//
// Thread: the store's thread.

#include <string>
#include <string_view>

#include "memdata/mem_data.h"
#include "platform/variant.h"

namespace vorn {

enum class TAggregateFunc { afCount, afSum, afAvg, afMin, afMax };

struct TAggregateSpec {
  TAggregateFunc Op = TAggregateFunc::afCount;
  std::string Argument;  // the text between the parentheses, trimmed
  // The expression as it reads back: "SUM(Sal)".
  std::string Expression() const;
};

// "COUNT..." is COUNT; otherwise the first three letters (any case) must be
// SUM, AVG, MIN or MAX and an argument in parentheses must follow. Throws
// Exception("Illegal aggregate expression") on anything else.
TAggregateSpec ParseAggregateExpression(std::string_view text);

class TAggregateAccumulator {
 public:
  explicit TAggregateAccumulator(TAggregateFunc op) : op_(op) {}
  // Merges one value (Null and Empty are skipped). COUNT counts every call.
  void Add(const Variant& value);
  // COUNT: the calls made; SUM: the total; AVG: the total divided by the
  // values taken; MIN/MAX: the extreme. Null when no value was taken.
  Variant Result() const;
  int Count() const { return count_; }
  void Reset();

 private:
  TAggregateFunc op_;
  Variant value_ = Variant::Null();
  int count_ = 0;   // values taken (all calls for COUNT)
};

// Runs `spec` over the visible records of `data` (the current record is left
// as it is). The argument is parsed as a TAggregateExpression ("Illegal
// aggregate expression", "Field %s not found"); an argument that reads
// calculated fields is refused, because bare store records have none.
Variant EvaluateAggregate(TMemData& data, const TAggregateSpec& spec);

}  // namespace vorn
