// The demo shell: the window, the tree and its frames, the history, the
// category pages and their links, and Create/Drop against the loopback server.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QPushButton>
#include <QTextBrowser>
#include <QToolButton>
#include <QTreeWidget>
#include <QPlainTextEdit>
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "components/ms_connection.h"
#include "platform/sql_monitor_hook.h"
#include "demo/about_form.h"
#include "demo/demo_form.h"
#include "demo/demo_script.h"
#include "demo/link_router.h"
#include "gui_test_support.h"
#include "support/loopback_server.h"
#include "ui/ui_hooks.h"

namespace vorn::demo {
namespace {

using vorn::testing::GuiApp;

class Shell : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { GuiApp(); }
  void SetUp() override { vorn::testing::ClearSettings(); }
  int IndexOf(const std::string& name) {
    for (int i = 0; i < form.Demos().Nodes().Count(); ++i)
      if (form.Demos().Nodes().Item(i)->Text == name) return i;
    ADD_FAILURE() << name;
    return -1;
  }
  TVornForm form;
};

TEST_F(Shell, StartsOnTheRootPageWithEveryDemoInOrder) {
  EXPECT_EQ(form.windowTitle().toStdString(), "Vorn demos - VORN Demo");
  EXPECT_EQ(form.ShownIndex(), 0);
  EXPECT_FALSE(form.findChild<QPushButton*>("sbDisconnect")->isEnabled());
  auto* tree = form.findChild<QTreeWidget*>("TreeView");
  ASSERT_EQ(tree->topLevelItemCount(), 1);
  QTreeWidgetItem* root = tree->topLevelItem(0);
  EXPECT_EQ(root->text(0).toStdString(), "VORN Demo");
  ASSERT_EQ(root->childCount(), 3);
  std::vector<int> counts;
  for (int i = 0; i < 3; ++i) counts.push_back(root->child(i)->childCount());
  EXPECT_EQ(counts, (std::vector<int>{12, 8, 5}));
  EXPECT_EQ(root->child(0)->child(0)->text(0).toStdString(), "ChangeNotification");
  EXPECT_EQ(root->child(2)->child(4)->text(0).toStdString(), "UDT");
  // Tree indexes are depth first: the first demo is node 2.
  EXPECT_EQ(form.Demos().DemoAt(2)->Name, "ChangeNotification");
  EXPECT_EQ(form.Demos().DemoAt(IndexOf("VirtualTable"))->Folder, "VTable");
}

TEST_F(Shell, SelectingADemoSetsTheCaptionAndReselectingKeepsItsFrame) {
  int query = IndexOf("Sql");  // a demo whose frame is still a placeholder
  form.ShowDemo(query);
  EXPECT_EQ(form.windowTitle().toStdString(), "Vorn demos - Sql");
  TDemoFrame* frame = form.ShownFrame();
  ASSERT_NE(frame, nullptr);
  EXPECT_NE(dynamic_cast<TPlaceholderFrame*>(frame), nullptr);
  int position = form.History().Position();
  form.ShowDemo(query);
  EXPECT_EQ(form.ShownFrame(), frame);
  EXPECT_EQ(form.History().Position(), position);

  // A demo frame that was left is rebuilt; a category page keeps its browser.
  TDemoFrame* root = form.Demos().DemoAt(0)->Frame;
  QPointer<TDemoFrame> left = frame;
  form.ShowDemo(0);
  EXPECT_EQ(form.Demos().DemoAt(0)->Frame, root);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(left.isNull());
  form.ShowDemo(query);
  EXPECT_NE(form.ShownFrame(), nullptr);
}

TEST_F(Shell, HistoryKeepsSixAndMovesBothWays) {
  std::vector<int> shown;
  for (const char* name : {"Dump", "Loader", "Query", "Sql", "Table", "Lock", "Text"}) {
    shown.push_back(IndexOf(name));
    form.ShowDemo(shown.back());
  }
  // Root + seven selections: the back list holds the five before the last.
  std::vector<int> back = form.History().BackList();
  EXPECT_EQ(back, (std::vector<int>{shown[5], shown[4], shown[3], shown[2], shown[1]}));
  auto* backButton = form.findChild<QToolButton*>("tbBrowseBack");
  auto* forwardButton = form.findChild<QToolButton*>("tbBrowseForward");
  EXPECT_TRUE(backButton->isEnabled());
  EXPECT_FALSE(forwardButton->isEnabled());
  backButton->click();
  EXPECT_EQ(form.ShownIndex(), shown[5]);
  EXPECT_TRUE(forwardButton->isEnabled());
  form.BrowseHistory(-3);
  EXPECT_EQ(form.ShownIndex(), shown[2]);
  form.BrowseHistory(4);
  EXPECT_EQ(form.ShownIndex(), shown[6]);
  EXPECT_FALSE(forwardButton->isEnabled());
  EXPECT_THROW(form.BrowseHistory(1), Exception);
  EXPECT_THROW(form.BrowseHistory(-6), Exception);
  // A new selection after going back drops the forward entries.
  form.BrowseHistory(-2);
  form.ShowDemo(IndexOf("UDT"));
  EXPECT_TRUE(form.History().ForwardList().empty());
}

TEST_F(Shell, SourceViewsLoadOncePerShownDemo) {
  auto dir = std::filesystem::temp_directory_path() / ("vorn-src-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "VirtualTable");
  std::ofstream(dir / "VirtualTable" / "VTable.cpp") << "// the source";
  std::ofstream(dir / "VirtualTable" / "VTable.ui") << "<ui/>";
  form.SetDemoRoot(dir);
  form.ShowDemo(IndexOf("VirtualTable"));
  int loads = form.SourceLoads();
  form.SetView(1);
  form.SetView(1);
  EXPECT_EQ(form.SourceLoads(), loads + 1);
  auto* viewer = form.findChild<QPlainTextEdit*>("SourceViewer");
  EXPECT_EQ(viewer->toPlainText().toStdString(), "// the source");
  form.SetView(2);
  EXPECT_EQ(viewer->toPlainText().toStdString(), "<ui/>");
  form.SetView(1);
  EXPECT_EQ(form.SourceLoads(), loads + 3);
  // A demo without files leaves the viewer empty.
  form.ShowDemo(IndexOf("Query"));
  form.SetView(1);
  EXPECT_TRUE(viewer->toPlainText().isEmpty());
  // The frame left behind goes now (tests run no event loop).
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  std::filesystem::remove_all(dir);
}

TEST_F(Shell, CategoryPageIsExact) {
  int specific = IndexOf("SQL Server specific");
  std::string html = form.Demos().CategoryHtml(*form.Demos().Nodes().Item(specific));
  auto head = html.find("<h3 class=\"dxH3\"");
  ASSERT_NE(head, std::string::npos);
  EXPECT_EQ(html.rfind("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">", 0), 0u);
  auto row = [&](const char* name, const char* description) {
    return "<tr height=\"23\"> <td><b><a href=\"x:\\" + std::to_string(IndexOf(name)) + "\">" + name +
           "</a></b></td><td class=\"xmldoctable\">" + description + "</td></tr>\r\n";
  };
  std::string expected =
      "<h3 class=\"dxH3\" style = \"text-align:center\">Main Demo Projects</h3>"
      "<p><b><div style=\"padding-top: 10px;\">SQL Server specific</div></b></p>"
      "<table class=\"xmldoctable\" cellspacing=\"0\"><tr><th width=\"150\">Demo</th><th>Description</th></tr>" +
      row("Lock", "Demonstrates two kinds of row-level locking (Update locking and Exclusive locking). This "
                  "functionality is based on locking hints.") +
      row("LongStrings", "Demonstrates VORN functionality for working with long string fields (fields that have "
                         "more than 256 characters). Shows the different ways they can be displayed as memo "
                         "fields and string fields.") +
      row("ServerCursors", "Compares performance of opening a large recordset with different cursor types: client "
                           "cursor in FetchAll=True mode, client cursor in FetchAll=False mode, and server cursor.") +
      row("Text", "Uses VORN functionality to work with text. The sample demonstrates how to retrieve text data "
                  "from SQL Server database and display it on visual components. Sample also shows how to load "
                  "and save text to files and to the database.") +
      row("UDT", "Uses VORN functionality to work with User-defined type. The sample demonstrates how to retrieve "
                 "UDT data from SQL Server database and call its methods on client. Sample also shows how to "
                 "update UDT fields. For more information about the demo see the Readme.html file in the demo "
                 "folder.") +
      "</table></body></html>";
  EXPECT_EQ(html.substr(head), expected);

  // The root page lists every category, then the supplementary projects.
  std::string rootPage = form.Demos().CategoryHtml(*form.Demos().Nodes().Root());
  auto pos = [&](const std::string& s) { return rootPage.find(s); };
  EXPECT_LT(pos(">Working with components<"), pos(">General demos<"));
  EXPECT_LT(pos(">SQL Server specific<"), pos("<br>Supplementary Demo Projects</h3>"));
  EXPECT_NE(pos("<a href=\"x:\\..\\ThirdParty\\ReportBuilder\">ReportBuilder</a>"), std::string::npos);
  EXPECT_EQ(rootPage.substr(rootPage.size() - 14), "</body></html>");
}

TEST_F(Shell, LinksFollowOnlyWhatTheRegistryMade) {
  auto root = std::filesystem::temp_directory_path() / ("vorn-links-" + std::to_string(::getpid())) / "bin";
  std::filesystem::create_directories(root);
  std::filesystem::create_directories(root.parent_path() / "Miscellaneous" / "Dll");
  struct Case {
    std::string href;
    TLinkTarget::Kind kind;
  };
  const int query = IndexOf("Query");
  for (const Case& c : {
           Case{"x:\\" + std::to_string(query), TLinkTarget::Kind::Demo},
           Case{"x:/" + std::to_string(query), TLinkTarget::Kind::Demo},
           Case{"x:\\9999", TLinkTarget::Kind::Refused},                     // no such node
           Case{"x:\\-1", TLinkTarget::Kind::Refused},
           Case{"x:\\..\\Miscellaneous\\Dll", TLinkTarget::Kind::Folder},    // registered, exists
           Case{"x:\\..\\Miscellaneous\\FailOver", TLinkTarget::Kind::Refused},  // registered, missing
           Case{"x:\\..\\..\\..\\etc", TLinkTarget::Kind::Refused},          // not registered
           Case{"x:\\/bin/sh", TLinkTarget::Kind::Refused},
           Case{"http://example.org/", TLinkTarget::Kind::Refused},
           Case{"", TLinkTarget::Kind::Refused},
       }) {
    SCOPED_TRACE(c.href);
    TLinkTarget t = RouteLink(c.href, form.Demos(), root);
    EXPECT_EQ(t.kind, c.kind);
    if (t.kind == TLinkTarget::Kind::Demo) {
      EXPECT_EQ(t.treeIndex, query);
    }
  }
  // A click on the page goes the same way.
  vorn::testing::ServicesScope ui;
  form.SetDemoRoot(root);
  auto* page = qobject_cast<TCategoryFrame*>(form.ShownFrame());
  ASSERT_NE(page, nullptr);
  page->OnLink("x:\\..\\..\\..\\etc");
  EXPECT_EQ(form.ShownIndex(), 0);
  EXPECT_TRUE(ui.services.opened.empty());
  page->OnLink("x:\\..\\Miscellaneous\\Dll");
  ASSERT_EQ(ui.services.opened.size(), 1u);
  page->OnLink("x:\\" + std::to_string(query));
  EXPECT_EQ(form.ShownIndex(), query);
  std::filesystem::remove_all(root.parent_path());
}

TEST(AboutBox, OffersOnlyWebAndMailAddresses) {
  struct Case {
    const char* setting;
    bool offered;
  };
  for (const Case& c : {Case{"https://vorn.example/", true}, Case{"http://vorn.example/forum", true},
                        Case{"mailto:support@vorn.example", true}, Case{"", false},
                        Case{"file:///etc/passwd", false}, Case{"javascript:alert(1)", false},
                        Case{"/usr/bin/xterm", false}, Case{"https://", false}}) {
    SCOPED_TRACE(c.setting);
    EXPECT_EQ(!AboutLinkUrl(c.setting).isEmpty(), c.offered);
  }
}

TEST(DemoScript, SplitsStatementsAndModuleBatches) {
  struct Case {
    const char* text;
    std::vector<std::string> statements;
  };
  for (const Case& c : {
           Case{"CREATE TABLE a (x INT);\nINSERT INTO a VALUES (1);", {"CREATE TABLE a (x INT)", "INSERT INTO a VALUES (1)"}},
           Case{"INSERT INTO t VALUES ('a;b', [c;d], \"e;f\"); SELECT 'it''s;'",
                {"INSERT INTO t VALUES ('a;b', [c;d], \"e;f\")", "SELECT 'it''s;'"}},
           Case{"SELECT 1 -- a ; comment\n; /* x ; y */ SELECT 2", {"SELECT 1 -- a ; comment", "/* x ; y */ SELECT 2"}},
           Case{"SELECT 1;\ngo\nCREATE PROCEDURE p AS\n  SELECT 1; SELECT 2\nGO\n  go  \nSELECT 3",
                {"SELECT 1", "CREATE PROCEDURE p AS\n  SELECT 1; SELECT 2", "SELECT 3"}},
           Case{"CREATE TABLE goal (go INT)\nGO", {"CREATE TABLE goal (go INT)"}},
           Case{";;\n\n", {}},
       }) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(SplitScript(c.text), c.statements);
  }
  // The bundled create script: 11 tables, their rows and 4 procedures.
  auto statements = SplitScript(InstallDemoObjectsSql());
  EXPECT_EQ(std::count_if(statements.begin(), statements.end(),
                          [](const std::string& s) { return s.rfind("CREATE PROCEDURE", 0) == 0; }),
            4);
}

// Create and Drop against the loopback server, through the shell's buttons.
class ShellScripts : public Shell {
 protected:
  void SetUp() override {
    Shell::SetUp();
    TMSConnection& c = *form.Connection();
    c.SetServer("127.0.0.1");
    c.SetPort(server.Port());
    c.SetUsername(vorn::testing::TdsLoopbackServer::kUser);
    c.SetPassword(vorn::testing::TdsLoopbackServer::kPassword);
    c.SetLoginPrompt(false);
  }
  int DemoObjects() {
    return form.Connection()
        ->ExecSQL("SET :Result = (SELECT COUNT(*) FROM sysobjects WHERE name IN ('VORN_Long_char', "
                  "'VORN_Pictures', 'Loaded1', 'Loaded2', 'ThreadTable', 'VORN_Text', 'Vorn_Loaded', "
                  "'KXGRID_TEST', 'DEPT', 'emp', 'VORN_InsertEmp', 'VORN_UpdateEmp', 'VORN_DeleteEmp', "
                  "'Ten Most High-Paid Employees'))",
                  {Variant()})
        .AsInteger();
  }
  vorn::testing::TdsLoopbackServer server;
  vorn::testing::ServicesScope ui;
};

TEST_F(ShellScripts, CreateMakesEveryObjectAndAgainShowsTheErrorFlow) {
  form.findChild<QPushButton*>("btCreate")->click();
  ASSERT_EQ(ui.services.errors, std::vector<std::string>{});
  EXPECT_EQ(ui.services.confirmations,
            std::vector<std::string>{"Objects required for the demo will be created in database. Continue?"});
  EXPECT_TRUE(form.Connection()->GetConnected());
  EXPECT_FALSE(form.findChild<QPushButton*>("sbConnect")->isEnabled());
  EXPECT_TRUE(form.findChild<QPushButton*>("sbDisconnect")->isEnabled());
  EXPECT_EQ(DemoObjects(), 14);
  EXPECT_TRUE(ui.services.questions.empty());

  // Again: every CREATE fails; "Yes to all" at the first box ends the boxes.
  ui.services.answers = {TYesNoAll::YesToAll};
  form.findChild<QPushButton*>("btCreate")->click();
  ASSERT_EQ(ui.services.questions.size(), 1u);
  const std::string& box = ui.services.questions[0];
  EXPECT_EQ(box.rfind("An error has been occured: ", 0), 0u) << box;
  EXPECT_NE(box.find("\n\nYou can manually create objects required for demo by using the following file: "
                     "%VORN%\\Demos\\InstallDemoObjects.sql\n%VORN% is the VORN installation path on your "
                     "computer.\nIgnore this exception?"),
            std::string::npos)
      << box;
  EXPECT_TRUE(ui.services.errors.empty());

  // "No" stops the script at the first error.
  ui.services.questions.clear();
  ui.services.answers = {TYesNoAll::No};
  form.findChild<QPushButton*>("btCreate")->click();
  EXPECT_EQ(ui.services.questions.size(), 1u);

  // Drop twice: no error either time.
  form.findChild<QPushButton*>("btDrop")->click();
  EXPECT_EQ(DemoObjects(), 0);
  form.findChild<QPushButton*>("btDrop")->click();
  EXPECT_EQ(ui.services.questions.size(), 1u);
  EXPECT_TRUE(ui.services.errors.empty());
}

TEST_F(ShellScripts, DebugBoxShowsEveryScriptStatementBeforeItRuns) {
  std::vector<std::string> shown;
  sqlmonitor::SetDebugWindowProc([&](const TMonitorReport& report, std::string_view operation) {
    auto* script = dynamic_cast<const TComponent*>(report.Object);
    shown.push_back((script ? script->Name() : "?") + " " + std::string(operation) + ": " +
                    std::string(report.SQL));
  });
  form.findChild<QCheckBox*>("cbDebug")->setChecked(true);
  form.findChild<QPushButton*>("btDrop")->click();
  EXPECT_EQ(shown.size(), SplitScript(UninstallDemoObjectsSql()).size());
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown[0].rfind("scDrop Execute: IF EXISTS (SELECT * FROM dbo.sysobjects", 0), 0u) << shown[0];
  shown.clear();
  form.findChild<QCheckBox*>("cbDebug")->setChecked(false);
  form.findChild<QPushButton*>("btDrop")->click();
  EXPECT_TRUE(shown.empty());
  sqlmonitor::SetDebugWindowProc(nullptr);
}

TEST_F(ShellScripts, DeclinedConfirmationRunsNothing) {
  ui.services.confirmAnswer = false;
  form.findChild<QPushButton*>("btCreate")->click();
  EXPECT_FALSE(form.Connection()->GetConnected());
}

TEST_F(ShellScripts, ConnectionErrorsReachTheUserNotTheEventLoop) {
  form.Connection()->SetPassword("wrong");
  form.findChild<QPushButton*>("sbConnect")->click();
  ASSERT_EQ(ui.services.errors.size(), 1u);
  EXPECT_NE(ui.services.errors[0].find("Login failed"), std::string::npos) << ui.services.errors[0];
  EXPECT_TRUE(form.findChild<QPushButton*>("sbConnect")->isEnabled());
}

}  // namespace
}  // namespace vorn::demo
