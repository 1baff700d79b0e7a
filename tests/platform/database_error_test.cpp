#include "platform/database_error.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "platform/exception_clone.h"

namespace vorn {
namespace {

// Stands for a later subclass (a server error with its own fields).
class EServerLike : public ERAError {
 public:
  EServerLike(const std::string& message, int errorCode, int severity)
      : ERAError(message, errorCode), severity_(severity) {}
  int Severity() const { return severity_; }
  bool IsFatalError() const override { return severity_ > 19; }
  std::exception_ptr Clone() const override { return std::make_exception_ptr(*this); }

 private:
  int severity_;
};

// A subclass that forgot to override Clone: a copy would lose its type.
class EForgetful : public ERAError {
 public:
  using ERAError::ERAError;
};

template <class F>
std::exception_ptr Capture(F raise) {
  try {
    raise();
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

TEST(DatabaseErrorTest, EveryErrorSaysWhetherTheSessionSurvived) {
  // Errors outside a session leave it usable; in the database family the
  // answer follows IsFatalError, also through a reference to the base.
  const EConvertError conversion("bad number");
  const ERAError ordinary("duplicate key", 2627);
  const EServerLike broken("severe", 0, 20);
  const EServerLike mild("mild", 0, 16);
  const Exception* all[] = {&conversion, &ordinary, &broken, &mild};
  const bool usable[] = {true, true, false, true};
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(all[i]->SessionUsable(), usable[i]) << all[i]->what();
}

TEST(DatabaseErrorTest, ComponentIsClearedWhenItGoesAwayButItsNameStays) {
  auto query = MakeComponent<TComponent>();
  query->SetName("Query1");
  const ERAError error("Table not found", 208, query.get());
  EXPECT_EQ(error.ErrorCode(), 208);
  EXPECT_EQ(error.Component(), query.get());
  EXPECT_FALSE(error.IsFatalError());
  EXPECT_FALSE(error.IsKeyViolation());
  query.reset();
  EXPECT_EQ(error.Component(), nullptr);
  EXPECT_EQ(error.ComponentName(), "Query1");
}

TEST(DatabaseErrorTest, DatabaseErrorNamesTheComponent) {
  TComponent table;
  EXPECT_THROW(DatabaseError("Dataset not in edit or insert mode", &table), EDatabaseError);
  table.SetName("Table1");
  try {
    DatabaseError("Dataset not in edit or insert mode", &table);
    ADD_FAILURE() << "DatabaseError returned";
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Table1: Dataset not in edit or insert mode");
  }
}

TEST(DatabaseErrorTest, CloneKeepsTypeAndFields) {
  auto component = MakeComponent<TComponent>();

  {  // A class with its own Clone comes back as itself, as a separate object.
    auto original = Capture([&] {
      EServerLike e("Deadlock", 1205, 20);
      e.SetComponent(component.get());
      throw e;
    });
    auto copy = CloneException(original);
    ASSERT_NE(copy, original);
    try {
      std::rethrow_exception(copy);
    } catch (const EServerLike& e) {
      EXPECT_STREQ(e.what(), "Deadlock");
      EXPECT_EQ(e.ErrorCode(), 1205);
      EXPECT_EQ(e.Severity(), 20);
      EXPECT_TRUE(e.IsFatalError());
      EXPECT_EQ(e.Component(), component.get());
    }
  }
  {  // Without its own Clone the original is shared rather than sliced.
    auto original = Capture([] { throw EForgetful("x", 1); });
    EXPECT_EQ(CloneException(original), original);
  }
  {  // Foundation classes copy as themselves, fields included.
    auto copy = CloneException(Capture([] { throw EOSError("Connection refused", 111); }));
    try {
      std::rethrow_exception(copy);
    } catch (const EOSError& e) {
      EXPECT_EQ(e.ErrorCode, 111);
    }
    EXPECT_THROW(std::rethrow_exception(CloneException(Capture([] { throw EAbort(); }))), EAbort);
  }
  {  // Anything else passes through untouched.
    auto original = Capture([] { throw std::out_of_range("r"); });
    EXPECT_EQ(CloneException(original), original);
    EXPECT_EQ(CloneException(nullptr), nullptr);
  }
}

TEST(DatabaseErrorTest, ErrorRaisedOnWorkerIsCaughtByTypeOnCaller) {
  std::exception_ptr pending;
  std::thread worker([&] {
    try {
      throw EServerLike("Violation of PRIMARY KEY constraint", 2627, 14);
    } catch (...) {
      pending = CloneException(std::current_exception());
    }
  });
  worker.join();
  try {
    std::rethrow_exception(pending);
  } catch (const ERAError& e) {  // the base handler sees the subclass
    EXPECT_EQ(e.ErrorCode(), 2627);
    EXPECT_NE(dynamic_cast<const EServerLike*>(&e), nullptr);
  }
}

}  // namespace
}  // namespace vorn
