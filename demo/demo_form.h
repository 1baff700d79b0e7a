#pragma once
// TDemoForm: the demo shell's main window (the demo tree with its history,
// the selected demo's frame or category page, the source views, the connect
// and script buttons); TVornForm: the product's form, which adds the shared
// connection, its connect dialog and the create and drop scripts.
//
// Widget object names are the form's component names (sbConnect, TreeView,
// pnDemo, ...); tests find widgets by them.
//
// Ownership: the form owns the registry, the frames (as child widgets), the
// connection and the scripts.
// Thread: GUI thread. Every slot runs through RunGuarded.

#include <QMainWindow>
#include <filesystem>
#include <memory>
#include <string>

#include "demo/demo_history.h"
#include "demo/demo_registry.h"
#include "demo/demo_script.h"
#include "platform/component.h"

class QButtonGroup;
class QCheckBox;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QSplitter;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace vorn {
class TMSConnection;
class TMSConnectDialog;
}

namespace vorn::demo {

// Frames of demos that are built register here (by demo name); the others
// show a placeholder.
void RegisterDemoFrame(const std::string& demoName, TFrameFactory factory);
TFrameFactory DemoFrameFactory(const std::string& demoName);

class TDemoForm : public QMainWindow {
  Q_OBJECT
 public:
  explicit TDemoForm(QWidget* parent = nullptr);
  ~TDemoForm() override;

  // The product's answers.
  virtual TMSConnection* Connection() { return nullptr; }
  virtual std::string ApplicationTitle() const { return "Pel demos"; }
  virtual std::string ProductName() const { return "PEL"; }
  virtual QColor ProductColor() const;
  virtual void ExecuteCreateScript() {}
  virtual void ExecuteDropScript() {}

  // Builds the registry and the tree (FormCreate); called by the product
  // form's constructor once it is whole.
  void FormCreate();

  // Shows the demo at `treeIndex`; records it in the history when `record`.
  void ShowDemo(int treeIndex, bool record = true);
  // Moves in the history by `delta` and shows that demo.
  void BrowseHistory(int delta);
  void SetView(int view);  // 0 demo, 1 demo source, 2 form as text

  TDemos& Demos() const { return *demos_; }
  const TDemoHistory& History() const { return history_; }
  int ShownIndex() const { return shownIndex_; }
  TDemoFrame* ShownFrame() const;
  std::filesystem::path DemoRoot() const { return demoRoot_; }
  void SetDemoRoot(std::filesystem::path root) { demoRoot_ = std::move(root); }
  // Follows a category page link (only what the registry made).
  void FollowLink(const std::string& href);
  // The source viewer's loads since the form was made (for tests).
  int SourceLoads() const { return sourceLoads_; }

 protected:
  void ConnectionStateChanged();
  // Deletes every frame made so far (before what they use goes).
  void DestroyFrames();
  void ShowAbout();
  void resizeEvent(QResizeEvent* event) override;

  QWidget* pnTopLabel;
  QLabel* lbTitle;
  QLabel* lbAbout;
  QWidget* Panel2;
  QPushButton* sbConnect;
  QPushButton* sbDisconnect;
  QPushButton* btCreate;
  QPushButton* btDrop;
  QCheckBox* cbDebug;
  QToolButton* sbDemo;
  QToolButton* sbSource;
  QToolButton* sbFormText;
  QButtonGroup* viewGroup_;
  QPushButton* sbOpenDemoDir;
  QWidget* PanelUnderTree;
  QToolButton* tbBrowseBack;
  QToolButton* tbBrowseForward;
  QMenu* BackHistoryPopup;
  QMenu* ForwardHistoryPopup;
  QTreeWidget* TreeView;
  QSplitter* TVSplitter;
  QWidget* MainPanel;
  QWidget* pnDemo;
  QWidget* pnSource;
  QPlainTextEdit* sourceViewer_;
  QLabel* statusPanels_[4];

 private:
  void BuildForm();
  void TreeViewClick(QTreeWidgetItem* item);
  void ShowSourceView();
  void OpenDemoDir();
  void BackHistoryPopupPopup();
  void ForwardHistoryPopupPopup();
  QTreeWidgetItem* ItemOf(int treeIndex) const;

  TDemoTreeNodes nodes_;
  std::unique_ptr<TDemos> demos_;
  TDemoHistory history_;
  int shownIndex_ = -1;
  int loadedView_ = 0;  // the view the viewer holds the text of (0: none)
  int sourceLoads_ = 0;
  std::filesystem::path demoRoot_;
};

class TVornForm : public TDemoForm {
  Q_OBJECT
 public:
  explicit TVornForm(QWidget* parent = nullptr);
  ~TVornForm() override;

  TMSConnection* Connection() override { return connection_.get(); }
  std::string ApplicationTitle() const override { return "Vorn demos"; }
  std::string ProductName() const override { return "VORN"; }
  QColor ProductColor() const override;
  void ExecuteCreateScript() override;
  void ExecuteDropScript() override;

  TMSConnectDialog& ConnectDialog() const { return *dialog_; }
  TDemoScript& CreateScript() { return *scCreate_; }
  TDemoScript& DropScript() { return *scDrop_; }

 private:
  void RunScript(TDemoScript& script, bool create);

  TComponentPtr<TMSConnection> connection_;
  TComponentPtr<TMSConnectDialog> dialog_;
  TComponentPtr<TDemoScript> scCreate_;
  TComponentPtr<TDemoScript> scDrop_;
  bool ignoreErrors_ = false;
};

}  // namespace vorn::demo
