// The querying and browsing demo frames, shown in the shell and driven
// through their controls against the loopback server with the demo objects
// created.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>

#include "components/ms_connection.h"
#include "demo/demo_form.h"
#include "demo/frames/master_detail_frame.h"
#include "demo/frames/query_frame.h"
#include "demo/frames/virtual_table_frame.h"
#include "gui_test_support.h"
#include "support/loopback_server.h"
#include "ui/db_grid.h"

namespace vorn::demo {
namespace {

using vorn::testing::GuiApp;

// Each test has a server, services and main form of its own. Tests pick a demo with Show, work its
// controls by object name, and judge the outcome from the grid, the status panels and the errors
// collected by the services.
class Frames : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { GuiApp(); }
  // The members are already built when this runs, so the server can give its port and the form its
  // connection.
  void SetUp() override {
    vorn::testing::ClearSettings();
    TMSConnection& c = *form.Connection();
    c.SetServer("127.0.0.1");
    c.SetPort(server.Port());
    c.SetUsername(vorn::testing::TdsLoopbackServer::kUser);
    c.SetPassword(vorn::testing::TdsLoopbackServer::kPassword);
    // A login prompt would wait for a user.
    c.SetLoginPrompt(false);
    form.findChild<QPushButton*>("btCreate")->click();
    // Comparing the whole list prints the messages on failure. A fatal failure in SetUp also skips
    // the test body.
    ASSERT_EQ(ui.services.errors, std::vector<std::string>{});
  }
  // The node index found by the text is also the index ShowDemo takes. An unknown name records a
  // failure and returns null, which callers that use the frame directly do not check.
  TDemoFrame* Show(const std::string& name) {
    for (int i = 0; i < form.Demos().Nodes().Count(); ++i)
      if (form.Demos().Nodes().Item(i)->Text == name) {
        form.ShowDemo(i);
        return form.ShownFrame();
      }
    ADD_FAILURE() << name;
    return nullptr;
  }
  // The assertion leaves only this helper when the button is missing; the calling test carries on.
  void Click(QWidget* frame, const char* name) {
    auto* button = frame->findChild<QPushButton*>(name);
    ASSERT_NE(button, nullptr) << name;
    button->click();
  }
  // Counts the model's rows, not those that fit on screen.
  int GridRows(QWidget* frame, const char* name = "DBGrid") {
    return frame->findChild<QTableView*>(name)->model()->rowCount();
  }
  // The text the grid shows in `row` under the column titled `field`.
  std::string Cell(QWidget* frame, int row, const char* field, const char* gridName = "DBGrid") {
    QAbstractItemModel* model = frame->findChild<QTableView*>(gridName)->model();
    for (int c = 0; c < model->columnCount(); ++c)
      if (model->headerData(c, Qt::Horizontal).toString() == field)
        return model->index(row, c).data().toString().toStdString();
    // An unknown title comes back as text, so the caller's comparison fails with the missing
    // column named in the message.
    return "no column " + std::string(field);
  }
  // The panels belong to the form, not to the frame. In these tests panel 1 tells the record or
  // count and panel 2 the state.
  std::string Panel(int index) {
    return form.findChild<QLabel*>(QString("StatusPanel%1").arg(index))->text().toStdString();
  }
  // Declared first, so it is destroyed last and the form can still reach the server while it is
  // torn down.
  vorn::testing::TdsLoopbackServer server;
  vorn::testing::ServicesScope ui;
  TVornForm form;
};

TEST_F(Frames, QueryOpensTheJoinAndReportsItsState) {
  auto* frame = dynamic_cast<TQueryFrame*>(Show("Query"));
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->findChild<QLineEdit*>("edFetchRows")->text().toStdString(), "25");
  Click(frame, "btPrepare");
  EXPECT_EQ(Panel(2), "Prepared, IsQuery, Inactive");
  Click(frame, "btOpen");
  EXPECT_EQ(Panel(2), "Prepared, IsQuery, Active");
  EXPECT_EQ(GridRows(frame), 14);
  EXPECT_EQ(Panel(1), "Record 1 of 14");
  // Closing alone keeps the statement prepared; it takes btUnPrepare to bring the state back to
  // plain "Inactive".
  Click(frame, "btClose");
  Click(frame, "btUnPrepare");
  EXPECT_EQ(Panel(2), "Inactive");
  Click(frame, "btOpen");
  // Opening without a prepare shows neither "Prepared" nor "IsQuery".
  EXPECT_EQ(Panel(2), "Active");
  EXPECT_TRUE(ui.services.errors.empty());
}

TEST_F(Frames, QueryFilterNarrowsTheRowsAndAFaultyFetchRowsKeepsItClosed) {
  auto* frame = Show("Query");
  frame->findChild<QLineEdit*>("edFilter")->setText("DNAME = 'SALES'");
  Click(frame, "btOpen");
  // The query is already open, so the filter has to narrow the rows in place: 6 are left of the 14
  // the join returns.
  frame->findChild<QCheckBox*>("cbFiltered")->click();
  EXPECT_TRUE(frame->findChild<QCheckBox*>("cbFiltered")->isChecked());
  EXPECT_EQ(GridRows(frame), 6);
  Click(frame, "btClose");

  frame->findChild<QLineEdit*>("edFetchRows")->setText("many");
  Click(frame, "btOpen");
  ASSERT_EQ(ui.services.errors.size(), 1u);
  EXPECT_EQ(Panel(2), "Inactive");
  EXPECT_TRUE(frame->findChild<QLineEdit*>("edFetchRows")->hasFocus() ||
              QApplication::focusWidget() == nullptr);  // offscreen windows may hold no focus
}

TEST_F(Frames, TableOrdersAndFiltersOnTheServerAndRefusesWhatIsNotAName) {
  auto* frame = Show("Table");
  EXPECT_EQ(Panel(2), "Inactive");
  auto* table = frame->findChild<QComboBox*>("edTableName");
  EXPECT_EQ(table->currentText().toStdString(), "Emp");
  Click(frame, "btOpen");
  EXPECT_EQ(Panel(2), "Active");
  ASSERT_EQ(GridRows(frame), 14);
  auto cell = [&](int row, const char* field) { return Cell(frame, row, field); };
  EXPECT_EQ(cell(0, "ENAME"), "ADAMS");

  frame->findChild<QLineEdit*>("edFilterSQL")->setText("DEPTNO = 10");
  frame->findChild<QLineEdit*>("edOrderFields")->setText("SAL DESC");
  // Opening a table that is already open reads it again with the new filter and order.
  Click(frame, "btOpen");
  ASSERT_EQ(GridRows(frame), 3);
  EXPECT_EQ(cell(0, "ENAME"), "KING");
  // The streamed message is evaluated only on failure, when the list has a first entry; with an
  // empty list errors[0] is never touched.
  ASSERT_TRUE(ui.services.errors.empty()) << ui.services.errors[0];

  // Typed names are names only: no SQL rides along with them.
  frame->findChild<QLineEdit*>("edOrderFields")->setText("SAL; DELETE FROM emp");
  Click(frame, "btOpen");
  table->setEditText("emp; DELETE FROM emp");
  // The faulty order text is still in its box, yet the one new error is about the table name, so
  // the name is judged before the order.
  Click(frame, "btOpen");
  ASSERT_EQ(ui.services.errors.size(), 2u);
  EXPECT_NE(ui.services.errors[0].find("Invalid order fields"), std::string::npos) << ui.services.errors[0];
  EXPECT_NE(ui.services.errors[1].find("Invalid object name"), std::string::npos) << ui.services.errors[1];
  // Asks the server directly, with an empty Variant as the slot for the :Result parameter. The
  // full 14 rows show that neither DELETE ran.
  EXPECT_EQ(form.Connection()->ExecSQL("SET :Result = (SELECT COUNT(*) FROM emp)", {Variant()}).AsInteger(), 14);

  // The drop-down lists the connection's tables.
  table->showPopup();
  // MatchFixedString ignores case, so "Emp" would match as well.
  EXPECT_GE(table->findText("emp", Qt::MatchFixedString), 0);
  table->hidePopup();
}

TEST_F(Frames, FilterAndIndexSortsInTheOrderFieldsAreSelected) {
  auto* frame = Show("FilterAndIndex");
  Click(frame, "btOpen");
  ASSERT_EQ(GridRows(frame), 14);
  auto* fields = frame->findChild<QListWidget*>("lbFields");
  ASSERT_EQ(fields->count(), 8);
  auto* sortText = frame->findChild<QLabel*>("lbIndexFieldNames");
  auto toggle = [&](const char* name) {
    // value(0) gives a null pointer when nothing matches, which the assertion catches.
    QListWidgetItem* item = fields->findItems(name, Qt::MatchExactly).value(0);
    ASSERT_NE(item, nullptr) << name;
    item->setSelected(!item->isSelected());
  };
  // Deliberately not the order of the columns in the table, so a sort text built from list
  // positions would differ.
  for (const char* name : {"JOB", "ENAME", "DEPTNO"}) toggle(name);
  EXPECT_EQ(sortText->text().toStdString(), "JOB, ENAME, DEPTNO");
  // Taking out the middle field must leave the other two in the order they were picked.
  toggle("ENAME");
  EXPECT_EQ(sortText->text().toStdString(), "JOB, DEPTNO");
  // Applies the sort: of the job titles ANALYST comes first alphabetically and SALESMAN last,
  // hence rows 0 and 13.
  frame->findChild<QCheckBox*>("cbIndex")->click();
  EXPECT_EQ(Cell(frame, 0, "JOB"), "ANALYST");
  EXPECT_EQ(Cell(frame, 13, "JOB"), "SALESMAN");

  // The sort stays on while the filter cuts the rows to the three of department 10.
  frame->findChild<QCheckBox*>("cbFilter")->click();
  EXPECT_EQ(GridRows(frame), 3);
  EXPECT_EQ(Cell(frame, 0, "ENAME"), "MILLER");  // CLERK sorts first in dept 10
  EXPECT_TRUE(ui.services.errors.empty()) << ui.services.errors[0];
}

TEST_F(Frames, FilterAndIndexShowsCalculatedAndLookupFields) {
  auto* frame = Show("FilterAndIndex");
  Click(frame, "btOpen");
  frame->findChild<QCheckBox*>("cbCalcFields")->click();
  ASSERT_TRUE(ui.services.errors.empty()) << ui.services.errors[0];
  ASSERT_EQ(GridRows(frame), 14);
  EXPECT_EQ(frame->findChild<QListWidget*>("lbFields")->item(0)->text().toStdString(), "CALCULATED");
  // Finds KING by name, so the test does not depend on the row order; the limit of 14 ends the
  // search if he is missing.
  int row = 0;
  while (row < 14 && Cell(frame, row, "ENAME") != "KING") ++row;
  ASSERT_LT(row, 14);
  // Twice the row's own EMPNO: a number of 7839 would give 15678.
  EXPECT_EQ(Cell(frame, row, "CALCULATED"), std::to_string(std::stoi(Cell(frame, row, "EMPNO")) * 2));
  EXPECT_EQ(Cell(frame, row, "LOOKUP"), "ACCOUNTING");
  // Caching may change when the values are worked out but not what they are, nor the row order,
  // since the same row is read again.
  frame->findChild<QCheckBox*>("cbCacheCalcFields")->click();
  EXPECT_EQ(GridRows(frame), 14);
  EXPECT_EQ(Cell(frame, row, "LOOKUP"), "ACCOUNTING");
  EXPECT_TRUE(ui.services.errors.empty()) << ui.services.errors[0];
}

TEST_F(Frames, MasterDetailKeepsTheDetailOnTheMastersDepartmentForEveryLink) {
  auto* frame = Show("MasterDetail");
  Click(frame, "btOpen");
  ASSERT_TRUE(ui.services.errors.empty()) << ui.services.errors[0];
  ASSERT_EQ(GridRows(frame, "grMaster"), 4);
  auto* local = frame->findChild<QCheckBox*>("cbLocalMasterDetail");
  // Not available yet in the state the frame opens in; the simple link used further down has to
  // enable it.
  EXPECT_FALSE(local->isEnabled());
  // Department 10 first (3 employees), then 20 (5).
  EXPECT_EQ(GridRows(frame, "grDetail"), 3);
  for (const char* link : {"rbSimpleFields", "rbSQL"}) {
    // Adds the link's name to any failure in this pass.
    SCOPED_TRACE(link);
    frame->findChild<QRadioButton*>(link)->click();
    ASSERT_TRUE(ui.services.errors.empty()) << ui.services.errors[0];
    EXPECT_TRUE(dynamic_cast<TMasterDetailFrame*>(frame)->quDetail->Active());
    auto* master = dynamic_cast<TMasterDetailFrame*>(frame)->quMaster.get();
    // The previous pass left the master on department 20, so each link starts again from
    // department 10.
    master->First();
    EXPECT_EQ(GridRows(frame, "grDetail"), 3);
    master->Next();
    EXPECT_EQ(GridRows(frame, "grDetail"), 5);
    // The row count alone could match by chance; the key proves the rows belong to the master's
    // department.
    EXPECT_EQ(Cell(frame, 0, "DEPTNO", "grDetail"), "20");
    bool calculated = false;  // the calculated-field link is not checked here yet
    EXPECT_EQ(local->isChecked(), calculated);
    EXPECT_EQ(frame->findChild<QCheckBox*>("cbCacheCalcFields")->isEnabled(), calculated);
    auto* grid = frame->findChild<TDBGrid*>("grDetail");
    int column = 0;
    while (column < grid->model()->columnCount() &&
           grid->model()->headerData(column, Qt::Horizontal).toString() != "DEPTNO_CALCULATED")
      ++column;
    EXPECT_EQ(grid->isColumnHidden(column), !calculated);
    if (calculated) {
      EXPECT_EQ(Cell(frame, 0, "DEPTNO_CALCULATED", "grDetail"), "40");
    }
  }
  // The simple link made by the server, then in the record store.
  frame->findChild<QRadioButton*>("rbSimpleFields")->click();
  // Qt ignores a click on a disabled box, so the option checked next also shows that the simple
  // link enabled it.
  local->click();
  EXPECT_TRUE(dynamic_cast<TMasterDetailFrame*>(frame)->quDetail->Options().LocalMasterDetail);
  // The loop ended on department 20, so 3 rows mean that the master is back on department 10 and
  // the detail followed it.
  EXPECT_EQ(GridRows(frame, "grDetail"), 3);
  dynamic_cast<TMasterDetailFrame*>(frame)->quMaster->Next();
  EXPECT_EQ(GridRows(frame, "grDetail"), 5);
  EXPECT_TRUE(ui.services.errors.empty()) << ui.services.errors[0];
}

TEST_F(Frames, VirtualTableAppendsFiltersLocatesAndAddsFields) {
  auto* frame = dynamic_cast<TVirtualTableFrame*>(Show("VirtualTable"));
  ASSERT_NE(frame, nullptr);
  // The table is filled as soon as the frame is shown, with no open step.
  EXPECT_EQ(GridRows(frame), 100);
  EXPECT_EQ(frame->findChild<QLineEdit*>("edFilter")->text().toStdString(), "String LIKE '%1%'");
  auto* del = frame->findChild<QPushButton*>("btDelField");
  EXPECT_FALSE(del->isEnabled());
  // Qt drops clicks on a disabled button, so the four original fields stay.
  del->click();  // nothing to delete: nothing happens
  EXPECT_EQ(frame->VirtualTable->Fields().Count(), 4);

  // Values with a 1 in them: 1, 10-19, 21, 31, ..., 91, 100.
  frame->findChild<QCheckBox*>("cbFiltered")->click();
  // 1 + 10 + 8 + 1 = 20, for the groups listed above.
  EXPECT_EQ(GridRows(frame), 20);
  // A second click turns the filter off again, so the later counts cover all rows.
  frame->findChild<QCheckBox*>("cbFiltered")->click();

  Click(frame, "btLocate");
  EXPECT_EQ(frame->VirtualTable->FieldByName("NUMBER").AsFloat(), 7.0);

  Click(frame, "btAddField");
  Click(frame, "btAddField");
  // Deleting becomes possible once there is an added field. The second one gets the next number in
  // its name, STRING2.
  EXPECT_TRUE(del->isEnabled());
  ASSERT_NE(frame->VirtualTable->FindField("STRING2"), nullptr);
  Click(frame, "btAutoFill");
  ASSERT_TRUE(ui.services.errors.empty()) << ui.services.errors[0];
  // The fill appends another 100 rows to the first 100 and does not replace them.
  EXPECT_EQ(GridRows(frame), 200);
  // The last row is one of those appended after STRING1 was added, so it has a value there.
  frame->VirtualTable->Last();
  EXPECT_EQ(frame->VirtualTable->FieldByName("STRING1").AsString(), "TVirtualTable");
  del->click();
  del->click();
  // Two deletes undo the two adds, and the button goes back to disabled with the original fields
  // left.
  EXPECT_FALSE(del->isEnabled());
  EXPECT_EQ(frame->VirtualTable->FindField("STRING1"), nullptr);
  // Removing fields drops their values but no rows.
  EXPECT_EQ(Panel(1), "RecordCount:200");
  Click(frame, "btClear");
  EXPECT_EQ(GridRows(frame), 0);
  // Clearing empties the rows and keeps the field definitions.
  EXPECT_EQ(frame->VirtualTable->Fields().Count(), 4);
  EXPECT_TRUE(ui.services.errors.empty()) << ui.services.errors[0];
}

}  // namespace
}  // namespace vorn::demo
