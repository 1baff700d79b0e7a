// Aggregates, constraints, internally calculated fields and the local
// master/detail rule of the data set, on the emp rows.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/base/exception.h"
#include "memdata/aggregate_value.h"
#include "memdata/emp_store.h"
#include "memdata/mem_data_set.h"
#include "platform/data/data_source.h"
#include "platform/data/numeric_fields.h"
#include "platform/data/string_fields.h"

namespace vorn {
namespace {

// Turns an expected exception into a string that fits in one EXPECT_EQ. If nothing is thrown the
// result is "no error", so a missing exception shows up as a mismatch. Exceptions of types not
// derived from Exception pass through to the test framework.
std::string MessageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const Exception& e) {
    return e.what();
  }
  return "no error";
}

TEST(Aggregates, NullsAreSkippedAndAvgDividesByTheValuesTaken) {
  test::EmpStore emp;  // COMM: 300, 500, 1400, 0 and ten nulls
  // The argument may be an expression: MAX(SAL * 2) takes KING's 5000 to 10000. MIN(COMM) is
  // TURNER's 0, because a stored zero is a value and takes part, while a null does not.
  struct Case {
    const char* expression;
    Variant expected;
  } cases[] = {
      {"SUM(SAL)", 29025.0},
      {"sum(Comm)", 2200.0},  // not Null although most values are
      {"AVG(COMM)", 550.0},   // 2200 / 4, not / 14
      {"MIN(COMM)", 0.0},
      {"MAX(SAL * 2)", 10000.0},
      {"MIN(ENAME)", "ADAMS"},
      {"COUNT(*)", 14},
      {"AVG(MGR)", 7739.3076923076924},  // KING has no manager: 13 values
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    const Variant v = EvaluateAggregate(emp.store, ParseAggregateExpression(c.expression));
    // The type of the expected value picks the check. Doubles get a tolerance, as an average such
    // as that of MGR has no exact binary form; texts and counts must be equal.
    if (c.expected.VarType() == varDouble) EXPECT_NEAR(v.AsDouble(), c.expected.AsDouble(), 1e-9);
    else EXPECT_TRUE(v == c.expected) << VarToStr(v);
  }
}

TEST(Aggregates, NothingToAggregateGivesNull) {
  for (TAggregateFunc op : {TAggregateFunc::afSum, TAggregateFunc::afAvg, TAggregateFunc::afMin, TAggregateFunc::afMax}) {
    TAggregateAccumulator acc(op);
    // A Null and a default-constructed Variant are both added, and neither may count as a value
    // taken.
    acc.Add(Variant::Null());
    acc.Add(Variant());
    EXPECT_TRUE(acc.Result().IsNull());
  }
  // A count that was never fed is 0 and not Null, unlike the four functions above.
  TAggregateAccumulator count(TAggregateFunc::afCount);
  EXPECT_TRUE(count.Result() == Variant(0));

  test::EmpStore emp;
  // Hides all the records of an open store, so the evaluation meets the same empty case through
  // the filter: AVG becomes Null and COUNT becomes 0.
  emp.store.FilterFunc = [](TConstRecordBuffer) { return false; };
  emp.store.FilterUpdated();
  EXPECT_TRUE(EvaluateAggregate(emp.store, ParseAggregateExpression("AVG(SAL)")).IsNull());
  EXPECT_TRUE(EvaluateAggregate(emp.store, ParseAggregateExpression("COUNT(*)")) == Variant(0));
}

TEST(Aggregates, ExpressionHeadAndErrors) {
  // The function name is put in capitals and the outer blanks go, but the argument keeps its own
  // spelling, as Sal shows.
  EXPECT_EQ(ParseAggregateExpression("  sum( Sal * 1.1 ) ").Expression(), "SUM(Sal * 1.1)");
  EXPECT_EQ(ParseAggregateExpression("Count(*)").Op, TAggregateFunc::afCount);
  // Covers an unknown function, missing parentheses, an empty argument, a known name with an extra
  // letter, an empty text and an unclosed parenthesis.
  for (const char* bad : {"TOTAL(SAL)", "SUM SAL", "SUM()", "SUMX(SAL)", "", "AVG(SAL"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(MessageOf([&] { ParseAggregateExpression(bad); }), "Illegal aggregate expression");
  }
  test::EmpStore emp;
  // Parsing and evaluating both happen inside the call, so the check holds whichever of the two
  // reports the error. Broken syntax gets the general message, an unknown field one that names it.
  EXPECT_EQ(MessageOf([&] { EvaluateAggregate(emp.store, ParseAggregateExpression("SUM(SAL +)")); }),
            "Illegal aggregate expression");
  EXPECT_EQ(MessageOf([&] { EvaluateAggregate(emp.store, ParseAggregateExpression("SUM(BONUS)")); }),
            "Field BONUS not found");
}

// EMPNO, ENAME, SAL, COMM, DEPTNO filled from the emp rows.
void OpenEmp(TMemDataSet& ds) {
  // A caller that has made its own definitions keeps them; they must then include the five names
  // used below.
  if (ds.FieldDefs().Count() == 0) {
    ds.FieldDefs().Add("EMPNO", ftInteger);
    ds.FieldDefs().Add("ENAME", ftString, 10);
    ds.FieldDefs().Add("SAL", ftFloat);
    ds.FieldDefs().Add("COMM", ftFloat);
    ds.FieldDefs().Add("DEPTNO", ftInteger);
  }
  ds.Open();
  int no = 0;
  for (const test::EmpRow& r : test::EmpRows()) {
    ds.Append();
    ds.FieldByName("EMPNO").SetAsInteger(++no);
    ds.FieldByName("ENAME").SetAsString(r.name);
    ds.FieldByName("SAL").SetAsFloat(r.sal);
    if (r.comm) ds.FieldByName("COMM").SetAsFloat(*r.comm);
    ds.FieldByName("DEPTNO").SetAsInteger(r.deptNo);
    // Constraints set before the call apply to these posts too, so the 14 rows have to satisfy
    // them. The tightest case is MARTIN, whose commission of 1400 exceeds his salary of 1250 but
    // stays below twice that amount.
    ds.Post();
  }
  ds.First();
}

TEST(DataSetAggregates, FollowTheFilter) {
  TMemDataSet ds;
  OpenEmp(ds);
  EXPECT_NEAR(ds.AggregateValue("AVG(COMM)").AsDouble(), 550.0, 1e-9);
  ds.SetFilterText("DEPTNO = 30");
  ds.SetFiltered(true);
  // Six rows are left in department 30: 1600 + 1250 + 1250 + 2850 + 1500 + 950 = 9400.
  EXPECT_NEAR(ds.AggregateValue("SUM(SAL)").AsDouble(), 9400.0, 1e-9);
  EXPECT_TRUE(ds.AggregateValue("COUNT(*)") == Variant(6));
  // Filtering is still on, so the new text takes effect without another SetFiltered call.
  ds.SetFilterText("DEPTNO = 10");
  EXPECT_TRUE(ds.AggregateValue("AVG(COMM)").IsNull());  // no commission in 10: Null, no division by zero
  ds.Close();
  // A closed data set answers with Null and raises no error.
  EXPECT_TRUE(ds.AggregateValue("SUM(SAL)").IsNull());
}

TEST(DataSetConstraints, RecordAndFieldConstraintsRefuseThePost) {
  TMemDataSet ds;
  TCheckConstraint& salary = ds.Constraints().Add();
  salary.CustomConstraint = "SAL >= 0";
  salary.ErrorMessage = "Salary must not be negative";
  // Leaves ErrorMessage empty, so that a violation has to produce the default text checked below.
  ds.Constraints().Add().CustomConstraint = "SAL < 10000";  // no message of its own
  ds.AddField<TIntegerField>("EMPNO");
  ds.AddField<TStringField>("ENAME", fkData, 10);
  ds.AddField<TFloatField>("SAL");
  auto& comm = ds.AddField<TFloatField>("COMM");
  auto& deptNo = ds.AddField<TIntegerField>("DEPTNO");
  deptNo.CustomConstraint = "X IN (10, 20, 30)";  // X: the field itself
  deptNo.ConstraintErrorMessage = "Unknown department";
  // The null test comes first because most rows have no commission and must still be accepted.
  comm.CustomConstraint = "COMM IS NULL OR COMM <= SAL * 2";  // names another field: checked at post
  comm.ConstraintErrorMessage = "Commission above salary";
  OpenEmp(ds);

  // Goes to SMITH, who has a salary of 800, no commission and department 20.
  ds.Locate("EMPNO", 1, {});
  ds.Edit();
  ds.FieldByName("SAL").SetAsFloat(-1);
  EXPECT_EQ(MessageOf([&] { ds.Post(); }), "Salary must not be negative");
  // A refused post leaves the record in edit mode with the entered values, which lets the
  // following steps correct one value at a time.
  EXPECT_EQ(ds.State(), dsEdit);
  ds.FieldByName("SAL").SetAsFloat(20000);
  EXPECT_EQ(MessageOf([&] { ds.Post(); }), "Record or field constraint failed.");
  ds.FieldByName("SAL").SetAsFloat(900);
  // The limit is now 900 * 2 = 1800, so 2000 is too much, while the 100 set afterwards passes.
  ds.FieldByName("COMM").SetAsFloat(2000);
  EXPECT_EQ(MessageOf([&] { ds.Post(); }), "Commission above salary");
  ds.FieldByName("COMM").SetAsFloat(100);
  // A field constraint on its own field is checked when the value is set.
  EXPECT_EQ(MessageOf([&] { ds.FieldByName("DEPTNO").SetAsInteger(40); }), "Unknown department");
  // The refused 40 was not stored; the field still has its old value and the post can go ahead.
  EXPECT_EQ(ds.FieldByName("DEPTNO").AsInteger(), 20);
  ds.Post();
  EXPECT_EQ(ds.State(), dsBrowse);
  EXPECT_EQ(ds.FieldByName("SAL").AsFloat(), 900);
}

// Constraint texts are examined when the data set opens, so a mistake shows up there and not at
// the first post.
TEST(DataSetConstraints, ABadConstraintTextFailsTheOpen) {
  TMemDataSet ds;
  ds.FieldDefs().Add("SAL", ftFloat);
  ds.Constraints().Add().CustomConstraint = "SAL >=";
  EXPECT_EQ(MessageOf([&] { ds.Open(); }), "Illegal constraint expression");
  EXPECT_FALSE(ds.Active());
  // This text is well formed but names a field that does not exist. The same data set is used
  // again, so the failed open must not stop a second attempt.
  ds.Constraints()[0].CustomConstraint = "BONUS > 0";
  EXPECT_EQ(MessageOf([&] { ds.Open(); }), "Field BONUS not found");
}

TEST(DataSetInternalCalc, DefaultExpressionIsStoredAtPost) {
  TMemDataSet ds;
  ds.FieldDefs().Add("SAL", ftFloat);
  ds.FieldDefs().Add("COMM", ftFloat);
  // The calculated column is declared twice, as a flagged definition here and as a field of kind
  // fkInternalCalc below.
  ds.FieldDefs().Add("TOTAL", ftFloat).InternalCalcField = true;
  ds.AddField<TFloatField>("SAL");
  ds.AddField<TFloatField>("COMM");
  auto& total = ds.AddField<TFloatField>("TOTAL", fkInternalCalc);
  total.DefaultExpression = "SAL * 12 + COMM";
  // Allowing Null matters for the second post, in which TOTAL has no value.
  ds.Constraints().Add().CustomConstraint = "TOTAL IS NULL OR TOTAL < 50000";  // sees the computed value
  ds.Constraints()[0].ErrorMessage = "Too much";
  ds.Open();
  ds.Append();
  ds.FieldByName("SAL").SetAsFloat(1000);
  ds.FieldByName("COMM").SetAsFloat(300);
  ds.Post();
  // 1000 * 12 + 300 = 12300, computed during the post although TOTAL was never assigned.
  EXPECT_EQ(total.AsFloat(), 12300);
  ds.Edit();
  ds.FieldByName("COMM").Clear();
  ds.Post();
  EXPECT_TRUE(total.IsNull());  // arithmetic with a Null
  ds.Edit();
  // 5000 * 12 + 0 = 60000 is over the limit of 50000. The refusal shows that TOTAL is computed
  // before the record constraints are checked.
  ds.FieldByName("SAL").SetAsFloat(5000);
  ds.FieldByName("COMM").SetAsFloat(0);
  EXPECT_EQ(MessageOf([&] { ds.Post(); }), "Too much");
  // Gives up the refused edit before the data set is closed.
  ds.Cancel();
  ds.Close();
  // Changed while closed, so the next open is the one that has to reject it.
  total.DefaultExpression = "SAL *";
  EXPECT_EQ(MessageOf([&] { ds.Open(); }), "Illegal internal calc expression");
}

TEST(DataSetFilter, APlatformCalculatedFieldIsNamedInTheError) {
  TMemDataSet ds;
  ds.FieldDefs().Add("SAL", ftFloat);
  ds.AddField<TFloatField>("SAL");
  ds.AddField<TFloatField>("ANNUAL", fkCalculated);
  ds.Open();
  ds.SetFilterText("ANNUAL > 10");
  // SetFiltered raises the error, not SetFilterText: a text can be assigned while filtering is off
  // without being checked against the fields.
  const std::string message = MessageOf([&] { ds.SetFiltered(true); });
  EXPECT_NE(message.find("Field ANNUAL is calculated by the data set"), std::string::npos) << message;
  // The failed switch must leave filtering off, not half turned on.
  EXPECT_FALSE(ds.Filtered());
  EXPECT_EQ(MessageOf([&] { ds.SetFilterText("NOPE > 1"); ds.SetFiltered(true); }), "Field NOPE not found");
}

TEST(DataSetFilter, ACalculatedFieldKeptInTheStoreCanBeFiltered) {
  TMemDataSet ds;
  // Set before the open. It is what makes ANNUAL usable in a filter, in contrast to the test
  // above, where the same kind of field is refused.
  ds.CacheCalcFields = true;
  ds.FieldDefs().Add("SAL", ftFloat);
  ds.AddField<TFloatField>("SAL");
  auto& annual = ds.AddField<TFloatField>("ANNUAL", fkCalculated);
  // Captures annual by reference; the field object has to outlive each calculation the data set
  // asks for.
  ds.OnCalcFields = [&](TDataSet& d) { annual.SetAsFloat(d.FieldByName("SAL").AsFloat() * 12); };
  ds.Open();
  for (double sal : {800.0, 1600.0, 3000.0}) {
    ds.Append();
    ds.FieldByName("SAL").SetAsFloat(sal);
    ds.Post();
  }
  // The salaries give 9600, 19200 and 36000, so the first row drops out.
  ds.SetFilterText("ANNUAL > 12000");
  ds.SetFiltered(true);
  std::vector<double> shown;
  for (ds.First(); !ds.Eof(); ds.Next()) shown.push_back(annual.AsFloat());
  EXPECT_EQ(shown, (std::vector<double>{19200, 36000}));
}

// Master DEPTNO 10, Null, 30; detail rows by department.
struct NullMasterDetail {
  NullMasterDetail() {
    master.FieldDefs().Add("DEPTNO", ftInteger);
    master.Open();
    // The 0 is a marker for "leave the field null" and is never stored. The detail rows below use
    // it in the same way.
    for (int d : {10, 0, 30}) {
      master.Append();
      if (d) master.FieldByName("DEPTNO").SetAsInteger(d);
      master.Post();
    }
    master.First();
    source.SetDataSet(&master);
    detail.FieldDefs().Add("EMPNO", ftInteger);
    detail.FieldDefs().Add("DEPTNO", ftInteger);
    detail.Open();
    const std::pair<int, int> rows[] = {{1, 10}, {2, 0}, {3, 30}, {4, 0}, {5, 30}, {6, 10}};
    for (auto [no, d] : rows) {
      detail.Append();
      detail.FieldByName("EMPNO").SetAsInteger(no);
      if (d) detail.FieldByName("DEPTNO").SetAsInteger(d);
      detail.Post();
    }
    // The link is made after both data sets are filled, so the appends above ran on a detail set
    // without a master.
    detail.SetMasterFields("DEPTNO");
    detail.SetDetailFields("DEPTNO");
    detail.SetMasterSource(&source);
  }
  // Walks the detail set from its first to its last visible row, which leaves its cursor at the
  // end.
  std::vector<int> Details() {
    std::vector<int> out;
    for (detail.First(); !detail.Eof(); detail.Next()) out.push_back(detail.FieldByName("EMPNO").AsInteger());
    return out;
  }
  // Members are destroyed in reverse order: the detail set goes before the source it is linked to,
  // and the source before the master it refers to.
  TMemDataSet master;
  TDataSource source;
  TMemDataSet detail;
};

TEST(LocalMasterDetail, NullMasterValueShowsNullDetailsAndEmptyMasterShowsNone) {
  NullMasterDetail md;
  EXPECT_EQ(md.Details(), (std::vector<int>{1, 6}));
  // On the master row without a department, details 2 and 4 match because their department is null
  // as well.
  md.master.Next();
  EXPECT_EQ(md.Details(), (std::vector<int>{2, 4}));
  md.master.Next();
  EXPECT_EQ(md.Details(), (std::vector<int>{3, 5}));
  // Taken after the moves above, so that the comparison below sees just the effect of the edit.
  const int refreshes = md.detail.DetailRefreshCount();
  md.master.Edit();  // the same value again: no refresh
  md.master.FieldByName("DEPTNO").SetAsInteger(30);
  md.master.Post();
  EXPECT_EQ(md.detail.DetailRefreshCount(), refreshes);
  // Emptying the master leaves no details, although its "value" is Null now.
  md.master.First();
  while (!md.master.IsEmpty()) md.master.Delete();
  EXPECT_TRUE(md.Details().empty());
  EXPECT_EQ(MessageOf([&] { md.detail.SetDetailFields("NOPE"); }), "Field NOPE not found");
}

}  // namespace
}  // namespace vorn
