// vorndemo-screenshots: writes PNG pictures of the demo's windows into a
// folder (scripts/screenshots runs it under Xvfb): the main window, a category
// page, the connect dialog, the debug window, and every demo frame. With
// --server/--port/--login-file it first connects and creates the demo
// objects, so the pictures show the demo as a user sees it after Connect and
// Create.
#include <sys/stat.h>

#include <QApplication>
#include <QPushButton>
#include <QDir>
#include <QTimer>
#include <QTreeWidget>
#include <fstream>
#include <iostream>

#include <QVBoxLayout>

#include "access/recordset/tds_record_set.h"
#include "access/ms_sql_connection.h"
#include "components/ms_connection.h"
#include "memdata/mem_data_set.h"
#include "platform/data/data_source.h"
#include "ui/db_field_controls.h"
#include "ui/db_grid.h"
#include "ui/db_navigator.h"
#include "demo/demo_form.h"
#include "demo/demo_frame.h"
#include "ui/connect_dialog.h"
#include "ui/debug_window.h"
#include "ui/ms_connect_form.h"
#include "ui/ui_hooks.h"
#include "ui/ui_services.h"

namespace {

// Answers every question with Yes and prints errors instead of showing them.
class AnswerYes : public vorn::TUiServices {
 public:
  void ShowError(QWidget*, const QString& message) override {
    std::cerr << "error: " << message.toStdString() << "\n";
  }
  bool ConfirmYesNo(QWidget*, const QString&) override { return true; }
  vorn::TYesNoAll AskYesNoYesToAll(QWidget*, const QString& message) override {
    std::cerr << "script error: " << message.toStdString() << "\n";
    return vorn::TYesNoAll::YesToAll;
  }
  void OpenUrl(const QUrl&) override {}
};

void Settle() {
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

bool Save(QWidget& w, const QString& dir, const QString& name) {
  Settle();
  QString path = dir + "/" + name + ".png";
  bool ok = w.grab().save(path);
  std::cout << (ok ? "wrote " : "FAILED ") << path.toStdString() << "\n";
  return ok;
}

// The data-aware grid and navigator over the demo's emp table.
bool SaveGrid(vorn::TMSConnection& c, const QString& dir) {
  try {
    auto rs = std::make_unique<vorn::TTDS7RecordSet>();
    rs->Command().SetConnection(c.MSInternalConnection());
    rs->SetSQL("SELECT * FROM emp");
    rs->OpenRecordSet();
    auto ds = vorn::MakeComponent<vorn::TMemDataSet>();
    ds->AttachData(std::move(rs));
    ds->Open();
    auto source = vorn::MakeComponent<vorn::TDataSource>();
    source->SetDataSet(ds.get());
    QWidget window;
    window.resize(900, 420);
    auto* layout = new QVBoxLayout(&window);
    auto* nav = new vorn::TDBNavigator(&window);
    nav->SetDataSource(source.get());
    auto* grid = new vorn::TDBGrid(&window);
    grid->SetDataSource(source.get());
    auto* edit = new vorn::TDBEdit(&window);
    edit->SetDataSource(source.get());
    edit->SetDataField("ENAME");
    layout->addWidget(nav);
    layout->addWidget(grid);
    layout->addWidget(edit);
    window.show();
    ds->SetRecNo(3);
    ds->Edit();
    ds->FieldByName("JOB").SetAsString("EDITING");
    return Save(window, dir, "grid_emp");
  } catch (const std::exception& e) {
    std::cerr << "grid: " << e.what() << "\n";
    return false;
  }
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QStringList args = app.arguments();
  if (args.size() < 2) {
    std::cerr << "usage: vorndemo-screenshots OUTDIR [--server H --port N --login-file F]\n";
    return 2;
  }
  QString out = args[1];
  QDir().mkpath(out);
  std::string server, user, password;
  int port = 0;
  for (int i = 2; i + 1 < args.size(); i += 2) {
    if (args[i] == "--server") server = args[i + 1].toStdString();
    if (args[i] == "--port") port = args[i + 1].toInt();
    if (args[i] == "--login-file") {
      std::ifstream in(args[i + 1].toStdString());
      std::string line;
      std::getline(in, line);
      auto colon = line.find(':');
      if (colon != std::string::npos) {
        user = line.substr(0, colon);
        password = line.substr(colon + 1);
      }
    }
  }
  AnswerYes answers;
  vorn::SetUiServices(&answers);
  vorn::InstallUiHooks("Vorn demos");
  int failures = 0;
  {
    vorn::demo::TVornForm form;
    form.resize(1280, 800);
    form.show();
    auto& c = *form.Connection();
    if (!server.empty()) c.SetServer(server);
    if (port) c.SetPort(port);
    if (!user.empty()) c.SetUsername(user);
    c.SetPassword(password);
    failures += !Save(form, out, "main_window");

    auto* tree = form.findChild<QTreeWidget*>("TreeView");
    tree->expandAll();
    form.ShowDemo(1);
    failures += !Save(form, out, "category_page");

    {
      vorn::TMSConnectForm dialog;
      form.ConnectDialog().SetConnection(&c);
      dialog.SetConnectDialog(&form.ConnectDialog());
      dialog.show();
      failures += !Save(dialog, out, "connect_dialog");
    }
    {
      vorn::TDebugWindow debug(vorn::DebugWindowCaption("DemoForm", "MSQuery1", "Execute"),
                               "SELECT * FROM emp WHERE DEPTNO = :DEPTNO\n\n:DEPTNO(Integer,IN)=10");
      debug.resize(700, 300);
      debug.show();
      failures += !Save(debug, out, "debug_window");
    }

    if (!server.empty()) {
      form.ConnectDialog().SetStoreLogInfo(false);
      c.SetLoginPrompt(false);
      try {
        c.Connect();
        form.ExecuteDropScript();
        form.ExecuteCreateScript();
      } catch (const std::exception& e) {
        std::cerr << "connect/create: " << e.what() << "\n";
        ++failures;
      }
      form.ShowDemo(0);
      failures += !Save(form, out, "connected_after_create");
      failures += !SaveGrid(c, out);
    }

    for (int i = 0; i < form.Demos().Nodes().Count(); ++i) {
      vorn::demo::TDemo* demo = form.Demos().DemoAt(i);
      if (!demo || demo->Kind != vorn::demo::TDemoKind::dkFrame) continue;
      form.ShowDemo(i);
      // A frame that opens its data shows it in the picture.
      if (auto* open = form.ShownFrame() ? form.ShownFrame()->findChild<QPushButton*>("btOpen") : nullptr) {
        if (!server.empty()) open->click();
      }
      failures += !Save(form, out, QString::fromStdString("frame_" + demo->Name));
    }
  }
  vorn::RemoveUiHooks();
  vorn::SetUiServices(nullptr);
  return failures == 0 ? 0 : 1;
}
