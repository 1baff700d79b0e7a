// The data set over the record store: opening from field definitions,
// navigation, typed field access, editing with the event order data-aware
// code relies on, bookmarks and values kept outside the record.

#include "memdata/mem_data_set.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "data_set_fixtures.h"
#include "platform/data/binary_fields.h"
#include "platform/data/data_source.h"
#include "platform/data/numeric_fields.h"
#include "platform/data/stream.h"

namespace vorn {
namespace {

// A data set with Id, Name (varchar 20) and Note (memo), rows (i, "Name i").
void MakeRows(TMemDataSet& ds, int rows) {
  ds.FieldDefs().Add("Id", ftInteger);
  ds.FieldDefs().Add("Name", ftString, 20);
  ds.FieldDefs().Add("Note", ftMemo);
  ds.Open();
  for (int i = 1; i <= rows; ++i) {
    ds.Append();
    ds.FieldByName("Id").SetAsInteger(i);
    ds.FieldByName("Name").SetAsString("Name " + std::to_string(i));
    ds.Post();
  }
  // The tests start on record 1. Note is never assigned here and so stays null.
  ds.First();
}

// Records data set events and data-link notifications in one list.
class RecordingLink : public TDataLink {
 public:
  // The log is held by reference and must outlive the link. Sharing the vector with the event
  // handlers is what makes their relative order visible.
  explicit RecordingLink(std::vector<std::string>& log) : log_(log) {}

 protected:
  // The state is read at the moment of the notification, so the entry tells what a control would
  // see then.
  void ActiveChanged() override { log_.push_back(Active() ? "link:active" : "link:inactive"); }
  void EditingChanged() override { log_.push_back(Editing() ? "link:editing" : "link:not-editing"); }
  void DataSetChanged() override { log_.push_back("link:dataset-changed"); }
  void DataSetScrolled(int distance) override { log_.push_back("link:scrolled " + std::to_string(distance)); }
  // A null field means that the whole record changed and gives the bare text. Otherwise the field
  // name is appended, as in "link:record-changed Name".
  void RecordChanged(TField* field) override {
    log_.push_back("link:record-changed" + (field ? " " + field->FieldName() : std::string()));
  }
  void UpdateData() override { log_.push_back("link:update-data"); }
  void CheckBrowseMode() override { log_.push_back("link:check-browse-mode"); }

 private:
  std::vector<std::string>& log_;
};

TEST(MemDataSet, EventOrderMatchesTheGoldenList) {
  TMemDataSet ds;
  ds.AttachData(FilledStore(2, "Name "));
  std::vector<std::string> log;
  // Builds a handler that writes its own name. The log is captured by reference and the name by
  // value, because the handler runs long after this call has returned.
  auto on = [&](const char* name) { return [&log, name](TDataSet&) { log.push_back(name); }; };
  ds.BeforeOpen = on("BeforeOpen");
  ds.AfterOpen = on("AfterOpen");
  ds.BeforeClose = on("BeforeClose");
  ds.AfterClose = on("AfterClose");
  ds.BeforeScroll = on("BeforeScroll");
  ds.AfterScroll = on("AfterScroll");
  ds.BeforeEdit = on("BeforeEdit");
  ds.AfterEdit = on("AfterEdit");
  ds.BeforeInsert = on("BeforeInsert");
  ds.AfterInsert = on("AfterInsert");
  ds.OnNewRecord = on("OnNewRecord");
  ds.BeforePost = on("BeforePost");
  ds.AfterPost = on("AfterPost");
  ds.BeforeCancel = on("BeforeCancel");
  ds.AfterCancel = on("AfterCancel");
  ds.BeforeDelete = on("BeforeDelete");
  ds.AfterDelete = on("AfterDelete");
  TDataSource source;
  // Source and link are connected before Open so that the activation is recorded too. Connecting
  // them to a closed set logs nothing, since the expected list starts with the Open marker.
  source.SetDataSet(&ds);
  RecordingLink link(log);
  link.SetDataSource(&source);

  // The marker goes in before the action, which ties the entries that follow to the step that
  // caused them.
  auto step = [&](const char* name, auto action) {
    log.push_back(std::string("-- ") + name);
    action();
  };
  step("Open", [&] { ds.Open(); });
  step("Next", [&] { ds.Next(); });
  step("Edit", [&] { ds.Edit(); });
  step("SetField", [&] { ds.FieldByName("Name").SetAsString("x"); });
  step("Post", [&] { ds.Post(); });
  step("Insert", [&] { ds.Insert(); });
  step("Cancel", [&] { ds.Cancel(); });
  step("Delete", [&] { ds.Delete(); });
  step("Close", [&] { ds.Close(); });

  // Links are asked to leave browse mode before the Before event of a move, edit, insert, cancel
  // or delete. On Post they deliver pending values before BeforePost, so that handler sees what
  // the user typed. Insert and Delete enclose scroll events, whereas Cancel raises none. Code that
  // reacts to these events depends on the exact order.
  const std::vector<std::string> expected = {
      "-- Open", "BeforeOpen", "link:active", "AfterOpen", "AfterScroll",
      "-- Next", "link:check-browse-mode", "BeforeScroll", "link:scrolled 1", "AfterScroll",
      "-- Edit", "link:check-browse-mode", "BeforeEdit", "link:editing", "link:record-changed",
      "AfterEdit",
      "-- SetField", "link:record-changed Name",
      "-- Post", "link:update-data", "BeforePost", "link:not-editing", "link:dataset-changed",
      "AfterPost",
      "-- Insert", "link:check-browse-mode", "BeforeInsert", "BeforeScroll", "link:editing",
      "OnNewRecord", "link:dataset-changed", "AfterInsert", "AfterScroll",
      "-- Cancel", "link:check-browse-mode", "BeforeCancel", "link:not-editing",
      "link:dataset-changed", "AfterCancel",
      "-- Delete", "link:check-browse-mode", "BeforeDelete", "BeforeScroll",
      "link:dataset-changed", "AfterDelete", "AfterScroll",
      "-- Close", "BeforeClose", "link:inactive", "AfterClose"};
  EXPECT_EQ(log, expected);
}

TEST(MemDataSet, NavigatesAndReadsTypedValues) {
  TMemDataSet ds;
  MakeRows(ds, 5);
  EXPECT_EQ(ds.RecordCount(), 5);
  EXPECT_TRUE(ds.Bof());
  // A field reference stays good while the cursor moves and gives the value of the record it
  // stands on.
  TField& id = ds.FieldByName("Id");
  TField& name = ds.FieldByName("Name");
  int seen = 0;
  for (ds.First(); !ds.Eof(); ds.Next()) {
    ++seen;
    EXPECT_EQ(id.AsInteger(), seen);
    EXPECT_EQ(ds.RecNo(), seen);
    EXPECT_EQ(name.AsString(), "Name " + std::to_string(seen));
  }
  EXPECT_EQ(seen, 5);
  ds.Last();
  EXPECT_EQ(id.AsInteger(), 5);
  // MoveBy returns the distance really moved, with its sign: from record 5 two steps back lead to
  // record 3.
  EXPECT_EQ(ds.MoveBy(-2), -2);
  EXPECT_EQ(id.AsInteger(), 3);
  ds.SetRecNo(2);
  EXPECT_EQ(id.AsInteger(), 2);
  // The bookmark is taken on record 2, and the move to the end in between shows that it does not
  // depend on the cursor.
  const TBookmark mark = ds.GetBookmark();
  ds.Last();
  ds.GotoBookmark(mark);
  EXPECT_EQ(id.AsInteger(), 2);
  EXPECT_TRUE(ds.FieldByName("Note").IsNull());
  EXPECT_EQ(name.AsVariant(), Variant("Name 2"));
}

TEST(MemDataSet, EditsInsertsAndDeletes) {
  TMemDataSet ds;
  MakeRows(ds, 3);
  ds.SetRecNo(2);
  ds.Edit();
  ds.FieldByName("Name").SetAsString("Changed");
  // During an edit the old value is the one from before Edit, while the field already gives the
  // new one.
  EXPECT_EQ(ds.FieldByName("Name").OldValue(), Variant("Name 2"));
  ds.Post();
  EXPECT_EQ(ds.FieldByName("Name").AsString(), "Changed");
  // Insert puts the new record in front of the current one. It takes number 2, and the changed
  // record moves from 2 to 3.
  ds.Insert();
  ds.FieldByName("Id").SetAsInteger(10);
  ds.Post();
  EXPECT_EQ(ds.RecordCount(), 4);
  EXPECT_EQ(ds.RecNo(), 2);
  // After a delete the cursor stands on the record that followed, so "Changed" is current again.
  ds.Delete();
  EXPECT_EQ(ds.RecordCount(), 3);
  EXPECT_EQ(ds.FieldByName("Name").AsString(), "Changed");
  ds.First();
  // Three records are left and no move is made between the calls: each delete leaves the cursor on
  // a remaining record until the set is empty. A further delete is then an error.
  ds.Delete();
  ds.Delete();
  ds.Delete();
  EXPECT_TRUE(ds.IsEmpty());
  EXPECT_THROW(ds.Delete(), EDatabaseError);
}

TEST(MemDataSet, MemoSurvivesCancelAndInsertCancelFreesIt) {
  TMemDataSet ds;
  MakeRows(ds, 1);
  TField& note = ds.FieldByName("Note");
  ds.Edit();
  note.SetAsString("first text");
  ds.Post();
  ds.Edit();
  // The memo text lives outside the record, so restoring the record alone is not enough. Cancel
  // must bring back the first text, not the second.
  note.SetAsString("second text");
  ds.Cancel();
  EXPECT_EQ(note.AsString(), "first text");
  // The memo belongs to a record that never gets posted. Cancel drops both, and the earlier record
  // is current again with its own text.
  ds.Insert();
  note.SetAsString("dropped with the insert");
  ds.Cancel();
  EXPECT_EQ(ds.RecordCount(), 1);
  EXPECT_EQ(note.AsString(), "first text");
}

}  // namespace
}  // namespace vorn

namespace vorn {
namespace {

// Each refusal with its fixed message.
TEST(MemDataSet, RefusalsCarryTheirMessages) {
  struct Case {
    const char* name;
    // The action runs on a fresh set of two posted rows standing on the first, and its last call
    // is the one that must be refused.
    std::function<void(TMemDataSet&)> act;
    const char* message;
  };
  const Case cases[] = {
      {"required", [](TMemDataSet& ds) {
         // The flag is set after the rows were filled, so it affects just the new one, whose Name
         // is left null.
         ds.FieldByName("Name").Required = true;
         ds.Append();
         ds.Post();
       }, "Field 'Name' must have a value"},
      {"read-only field", [](TMemDataSet& ds) {
         ds.FieldByName("Name").ReadOnly = true;
         ds.Edit();
         ds.FieldByName("Name").SetAsString("x");
       }, "Field 'Name' cannot be modified"},
      {"not editing", [](TMemDataSet& ds) { ds.FieldByName("Name").SetAsString("x"); },
       "Dataset not in edit or insert mode"},
      {"read-only data set", [](TMemDataSet& ds) {
         ds.ReadOnly = true;
         ds.Delete();
       }, "Cannot modify a read-only dataset"},
      {"missing field", [](TMemDataSet& ds) { ds.FieldByName("Nope"); }, "Field 'Nope' not found"},
      {"closed", [](TMemDataSet& ds) {
         ds.Close();
         ds.Next();
       }, "Cannot perform this operation on a closed dataset"},
      {"bad bookmark", [](TMemDataSet& ds) { ds.GotoBookmark(TBookmark{std::byte{1}}); }, "Record not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new set for each case, because the actions change flags, close the set or leave it in edit
    // mode.
    TMemDataSet ds;
    MakeRows(ds, 2);
    try {
      c.act(ds);
      // Reached only when nothing was thrown. An exception of another type is not caught here and
      // fails the test as well.
      ADD_FAILURE() << "no error";
    } catch (const EDatabaseError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(MemDataSet, ValidateRefusalPutsThePreviousValueBack) {
  TMemDataSet ds;
  MakeRows(ds, 1);
  TField& name = ds.FieldByName("Name");
  // The handler reads the field and already finds the new value there, which is why a refusal has
  // to put the earlier value back.
  name.OnValidate = [](TField& f) {
    if (f.AsString() == "bad") throw EDatabaseError("refused");
  };
  ds.Edit();
  name.SetAsString("good");
  EXPECT_THROW(name.SetAsString("bad"), EDatabaseError);
  // The value put back is the last accepted one of this edit, "good", and not "Name 1" from before
  // it. The edit stays open and can be posted.
  EXPECT_EQ(name.AsString(), "good");
  ds.Post();
}

TEST(MemDataSet, DisabledControlsGetOneChangeAtTheEnd) {
  TMemDataSet ds;
  MakeRows(ds, 5);
  TDataSource source;
  source.SetDataSet(&ds);
  std::vector<std::string> log;
  RecordingLink link(log);
  link.SetDataSource(&source);
  // Entries from connecting the link to an open set are thrown away, so that the log covers the
  // disabled stretch alone.
  log.clear();
  // Moves, an edit and a post all happen while the controls are disabled. The link hears nothing
  // until EnableControls, which sends one general change instead of the single steps.
  ds.DisableControls();
  ds.Next();
  ds.Edit();
  ds.FieldByName("Id").SetAsInteger(42);
  ds.Post();
  ds.Last();
  EXPECT_TRUE(log.empty());
  ds.EnableControls();
  EXPECT_EQ(log, (std::vector<std::string>{"link:dataset-changed"}));
}

TEST(MemDataSet, PeekReadsAnotherRecordWithoutMoving) {
  TMemDataSet ds;
  MakeRows(ds, 4);
  ds.SetRecNo(2);
  // The buffer comes from the data set and must go back to it through FreePeekBuffer at the end of
  // the test.
  TRecordBuffer peek = ds.AllocPeekBuffer();
  ASSERT_TRUE(ds.PeekRecord(4, peek));
  {
    // While the scope lives, field reads are served from the peek buffer. The braces end it, and
    // reads come from the current record again.
    TDataSet::TPeekScope scope(ds, peek);
    EXPECT_EQ(ds.FieldByName("Id").AsInteger(), 4);
  }
  EXPECT_EQ(ds.FieldByName("Id").AsInteger(), 2);
  EXPECT_EQ(ds.RecNo(), 2);
  // Moving on from record 2 to 3 shows that the peek at record 4 left no trace in the cursor.
  ds.Next();
  EXPECT_EQ(ds.FieldByName("Id").AsInteger(), 3);
  // Record 9 does not exist among four, and this is reported by the result rather than by an
  // exception.
  EXPECT_FALSE(ds.PeekRecord(9, peek));
  ds.FreePeekBuffer(peek);
}

TEST(MemDataSet, BookmarksCompareAndSurviveDeletes) {
  TMemDataSet ds;
  MakeRows(ds, 3);
  // Bookmarks compare by the position of their records: the first is less than the last, and equal
  // ones give zero.
  const TBookmark first = ds.GetBookmark();
  ds.Last();
  const TBookmark last = ds.GetBookmark();
  EXPECT_LT(ds.CompareBookmarks(first, last), 0);
  EXPECT_EQ(ds.CompareBookmarks(last, last), 0);
  EXPECT_GT(ds.CompareBookmarks(TBookmark{}, last), 0);  // a missing one sorts last
  EXPECT_TRUE(ds.BookmarkValid(last));
  // The cursor is on the last record, so that one is deleted. Its bookmark becomes invalid and is
  // refused, while the bookmark of the first record keeps working.
  ds.Delete();
  EXPECT_FALSE(ds.BookmarkValid(last));
  EXPECT_THROW(ds.GotoBookmark(last), EDatabaseError);
  ds.GotoBookmark(first);
  EXPECT_EQ(ds.FieldByName("Id").AsInteger(), 1);
}

}  // namespace
}  // namespace vorn
