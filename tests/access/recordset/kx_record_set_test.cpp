#include "access/recordset/sql_record_set.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <semaphore>
#include <stdexcept>
#include <string>
#include <vector>

#include "access/command/sql_command.h"
#include "access/command/sql_info.h"
#include "foundation/sql/ms_parser.h"

namespace vorn {
namespace {

class StubCommand : public TSqlCommand {
 public:
  std::unique_ptr<TKxCommand> NewCommand() const override {
    return std::make_unique<StubCommand>();
  }
  TSQLParserClass GetParserClass() const override { return kMSParserClass; }
  bool GetPrepared() const override { return false; }
  void Execute() override {
    ++executions;
    SetCursorState(csExecuted);
  }
  std::string CreateProcCall(const std::string& name, bool) override { return name; }
  int executions = 0;

 protected:
  std::string CreateBatchSQL(const std::string& sql, TSQLStatementKind, int) override {
    return sql;
  }
};

// Serves `total` rows of one int column (the row number); can fail at a row
// and can hold the worker before a block until the test releases it.
class ScriptedRecordSet : public TSqlRecordSet {
 public:
  explicit ScriptedRecordSet(int total) : total_(total) {
    SetCommand(std::make_unique<StubCommand>());
  }
  ~ScriptedRecordSet() override { StopFetch(); }
  int failAtRow = -1;
  std::counting_semaphore<1000>* gate = nullptr;  // acquired before each block
  std::atomic<int> blocksRead{0};
  std::atomic<bool> drained{false};
  std::thread::id readerThread;

 protected:
  void InitFields() override {
    ClearFields();
    AddField("n", dtInt32);
    AddField("s", dtExtString, 20);
  }
  std::uint32_t ReadFetchBlock(TRowBlockHeader* block, bool) override {
    // Waiting for the test's permit stays interruptible, as a socket read is by
    // the attention a stop sends: a worker that used up every permit before
    // the owner closed would otherwise never return.
    if (gate) {
      while (!gate->try_acquire_for(std::chrono::milliseconds(1))) {
        if (StopRequested()) return 0;
      }
    }
    readerThread = std::this_thread::get_id();
    ++blocksRead;
    std::uint32_t rows = 0;
    while (rows < static_cast<std::uint32_t>(fetchRows_) && next_ < total_ && !StopRequested()) {
      if (next_ == failAtRow) throw std::runtime_error("Divide by zero error encountered.");
      TRecordBuffer r = FetchRecord(block, rows);
      SetInteger(Fields()[0], r, next_);
      SetString(Fields()[1], r, "row " + std::to_string(next_));
      ++next_;
      ++rows;
    }
    return rows;
  }
  void DrainAfterStop() override { drained = true; }

 private:
  int total_;
  int next_ = 0;
};

std::vector<int> Values(TMemData& data) {
  std::vector<int> out;
  for (TRowItemHeader* i = data.FirstItem(); i; i = i->Next)
    out.push_back(static_cast<int>(data.GetInteger(data.Fields()[0], i->Record())));
  return out;
}

std::vector<int> Range(int from, int to) {
  std::vector<int> v;
  for (int i = from; i < to; ++i) v.push_back(i);
  return v;
}

TEST(KxRecordSet, FetchesBlockByBlockAndThenAll) {
  ScriptedRecordSet rs(100);
  rs.SetFetchRows(25);
  rs.OpenRecordSet();
  EXPECT_EQ(rs.RecordCount(), 25);
  EXPECT_EQ(rs.Command().GetCursorState(), csFetching);
  EXPECT_TRUE(rs.Fetch());
  EXPECT_EQ(rs.RecordCount(), 50);
  rs.FetchAll();
  EXPECT_EQ(rs.RecordCount(), 100);
  EXPECT_TRUE(rs.IsFetchAll());
  EXPECT_EQ(Values(rs), Range(0, 100));
  EXPECT_FALSE(rs.Fetch());
}

TEST(KxRecordSet, NavigationFetchesOnDemandAndUnidirectionalKeepsOneBlock) {
  for (bool uni : {false, true}) {
    SCOPED_TRACE(uni ? "unidirectional" : "bidirectional");
    ScriptedRecordSet rs(100);
    rs.SetFetchRows(25);
    rs.UniDirectional = uni;
    rs.OpenRecordSet();
    rs.MoveFirst();
    int seen = 0, most = 0;
    // MoveFirst positions before the first record.
    while (rs.MoveNext()) {
      ++seen;
      most = std::max(most, rs.RecordCount());
    }
    EXPECT_EQ(seen, 100);
    EXPECT_EQ(most, uni ? 25 : 100);
  }
}

TEST(KxRecordSet, AFailureInsideABlockKeepsTheEarlierBlocks) {
  ScriptedRecordSet rs(100);
  rs.SetFetchRows(25);
  rs.failAtRow = 60;
  rs.OpenRecordSet();
  EXPECT_TRUE(rs.Fetch());
  EXPECT_THROW(rs.Fetch(), std::runtime_error);
  EXPECT_EQ(rs.RecordCount(), 50);
  EXPECT_EQ(Values(rs), Range(0, 50));
  EXPECT_EQ(rs.GetInteger(rs.Fields()[0], rs.LastItem()->Record()), 49);
  EXPECT_EQ(rs.LastItem()->Next, nullptr);
}

TEST(KxRecordSet, BeforeFetchCancelEndsTheResultAndBreakFetchRefusesTheNextFetch) {
  ScriptedRecordSet rs(100);
  rs.SetFetchRows(25);
  rs.OpenRecordSet();
  rs.BeforeFetch = [](bool& cancel) { cancel = true; };
  EXPECT_FALSE(rs.Fetch());
  EXPECT_TRUE(rs.IsFetchAll());
  EXPECT_EQ(rs.RecordCount(), 25);

  ScriptedRecordSet other(100);
  other.SetFetchRows(25);
  other.OpenRecordSet();
  other.BreakFetch();
  try {
    other.Fetch();
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), SFetchCanceled);
  }
}

TEST(KxRecordSet, FetchRowsOutsideTheBlockCountIsRefused) {
  ScriptedRecordSet rs(1);
  for (int bad : {0, -1, 65536}) EXPECT_THROW(rs.SetFetchRows(bad), ArgumentException) << bad;
  rs.SetFetchRows(65535);
  EXPECT_EQ(rs.FetchRows(), 65535);
  EXPECT_THROW(rs.SetProp(prFetchRows, Variant(0)), ArgumentException);
}

TEST(KxRecordSet, SettingsByIdentifier) {
  ScriptedRecordSet rs(1);
  Variant v;
  ASSERT_TRUE(rs.GetProp(prLiveBlock, v));
  EXPECT_TRUE(v.AsBoolean());
  EXPECT_TRUE(rs.SetProp(prLiveBlock, Variant(false)));
  EXPECT_TRUE(rs.SetProp(prPrefetchedFields, Variant(std::string("a; b"))));
  EXPECT_TRUE(rs.SetProp(prFetchRows, Variant(40)));
  EXPECT_FALSE(rs.LiveBlock);
  EXPECT_EQ(rs.PrefetchedFields, "a; b");
  EXPECT_EQ(rs.FetchRows(), 40);
  ASSERT_TRUE(rs.GetProp(prPrefetchedFields, v));
  EXPECT_EQ(VarToStr(v), "a; b");
  // Others are the command's.
  EXPECT_TRUE(rs.SetProp(prParamCheck, Variant(false)));
  ASSERT_TRUE(rs.Command().GetProp(prParamCheck, v));
  EXPECT_FALSE(v.AsBoolean());
}

TEST(KxRecordSet, UpdatingTableIdentityAndKeyFields) {
  ScriptedRecordSet rs(3);
  rs.OpenRecordSet();
  rs.TablesInfo().Add("[dbo].[Orders]", "o");
  rs.TablesInfo().Add("dbo.Lines", "l");
  const struct {
    const char* text;
    int index;
  } cases[] = {{"", 0}, {"o", 0}, {"dbo.Lines", 1}, {"l", 1}, {"LINES", 1}, {"Orders", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    rs.SetUpdatingTable(c.text);
    EXPECT_EQ(rs.UpdatingTableIndex(), c.index);
  }
  try {
    rs.SetUpdatingTable("nowhere");
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Wrong UpdatingTable value - table nowhere is unknown");
  }
  rs.KeyFieldsText = " s ;; n";
  rs.KeyFieldsChanged();
  ASSERT_EQ(rs.KeyFields().size(), 2u);
  EXPECT_EQ(rs.KeyFields()[0]->Name, "s");
  rs.KeyFieldsText = "n;missing";
  rs.KeyFieldsChanged();
  EXPECT_THROW(rs.KeyFields(), Exception);
}

// The owner's side of a non-blocking fetch: deliveries queue up until the
// owner runs them, so the list changes only on the owner thread.
class ManualExecutor {
 public:
  TFetchExecutor Executor() {
    return [this](std::function<void()> task) {
      std::lock_guard lock(lock_);
      tasks_.push_back(std::move(task));
    };
  }
  int RunPending() {
    std::deque<std::function<void()>> tasks;
    {
      std::lock_guard lock(lock_);
      tasks.swap(tasks_);
    }
    for (auto& t : tasks) t();
    return static_cast<int>(tasks.size());
  }

 private:
  std::mutex lock_;
  std::deque<std::function<void()>> tasks_;
};

TEST(SqlRecordSetNonBlocking, BlocksAppearOnlyWhenTheOwnerDeliversThem) {
  std::counting_semaphore<1000> gate(0);
  ManualExecutor executor;
  ScriptedRecordSet rs(100);
  rs.SetFetchRows(10);
  rs.NonBlocking = true;
  rs.FetchAllRows = true;
  rs.Executor = executor.Executor();
  std::vector<std::thread::id> callbackThreads;
  rs.AfterFetch = [&] { callbackThreads.push_back(std::this_thread::get_id()); };
  bool done = false;
  rs.AfterFetchAll = [&](bool ok) { done = ok; };
  rs.gate = &gate;
  rs.OpenRecordSet();
  EXPECT_EQ(rs.RecordCount(), 0);  // nothing linked before a delivery
  gate.release(3);
  while (rs.blocksRead < 3) std::this_thread::yield();
  // The worker has read three blocks; the owner still sees none of them.
  EXPECT_EQ(rs.RecordCount(), 0);
  while (rs.RecordCount() < 30) executor.RunPending();
  EXPECT_EQ(Values(rs), Range(0, 30));
  gate.release(100);
  rs.WaitForFetch();
  executor.RunPending();
  EXPECT_TRUE(done);
  EXPECT_EQ(rs.RecordCount(), 100);
  EXPECT_EQ(Values(rs), Range(0, 100));
  EXPECT_NE(rs.readerThread, std::this_thread::get_id());
  for (auto id : callbackThreads) EXPECT_EQ(id, std::this_thread::get_id());
  EXPECT_FALSE(rs.StringHeap().ThreadSafe());
}

TEST(SqlRecordSetNonBlocking, CloseWhileFetchingStopsTheWorkerAndCancelsTheResponse) {
  std::counting_semaphore<1000> gate(0);
  ScriptedRecordSet rs(1000000);
  rs.SetFetchRows(10);
  rs.NonBlocking = true;
  rs.FetchAllRows = true;
  rs.gate = &gate;
  rs.OpenRecordSet();
  gate.release(1000);
  while (rs.blocksRead < 5) std::this_thread::yield();
  rs.CloseRecordSet();
  EXPECT_TRUE(rs.drained);
  EXPECT_LT(rs.blocksRead.load(), 100000);
  EXPECT_FALSE(rs.Active());
}

TEST(SqlRecordSetNonBlocking, AnErrorOnTheWorkerIsRaisedOnTheOwnerAfterTheGoodBlocks) {
  ScriptedRecordSet rs(100);
  rs.SetFetchRows(10);
  rs.failAtRow = 35;
  rs.NonBlocking = true;
  rs.FetchAllRows = true;
  bool result = true;
  rs.AfterFetchAll = [&](bool ok) { result = ok; };
  rs.OpenRecordSet();
  EXPECT_THROW(rs.WaitForFetch(), std::runtime_error);
  EXPECT_FALSE(result);
  EXPECT_EQ(Values(rs), Range(0, 30));
  EXPECT_FALSE(rs.StringHeap().ThreadSafe());
}

TEST(SqlRecordSetNonBlocking, ABeforeFetchCancelStopsAfterTheBlockInHand) {
  std::counting_semaphore<1000> gate(0);
  ScriptedRecordSet rs(1000);
  rs.SetFetchRows(10);
  rs.NonBlocking = true;
  rs.FetchAllRows = true;
  rs.gate = &gate;
  rs.OpenRecordSet();
  rs.BeforeFetch = [](bool& cancel) { cancel = true; };
  gate.release(1);
  // The owner links the first block and its before-fetch callback cancels
  // while the worker waits to read the second one.
  while (rs.RecordCount() < 10) {
    rs.DeliverFetched();
    std::this_thread::yield();
  }
  gate.release(1000);
  rs.WaitForFetch();
  EXPECT_TRUE(rs.drained);
  EXPECT_TRUE(rs.IsFetchAll());
  EXPECT_LE(rs.RecordCount(), 30);
}

}  // namespace
}  // namespace vorn
