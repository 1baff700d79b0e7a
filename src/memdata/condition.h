#pragma once
// The expression language of filters, constraints, internally calculated
// fields and aggregates: TCondition parses a text (with TBoolParser) into a
// tree of TExpressionNode objects and evaluates it against one record buffer
// of its store. The subclasses differ only in their syntax error message and
// in how a field name resolves.
//
// Grammar (recursive descent): expression = term {OR term}; term =
// comparison {AND comparison}; comparison = sum [op sum | IS [NOT] NULL |
// [NOT] LIKE sum | [NOT] IN (list) | [NOT] BETWEEN a AND b]; sum = product
// {+|- product}; product = factor {*|/ factor}; factor = (expression) | -x |
// +x | field | constant | NOT factor | function(field or string) | GETDATE.
//
// Null rules: > < >= <= are false when a side is null; = is a null test when
// a side is null (Null = Null is true); <>, NOT LIKE and NOT IN negate their
// positive form; arithmetic with a null gives null; AND and OR evaluate their
// right side only when needed.
//
// Owner: the data set or store feature that sets the text; the store must
// outlive the condition. Thread: the store's thread.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "memdata/data.h"
#include "platform/variant.h"

namespace vorn {

class TBoolParser;

// Node types.
enum : std::uint8_t {
  ntEqual = 1, ntGreater = 2, ntLess = 3, ntGreaterEqual = 4, ntLessEqual = 5, ntNotEqual = 6,
  ntAnd = 7, ntOr = 8, ntNot = 9, ntField = 10, ntValue = 11, ntLike = 14, ntNotLike = 15,
  ntIn = 16, ntNotIn = 17, ntLower = 18, ntUpper = 19, ntYear = 22, ntMonth = 23, ntDay = 24,
  ntHour = 25, ntMinute = 26, ntSecond = 27, ntDate = 28, ntTime = 29, ntTrim = 30,
  ntTrimLeft = 31, ntTrimRight = 32, ntPlus = 33, ntMinus = 34, ntMultiply = 35, ntDivide = 36
};

struct TExpressionNode {
  std::uint8_t NodeType = ntValue;
  TExpressionNode* LeftOperand = nullptr;   // a function applied to a field or value node
  TExpressionNode* RightOperand = nullptr;
  TExpressionNode* NextOperand = nullptr;
  TFieldDesc* FieldDesc = nullptr;  // field nodes; borrowed from the store
  Variant Value;                    // value nodes; the field name of field nodes
  bool UseCalculatedFields = false;  // on the root: a calculated field takes part
  int Depth = 1;                     // height of the subtree (bounded by the parser)
};

// Syntax error messages of the classes.
inline constexpr std::string_view SIllegalFilter = "Illegal filter expression";
inline constexpr std::string_view SIllegalConstraint = "Illegal constraint expression";
inline constexpr std::string_view SIllegalAggregate = "Illegal aggregate expression";
inline constexpr std::string_view SIllegalInternalCalc = "Illegal internal calc expression";

class TCondition {
 public:
  explicit TCondition(TData& data) : data_(data) {}
  virtual ~TCondition();
  TCondition(const TCondition&) = delete;
  TCondition& operator=(const TCondition&) = delete;

  // Keeps the text without parsing it (Parse does).
  void SetText(std::string text);
  const std::string& Text() const { return text_; }
  // Parses the text; a blank text leaves no root. On a syntax error throws
  // Exception with the class's message (unknown fields: "Field %s not
  // found") and leaves the condition unparsed.
  void Parse();
  void SetTextAndParse(std::string text) {
    SetText(std::move(text));
    Parse();
  }
  void Clear();
  bool Parsed() const { return parsed_; }
  const TExpressionNode* Root() const { return root_; }
  bool Empty() const { return root_ == nullptr; }
  bool UsesCalculatedFields() const { return root_ && root_->UseCalculatedFields; }

  // Evaluates against a record buffer of the store (with the calculated area
  // when calculated fields take part). An empty condition gives Null.
  Variant Evaluate(TConstRecordBuffer record);
  // True when the result is true (an empty condition accepts everything).
  bool Accepts(TConstRecordBuffer record);

  // The store's case-insensitive filter flag: string operands and IN items
  // are upper-cased first.
  bool CaseInsensitive = false;
  // The store's no-partial-compare flag: = on strings is then never a pattern match.
  bool NoPartialCompare = false;
  // The decimal mark of numbers in the text (0: the locale's).
  char DecimalMark = 0;

 protected:
  virtual std::string_view SyntaxErrorMessage() const { return SIllegalFilter; }
  // The field a name stands for; throws "Field %s not found".
  virtual TFieldDesc* ResolveField(const std::string& name);
  virtual void ResetResolution() {}

  TData& data_;

 private:
  friend class TConditionParser;
  friend class TConditionEvaluator;
  TExpressionNode* NewNode(std::uint8_t type);

  std::string text_;
  TExpressionNode* root_ = nullptr;
  bool parsed_ = false;
  std::vector<std::unique_ptr<TExpressionNode>> nodes_;  // every node of the tree
};

class TFilter : public TCondition {
 public:
  using TCondition::TCondition;
};

// A record constraint: a false result at post raises its error message.
class TConstraint : public TCondition {
 public:
  TConstraint(TData& data, std::string errorMessage)
      : TCondition(data), ErrorMessage(std::move(errorMessage)) {}
  // Throws Exception(ErrorMessage) when the record does not satisfy it.
  void Check(TConstRecordBuffer record);
  std::string ErrorMessage;
  // Set when the constraint names fields other than its own (field constraints).
  bool IsComplex() const { return complex_; }

 protected:
  std::string_view SyntaxErrorMessage() const override { return SIllegalConstraint; }
  bool complex_ = false;
};

// A constraint of one field. A name that is not a field is the field's
// alias (the first such name; later the same name); naming any other field
// makes the constraint complex (checked with the record constraints).
class TFieldConstraint : public TConstraint {
 public:
  TFieldConstraint(TData& data, TFieldDesc& field, std::string errorMessage)
      : TConstraint(data, std::move(errorMessage)), field_(field) {}
  TFieldDesc& Field() const { return field_; }
  const std::string& Alias() const { return alias_; }
  // Checks a value about to be written to the field: `record` is a copy of
  // the record holding the new value.
  void CheckValue(TConstRecordBuffer record) { Check(record); }

 protected:
  TFieldDesc* ResolveField(const std::string& name) override;
  void ResetResolution() override {
    alias_.clear();
    complex_ = false;
  }

 private:
  TFieldDesc& field_;
  std::string alias_;
};

class TAggregateExpression : public TCondition {
 public:
  using TCondition::TCondition;

 protected:
  std::string_view SyntaxErrorMessage() const override { return SIllegalAggregate; }
};

class TInternalCalcExpression : public TCondition {
 public:
  using TCondition::TCondition;

 protected:
  std::string_view SyntaxErrorMessage() const override { return SIllegalInternalCalc; }
};

// LIKE: % and * match any run of characters (none included), _ exactly one,
// and \ makes the next %, *, _ or \ literal. The whole value must match.
// Works on code points of UTF-8 text.
bool MatchLikePattern(std::string_view value, std::string_view pattern);

}  // namespace vorn
