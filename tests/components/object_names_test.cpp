/*
 * Checks the functions that turn object, order-by, procedure and savepoint names into a canonical
 * spelling before they become part of SQL text. The functions work on strings alone, so no server
 * or connection is needed and the tests can run in any order. Accepted input is compared with its
 * exact rewritten form, and refused input has to raise EDatabaseError. Savepoint names differ:
 * unsuitable characters are dropped instead of refused.
 */
#include "components/object_names.h"

#include <gtest/gtest.h>

#include "platform/database_error.h"

namespace vorn {
namespace {

TEST(ObjectNames, AcceptedNamesAreWrittenCanonically) {
  const std::pair<const char*, const char*> cases[] = {
      {"emp", "emp"},
      {" dbo.emp ", "dbo.emp"},
      {"[Order Details]", "[Order Details]"},
      {"\"Order Details\"", "[Order Details]"},
      {"#tmp", "#tmp"},
      {"tempdb..#t", "tempdb..#t"},
      {"srv.db.dbo.emp", "srv.db.dbo.emp"},
      {"[a]]b]", "[a]]b]"},
      {"\"x]y\"", "[x]]y]"},
  };
  // The input goes into the failure message because the table runs inside one test.
  for (auto [in, out] : cases) EXPECT_EQ(NormalizeObjectName(in), out) << in;
}

TEST(ObjectNames, InjectionShapedNamesAreRefused) {
  const char* cases[] = {"emp; DROP TABLE emp",
                         "emp--",
                         "emp /* c */",
                         "[a]; DROP TABLE x; --[b]",
                         "emp WHERE 1=1",
                         "emp)",
                         "[unclosed",
                         "a.b.c.d.e",
                         ".emp",
                         "emp.",
                         "",
                         "[]",
                         "em'p"};
  for (const char* name : cases) {
    try {
      NormalizeObjectName(name);
      ADD_FAILURE() << "accepted: " << name;
    } catch (const EDatabaseError& e) {
      // The message repeats the name as it was passed in, so the empty name leaves the text ending
      // in a blank.
      EXPECT_EQ(std::string(e.what()), std::string("Invalid object name ") + name);
    }
  }
}

TEST(ObjectNames, OrderFields) {
  EXPECT_EQ(NormalizeOrderFields("ENAME DESC, JOB"), "ENAME DESC, JOB");
  // A semicolon separates fields here just as a comma does, and the direction comes back in upper
  // case.
  EXPECT_EQ(NormalizeOrderFields("e.ENAME asc;[Hire Date]"), "e.ENAME ASC, [Hire Date]");
  EXPECT_EQ(NormalizeOrderFields(""), "");
  for (const char* bad : {"ENAME; DROP TABLE emp", "ENAME DESC DESC", "ENAME,", "(SELECT 1)", "ENAME COLLATE x"})
    EXPECT_THROW(NormalizeOrderFields(bad), EDatabaseError) << bad;
}

TEST(ObjectNames, ProcNames) {
  EXPECT_EQ(NormalizeProcName("dbo.VORN_InsertEmp;1"), "dbo.VORN_InsertEmp;1");
  EXPECT_EQ(NormalizeProcName("[my proc]"), "[my proc]");
  for (const char* bad : {"p;", "p;1;2", "p 1", "p;x", "p; EXEC q"})
    EXPECT_THROW(NormalizeProcName(bad), EDatabaseError) << bad;
}

TEST(ObjectNames, LockSavepointNames) {
  EXPECT_EQ(LockSavepointName("MSQuery1", false), "LOCK_MSQuery1");
  EXPECT_EQ(LockSavepointName("MSQuery1", true), "LOCK_CU_MSQuery1");
  // Of the 40 letters 25 stay, which with the five of "LOCK_" makes 30 characters.
  std::string longName(40, 'q');
  EXPECT_EQ(LockSavepointName(longName, false), "LOCK_" + std::string(25, 'q'));
  EXPECT_EQ(LockSavepointName("a]b; x", false), "LOCK_abx");
}

}  // namespace
}  // namespace vorn
