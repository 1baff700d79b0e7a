/*
 * Builds the about box in code, from a painted picture down to the OK button. The constructor
 * reads three addresses from the settings file and passes each through AboutLinkUrl; an empty
 * result means no label for that link. A clicked link is opened through UiServices, not by the
 * label itself.
 */
#include "demo/about_form.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/settings_file.h"
#include "ui/run_guarded.h"
#include "ui/ui_services.h"

namespace vorn::demo {

// Text without a scheme is refused, as its empty scheme matches none of the three. A web address
// also needs a host; mailto is exempt because its URLs have none.
QUrl AboutLinkUrl(const std::string& text) {
  QUrl url(QString::fromStdString(text), QUrl::StrictMode);
  if (!url.isValid()) return QUrl();
  QString scheme = url.scheme().toLower();
  if (scheme != "http" && scheme != "https" && scheme != "mailto") return QUrl();
  if (scheme != "mailto" && url.host().isEmpty()) return QUrl();
  return url;
}

TVornAboutForm::TVornAboutForm(QWidget* parent) : QDialog(parent) {
  setObjectName("VornAboutForm");
  setWindowTitle("About VORN");
  auto* layout = new QVBoxLayout(this);
  QPixmap picture(64, 64);
  // A new pixmap has undefined contents until filled.
  picture.fill(Qt::transparent);
  {
    // The inner scope ends the painter before the pixmap is handed to the label.
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(0x1f, 0x7a, 0x1f));
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(2, 2, 60, 60, 10, 10);
    p.setPen(Qt::white);
    QFont f = p.font();
    f.setPointSize(26);
    f.setBold(true);
    p.setFont(f);
    p.drawText(QRect(0, 0, 64, 64), Qt::AlignCenter, "V");
  }
  auto* image = new QLabel(this);
  image->setObjectName("Image");
  image->setPixmap(picture);
  layout->addWidget(image, 0, Qt::AlignHCenter);
  auto* name = new QLabel("VORN", this);
  name->setObjectName("lbProduct");
  QFont big = name->font();
  big.setPointSize(16);
  big.setBold(true);
  name->setFont(big);
  layout->addWidget(name, 0, Qt::AlignHCenter);
  auto* full = new QLabel("SQL Server data access components", this);
  full->setObjectName("lbProductFull");
  layout->addWidget(full, 0, Qt::AlignHCenter);
  auto* notice = new QLabel("This demo shows the components against your own server or the bundled one.", this);
  notice->setObjectName("lbNotice");
  notice->setWordWrap(true);
  layout->addWidget(notice);

  TSettingsFile settings;
  struct Link {
    const char *object, *key, *caption;
  };
  for (const Link& l : {Link{"lbWeb", "WebSite", "Web site"}, Link{"lbMail", "EMail", "E-mail"},
                        Link{"lbForum", "Forum", "Support forum"}}) {
    // Stays empty if reading the setting throws, so one bad setting costs its own link and the box
    // still opens.
    QUrl url;
    try {
      url = AboutLinkUrl(settings.ReadString("About", l.key));
    } catch (const std::exception&) {
    }
    if (url.isEmpty()) continue;
    // The address is escaped because a quote or ampersand in it would otherwise end or alter the
    // href attribute.
    auto* link = new QLabel(QString("<a href=\"%1\">%2</a>").arg(url.toString().toHtmlEscaped(), l.caption), this);
    link->setObjectName(l.object);
    // With this on, QLabel would open the address itself and not emit linkActivated.
    link->setOpenExternalLinks(false);
    connect(link, &QLabel::linkActivated, this, [this, url] { RunGuarded(this, [&] { UiServices().OpenUrl(url); }); });
    layout->addWidget(link, 0, Qt::AlignHCenter);
  }
  auto* ok = new QPushButton("OK", this);
  ok->setObjectName("btOK");
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  layout->addWidget(ok, 0, Qt::AlignHCenter);
}

}  // namespace vorn::demo
