#pragma once
// TUiServices: everything modal or external the user interface does besides
// its own dialogs: error and question boxes, opening a folder or an address.
// The default speaks to the user through QMessageBox and QDesktopServices;
// tests install a scripted one (SetUiServices), so nothing is shown and
// nothing is launched.
//
// Thread: GUI thread only.

#include <QString>
#include <QUrl>

class QWidget;

namespace vorn {

enum class TYesNoAll { No, Yes, YesToAll };

class TUiServices {
 public:
  virtual ~TUiServices() = default;
  virtual void ShowError(QWidget* parent, const QString& message);
  virtual bool ConfirmYesNo(QWidget* parent, const QString& message);
  virtual TYesNoAll AskYesNoYesToAll(QWidget* parent, const QString& message);
  virtual void OpenUrl(const QUrl& url);
};

// The installed services (the default ones until SetUiServices). A service
// set passed here is borrowed; nullptr puts the default back.
TUiServices& UiServices();
void SetUiServices(TUiServices* services);

// The message texts keep "\r" as their line break; boxes show it as "\n".
QString DisplayText(const std::string& message);

}  // namespace vorn
