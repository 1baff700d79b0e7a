#pragma once
// The SQL monitor's debug window: a modal window that shows a statement and
// its parameters before it runs, and holds the operation until it is closed.
// Enter or Escape closes it, Ctrl+A selects the whole text. Its position and
// size are kept in the settings file (section "DebugWindow": Left, Top,
// Width, Height); without them it takes half the screen's width, centred.
//
// InstallDebugWindow makes it the monitor's debug window procedure. Reports
// from a thread other than the GUI thread never open it (they pass unseen).
//
// Thread: GUI thread.

#include <QDialog>
#include <string>

class QPlainTextEdit;
class QPushButton;
class QLabel;

namespace vorn {

class TDebugWindow : public QDialog {
  Q_OBJECT
 public:
  // `caption` is the whole window title; `text` the statement, an empty
  // line and the parameter lines.
  TDebugWindow(const QString& caption, const QString& text, QWidget* parent = nullptr);
  ~TDebugWindow() override;

  QPlainTextEdit* Memo() const { return memo_; }

  // Settings of the window's place; public for tests.
  void RestorePlacement();
  void SavePlacement() const;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void done(int result) override;

 private:
  QPlainTextEdit* memo_;
  QPushButton* close_;
  QLabel* label_;
};

// "VORN Debug: " + owner "." + name + "  [operation]".
QString DebugWindowCaption(const std::string& ownerName, const std::string& componentName,
                           const std::string& operation);

// Shows the window modally (GUI thread only; elsewhere it does nothing).
void ShowDebugWindow(const QString& caption, const QString& text);

// Makes ShowDebugWindow the SQL monitor's debug window procedure.
void InstallDebugWindow();

}  // namespace vorn
