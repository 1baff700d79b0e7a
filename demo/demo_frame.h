#pragma once
// TDemoFrame: the base of every demo's frame, placed in the shell's demo
// panel. It holds the shared connection (borrowed), and a category page's
// callback that selects a demo by tree index. TCategoryFrame shows a category
// page; TPlaceholderFrame stands in for a demo whose frame is not built yet.
//
// Thread: GUI thread.

#include <QWidget>
#include <functional>
#include <string>

class QTextBrowser;
class QLabel;

namespace vorn {
class TMSConnection;
class TCustomMSConnection;
}

namespace vorn::demo {

class TDemoFrame : public QWidget {
  Q_OBJECT
 public:
  explicit TDemoFrame(QWidget* parent = nullptr);
  ~TDemoFrame() override;

  TMSConnection* Connection() const { return connection_; }
  void SetConnection(TMSConnection* connection) { connection_ = connection; }
  std::function<void(int treeIndex)> SelectDemo;

  // Called once the frame is placed in the shell.
  virtual void Initialize() {}
  // Turns the Debug property of the frame's components on or off.
  virtual void SetDebug(bool) {}
  // Copies this frame's connection settings into `target` and clears its
  // after-connect and after-disconnect handlers (for demos with a
  // connection of their own).
  void CopyConnection(TMSConnection& target) const;

 private:
  TMSConnection* connection_ = nullptr;
};

class TCategoryFrame : public TDemoFrame {
  Q_OBJECT
 public:
  explicit TCategoryFrame(QWidget* parent = nullptr);
  QTextBrowser* Browser() const { return browser_; }
  void SetHtml(const std::string& html);
  // What a click on `href` asks for; the shell decides what to follow.
  std::function<void(const std::string& href)> OnLink;

 private:
  QTextBrowser* browser_;
};

class TPlaceholderFrame : public TDemoFrame {
  Q_OBJECT
 public:
  TPlaceholderFrame(const std::string& demoName, QWidget* parent = nullptr);
};

}  // namespace vorn::demo
