// The SQL monitor's debug window and the SQL wait cursor.

#include "ui/debug_window.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QTest>
#include <thread>

#include "gui_test_support.h"
#include "platform/settings_file.h"
#include "platform/sql_monitor_hook.h"
#include "ui/sql_wait_cursor.h"

namespace vorn {
namespace {

// Tests the window in which the SQL monitor shows a statement, the hook that opens it, and the
// cursor shown during waits. The hook and the cursor object are shared by the whole process, so a
// test that changes them has to put them back.
class DebugWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { vorn::testing::GuiApp(); }
  // Window geometry outlives a window through the settings, so each test starts without any.
  void SetUp() override { vorn::testing::ClearSettings(); }
};

TEST_F(DebugWindow, ShowsTheStatementAndClosesOnEnterOrEscape) {
  // The dot needs a form name and the brackets need an operation; either part drops out when its
  // text is empty.
  EXPECT_EQ(DebugWindowCaption("Form1", "Query1", "Execute").toStdString(), "VORN Debug: Form1.Query1  [Execute]");
  EXPECT_EQ(DebugWindowCaption("", "Query1", "").toStdString(), "VORN Debug: Query1");
  for (int key : {Qt::Key_Escape, Qt::Key_Return}) {
    TDebugWindow w("caption", "SELECT 1\n\n:P(Integer,IN)=1");
    w.show();
    EXPECT_EQ(w.Memo()->toPlainText().toStdString(), "SELECT 1\n\n:P(Integer,IN)=1");
    // The caret starts at the top, so a long statement is shown from its beginning.
    EXPECT_EQ(w.Memo()->textCursor().position(), 0);
    EXPECT_TRUE(w.Memo()->isReadOnly());
    QTest::keyClick(w.Memo(), Qt::Key_A, Qt::ControlModifier);
    // Sizes are compared, not texts, because Qt returns line breaks in a selection as paragraph
    // separators.
    EXPECT_EQ(w.Memo()->textCursor().selectedText().size(), w.Memo()->toPlainText().size());
    // Sent to the memo, so the window must react to keys that arrive at its child.
    QTest::keyClick(w.Memo(), static_cast<Qt::Key>(key));
    EXPECT_FALSE(w.isVisible());
  }
}

TEST_F(DebugWindow, KeepsItsPlaceInTheSettingsFile) {
  {
    TDebugWindow w("c", "x");
    w.setGeometry(40, 50, 333, 222);
    w.show();
    w.accept();
  }
  TSettingsFile settings;
  EXPECT_EQ(settings.ReadInteger("DebugWindow", "Width", 0), 333);
  TDebugWindow again("c", "x");
  // Read before any show, so the constructor has already restored the geometry.
  EXPECT_EQ(again.geometry().size(), QSize(333, 222));
  EXPECT_EQ(again.geometry().topLeft(), QPoint(40, 50));
}

TEST_F(DebugWindow, MonitorReportsFromWorkersNeverOpenIt) {
  InstallDebugWindow();
  auto proc = sqlmonitor::DebugWindowProc();
  ASSERT_TRUE(proc);
  TMonitorReport report{.Event = TMonitorEvent::meExecute, .SQL = "SELECT 1"};
  bool returned = false;
  std::thread worker([&] {
    proc(report, "Execute");  // would block on a modal window if it opened
    returned = true;
  });
  // Joining also makes the plain bool readable here without a race.
  worker.join();
  EXPECT_TRUE(returned);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

  // On the GUI thread it opens, with the statement and its parameters.
  std::vector<TMonitorParam> params{MonitorParamOfValue("DEPTNO", TMonitorParamDirection::pdInput, Variant(10))};
  // The report holds a pointer, so the vector must outlive the call below.
  report.Params = &params;
  std::string caption, text;
  // Set up beforehand, because the call below does not return until the modal window closes.
  vorn::testing::WhenModal([&](QWidget* modal) {
    caption = modal->windowTitle().toStdString();
    text = modal->findChild<QPlainTextEdit*>("Memo")->toPlainText().toStdString();
    QTest::keyClick(modal, Qt::Key_Escape);
  });
  proc(report, "Execute");
  // The report names no form or component, so the empty name leaves three spaces before the
  // bracket.
  EXPECT_EQ(caption, "VORN Debug:   [Execute]");
  EXPECT_EQ(text, "SELECT 1\n\n:DEPTNO(Integer,IN)=10");
  // Removes the process-wide hook, or later statements could open windows.
  sqlmonitor::SetDebugWindowProc(nullptr);
}

TEST_F(DebugWindow, WaitCursorEndsWhenNoWaitCameForAWhile) {
  auto& cursor = TSqlWaitCursor::Instance();
  // Short, so the wait runs out quickly; qWaitFor below keeps events running while it polls, for
  // up to two seconds.
  cursor.Interval = std::chrono::milliseconds(5);
  cursor.StartWait();
  ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
  // A worker's StartWait changes nothing.
  std::thread([&] { cursor.StartWait(); }).join();
  EXPECT_TRUE(QTest::qWaitFor([&] { return !cursor.Waiting(); }, 2000));
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  // The SQL arrow, once asked for, is what the wait returns to.
  cursor.RequestSqlArrow();
  cursor.StartWait();
  EXPECT_TRUE(QTest::qWaitFor([&] { return !cursor.Waiting(); }, 2000));
  ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::BusyCursor);
  // Drops the SQL arrow too, leaving no override cursor for other tests.
  cursor.StopWait();
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

}  // namespace
}  // namespace vorn
