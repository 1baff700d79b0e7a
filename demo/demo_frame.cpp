#include "demo/demo_frame.h"

#include <QLabel>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include "components/ms_connection.h"
#include "ui/run_guarded.h"

namespace vorn::demo {

TDemoFrame::TDemoFrame(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}
TDemoFrame::~TDemoFrame() = default;

void TDemoFrame::CopyConnection(TMSConnection& target) const {
  if (!connection_) return;
  target.SetServer(connection_->Server());
  target.SetUsername(connection_->Username());
  target.SetPassword(connection_->Password());
  target.SetDatabase(connection_->Database());
  target.SetPort(connection_->Port());
  target.SetAuthentication(connection_->Authentication());
  target.SetLoginPrompt(connection_->LoginPrompt());
  target.Options().SetProvider(connection_->Options().Provider());
  target.AfterConnect = nullptr;
  target.AfterDisconnect = nullptr;
}

TCategoryFrame::TCategoryFrame(QWidget* parent) : TDemoFrame(parent), browser_(new QTextBrowser(this)) {
  browser_->setObjectName("WebBrowser");
  browser_->setOpenLinks(false);
  browser_->setOpenExternalLinks(false);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(browser_);
  connect(browser_, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) {
    RunGuarded(this, [&] {
      if (OnLink) OnLink(url.toString(QUrl::FullyDecoded).toStdString());
    });
  });
}

void TCategoryFrame::SetHtml(const std::string& html) { browser_->setHtml(QString::fromStdString(html)); }

TPlaceholderFrame::TPlaceholderFrame(const std::string& demoName, QWidget* parent) : TDemoFrame(parent) {
  auto* label = new QLabel(
      QString::fromStdString("The " + demoName + " demo is not built yet.\n\n"
                             "Its frame joins the shell when the components it shows are there."),
      this);
  label->setObjectName("lbPlaceholder");
  label->setAlignment(Qt::AlignCenter);
  label->setWordWrap(true);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(label);
}

}  // namespace vorn::demo
