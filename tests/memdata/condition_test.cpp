// Filter expressions on the 14 emp rows: what each form accepts, the syntax
// errors of each expression class, constraints, and numbers under a comma
// decimal mark.

#include "memdata/condition.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <cstring>
#include <unistd.h>

#include "foundation/threads/application_exception.h"
#include "memdata/emp_store.h"
#include "memdata/record_constraints.h"
#include "memdata/record_visibility.h"

namespace vorn {
namespace {

using test::EmpStore;

// Checks how condition texts are parsed and evaluated over a small employee store, how they work
// as record and field constraints, and how they decide which records are visible. Many tests build
// an EmpStore, give a TFilter a text and pass both to this helper, which walks the item chain and
// returns the employee numbers of the accepted rows in chain order. A condition is parsed before
// it is asked to accept or evaluate a record, and its options are set before the parse. The
// constraint and visibility tests call Prepare or Refresh before they look at the effect.
std::vector<int> Accepted(EmpStore& emp, TCondition& condition) {
  std::vector<int> out;
  for (TRowItemHeader* it = emp.store.FirstItem(); it; it = it->Next)
    if (condition.Accepts(it->Record()))
      out.push_back(static_cast<int>(emp.store.GetInteger(*emp.empNo, it->Record())));
  return out;
}

struct FilterCase {
  const char* text;
  std::vector<int> expected;
  // When set, 'smith' finds SMITH through =, LIKE and IN alike. The last row of the table runs the
  // same = text without it and expects no match.
  bool caseInsensitive = false;
  // When set, the star in = 'A*' no longer stands for the rest of the name, so the case expects no
  // rows; when clear, the same text finds rows 2 and 11.
  bool noPartialCompare = false;
};

TEST(FilterExpression, AcceptsTheRowsEachFormDescribes) {
  const std::vector<int> all{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
  // Nulls follow two rules here. COMM = NULL picks the same ten rows as COMM IS NULL, while an
  // ordered comparison drops them: COMM > 0 and COMM <= 500 both leave those ten out, and only the
  // second takes row 10, whose commission is 0.
  const std::vector<FilterCase> cases{
      {"ENAME = 'A*'", {2, 11}},
      {"ENAME = 'A*'", {}, false, true},
      {"ENAME = 'ALLEN'", {2}, false, true},
      {"ENAME LIKE '_A%'", {3, 5, 12}},
      {"ENAME NOT LIKE '%A%'", {1, 4, 8, 9, 10, 13, 14}},
      {"NOT JOB LIKE 'S%'", {1, 4, 6, 7, 8, 9, 11, 12, 13, 14}},
      {"SAL BETWEEN 1250 AND 1600", {2, 3, 5, 10, 14}},
      {"SAL NOT BETWEEN 1250 AND 1600", {1, 4, 6, 7, 8, 9, 11, 12, 13}},
      {"COMM IS NULL", {1, 4, 6, 7, 8, 9, 11, 12, 13, 14}},
      {"COMM = NULL", {1, 4, 6, 7, 8, 9, 11, 12, 13, 14}},
      {"COMM IS NOT NULL", {2, 3, 5, 10}},
      {"COMM > 0", {2, 3, 5}},
      {"COMM <= 500", {2, 3, 10}},
      {"DEPTNO IN (10, 30)", {2, 3, 5, 6, 7, 9, 10, 12, 14}},
      {"DEPTNO NOT IN (10)", {1, 2, 3, 4, 5, 6, 8, 10, 11, 12, 13}},
      {"EMPNO IN (-1, +2, 3.0)", {2, 3}},
      {"ENAME IN ('S%', 'KING')", {1, 8, 9}},
      {"YEAR(HIREDATE) = 1981", {2, 3, 4, 5, 6, 7, 9, 10, 12, 13}},
      {"MONTH(HIREDATE) = 12 AND DAY(HIREDATE) = 3", {12, 13}},
      {"HIREDATE = '1987-07-13'", {8, 11}},
      {"HIREDATE > '12/31/81'", {8, 11, 14}},  // the C locale's date format
      {"SAL + COMM > 2000", {5}},             // a null commission gives null, never true
      {"SAL * 2 >= 6000 OR JOB = 'PRESIDENT'", {8, 9, 13}},
      {"SAL / 4 = 200", {1}},
      {"-SAL < -4000", {9}},
      {"+SAL > 4999", {9}},
      {"MGR = 7698 AND (COMM = 0 OR COMM > 1000)", {5, 10}},
      {"NOT (DEPTNO = 20) AND JOB <> 'SALESMAN'", {6, 7, 9, 12, 14}},
      {"[Full Name] = 'KING PRESIDENT'", {9}},
      {"LOWER(ENAME) = 'smith'", {1}},
      {"UPPER('king') = ENAME", {9}},
      {"TRIM(' KING ') = ENAME", {9}},
      {"TRUE", all},
      {"FALSE", {}},
      {"  ", all},
      {"ENAME = 'smith'", {1}, true},
      {"ENAME LIKE 'a%'", {2, 11}, true},
      {"ENAME IN ('smith', 'ford')", {1, 13}, true},
      {"ENAME = 'smith'", {}},
  };
  EmpStore emp;
  for (const FilterCase& c : cases) {
    SCOPED_TRACE(c.text);
    // A new filter for each case keeps the options and the parsed text of one case from reaching
    // the next; the store is shared because the cases only read it.
    TFilter filter(emp.store);
    filter.CaseInsensitive = c.caseInsensitive;
    filter.NoPartialCompare = c.noPartialCompare;
    filter.SetTextAndParse(c.text);
    EXPECT_EQ(Accepted(emp, filter), c.expected);
  }
}

// A field compared with a plain constant is evaluated in place; the same
// comparison with a computed constant (+ 0, + '') takes the Variant path.
// Both must accept the same rows, nulls included.
TEST(FilterExpression, InPlaceComparisonsAgreeWithTheVariantPath) {
  // Only agreement between the two paths is checked; the table in the test above fixes which rows
  // are right. Whole row lists are compared, so a null treated differently by one path shows up as
  // an extra or absent number.
  EmpStore emp;
  const char* ops[] = {"=", "<>", ">", "<", ">=", "<="};
  const char* numeric[] = {"SAL", "COMM", "MGR", "DEPTNO", "EMPNO"};
  const char* numbers[] = {"0", "1250", "7698", "20", "1250.5", "-1"};
  const char* texts[] = {"'SMITH'", "'S*'", "'%A%'", "''", "'MARTIN'", "'Z'"};
  int checked = 0;
  for (bool noPartial : {false, true}) {
    for (const char* op : ops) {
      std::vector<std::pair<std::string, std::string>> pairs;
      for (const char* f : numeric)
        for (const char* n : numbers) pairs.emplace_back(std::string(f) + " " + op + " " + n, std::string(f) + " " + op + " " + n + " + 0");
      for (const char* t : texts) {
        pairs.emplace_back(std::string("ENAME ") + op + " " + t, std::string("ENAME ") + op + " " + t + " + ''");
        // The LIKE pairs do not depend on the operator, so they are added in one round of the loop
        // instead of six.
        if (std::string(op) == "=") {
          pairs.emplace_back(std::string("ENAME LIKE ") + t, std::string("ENAME LIKE ") + t + " + ''");
          pairs.emplace_back(std::string("ENAME NOT LIKE ") + t, std::string("ENAME NOT LIKE ") + t + " + ''");
        }
      }
      for (const auto& [fast, slow] : pairs) {
        SCOPED_TRACE(fast + (noPartial ? " (no partial compare)" : ""));
        TFilter a(emp.store), b(emp.store);
        a.NoPartialCompare = b.NoPartialCompare = noPartial;
        a.SetTextAndParse(fast);
        b.SetTextAndParse(slow);
        EXPECT_EQ(Accepted(emp, a), Accepted(emp, b));
        ++checked;
      }
    }
  }
  // Guards against loops that silently run over nothing. Each operator gives 5 * 6 numeric pairs
  // and 6 text pairs, 36 in all, and = adds 12 LIKE pairs: 6 * 36 + 12 = 228, run with and without
  // partial compare, makes 456.
  EXPECT_GT(checked, 400);
}

// Calls the matcher directly, without a store or parser. The pattern has to cover the whole value
// ('ab' does not match 'a'), % and * also match an empty run, _ needs exactly one character, and a
// backslash makes the next character literal.
TEST(FilterExpression, LikePatterns) {
  struct Case {
    const char* value;
    const char* pattern;
    bool match;
  };
  // C++ halves the backslashes, so "100\\%" is the pattern 100\%. In the last case the value has
  // no c, so no way of sharing the letters among the % signs can succeed; a matcher that tried
  // every split would take very long to find that out.
  const Case cases[] = {
      {"abc", "a_c", true},        {"abbc", "a_c", false},     {"100%", "100\\%", true},
      {"1000", "100\\%", false},   {"abc", "a%", true},        {"abc", "a*", true},
      {"", "%", true},             {"", "_", false},           {"a*b", "a\\*b", true},
      {"axb", "a\\*b", false},     {"a\\b", "a\\\\b", true},   {"a_b", "a\\_b", true},
      {"mississippi", "m%iss%pi", true}, {"abc", "ABC", false}, {"ab", "a", false},
      {"h\xC3\xA9llo", "h_llo", true},  // one character, two bytes
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaab", "%a%a%a%a%a%a%a%a%c", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.value) + " LIKE " + c.pattern);
    EXPECT_EQ(MatchLikePattern(c.value, c.pattern), c.match);
  }
}

TEST(FilterExpression, SyntaxErrorsCarryTheMessageOfTheirClass) {
  EmpStore emp;
  struct Case {
    const char* text;
    const char* message;
  };
  // Broken grammar gives the general message of the class, but an unknown field is named. The
  // brackets are not part of that name, and a dotted name such as a.b.c is looked up and reported
  // as a whole.
  const Case filterCases[] = {
      {"SAL >", "Illegal filter expression"},
      {"(SAL > 1", "Illegal filter expression"},
      {"SAL > 1)", "Illegal filter expression"},
      {"YEAR(HIREDATE + 1) = 1981", "Illegal filter expression"},
      {"YEAR(HIREDATE", "Illegal filter expression"},
      {"SAL BETWEEN 1 AND SAL", "Illegal filter expression"},
      {"SAL NOT BETWEEN SAL AND 2", "Illegal filter expression"},
      {"ENAME IS 5", "Illegal filter expression"},
      {"DEPTNO IN (10 30)", "Illegal filter expression"},
      {"DEPTNO IN ()", "Illegal filter expression"},
      {"DEPTNO IN (SAL)", "Illegal filter expression"},
      {"- - SAL", "Illegal filter expression"},
      {"ENAME = 'x' ENAME", "Illegal filter expression"},
      {"SAL # 1", "Illegal filter expression"},
      {"SAL NOT 1", "Illegal filter expression"},
      {"[ENAME = 'x'", "Illegal filter expression"},
      {"NOPE = 1", "Field NOPE not found"},
      {"[No Such] = 1", "Field No Such not found"},
      {"a.b.c = 1", "Field a.b.c not found"},
  };
  for (const Case& c : filterCases) {
    SCOPED_TRACE(c.text);
    TFilter filter(emp.store);
    // SetText stands outside the try block: a malformed text must be stored without an error, and
    // Parse is the call that throws.
    filter.SetText(c.text);
    try {
      filter.Parse();
      ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    // A failed parse must not leave the condition marked as parsed.
    EXPECT_FALSE(filter.Parsed());
  }
  TConstraint constraint(emp.store, "bad");
  TAggregateExpression aggregate(emp.store);
  TInternalCalcExpression calc(emp.store);
  // The calls go through the base class pointer, so the message has to come from the derived class
  // of each object.
  const std::pair<TCondition*, const char*> classes[] = {
      {&constraint, "Illegal constraint expression"},
      {&aggregate, "Illegal aggregate expression"},
      {&calc, "Illegal internal calc expression"}};
  for (const auto& [condition, message] : classes) {
    // The right operand is absent, which is wrong in all three classes, so the messages can differ
    // only by class.
    condition->SetText("SAL *");
    try {
      condition->Parse();
      ADD_FAILURE() << "no error for " << message;
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), message);
    }
  }
}

TEST(FilterExpression, HostileNestingIsASyntaxErrorNotACrash) {
  EmpStore emp;
  // The parentheses balance, so the grammar has nothing to object to; the refusal must come from a
  // limit on depth or size, reached before the call stack runs out.
  const std::string deep = std::string(100000, '(') + "1" + std::string(100000, ')');
  std::string chain = "SAL";
  // No brackets are involved here: a long row of operators can also build a deep tree, one level
  // for each plus sign.
  for (int i = 0; i < 50000; ++i) chain += "+SAL";
  std::string nots;
  for (int i = 0; i < 50000; ++i) nots += "NOT ";
  nots += "TRUE";
  for (const std::string& text : {deep, chain + " > 0", nots}) {
    TFilter filter(emp.store);
    filter.SetText(text);
    EXPECT_THROW(filter.Parse(), Exception);
  }
}

TEST(FilterExpression, ArithmeticAndFunctionsEvaluate) {
  EmpStore emp;
  TRowItemHeader* smith = emp.ItemOf(1);
  TRowItemHeader* martin = emp.ItemOf(5);
  // One object is used for all the texts; each SetTextAndParse replaces the expression before it.
  TInternalCalcExpression calc(emp.store);
  calc.SetTextAndParse("SAL * 12");
  EXPECT_EQ(calc.Evaluate(smith->Record()).AsDouble(), 9600.0);
  calc.SetTextAndParse("SAL + COMM");
  // Smith has no commission, and a null operand makes the whole sum null instead of counting as 0.
  // Martin has both values: 1250 + 1400 = 2650.
  EXPECT_TRUE(calc.Evaluate(smith->Record()).IsNull());
  EXPECT_EQ(calc.Evaluate(martin->Record()).AsDouble(), 2650.0);
  calc.SetTextAndParse("EMPNO / 2");  // exact division, never truncated
  EXPECT_EQ(calc.Evaluate(martin->Record()).AsDouble(), 2.5);
  calc.SetTextAndParse("YEAR('2024-02-29') + MONTH(HIREDATE)");
  EXPECT_EQ(calc.Evaluate(martin->Record()).AsInt64(), 2024 + 9);
}

TEST(FilterExpression, CommaDecimalMark) {
  EmpStore emp;
  const std::vector<std::pair<const char*, std::vector<int>>> cases{
      {"SAL > 1249,5 AND SAL < 1250,5", {3, 5}},
      {"DEPTNO IN (10,30)", {2, 3, 5, 6, 7, 9, 10, 12, 14}},  // the comma separates the items
      {"DEPTNO IN (10, 30)", {2, 3, 5, 6, 7, 9, 10, 12, 14}},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    TFilter filter(emp.store);
    // Set before the text is parsed, because that is when 1249,5 is read as one number. Inside an
    // IN list the same comma ends an item, so (10,30) means 10 and 30 and not 10.3.
    filter.DecimalMark = ',';
    filter.SetTextAndParse(text);
    EXPECT_EQ(Accepted(emp, filter), expected);
  }
}

// The whole filter path in a real comma-decimal locale (compiled on the fly:
// the machine may have no such locale installed).
TEST(FilterExpression, UnderAGermanLocale) {
  // The process id in the name keeps test processes running at the same time out of each other's
  // directory.
  const auto dir = std::filesystem::temp_directory_path() / ("vorn-locale-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string command =
      "localedef -i de_DE -f UTF-8 '" + (dir / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
  // Copied into a string because a later setlocale call may overwrite the text behind the returned
  // pointer.
  const std::string oldNumeric = std::setlocale(LC_NUMERIC, nullptr);
  const std::string oldTime = std::setlocale(LC_TIME, nullptr);
  if (std::system(command.c_str()) != 0) {
    std::filesystem::remove_all(dir);
    GTEST_SKIP() << "localedef cannot build de_DE.UTF-8 here";
  }
  // The C library looks for locales in this directory, so the variable has to be set before the
  // setlocale calls below.
  setenv("LOCPATH", dir.c_str(), 1);
  const bool switched = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") && std::setlocale(LC_TIME, "de_DE.UTF-8");
  // Results are only collected while the locale is switched and are compared after it has been
  // restored, so neither the skip nor a failure report runs under the changed locale.
  std::vector<int> decimal, dates, list;
  if (switched) {
    EmpStore emp;
    TFilter filter(emp.store);
    // DecimalMark is not set here, so the meaning of the comma has to come from the process
    // locale.
    filter.SetTextAndParse("SAL > 1249,5 AND SAL < 1250,5");
    decimal = Accepted(emp, filter);
    filter.SetTextAndParse("HIREDATE = '13.07.1987'");  // the locale's date format
    dates = Accepted(emp, filter);
    filter.SetTextAndParse("DEPTNO IN (10,20)");
    list = Accepted(emp, filter);
  }
  std::setlocale(LC_NUMERIC, oldNumeric.c_str());
  std::setlocale(LC_TIME, oldTime.c_str());
  unsetenv("LOCPATH");
  std::filesystem::remove_all(dir);
  // GTEST_SKIP returns from the test, so it has to come after the locale, the variable and the
  // directory have been put back.
  if (!switched) GTEST_SKIP() << "de_DE.UTF-8 did not load";
  EXPECT_EQ(decimal, (std::vector<int>{3, 5}));
  EXPECT_EQ(dates, (std::vector<int>{8, 11}));
  EXPECT_EQ(list, (std::vector<int>{1, 4, 7, 8, 9, 11, 13, 14}));
}

TEST(RecordVisibility, FilterOnlyWhileFilteredAndNavigationFollows) {
  EmpStore emp;
  TRecordVisibility visibility(emp.store);
  visibility.SetFilterText("DEPTNO = 10");
  visibility.Refresh();
  EXPECT_EQ(emp.store.RecordCount(), 14);  // not filtered yet
  visibility.Filtered = true;
  visibility.Refresh();
  EXPECT_EQ(emp.VisibleEmpNos(), (std::vector<int>{7, 9, 14}));
  EXPECT_EQ(emp.store.RecordCount(), 3);

  // OnFilterRecord comes first; a throwing handler accepts the record.
  visibility.OnFilterRecord = [&](TConstRecordBuffer r) {
    // Row 14 makes the handler throw and row 9 is turned down. The handler also returns true for
    // rows of other departments, but the filter text still drops those, which leaves 7 and 14.
    if (emp.store.GetInteger(*emp.empNo, r) == 14) throw Exception("handler failed");
    return emp.store.GetInteger(*emp.empNo, r) != 9;
  };
  std::vector<std::string> reported;
  // The lambda refers to the local list, so the previous handler has to be put back before that
  // list goes out of scope.
  auto previous = SetApplicationExceptionHandler(
      [&](std::exception_ptr e) { reported.push_back(ExceptionMessage(e)); });
  visibility.Refresh();
  SetApplicationExceptionHandler(previous);
  EXPECT_EQ(emp.VisibleEmpNos(), (std::vector<int>{7, 14}));
  EXPECT_EQ(reported, (std::vector<std::string>{"handler failed"}));

  // A bad text is refused and the old filter stays.
  EXPECT_THROW(visibility.SetFilterText("DEPTNO ="), Exception);
  EXPECT_EQ(visibility.FilterText(), "DEPTNO = 10");
  visibility.Filtered = false;
  visibility.Refresh();
  EXPECT_EQ(emp.store.RecordCount(), 14);
}

TEST(Constraints, RecordAndFieldConstraints) {
  EmpStore emp;
  TRecordConstraints constraints(emp.store);
  constraints.AddConstraint("SAL > 0 OR JOB = 'VOLUNTEER'", "Salary must be positive");
  // A name that is no field of the store stands for the constrained field itself; Value here and
  // Boss below both work that way.
  constraints.AddFieldConstraint(*emp.comm, "Value >= 0", "Commission cannot be negative");
  constraints.AddFieldConstraint(*emp.mgr, "Boss <> EMPNO", "Nobody manages himself");
  constraints.Prepare();

  TRecordBuffer b = emp.store.AllocRecordBuffer();
  // The checks run on a private copy of row 2, so the stored record keeps its values.
  std::memcpy(b, emp.ItemOf(2)->Record(), static_cast<std::size_t>(emp.store.RecordSize()));
  EXPECT_NO_THROW(constraints.CheckRecord(b));
  // This is accepted although it breaks the salary rule: a record constraint is looked at only
  // when CheckRecord runs.
  emp.store.SetFloat(*emp.sal, b, -1, true);
  try {
    constraints.CheckRecord(b);
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Salary must be positive");
  }
  // Restores a valid salary, so that the later CheckRecord failure can come only from the manager
  // rule.
  emp.store.SetFloat(*emp.sal, b, 100, true);

  // The simple field constraint refuses the value as it is set.
  try {
    emp.store.SetFloat(*emp.comm, b, -5, true);
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Commission cannot be negative");
  }
  // The refused -5 has left the old commission in the buffer.
  EXPECT_EQ(emp.store.GetFloat(*emp.comm, b), 300.0);
  EXPECT_NO_THROW(emp.store.SetFieldAsVariant(*emp.comm, b, Variant(10.0)));

  // One naming another field is complex: checked with the record.
  EXPECT_NO_THROW(emp.store.SetInteger(*emp.mgr, b, 2));
  EXPECT_THROW(constraints.CheckRecord(b), Exception);
  emp.store.FreeRecordBuffer(b);

  TRecordConstraints second(emp.store);
  second.AddFieldConstraint(*emp.sal, "Value > 0 AND Other > 1", "x");
  try {
    second.Prepare();
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Field Other not found");
  }
}

}  // namespace
}  // namespace vorn
