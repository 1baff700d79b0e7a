/*
 * Computes COUNT, SUM, AVG, MIN and MAX over the records of a data set. SetExpression parses the
 * text and Recalculate walks the records, evaluating the argument on each one and storing a single
 * result that Value hands out. The result is a snapshot: it changes only when Recalculate runs,
 * which the setters for the expression and Active trigger and the collection can do for all its
 * items. The walk moves the data set's cursor, so the position and the controls are restored
 * afterwards, also on failure.
 */
#include "components/query/ra_aggregates.h"

#include <algorithm>
#include <cctype>

#include "foundation/base/trim.h"
#include "foundation/encoding/value_string_list.h"
#include "memdata/condition.h"
#include "memdata/mem_data_set.h"
#include "platform/data/db_error.h"
#include "platform/variant_ops.h"

namespace vorn {

namespace {

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

const char* OpName(TAggregateOp op) {
  switch (op) {
    case TAggregateOp::Count: return "COUNT";
    case TAggregateOp::Sum: return "SUM";
    case TAggregateOp::Avg: return "AVG";
    case TAggregateOp::Min: return "MIN";
    case TAggregateOp::Max: return "MAX";
  }
  return "";
}

}  // namespace

void TAggregate::SetFieldName(std::string name) {
  // A level of 0 makes Find ignore levels, so an ungrouped aggregate can also clash with the name
  // of a grouped one.
  TAggregate* other = owner_->Find(name, groupingLevel_ > 0 ? groupingLevel_ : 0);
  if (other && other != this && (groupingLevel_ <= 0 || other->groupingLevel_ == groupingLevel_))
    DatabaseErrorFmt(SAggregateExists, name);
  fieldName_ = std::move(name);
}

std::string TAggregate::Expression() const {
  if (!hasExpression_) return {};
  return std::string(OpName(op_)) + "(" + argument_ + ")";
}

// For "sum( PRICE )" the head is "SUM( ", the rest "( PRICE )" and the argument "PRICE", so
// Expression gives back "SUM(PRICE)". Parsing works on locals, and a text that raises leaves the
// former expression in place.
void TAggregate::SetExpression(std::string_view text) {
  std::string_view t = Trim(text);
  const std::string head = Upper(t.substr(0, 5));
  TAggregateOp op;
  std::size_t nameLength = 3;
  if (head == "COUNT") {
    op = TAggregateOp::Count;
    nameLength = 5;
  } else if (head.starts_with("SUM")) {
    op = TAggregateOp::Sum;
  } else if (head.starts_with("AVG")) {
    op = TAggregateOp::Avg;
  } else if (head.starts_with("MIN")) {
    op = TAggregateOp::Min;
  } else if (head.starts_with("MAX")) {
    op = TAggregateOp::Max;
  } else {
    throw EDatabaseError(std::string(SIllegalAggregate));
  }
  // NAME ( argument ): the parentheses must be there, the argument inside them.
  std::string_view rest = Trim(t.substr(nameLength));
  if (rest.size() < 2 || rest.front() != '(' || rest.back() != ')')
    throw EDatabaseError(std::string(SIllegalAggregate));
  std::string argument(Trim(rest.substr(1, rest.size() - 2)));
  // Only COUNT may have an empty argument; "COUNT()" then counts records like "COUNT(*)".
  if (argument.empty() && op != TAggregateOp::Count) throw EDatabaseError(std::string(SIllegalAggregate));
  op_ = op;
  argument_ = std::move(argument);
  hasExpression_ = true;
  Recalculate();
}

void TAggregate::SetActive(bool value) {
  active_ = value;
  Recalculate();
}

void TAggregate::Recalculate() {
  // Cleared first, so an inactive aggregate, a closed data set or a failing evaluation leaves Null
  // and no stale value.
  value_ = Variant::Null();
  TMemDataSet& ds = owner_->DataSet();
  if (!active_ || !hasExpression_ || !ds.Active()) return;
  // Counting records needs no walk and includes those with Nulls, unlike COUNT of an expression.
  if (op_ == TAggregateOp::Count && (argument_.empty() || argument_ == "*")) {
    value_ = Variant(ds.RecordCount());
    return;
  }
  TAggregateExpression expression(ds.Data());
  expression.SetTextAndParse(argument_);
  Variant total = Variant::Null();
  std::int64_t count = 0;
  // The walk below moves the current record; the bookmark brings it back, and disabled controls do
  // not follow each step.
  TBookmark mark = ds.GetBookmark();
  ds.DisableControls();
  try {
    for (ds.First(); !ds.Eof(); ds.Next()) {
      TRecordBuffer record = ds.DataArea(ds.GetActiveRecBuf());
      if (!record) continue;
      Variant v = expression.Evaluate(record);
      if (v.IsClear()) continue;  // Nulls take no part
      ++count;
      // Null means no value yet, so the first value that takes part becomes the start for sums and
      // comparisons alike.
      if (total.IsNull()) {
        total = v;
      } else if (op_ == TAggregateOp::Sum || op_ == TAggregateOp::Avg) {
        total = VarAdd(total, v);
      } else if (op_ == TAggregateOp::Min) {
        if (VarCompareValue(v, total) == TVariantRelationship::vrLessThan) total = v;
      } else if (op_ == TAggregateOp::Max) {
        if (VarCompareValue(v, total) == TVariantRelationship::vrGreaterThan) total = v;
      }
    }
  } catch (...) {
    if (!mark.empty()) ds.GotoBookmark(mark);
    ds.EnableControls();
    throw;
  }
  if (!mark.empty()) ds.GotoBookmark(mark);
  ds.EnableControls();
  // With 10, Null and 20 the total is 30 and the count 2, so AVG gives 15 and COUNT gives 2. When
  // no value took part COUNT is 0 and the others are Null.
  if (op_ == TAggregateOp::Count) value_ = Variant(count);
  else if (op_ == TAggregateOp::Avg) value_ = count > 0 ? Variant(total.AsDouble() / static_cast<double>(count)) : Variant::Null();
  else value_ = total;
}

TAggregate& TAggregates::Add(std::string name, int groupingLevel) {
  for (const auto& a : items_) {
    // The same name may be used again at another level.
    if (CompareTextAscii(a->FieldName(), name) == 0 && a->GroupingLevel() == groupingLevel)
      DatabaseErrorFmt(SAggregateExists, name);
  }
  items_.push_back(std::make_unique<TAggregate>(*this, std::move(name), groupingLevel));
  return *items_.back();
}

TAggregate* TAggregates::Find(std::string_view name, int groupingLevel) const {
  for (const auto& a : items_) {
    if (CompareTextAscii(a->FieldName(), name) != 0) continue;
    // Level 0 or below accepts the first item of that name in the order of adding.
    if (groupingLevel > 0 && a->GroupingLevel() != groupingLevel) continue;
    return a.get();
  }
  return nullptr;
}

void TAggregates::Recalculate() {
  for (const auto& a : items_) a->Recalculate();
}

}  // namespace vorn
