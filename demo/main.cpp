// vorndemo: the demo application. Options pre-fill the connect dialog:
//   --server HOST  --port N  --database NAME  --user NAME
//   --login-file FILE   the first "user:password" line of FILE (a file only
//                       its owner may read) gives the login; the password is
//                       never taken from the command line.
//   --browser-port N    a server browser on this host's UDP port N is asked
//                       too when the connect dialog lists servers.
#include <sys/stat.h>

#include <QApplication>
#include <QScreen>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "access/ms_server_enumerator.h"
#include "components/ms_connection.h"
#include "demo/demo_form.h"
#include "ui/connect_dialog.h"
#include "ui/ui_hooks.h"

namespace {

int Fail(const std::string& message) {
  std::cerr << "vorndemo: " << message << "\n";
  return 2;
}

bool HasDisplay() {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  return (platform && *platform) || std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY");
}

}  // namespace

int main(int argc, char** argv) {
  std::string server, user, database, loginFile;
  int port = 0, browserPort = 0;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw std::invalid_argument(a + " needs a value");
      return argv[++i];
    };
    try {
      if (a == "--server") server = value();
      else if (a == "--port") {
        port = std::stoi(value());
        if (port <= 0 || port > 65535) return Fail("--port must be 1..65535");
      } else if (a == "--browser-port") {
        browserPort = std::stoi(value());
        if (browserPort <= 0 || browserPort > 65535) return Fail("--browser-port must be 1..65535");
      } else if (a == "--user") user = value();
      else if (a == "--database") database = value();
      else if (a == "--login-file") loginFile = value();
      else if (a == "--help" || a == "-h") {
        std::cout << "usage: vorndemo [--server HOST] [--port N] [--database NAME] [--user NAME]"
                     " [--login-file FILE] [--browser-port N]\n";
        return 0;
      } else if (a.rfind("-", 0) == 0 && a.rfind("--", 0) == 0) {
        return Fail("unknown option " + a);
      }
    } catch (const std::exception&) {
      return Fail("bad value for " + a);
    }
  }
  if (!HasDisplay()) {
    std::cerr << "vorndemo: no display; run it under Xvfb: xvfb-run -a " << argv[0] << "\n";
    return 1;
  }
  std::string password;
  if (!loginFile.empty()) {
    struct stat st {};
    if (::stat(loginFile.c_str(), &st) != 0) return Fail("cannot read " + loginFile);
    if (st.st_mode & 077) return Fail(loginFile + " must be readable by its owner only (chmod 600)");
    std::ifstream in(loginFile);
    std::string line;
    std::getline(in, line);
    auto colon = line.find(':');
    if (colon == std::string::npos) return Fail(loginFile + " holds no 'user:password' line");
    if (user.empty()) user = line.substr(0, colon);
    password = line.substr(colon + 1);
  }

  QApplication app(argc, argv);
  QApplication::setApplicationName("Vorn demos");
  vorn::InstallUiHooks("Vorn demos");
  int rc = 0;
  {
    vorn::demo::TVornForm form;
    vorn::TMSConnection& c = *form.Connection();
    if (!server.empty()) c.SetServer(server);
    if (port) c.SetPort(port);
    if (!user.empty()) c.SetUsername(user);
    if (!database.empty()) c.SetDatabase(database);
    if (!loginFile.empty()) {
      c.SetPassword(password);
      // The login of the bundled server comes from its file each run: the
      // dialog shows it as given instead of the last one remembered.
      form.ConnectDialog().SetStoreLogInfo(false);
    }
    if (browserPort) {
      form.ConnectDialog().ConfigureEnumerator = [browserPort](vorn::TMSServerEnumerator& e) {
        auto targets = e.BrowserTargets();
        targets.push_back({"127.0.0.1", browserPort});
        e.SetBrowserTargets(targets);
      };
    }
    // Without a window manager "maximised" means nothing: take the screen.
    if (auto* screen = form.screen()) form.resize(screen->availableGeometry().size());
    form.showMaximized();
    rc = app.exec();
  }
  vorn::RemoveUiHooks();
  return rc;
}
