#include "memdata/aggregate_value.h"

#include <cctype>

#include "foundation/base/exception.h"
#include "memdata/condition.h"
#include "platform/variant_ops.h"

namespace vorn {

namespace {

std::string_view Trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n");
  return s.substr(first, last - first + 1);
}

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// True when a node of the tree reads a field computed outside the stored record.
bool ReadsCalculatedField(const TExpressionNode* node) {
  if (!node) return false;
  if (node->FieldDesc && node->FieldDesc->FieldDescKind == fdkCalculated) return true;
  return ReadsCalculatedField(node->LeftOperand) || ReadsCalculatedField(node->RightOperand) ||
         ReadsCalculatedField(node->NextOperand);
}

[[noreturn]] void IllegalAggregate() { throw Exception(std::string(SIllegalAggregate)); }

}  // namespace

std::string TAggregateSpec::Expression() const {
  static constexpr const char* kNames[] = {"COUNT", "SUM", "AVG", "MIN", "MAX"};
  return std::string(kNames[static_cast<int>(Op)]) + "(" + Argument + ")";
}

TAggregateSpec ParseAggregateExpression(std::string_view text) {
  const std::string_view t = Trim(text);
  TAggregateSpec spec;
  const std::string head = Upper(t.substr(0, 5));
  if (head == "COUNT") {
    spec.Op = TAggregateFunc::afCount;
  } else {
    const std::string_view three = std::string_view(head).substr(0, 3);
    if (three == "SUM") spec.Op = TAggregateFunc::afSum;
    else if (three == "AVG") spec.Op = TAggregateFunc::afAvg;
    else if (three == "MIN") spec.Op = TAggregateFunc::afMin;
    else if (three == "MAX") spec.Op = TAggregateFunc::afMax;
    else IllegalAggregate();
  }
  const auto open = t.find('(');
  if (open == std::string_view::npos || t.back() != ')' || open + 1 > t.size() - 1) {
    if (spec.Op == TAggregateFunc::afCount && t.size() == 5) return spec;  // plain COUNT
    IllegalAggregate();
  }
  // Only blanks may stand between the name and its parenthesis.
  const std::size_t nameLen = spec.Op == TAggregateFunc::afCount ? 5 : 3;
  if (!Trim(t.substr(nameLen, open - nameLen)).empty()) IllegalAggregate();
  spec.Argument = std::string(Trim(t.substr(open + 1, t.size() - open - 2)));
  if (spec.Argument.empty() && spec.Op != TAggregateFunc::afCount) IllegalAggregate();
  return spec;
}

void TAggregateAccumulator::Reset() {
  value_ = Variant::Null();
  count_ = 0;
}

void TAggregateAccumulator::Add(const Variant& value) {
  if (op_ == TAggregateFunc::afCount) {
    ++count_;
    return;
  }
  if (value.IsClear()) return;
  if (count_ == 0) {
    value_ = value;
  } else {
    switch (op_) {
      case TAggregateFunc::afSum:
      case TAggregateFunc::afAvg:
        value_ = VarAdd(value_, value);
        break;
      case TAggregateFunc::afMin:
        if (VarCompareValue(value, value_) == TVariantRelationship::vrLessThan) value_ = value;
        break;
      case TAggregateFunc::afMax:
        if (VarCompareValue(value, value_) == TVariantRelationship::vrGreaterThan) value_ = value;
        break;
      case TAggregateFunc::afCount:
        break;
    }
  }
  ++count_;
}

Variant TAggregateAccumulator::Result() const {
  if (op_ == TAggregateFunc::afCount) return Variant(static_cast<std::int32_t>(count_));
  if (count_ == 0) return Variant::Null();
  if (op_ == TAggregateFunc::afAvg) return VarDiv(value_, Variant(static_cast<std::int32_t>(count_)));
  return value_;
}

Variant EvaluateAggregate(TMemData& data, const TAggregateSpec& spec) {
  TAggregateAccumulator acc(spec.Op);
  if (spec.Op == TAggregateFunc::afCount) {
    for (TRowItemHeader* item = data.FirstItem(); item; item = item->Next)
      if (data.IsItemVisible(item)) acc.Add(Variant());
    return acc.Result();
  }
  TAggregateExpression expression(data);
  expression.SetTextAndParse(spec.Argument);
  if (expression.Empty()) IllegalAggregate();
  if (ReadsCalculatedField(expression.Root()))
    throw Exception("Aggregate " + spec.Expression() +
                    " reads a calculated field, which records of the store do not hold");
  for (TRowItemHeader* item = data.FirstItem(); item; item = item->Next)
    if (data.IsItemVisible(item)) acc.Add(expression.Evaluate(item->Record()));
  return acc.Result();
}

}  // namespace vorn
