#include "ui/ui_services.h"

#include <QDesktopServices>
#include <QMessageBox>

namespace vorn {
namespace {

TUiServices& DefaultServices() {
  static TUiServices services;
  return services;
}
TUiServices* gServices = nullptr;

}  // namespace

void TUiServices::ShowError(QWidget* parent, const QString& message) {
  QMessageBox::critical(parent, QString(), message);
}

bool TUiServices::ConfirmYesNo(QWidget* parent, const QString& message) {
  return QMessageBox::question(parent, QString(), message, QMessageBox::Yes | QMessageBox::No) ==
         QMessageBox::Yes;
}

TYesNoAll TUiServices::AskYesNoYesToAll(QWidget* parent, const QString& message) {
  auto answer = QMessageBox::warning(parent, QString(), message,
                                     QMessageBox::Yes | QMessageBox::No | QMessageBox::YesToAll);
  if (answer == QMessageBox::YesToAll) return TYesNoAll::YesToAll;
  return answer == QMessageBox::Yes ? TYesNoAll::Yes : TYesNoAll::No;
}

void TUiServices::OpenUrl(const QUrl& url) { QDesktopServices::openUrl(url); }

TUiServices& UiServices() { return gServices ? *gServices : DefaultServices(); }
void SetUiServices(TUiServices* services) { gServices = services; }

QString DisplayText(const std::string& message) {
  QString text = QString::fromStdString(message);
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return text;
}

}  // namespace vorn
