/*
 * Shows text in a modal read-only window and hooks that window into the SQL monitor. The procedure
 * set by InstallDebugWindow builds caption and text from a report and calls ShowDebugWindow, whose
 * exec() returns only after the window closes, which is what holds up the reporting code. The
 * constructor restores the saved placement, and done(), which both accept and reject pass through,
 * writes it back.
 */
#include "ui/debug_window.h"

#include <QApplication>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QThread>
#include <QVBoxLayout>

#include "components/monitor/monitor_text.h"
#include "platform/component.h"
#include "platform/settings_file.h"
#include "platform/sql_monitor_hook.h"
#include "ui/ui_services.h"

namespace vorn {
namespace {

constexpr const char* kSection = "DebugWindow";

// Also false when no application object exists, so a report made outside its lifetime opens
// nothing.
bool OnGuiThread() {
  auto* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

}  // namespace

TDebugWindow::TDebugWindow(const QString& caption, const QString& text, QWidget* parent) : QDialog(parent) {
  setObjectName("DebugWindow");
  setWindowTitle(caption);
  auto* top = new QWidget(this);
  top->setObjectName("pnTop");
  top->setFixedHeight(24);
  QFont bold = font();
  bold.setBold(true);
  close_ = new QPushButton("Close", top);
  close_->setObjectName("btClose");
  close_->setFont(bold);
  close_->setGeometry(0, 1, 150, 22);
  connect(close_, &QPushButton::clicked, this, &QDialog::accept);
  label_ = new QLabel("Before execution", top);
  label_->setObjectName("lbBefore");
  label_->setFont(bold);
  label_->setStyleSheet("color: navy");
  label_->move(175, 5);
  auto* left = new QWidget(this);
  left->setObjectName("pnLeft");
  left->setFixedWidth(15);
  memo_ = new QPlainTextEdit(this);
  memo_->setObjectName("Memo");
  memo_->setReadOnly(true);
  memo_->setLineWrapMode(QPlainTextEdit::NoWrap);
  memo_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  memo_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  QFont mono("Courier New");
  mono.setStyleHint(QFont::Monospace);
  // Where Courier New is not installed, the system's fixed-width font is taken so that text still
  // lines up in columns.
  if (!QFontDatabase::families().contains("Courier New")) mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  memo_->setFont(mono);
  memo_->setBackgroundRole(QPalette::Button);
  memo_->setStyleSheet("QPlainTextEdit { background: palette(button); }");
  memo_->setPlainText(text);
  memo_->moveCursor(QTextCursor::Start);
  // The memo would otherwise handle keys itself while it has the focus; the filter sees them
  // first, and keyPressEvent covers keys that reach the dialog.
  memo_->installEventFilter(this);
  auto* body = new QHBoxLayout;
  body->setContentsMargins(0, 0, 0, 0);
  body->setSpacing(0);
  body->addWidget(left);
  body->addWidget(memo_);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(top);
  layout->addLayout(body);
  RestorePlacement();
}

TDebugWindow::~TDebugWindow() = default;

void TDebugWindow::RestorePlacement() {
  QRect screen = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->availableGeometry()
                                                  : QRect(0, 0, 1024, 768);
  int w = screen.width() / 2, h = screen.height() / 2;
  // Centres the default in the available area: 1920 x 1080 at 0,0 gives a window of 960 x 540 at
  // 480,270.
  QRect r((screen.width() - w) / 2 + screen.x(), (screen.height() - h) / 2 + screen.y(), w, h);
  // r is assigned in one piece after all four reads, so an exception in any of them leaves the
  // whole default in place.
  try {
    TSettingsFile settings;
    auto read = [&](const char* key, int fallback) {
      auto v = settings.ReadInteger(kSection, key, fallback);
      // The range is tested before the cast to int, so an absurd stored number falls back to the
      // default for that key instead of being used.
      return v < -100000 || v > 100000 ? fallback : static_cast<int>(v);
    };
    // The lower limits keep the window big enough to find and grab: a stored width of 5 becomes
    // 100.
    r = QRect(read("Left", r.x()), read("Top", r.y()), std::max(100, read("Width", r.width())),
              std::max(60, read("Height", r.height())));
  } catch (const std::exception&) {
  }
  setGeometry(r);
}

void TDebugWindow::SavePlacement() const {
  try {
    QRect r = geometry();
    TSettingsFile().WriteSection(kSection, {{"Left", std::to_string(r.x())},
                                            {"Top", std::to_string(r.y())},
                                            {"Width", std::to_string(r.width())},
                                            {"Height", std::to_string(r.height())}});
  } catch (const std::exception&) {
    // The place is not kept; the window works as before.
  }
}

void TDebugWindow::done(int result) {
  // Runs before the base class closes the window. SavePlacement swallows standard exceptions, so a
  // settings file that cannot be written does not keep the window open.
  SavePlacement();
  QDialog::done(result);
}

void TDebugWindow::keyPressEvent(QKeyEvent* event) {
  // Taken before QDialog sees them, since it would turn Escape into a reject; here these keys end
  // with accept, just like the Close button.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Escape) {
    accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

bool TDebugWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == memo_ && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter || key->key() == Qt::Key_Escape) {
      accept();
      // Returning true consumes the key, so the memo does not act on it as well.
      return true;
    }
    if (key->key() == Qt::Key_A && key->modifiers() & Qt::ControlModifier) {
      memo_->selectAll();
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

// Leaves out what is empty: owner "Form1", name "Query1" and operation "Open" give "VORN Debug:
// Form1.Query1  [Open]", while without an owner the dot goes too.
QString DebugWindowCaption(const std::string& ownerName, const std::string& componentName,
                           const std::string& operation) {
  std::string caption = "VORN Debug: ";
  if (!ownerName.empty()) caption += ownerName + ".";
  caption += componentName;
  if (!operation.empty()) caption += "  [" + operation + "]";
  return QString::fromStdString(caption);
}

void ShowDebugWindow(const QString& caption, const QString& text) {
  if (!OnGuiThread()) return;
  TDebugWindow window(caption, text, QApplication::activeWindow());
  window.exec();
}

void InstallDebugWindow() {
  sqlmonitor::SetDebugWindowProc([](const TMonitorReport& report, std::string_view operation) {
    // ShowDebugWindow tests the thread as well; doing it here spares other threads the work of
    // building the text.
    if (!OnGuiThread()) return;
    std::string owner, name;
    // A null Object, or one that is not a TComponent, leaves both names empty, and the caption
    // then carries just the prefix and the operation.
    if (auto* c = dynamic_cast<const TComponent*>(report.Object)) {
      name = c->Name();
      if (c->Owner()) owner = c->Owner()->Name();
    }
    std::string text(report.SQL);
    std::string params = MonitorParamText(report.Params);
    text += "\n\n" + params;
    ShowDebugWindow(DebugWindowCaption(owner, name, std::string(operation)), DisplayText(text));
  });
}

}  // namespace vorn
