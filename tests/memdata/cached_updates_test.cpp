// Cached updates through the data set with a fake updater: the scenario
// table of record states, apply, commit, cancel, revert and restore, the
// OnUpdateRecord / OnUpdateError actions, batches, the status filter, and a
// handler that closes the data set in the middle of ApplyUpdates.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "data_set_fixtures.h"
#include "memdata/mem_data_set.h"

namespace vorn {
namespace {

// Records every call as "<kind> <id> <old name>-><new name>"; fails on the
// ids in FailIds; collects batches when BatchSize > 1.
class FakeUpdater : public TDataSetUpdater {
 public:
  FakeUpdater(TDataSetService& service, std::vector<std::string>& calls)
      : TDataSetUpdater(service), calls_(calls) {}

  bool PerformAppend() override { return Record("insert"); }
  bool PerformUpdate() override { return Record("update"); }
  bool PerformDelete() override { return Record("delete"); }
  bool IsBatchUpdate() const override { return BatchSize > 1; }
  bool CanFlushBatch() override { return pending_ >= BatchSize; }
  void FlushBatch() override {
    calls_.push_back("flush " + std::to_string(pending_));
    pending_ = 0;
    if (failBatch_) {
      failBatch_ = false;
      throw EDatabaseError("batch failed");
    }
  }

  std::set<int> FailIds;
  int BatchSize = 1;

 private:
  bool Record(const char* kind) {
    TDataSet& ds = DataSet();
    const int id = ds.FieldByName("Id").AsInteger();
    const Variant old = ds.FieldByName("Name").OldValue();
    calls_.push_back(std::string(kind) + " " + std::to_string(id) + " " + VarToStr(old) + "->" +
                     ds.FieldByName("Name").AsString());
    if (FailIds.erase(id)) {
      if (BatchSize > 1) failBatch_ = true;
      else throw EDatabaseError("server refused " + std::to_string(id));
    }
    if (BatchSize > 1) ++pending_;
    return true;
  }

  std::vector<std::string>& calls_;
  int pending_ = 0;
  bool failBatch_ = false;
};

class CachedUpdates : public ::testing::Test {
 protected:
  void SetUp() override {
    ds_.AttachData(FilledStore(4));
    ds_.SetCachedUpdates(true);
    ds_.Open();
    auto updater = std::make_unique<FakeUpdater>(ds_.Service(), calls_);
    updater_ = updater.get();
    ds_.Service().SetUpdater(std::move(updater));
  }

  void Go(int id) { ASSERT_TRUE(ds_.Locate("Id", Variant(id), 0)) << id; }
  void EditName(int id, const std::string& name) {
    Go(id);
    ds_.Edit();
    ds_.FieldByName("Name").SetAsString(name);
    ds_.Post();
  }
  std::vector<std::string> Names() {
    std::vector<std::string> out;
    for (ds_.First(); !ds_.Eof(); ds_.Next()) out.push_back(ds_.FieldByName("Name").AsString());
    return out;
  }

  TMemDataSet ds_;
  std::vector<std::string> calls_;
  FakeUpdater* updater_ = nullptr;
};

TEST_F(CachedUpdates, InsertThenDeleteBeforeApplyLeavesNoTrace) {
  ds_.Append();
  ds_.FieldByName("Id").SetAsInteger(9);
  ds_.Post();
  EXPECT_TRUE(ds_.UpdatesPending());
  ds_.Delete();
  EXPECT_FALSE(ds_.UpdatesPending());
  ds_.ApplyUpdates();
  EXPECT_TRUE(calls_.empty());
  EXPECT_EQ(ds_.RecordCount(), 4);
}

TEST_F(CachedUpdates, ChangesStayInTheStoreUntilApplied) {
  EditName(2, "a");
  EditName(2, "b");  // the old value stays the one before the first edit
  Go(3);
  ds_.Delete();
  ds_.Append();
  ds_.FieldByName("Id").SetAsInteger(5);
  ds_.FieldByName("Name").SetAsString("n5");
  ds_.Post();
  EXPECT_TRUE(calls_.empty());
  EXPECT_EQ(ds_.RecordCount(), 4);
  Go(2);
  EXPECT_EQ(ds_.UpdateStatus(), usModified);
  EXPECT_EQ(ds_.FieldByName("Name").OldValue(), Variant("n2"));

  ds_.ApplyUpdates();
  const std::vector<std::string> sent = {"update 2 n2->b", "delete 3 n3->n3", "insert 5 n5->n5"};
  EXPECT_EQ(calls_, sent);
  // Applied, not committed: nothing pending, statuses kept, nothing sent again.
  EXPECT_FALSE(ds_.UpdatesPending());
  Go(2);
  EXPECT_EQ(ds_.UpdateStatus(), usModified);
  EXPECT_EQ(ds_.UpdateResult(), uaApplied);
  calls_.clear();
  ds_.ApplyUpdates();
  EXPECT_TRUE(calls_.empty());

  // The transaction rolled back: restore, and the same calls go again.
  ds_.RestoreUpdates();
  EXPECT_TRUE(ds_.UpdatesPending());
  ds_.ApplyUpdates();
  EXPECT_EQ(calls_, sent);

  ds_.CommitUpdates();
  Go(2);
  EXPECT_EQ(ds_.UpdateStatus(), usUnmodified);
  EXPECT_EQ(Names(), (std::vector<std::string>{"n1", "b", "n4", "n5"}));
  EXPECT_FALSE(ds_.Locate("Id", Variant(3), 0));
}

TEST_F(CachedUpdates, CancelAndRevertRestoreTheRecords) {
  EditName(1, "x");
  Go(2);
  ds_.Delete();
  ds_.Append();
  ds_.FieldByName("Id").SetAsInteger(7);
  ds_.Post();
  EditName(4, "y");
  Go(4);
  ds_.RevertRecord();
  EXPECT_EQ(ds_.FieldByName("Name").AsString(), "n4");
  EXPECT_EQ(Names(), (std::vector<std::string>{"x", "n3", "n4", ""}));
  ds_.CancelUpdates();
  EXPECT_EQ(Names(), (std::vector<std::string>{"n1", "n2", "n3", "n4"}));
  EXPECT_FALSE(ds_.UpdatesPending());
}

TEST_F(CachedUpdates, StatusFilterShowsTheChosenKinds) {
  EditName(1, "x");
  Go(2);
  ds_.Delete();
  ds_.SetUpdateRecordTypes(rtDeleted);
  EXPECT_EQ(Names(), (std::vector<std::string>{"n2"}));
  ds_.SetUpdateRecordTypes(rtModified | rtUnmodified);
  EXPECT_EQ(Names(), (std::vector<std::string>{"x", "n3", "n4"}));
  ds_.SetUpdateRecordTypes(kDefaultUpdateRecordTypes);
  EXPECT_EQ(ds_.RecordCount(), 3);
}

TEST_F(CachedUpdates, OnUpdateRecordActions) {
  struct Case {
    TUpdateAction action;
    bool throws;
    bool sent;
    bool pendingAfter;
  };
  const Case cases[] = {
      {uaApplied, false, false, false},  // the handler did the work
      {uaDefault, false, true, false},   // ask for the default processing
      {uaSkip, false, false, true},      // stays in the cache
      {uaFail, true, false, true},       // "Update failed"
      {uaAbort, true, false, true},      // silent abort
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.action));
    calls_.clear();
    ds_.CancelUpdates();
    EditName(1, "changed");
    ds_.OnUpdateRecord = [&](TDataSet&, TUpdateKind kind, TUpdateAction& action) {
      EXPECT_EQ(kind, ukModify);
      EXPECT_EQ(action, uaFail);
      action = c.action;
    };
    if (c.throws) {
      if (c.action == uaFail) {
        EXPECT_THROW(
            {
              try {
                ds_.ApplyUpdates();
              } catch (const EDatabaseError& e) {
                EXPECT_NE(std::string(e.what()).find("Update failed"), std::string::npos);
                throw;
              }
            },
            EDatabaseError);
      } else {
        EXPECT_THROW(ds_.ApplyUpdates(), EAbort);
      }
    } else {
      ds_.ApplyUpdates();
    }
    EXPECT_EQ(!calls_.empty(), c.sent);
    EXPECT_EQ(ds_.UpdatesPending(), c.pendingAfter);
  }
  // A skipped record survives CommitUpdates and is reverted by CancelUpdates.
  ds_.CancelUpdates();
  Go(1);
  const std::string before = ds_.FieldByName("Name").AsString();  // the applied value of the loop
  EditName(1, "skipped");
  ds_.OnUpdateRecord = [](TDataSet&, TUpdateKind, TUpdateAction& action) { action = uaSkip; };
  ds_.CommitUpdates();
  Go(1);
  EXPECT_EQ(ds_.UpdateStatus(), usModified);
  ds_.CancelUpdates();
  Go(1);
  EXPECT_EQ(ds_.FieldByName("Name").AsString(), before);
}

TEST_F(CachedUpdates, OnUpdateErrorActions) {
  struct Case {
    TUpdateAction action;
    bool throws;
    int updateCalls;
    bool pendingAfter;
  };
  const Case cases[] = {
      {uaFail, true, 1, true},
      {uaSkip, false, 1, true},
      {uaRetry, false, 2, false},  // the second attempt succeeds
      {uaApplied, false, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.action));
    calls_.clear();
    ds_.CancelUpdates();
    EditName(3, "bad");
    updater_->FailIds = {3};
    std::string message;
    ds_.OnUpdateError = [&](TDataSet&, EDatabaseError& error, TUpdateKind, TUpdateAction& action) {
      message = error.what();
      action = c.action;
    };
    if (c.throws) EXPECT_THROW(ds_.ApplyUpdates(), EDatabaseError);
    else ds_.ApplyUpdates();
    EXPECT_EQ(message, "server refused 3");
    EXPECT_EQ(static_cast<int>(calls_.size()), c.updateCalls);
    EXPECT_EQ(ds_.UpdatesPending(), c.pendingAfter);
    if (c.throws) {
      EXPECT_EQ(ds_.FieldByName("Id").AsInteger(), 3);  // left on the failing record
    }
  }
}

TEST_F(CachedUpdates, ABatchFailureIsTheResultOfEveryRecordInIt) {
  updater_->BatchSize = 3;
  EditName(1, "a");
  EditName(2, "b");
  EditName(3, "c");
  updater_->FailIds = {2};
  ds_.OnUpdateError = [](TDataSet&, EDatabaseError&, TUpdateKind, TUpdateAction& action) { action = uaSkip; };
  ds_.ApplyUpdates();
  EXPECT_EQ(calls_, (std::vector<std::string>{"update 1 n1->a", "update 2 n2->b", "update 3 n3->c", "flush 3"}));
  for (int id = 1; id <= 3; ++id) {
    Go(id);
    EXPECT_EQ(ds_.UpdateResult(), uaSkip) << id;
  }
}

TEST_F(CachedUpdates, AHandlerClosingTheDataSetStopsTheApply) {
  EditName(1, "a");
  EditName(2, "b");
  EditName(3, "c");
  int handled = 0;
  ds_.OnUpdateRecord = [&](TDataSet& ds, TUpdateKind, TUpdateAction& action) {
    ++handled;
    action = uaApplied;
    if (handled == 2) ds.Close();
  };
  ds_.ApplyUpdates();
  EXPECT_EQ(handled, 2);
  EXPECT_FALSE(ds_.Active());
  EXPECT_THROW(ds_.ApplyUpdates(), EDatabaseError);  // closed
}

TEST_F(CachedUpdates, OperationsNeedCachedUpdatesMode) {
  TMemDataSet plain;
  plain.FieldDefs().Add("Id", ftInteger);
  plain.Open();
  for (auto op : {&TMemDataSet::ApplyUpdates, &TMemDataSet::CommitUpdates, &TMemDataSet::CancelUpdates,
                  &TMemDataSet::RevertRecord, &TMemDataSet::RestoreUpdates}) {
    try {
      (plain.*op)();
      ADD_FAILURE() << "no error";
    } catch (const EDatabaseError& e) {
      EXPECT_STREQ(e.what(), "Not in cached update mode");
    }
  }
  EXPECT_EQ(plain.UpdateStatus(), usUnmodified);
  EXPECT_THROW(ds_.SetCachedUpdates(false), EDatabaseError);  // only while closed
}

}  // namespace
}  // namespace vorn
