// Calculated fields (computed per record and kept in the store), lookup
// fields, blob streams, local master/detail with the detail delay on a fake
// clock, the circular-link check and number ranges.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "data_set_fixtures.h"
#include "memdata/blob.h"
#include "memdata/mem_data_set.h"
#include "memdata/ra_sql_time_stamp_field.h"
#include "platform/data/binary_fields.h"
#include "platform/data/date_time_fields.h"
#include "platform/data/numeric_fields.h"
#include "platform/data/stream.h"
#include "platform/data/string_fields.h"

namespace vorn {
namespace {

// ---- calculated fields ------------------------------------------------------------------

class CalcFields : public ::testing::TestWithParam<bool> {};

// Runs once with cached and once with uncached calculated fields. The values must be the same both
// ways; only the number of OnCalcFields calls may differ.
TEST_P(CalcFields, ComputedFromTheRecordAndKeptWhenCached) {
  const bool cached = GetParam();
  TMemDataSet ds;
  ds.CacheCalcFields = cached;
  ds.FieldDefs().Add("Id", ftInteger);
  ds.FieldDefs().Add("Name", ftString, 20);
  auto& label = ds.AddField<TStringField>("Label", fkCalculated, 30);
  // Wide text and a time stamp: the largest values a calculated area holds.
  auto& wide = ds.AddField<TWideStringField>("Wide", fkCalculated, 40);
  auto& stamp = ds.AddField<TSQLTimeStampField>("Stamp", fkCalculated);
  int calls = 0;
  // The handler reads the stored fields of the data set it is given and writes the calculated ones
  // through the captured references. Such writes are allowed only while it runs, as the
  // EXPECT_THROW on label shows further down.
  ds.OnCalcFields = [&](TDataSet& d) {
    ++calls;
    const std::string name = d.FieldByName("Name").AsString();
    label.SetAsString(std::to_string(d.FieldByName("Id").AsInteger()) + ":" + name);
    // Fills the field to its declared size of 40 characters, so a calculated area that is too
    // small would show up in the comparison after the post.
    wide.SetAsString(std::string(40, 'w'));
    TSQLTimeStamp ts;
    ts.Year = 2024;
    ts.Month = 2;
    ts.Day = 29;
    ts.Hour = 23;
    ts.Minute = 59;
    ts.Second = 58;
    ts.Fractions = 999;
    stamp.SetAsSQLTimeStamp(ts);
  };
  ds.Open();
  for (int i = 1; i <= 3; ++i) {
    ds.Append();
    ds.FieldByName("Id").SetAsInteger(i);
    ds.FieldByName("Name").SetAsString("r" + std::to_string(i));
    ds.Post();
  }
  ds.Last();
  EXPECT_EQ(label.AsString(), "3:r3");
  ds.Edit();
  ds.FieldByName("Name").SetAsString("changed");
  EXPECT_EQ(label.AsString(), "3:changed");  // recomputed as the field changes
  ds.Post();
  EXPECT_EQ(label.AsString(), "3:changed");
  EXPECT_EQ(wide.AsString(), std::string(40, 'w'));
  EXPECT_EQ(stamp.AsSQLTimeStamp().Second, 58);
  EXPECT_THROW(label.SetAsString("x"), EDatabaseError);  // not writable outside the calculation

  // The appends and the edit have already called the handler, so counting starts afresh here.
  const int before = calls;
  std::vector<std::string> labels;
  for (int pass = 0; pass < 3; ++pass)
    for (ds.First(); !ds.Eof(); ds.Next()) labels.push_back(label.AsString());
  EXPECT_EQ(labels[0], "1:r1");
  EXPECT_EQ(labels[2], "3:changed");
  // Cached: scrolling computes nothing; otherwise once per record read.
  if (cached) EXPECT_EQ(calls, before);
  else EXPECT_GE(calls, before + 9);
  ds.Close();
  ds.Open();  // reopening lays the store out again
  EXPECT_TRUE(ds.IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(PlatformAndStore, CalcFields, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Cached" : "PerRecord"; });

// The refusal comes from AddField itself, before the data set is opened.
TEST(CalcFieldsTest, BlobAndVariantKindsAreRefused) {
  TMemDataSet ds;
  EXPECT_THROW(ds.AddField<TMemoField>("M", fkCalculated), EDatabaseError);
}

// ---- lookup fields ---------------------------------------------------------------------------

TEST(LookupFields, ShowTheOtherDataSetsValue) {
  // Declared before emps and so destroyed after it, which keeps the lookup field's pointer to this
  // data set valid for as long as the field exists.
  TMemDataSet depts;
  depts.AttachData(FilledStore(3, "dept"));
  depts.Open();
  TMemDataSet emps;
  emps.FieldDefs().Add("Emp", ftString, 10);
  emps.FieldDefs().Add("DeptId", ftInteger);
  auto& deptName = emps.AddField<TStringField>("DeptName", fkLookup, 20);
  deptName.LookupDataSet = &depts;
  // The DeptId of the current employee is searched in the Id column of depts, and the Name found
  // there becomes the field's value: 2 gives dept2.
  deptName.KeyFields = "DeptId";
  deptName.LookupKeyFields = "Id";
  deptName.LookupResultField = "Name";
  emps.Open();
  // A null key and a key without a partner (9, where depts has only 1 to 3) both have to show as
  // null, not as an error or as the value of the row before.
  const std::vector<std::pair<std::string, Variant>> rows = {
      {"ann", Variant(2)}, {"bob", Variant::Null()}, {"cid", Variant(9)}, {"dan", Variant(1)}};
  for (const auto& [emp, dept] : rows) {
    emps.Append();
    emps.FieldByName("Emp").SetAsString(emp);
    emps.FieldByName("DeptId").SetAsVariant(dept);
    emps.Post();
  }
  std::vector<std::string> shown;
  for (emps.First(); !emps.Eof(); emps.Next()) shown.push_back(deptName.IsNull() ? "<null>" : deptName.AsString());
  EXPECT_EQ(shown, (std::vector<std::string>{"dept2", "<null>", "<null>", "dept1"}));
  EXPECT_EQ(depts.RecNo(), 1);  // the lookup did not move the other data set
  EXPECT_EQ(emps.Lookup("Emp", Variant("dan"), "DeptId"), Variant(1));
}

// ---- blob streams ------------------------------------------------------------------------------

TEST(BlobStreams, ModesPositionsAndChecks) {
  TMemDataSet ds;
  ds.FieldDefs().Add("Id", ftInteger);
  ds.FieldDefs().Add("Data", ftBlob);
  ds.Open();
  ds.Append();
  ds.FieldByName("Id").SetAsInteger(1);
  TField& data = ds.FieldByName("Data");
  {
    // The inner block destroys the stream before the record is posted and read back.
    auto s = ds.CreateBlobStream(data, bmWrite);
    s->WriteBuffer("hello world", 11);
    // Five back from the end of 11 bytes is position 6, so WORLD overwrites bytes 6 to 10 and the
    // length stays 11.
    s->Seek(-5, TSeekOrigin::soEnd);
    s->WriteBuffer("WORLD", 5);
  }
  EXPECT_TRUE(data.Modified);
  ds.Post();
  EXPECT_EQ(data.AsString(), "hello WORLD");
  {
    auto s = ds.CreateBlobStream(data, bmRead);
    char buf[32] = {};
    s->Seek(6, TSeekOrigin::soBeginning);
    // The buffer has room for 32 bytes, but only 5 remain after position 6. Read returns that
    // shorter count instead of failing, and the position is then 11.
    EXPECT_EQ(s->Read(buf, sizeof buf), 5);  // never past the end
    EXPECT_EQ(std::string(buf, 5), "WORLD");
    EXPECT_EQ(s->Seek(0, TSeekOrigin::soCurrent), 11);
    EXPECT_THROW(s->WriteBuffer("x", 1), InvalidOperationException);
  }
  try {
    // The record has been posted, so the data set is only browsing; a stream that can write is
    // refused when it is created, not at its first write.
    ds.CreateBlobStream(data, bmReadWrite);
    ADD_FAILURE();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Dataset not in edit or insert mode");
  }
  ds.Edit();
  {
    auto s = ds.CreateBlobStream(data, bmReadWrite);
    // Shrinking keeps the front of the value: 11 bytes cut to 5 leave hello.
    s->SetSize(5);
  }
  EXPECT_EQ(data.AsString(), "hello");
  {
    auto s = ds.CreateBlobStream(data, bmWrite);  // write-only empties it
    EXPECT_EQ(s->Size(), 0);
  }
  EXPECT_EQ(data.AsString(), "");
  ds.Cancel();
  EXPECT_EQ(data.AsString(), "hello WORLD");  // the edit's blob changes are undone
  data.ReadOnly = true;
  ds.Edit();
  try {
    // The data set is in edit mode this time, so the refusal can come only from the field's
    // ReadOnly flag.
    ds.CreateBlobStream(data, bmWrite);
    ADD_FAILURE();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Field 'Data' cannot be modified");
  }
  ds.Cancel();
}

TEST(BlobStreams, OldValueReadsTheValueBeforeTheEdit) {
  TMemDataSet ds;
  ds.FieldDefs().Add("Id", ftInteger);
  ds.FieldDefs().Add("Text", ftMemo);
  ds.SetCachedUpdates(true);
  ds.Open();
  ds.Append();
  ds.FieldByName("Text").SetAsString("before");
  ds.Post();
  // Makes 'before' the settled state of the record, the one that OldValue and CancelUpdates are
  // expected to go back to after the next edit.
  ds.CommitUpdates();
  ds.Edit();
  ds.FieldByName("Text").SetAsString("after");
  ds.Post();
  EXPECT_EQ(ds.FieldByName("Text").AsString(), "after");
  EXPECT_EQ(ds.FieldByName("Text").OldValue(), Variant("before"));
  ds.CancelUpdates();
  EXPECT_EQ(ds.FieldByName("Text").AsString(), "before");
}

// ---- master/detail ---------------------------------------------------------------------------------

// A clock the test moves by hand; timers fire when their time comes.
class FakeClock {
 public:
  class Timer : public TDelayTimer {
   public:
    explicit Timer(FakeClock& clock) : clock_(clock) {}
    // Starting a timer that is already running only moves its due time, so the delay always counts
    // from the latest start.
    void Start(std::uint32_t ms, std::function<void()> onFire) override {
      due_ = clock_.now + ms;
      onFire_ = std::move(onFire);
      running_ = true;
      ++clock_.starts;
    }
    void Stop() override { running_ = false; }
    bool Running() const override { return running_; }
    void Tick() {
      if (running_ && clock_.now >= due_) {
        // Cleared before the callback runs, so that a callback which starts the timer again is not
        // undone afterwards.
        running_ = false;
        onFire_();
      }
    }

   private:
    FakeClock& clock_;
    std::uint64_t due_ = 0;
    std::function<void()> onFire_;
    bool running_ = false;
  };

  TDelayTimerFactory Factory() {
    // The caller owns the timer, while the clock keeps a plain pointer to it so that Advance can
    // reach it. A timer must therefore still exist whenever the clock is advanced.
    return [this] {
      auto t = std::make_unique<Timer>(*this);
      timers.push_back(t.get());
      return t;
    };
  }
  void Advance(std::uint64_t ms) {
    // Time jumps in one step and each timer is then asked once, so a timer that fires sees the
    // final time and not its own due time.
    now += ms;
    for (Timer* t : timers) t->Tick();
  }

  std::uint64_t now = 0;
  int starts = 0;
  std::vector<Timer*> timers;
};

// Master m gets m detail lines, 1 + 2 + ... + 6 = 21 in all, so the number of visible details
// tells which master they belong to.
struct MasterDetail {
  MasterDetail() {
    master.AttachData(FilledStore(6, "m"));
    source.SetDataSet(&master);
    detail.FieldDefs().Add("MasterId", ftInteger);
    detail.FieldDefs().Add("Line", ftInteger);
    detail.Open();
    for (int m = 1; m <= 6; ++m) {
      for (int line = 1; line <= m; ++line) {
        detail.Append();
        detail.FieldByName("MasterId").SetAsInteger(m);
        detail.FieldByName("Line").SetAsInteger(line);
        detail.Post();
      }
    }
    master.Open();
    detail.SetMasterFields("Id");
    detail.SetDetailFields("MasterId");
    // Linked last, when the rows are in place and both field lists are set, so the appends above
    // run on an unlinked data set.
    detail.SetMasterSource(&source);
  }
  // Members are destroyed in reverse order: the detail goes first, then the source it points to,
  // then the master behind that source.
  TMemDataSet master;
  TDataSource source;
  TMemDataSet detail;
};

TEST(MasterDetailTest, DetailShowsTheMastersRecords) {
  MasterDetail md;
  EXPECT_EQ(md.detail.RecordCount(), 1);
  md.master.SetRecNo(4);
  EXPECT_EQ(md.detail.RecordCount(), 4);
  EXPECT_EQ(md.detail.FieldByName("MasterId").AsInteger(), 4);
  EXPECT_EQ(md.detail.RecNo(), 1);
}

TEST(MasterDetailTest, QuickMasterMovesRefreshTheDetailOnceAfterTheDelay) {
  MasterDetail md;
  FakeClock clock;
  md.detail.DetailDelay = 500;
  md.detail.DelayTimerFactory = clock.Factory();
  // Linking the two data sets may already have refreshed the detail, so the test compares with
  // this count and not with zero.
  const int refreshes = md.detail.DetailRefreshCount();
  for (int i = 0; i < 5; ++i) {
    md.master.Next();
    clock.Advance(90);  // five moves within 500 ms
  }
  EXPECT_EQ(md.detail.DetailRefreshCount(), refreshes);
  EXPECT_EQ(md.detail.RecordCount(), 1);  // still the first master's lines
  // The moves happen at 0, 90, 180, 270 and 360 ms, and the loop ends at 450. The last move makes
  // the refresh due at 860; this step reaches 859 and the next one 860.
  clock.Advance(409);
  EXPECT_EQ(md.detail.DetailRefreshCount(), refreshes);
  clock.Advance(1);  // 500 ms after the last move
  EXPECT_EQ(md.detail.DetailRefreshCount(), refreshes + 1);
  EXPECT_EQ(md.detail.RecordCount(), 6);
  // The timer fires once for each start, so a long wait without a move brings no further refresh.
  clock.Advance(5000);
  EXPECT_EQ(md.detail.DetailRefreshCount(), refreshes + 1);
}

TEST(MasterDetailTest, CircularLinksAreRefused) {
  MasterDetail md;
  TDataSource detailSource;
  detailSource.SetDataSet(&md.detail);
  try {
    // The detail already follows the master, so this link would close a loop over two data sets.
    // The case with self below is the shortest loop, a data set that follows itself.
    md.master.SetMasterSource(&detailSource);
    ADD_FAILURE();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Circular datalinks are not allowed");
  }
  TDataSource self;
  self.SetDataSet(&md.master);
  EXPECT_THROW(md.master.SetMasterSource(&self), EDatabaseError);
}

// ---- number ranges ---------------------------------------------------------------------------------

TEST(NumberRange, IntegerAndFloatLimitsComeFromTheDeclaredSize) {
  auto store = std::make_unique<TMemData>();
  store->AutoInitFields = false;
  // The limit follows the declared 3 digits, 10^3 - 1 = 999, and not the much wider range of a
  // 16-bit integer. For Price, 5 digits with 2 after the point give 999.99.
  store->AddField("Qty", dtInt16, 3);
  store->AddField("Price", dtFloat, 5, 2);
  store->Open();
  TMemDataSet ds;
  ds.NumberRange = true;
  ds.AttachData(std::move(store));
  ds.Open();
  // The limits are members of the typed field classes. A cast to a reference throws if the field
  // has another class, so the test cannot go on with a wrong one.
  auto& qty = dynamic_cast<TIntegerBasedField&>(ds.FieldByName("Qty"));
  auto& price = dynamic_cast<TFloatField&>(ds.FieldByName("Price"));
  EXPECT_EQ(qty.MaxValue, 999);
  EXPECT_EQ(qty.MinValue, -999);
  EXPECT_DOUBLE_EQ(price.MaxValue, 999.99);
  ds.Append();
  qty.SetAsInteger(999);
  EXPECT_THROW(qty.SetAsInteger(1000), EDatabaseError);
  price.SetAsFloat(-999.99);
  EXPECT_THROW(price.SetAsFloat(1000), EDatabaseError);
  ds.Post();
}

}  // namespace
}  // namespace vorn

namespace vorn {
namespace {

TEST(DataSetFilter, FilterTextAndOnFilterRecordDecideWhatShows) {
  TMemDataSet ds;
  ds.AttachData(FilledStore(10));
  ds.Open();
  ds.SetFilterText("Id > 6");
  EXPECT_EQ(ds.RecordCount(), 10);  // not yet filtered
  ds.SetFiltered(true);
  EXPECT_EQ(ds.RecordCount(), 4);
  EXPECT_EQ(ds.FieldByName("Id").AsInteger(), 7);
  EXPECT_THROW(ds.SetFilterText("Id >"), Exception);
  EXPECT_EQ(ds.Filter(), "Id > 6");  // the previous text stays
  EXPECT_EQ(ds.RecordCount(), 4);
  // While the handler runs, the data set is in the dsFilter state and its fields show the record
  // being judged. The text leaves 7 to 10 and the handler keeps the even ones, 8 and 10.
  ds.SetOnFilterRecord([](TDataSet& d, bool& accept) {
    EXPECT_EQ(d.State(), dsFilter);
    accept = d.FieldByName("Id").AsInteger() % 2 == 0;
  });
  std::vector<int> ids;
  for (ds.First(); !ds.Eof(); ds.Next()) ids.push_back(ds.FieldByName("Id").AsInteger());
  EXPECT_EQ(ids, (std::vector<int>{8, 10}));
  // Switches off the text and the handler together, though both remain set.
  ds.SetFiltered(false);
  EXPECT_EQ(ds.RecordCount(), 10);
}

}  // namespace
}  // namespace vorn

namespace vorn {
namespace {

TEST(DataSetSort, IndexFieldNamesSortsAndPostedRecordsMoveToTheirPlace) {
  TMemDataSet ds;
  ds.AttachData(FilledStore(5));
  ds.Open();
  ds.SetIndexFieldNames("Id DESC");
  // Reads the order by walking the cursor to the end, so each call leaves the data set at Eof and
  // a later step has to position it again.
  auto ids = [&] {
    std::vector<int> out;
    for (ds.First(); !ds.Eof(); ds.Next()) out.push_back(ds.FieldByName("Id").AsInteger());
    return out;
  };
  EXPECT_EQ(ids(), (std::vector<int>{5, 4, 3, 2, 1}));
  ds.Append();
  ds.FieldByName("Id").SetAsInteger(3);
  ds.Post();
  EXPECT_EQ(ds.FieldByName("Id").AsInteger(), 3);  // still on the posted record
  // The first record in descending order is 5. Changing it to 0 has to move it to the far end when
  // it is posted.
  ds.First();
  ds.Edit();
  ds.FieldByName("Id").SetAsInteger(0);
  ds.Post();
  EXPECT_EQ(ids(), (std::vector<int>{4, 3, 3, 2, 1, 0}));
  EXPECT_THROW(ds.SetIndexFieldNames("Nope"), Exception);
  EXPECT_EQ(ds.IndexFieldNames(), "Id DESC");
  ds.SetIndexFieldNames("");
  // Sorting has not changed the stored order: the former 5 still stands fifth with its new value
  // 0, and the appended 3 comes last.
  EXPECT_EQ(ids(), (std::vector<int>{1, 2, 3, 4, 0, 3}));  // the fetch order again
}

}  // namespace
}  // namespace vorn
