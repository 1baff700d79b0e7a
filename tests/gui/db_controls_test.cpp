// The data-aware controls over an in-memory data set: the grid reads only
// what it paints, edits post on row change, the navigator inserts, deletes
// and posts, and the field controls follow and write their field.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QHeaderView>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include "gui_test_support.h"
#include "memdata/mem_data_set.h"
#include "platform/data/data_source.h"
#include "platform/data/field.h"
#include "ui/db_field_controls.h"
#include "ui/db_grid.h"
#include "ui/db_navigator.h"

namespace vorn {
namespace {

// Counts the records a view reads.
class CountingDataSet : public TMemDataSet {
 public:
  using TMemDataSet::TMemDataSet;
  // Counts before delegating, so a read that fails is counted too; the result is the base class's
  // own.
  bool PeekRecord(int recNo, TRecordBuffer buffer) override {
    ++peeks;
    return TMemDataSet::PeekRecord(recNo, buffer);
  }
  // Runs from construction on. A test zeroes it just before the step it wants to measure.
  long peeks = 0;
};

// Each test gets its own data set, source and services. Tests call Fill themselves because the row
// count differs, and because some settings, such as cached updates, have to be in place before the
// rows are appended.
class DBControls : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { vorn::testing::GuiApp(); }
  // Leaves row i with Id i and Name "n" plus i; Active and Picture are never set, so they start
  // out empty in each record. Grid rows count from 0 and RecNo from 1, so grid row 2 is RecNo 3.
  void Fill(int rows) {
    ds->FieldDefs().Add("Id", ftInteger);
    ds->FieldDefs().Add("Name", ftString, 20);
    ds->FieldDefs().Add("Active", ftBoolean);
    ds->FieldDefs().Add("Picture", ftBlob);
    ds->Open();
    // Has to be balanced by EnableControls below, or the controls attached later would not follow
    // the data set.
    ds->DisableControls();
    for (int i = 0; i < rows; ++i) {
      ds->Append();
      ds->FieldByName("Id").SetAsInteger(i);
      ds->FieldByName("Name").SetAsString("n" + std::to_string(i));
      ds->Post();
    }
    ds->EnableControls();
    // Appending leaves the cursor on the last row; the tests expect to start on record 1.
    ds->First();
    source->SetDataSet(ds.get());
  }
  // Asks the model for its display text, so a value not yet posted is seen as well and the grid
  // need not be visible.
  QString Cell(TDBGrid& grid, int row, int column) {
    return grid.model()->data(grid.model()->index(row, column)).toString();
  }
  // Declared before the source, so it is destroyed after it; the controls, being locals of the
  // tests, go before both.
  TComponentPtr<CountingDataSet> ds = MakeComponent<CountingDataSet>();
  TComponentPtr<TDataSource> source = MakeComponent<TDataSource>();
  vorn::testing::ServicesScope ui;
};

TEST_F(DBControls, LongDataSetScrollsWithoutReadingEveryRow) {
  Fill(100000);
  TDBGrid grid;
  // A fixed size bounds how many rows fit in the viewport, and so how many a paint should read.
  grid.resize(600, 400);
  grid.SetDataSource(source.get());
  grid.show();
  QApplication::processEvents();
  EXPECT_EQ(grid.model()->rowCount(), 100000);
  EXPECT_EQ(grid.model()->headerData(1, Qt::Horizontal).toString(), "Name");
  // Drops the reads made by attaching and by the first paint, leaving those caused by the scroll.
  ds->peeks = 0;
  grid.scrollToBottom();
  // Paints at once instead of waiting for an update event, so the reads are in the count when it
  // is checked.
  grid.viewport()->repaint();
  QApplication::processEvents();
  EXPECT_GT(ds->peeks, 0);
  // The limit is one percent of the rows: ample for a few screens, far too low for a full pass.
  EXPECT_LT(ds->peeks, 1000) << "the grid read rows it did not paint";
  EXPECT_EQ(Cell(grid, 99999, 1), "n99999");
  // Choosing a row moves the data set there; the data set moving moves the row.
  grid.setCurrentIndex(grid.model()->index(99998, 0));
  EXPECT_EQ(ds->RecNo(), 99999);
  // The vertical header marks the current record with ">" while browsing.
  EXPECT_EQ(grid.model()->headerData(99998, Qt::Vertical).toString(), ">");
  ds->First();
  EXPECT_EQ(grid.currentIndex().row(), 0);
}

TEST_F(DBControls, GridEditsPostOnRowChangeAndCancelOnEscape) {
  Fill(5);
  TDBGrid grid;
  grid.SetDataSource(source.get());
  grid.show();
  auto* model = grid.model();
  // The data set is still on record 1; writing to row 2 has to move it to RecNo 3 first and then
  // start the edit.
  ASSERT_TRUE(model->setData(model->index(2, 1), "changed"));
  EXPECT_EQ(ds->State(), dsEdit);
  EXPECT_EQ(ds->RecNo(), 3);
  EXPECT_EQ(model->headerData(2, Qt::Vertical).toString(), "I");
  EXPECT_EQ(Cell(grid, 2, 1), "changed");
  grid.setCurrentIndex(model->index(0, 1));  // another row: posted
  EXPECT_EQ(ds->State(), dsBrowse);
  EXPECT_EQ(ds->RecNo(), 1);
  // Same text as before the move, but now read from the posted record and not from the edit in
  // progress.
  EXPECT_EQ(Cell(grid, 2, 1), "changed");

  ASSERT_TRUE(model->setData(model->index(1, 1), "dropped"));
  // The key goes to the grid itself, no cell editor being open, so the grid has to cancel the
  // record edit.
  QTest::keyClick(&grid, Qt::Key_Escape);
  EXPECT_EQ(ds->State(), dsBrowse);
  EXPECT_EQ(Cell(grid, 1, 1), "n1");

  // A value the field refuses is shown and leaves the record as it was.
  EXPECT_FALSE(model->setData(model->index(3, 0), "not a number"));
  EXPECT_EQ(ui.services.errors.size(), 1u);
  // Ends any edit the refused value had begun, so the cell is read from the stored record.
  ds->Cancel();
  EXPECT_EQ(Cell(grid, 3, 0), "3");
}

TEST_F(DBControls, NavigatorAndGridInsertDeleteAndPost) {
  Fill(3);
  TDBGrid grid;
  grid.SetDataSource(source.get());
  TDBNavigator nav;
  nav.SetDataSource(source.get());
  auto enabled = [&](TNavigateBtn b) { return nav.Button(b)->isEnabled(); };
  // On the first of three records there is nowhere to go back to, and with no edit pending there
  // is nothing to post.
  EXPECT_FALSE(enabled(TNavigateBtn::nbFirst));
  EXPECT_TRUE(enabled(TNavigateBtn::nbNext));
  EXPECT_FALSE(enabled(TNavigateBtn::nbPost));

  nav.Button(TNavigateBtn::nbNext)->click();
  EXPECT_EQ(ds->RecNo(), 2);
  EXPECT_EQ(grid.currentIndex().row(), 1);
  // The new record goes in at the current position, RecNo 2, so it appears as grid row 1 and the
  // count rises from 3 to 4 before anything is posted.
  nav.Button(TNavigateBtn::nbInsert)->click();
  EXPECT_EQ(ds->State(), dsInsert);
  EXPECT_EQ(grid.model()->rowCount(), 4);
  EXPECT_EQ(grid.model()->headerData(1, Qt::Vertical).toString(), "*");
  EXPECT_TRUE(enabled(TNavigateBtn::nbPost));
  EXPECT_FALSE(enabled(TNavigateBtn::nbNext));
  grid.model()->setData(grid.model()->index(1, 0), "42");
  grid.model()->setData(grid.model()->index(1, 1), "new");
  nav.Button(TNavigateBtn::nbPost)->click();
  EXPECT_EQ(ds->State(), dsBrowse);
  EXPECT_EQ(ds->RecordCount(), 4);
  EXPECT_EQ(grid.model()->rowCount(), 4);
  EXPECT_EQ(ds->FieldByName("Name").AsString(), "new");

  // Delete asks first; No keeps the record.
  ui.services.confirmAnswer = false;
  nav.Button(TNavigateBtn::nbDelete)->click();
  EXPECT_EQ(ds->RecordCount(), 4);
  ui.services.confirmAnswer = true;
  nav.Button(TNavigateBtn::nbDelete)->click();
  EXPECT_EQ(ds->RecordCount(), 3);
  // Both clicks asked, the refused one included.
  EXPECT_EQ(ui.services.confirmations, (std::vector<std::string>{"Delete record?", "Delete record?"}));
  // The answer is still yes from the click above, so a question here would not stop the deletion.
  QTest::keyClick(&grid, Qt::Key_Delete, Qt::ControlModifier);
  EXPECT_EQ(ds->RecordCount(), 2);
  EXPECT_EQ(grid.model()->rowCount(), 2);
  // The grid's Insert key, then Escape: nothing added.
  QTest::keyClick(&grid, Qt::Key_Insert);
  EXPECT_EQ(ds->State(), dsInsert);
  QTest::keyClick(&grid, Qt::Key_Escape);
  EXPECT_EQ(grid.model()->rowCount(), 2);
}

TEST_F(DBControls, HiddenColumnsAndUpdateStatusColours) {
  ds->SetCachedUpdates(true);
  Fill(3);
  // Without this the rows appended by Fill would still count as inserted, and row 0 would not
  // serve as the uncoloured case.
  ds->CommitUpdates();  // the rows as read: unmodified
  ds->FieldByName("Picture").Visible = false;
  TDBGrid grid;
  grid.SetDataSource(source.get());
  EXPECT_EQ(grid.model()->columnCount(), 3);  // Picture is not shown
  // Unlike an invisible field, a hidden one keeps its column in the model, so Active is still
  // found at index 2.
  grid.SetFieldHidden("Active", true);
  EXPECT_TRUE(grid.isColumnHidden(2));

  // An invalid variant means the model gives the row no colour of its own.
  auto background = [&](int row) { return grid.model()->data(grid.model()->index(row, 0), Qt::BackgroundRole); };
  ds->SetRecNo(2);
  ds->Edit();
  ds->FieldByName("Name").SetAsString("edited");
  ds->Post();
  // Becomes the fourth record, grid row 3, with the status inserted; row 1 above is modified, and
  // the two must differ in colour.
  ds->Append();
  ds->FieldByName("Id").SetAsInteger(7);
  ds->Post();
  EXPECT_FALSE(background(0).isValid());
  EXPECT_TRUE(background(1).isValid());
  EXPECT_TRUE(background(3).isValid());
  EXPECT_NE(background(1), background(3));

  ds->Close();
  ds->Open();
  EXPECT_TRUE(grid.isColumnHidden(2)) << "hidden columns stay hidden when the data set reopens";
}

TEST_F(DBControls, FieldControlsFollowAndWriteTheirField) {
  Fill(2);
  TDBEdit edit;
  edit.SetDataSource(source.get());
  edit.SetDataField("Name");
  TDBCheckBox check;
  check.SetDataSource(source.get());
  check.SetDataField("Active");
  // Shares the Name field with the edit, so it shows whether text typed there reaches another
  // control.
  TDBMemo memo;
  memo.SetDataSource(source.get());
  memo.SetDataField("Name");
  TDBImage image;
  image.SetDataSource(source.get());
  image.SetDataField("Picture");
  EXPECT_EQ(edit.text(), "n0");
  EXPECT_EQ(memo.toPlainText(), "n0");
  ds->Next();
  EXPECT_EQ(edit.text(), "n1");

  edit.show();
  edit.setFocus();
  // Typing alone must put the data set into edit state. The key lands after the existing text,
  // giving "n1x".
  QTest::keyClicks(&edit, "x");
  EXPECT_EQ(ds->State(), dsEdit);
  check.setChecked(true);
  // Unequal sides, so a swapped width and height would show in the size check.
  QPixmap pixmap(4, 3);
  pixmap.fill(Qt::red);
  // The field takes encoded bytes, so the pixmap is written as PNG into memory first.
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  pixmap.save(&buffer, "PNG");
  image.LoadPicture(png);
  // The edit does not lose focus between the typing and this call, so its text must reach the
  // field without a focus change.
  ds->Post();
  EXPECT_EQ(ds->FieldByName("Name").AsString(), "n1x");
  EXPECT_TRUE(ds->FieldByName("Active").AsBoolean());
  EXPECT_EQ(memo.toPlainText(), "n1x");
  ASSERT_FALSE(image.pixmap().isNull());
  EXPECT_EQ(image.pixmap().size(), QSize(4, 3));
  // Record 1 never had Active or Picture set, so the controls must clear what they showed for
  // record 2.
  ds->Prior();
  EXPECT_FALSE(check.isChecked());
  EXPECT_TRUE(image.pixmap().isNull());

  // Escape in the edit puts the field's value back.
  QTest::keyClicks(&edit, "zz");
  QTest::keyClick(&edit, Qt::Key_Escape);
  EXPECT_EQ(edit.text(), "n0");
  ds->Cancel();
}

}  // namespace
}  // namespace vorn
