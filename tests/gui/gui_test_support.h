#pragma once
// Shared by the gui tests: one offscreen QApplication per test process, a
// private settings folder (the user's own settings are never touched), and a
// scripted TUiServices that records what would have been shown.

#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ui/ui_services.h"

namespace vorn::testing {

inline QApplication& GuiApp() {
  static QApplication* app = [] {
    if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static std::string dir = (std::filesystem::temp_directory_path() /
                              ("vorn-gui-" + std::to_string(::getpid())))
                                 .string();
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    static int argc = 1;
    static char name[] = "vorn_gui_test";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);
  }();
  return *app;
}

// Removes the settings written so far (between tests).
inline void ClearSettings() {
  std::filesystem::path dir = std::getenv("XDG_CONFIG_HOME");
  std::filesystem::remove_all(dir / "vorn");
}

class ScriptedServices : public TUiServices {
 public:
  std::vector<std::string> errors, confirmations, questions, opened;
  bool confirmAnswer = true;
  std::vector<TYesNoAll> answers;  // consumed in order; then Yes
  void ShowError(QWidget*, const QString& message) override { errors.push_back(message.toStdString()); }
  bool ConfirmYesNo(QWidget*, const QString& message) override {
    confirmations.push_back(message.toStdString());
    return confirmAnswer;
  }
  TYesNoAll AskYesNoYesToAll(QWidget*, const QString& message) override {
    questions.push_back(message.toStdString());
    if (answers.empty()) return TYesNoAll::Yes;
    TYesNoAll a = answers.front();
    answers.erase(answers.begin());
    return a;
  }
  void OpenUrl(const QUrl& url) override { opened.push_back(url.toString().toStdString()); }
};

// Installs itself for the scope of a test.
struct ServicesScope {
  ScriptedServices services;
  ServicesScope() { SetUiServices(&services); }
  ~ServicesScope() { SetUiServices(nullptr); }
};

// Runs `step` on the modal dialog that is open once the event loop runs
// (polling briefly, as a dialog opens inside exec()).
inline void WhenModal(std::function<void(QWidget* modal)> step, int attempts = 200) {
  QTimer::singleShot(10, [step, attempts] {
    if (QWidget* modal = QApplication::activeModalWidget()) {
      step(modal);
    } else if (attempts > 0) {
      WhenModal(step, attempts - 1);
    }
  });
}

}  // namespace vorn::testing
