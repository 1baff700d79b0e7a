/*
 * Builds the demo program's main window and switches between demos. FormCreate has the demo list
 * registered and mirrors it in the tree; tree clicks, page links and history steps then all end in
 * ShowDemo, which swaps the frame and brings the title, buttons and status bar into line. One
 * number, a node's position in the list, identifies a demo in the tree, the history and
 * shownIndex_. TVornForm adds the connection and the create and drop scripts; it must have them
 * ready before FormCreate and destroy the frames before the connection.
 */
#include "demo/demo_form.h"
#include "demo/frames/browsing_frames.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCoreApplication>
#include <QFile>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <map>

#include "components/ms_connection.h"
#include "demo/about_form.h"
#include "demo/link_router.h"
#include "foundation/base/exception.h"
#include "ui/connect_dialog.h"
#include "ui/run_guarded.h"
#include "ui/sql_wait_cursor.h"
#include "ui/ui_hooks.h"
#include "ui/ui_services.h"

namespace vorn::demo {
namespace {

// Also the width resizeEvent gives back to a tree panel that has shrunk to zero.
constexpr int kTreeMinWidth = 150;
constexpr int kMainMinWidth = 730;

// Built on first use, so a registration made during static initialization already finds the map.
std::map<std::string, TFrameFactory>& FrameRegistry() {
  static std::map<std::string, TFrameFactory> registry;
  return registry;
}

// The tree's icons: a small coloured square with the image index's letter,
// so each kind of demo is told apart at a glance.
QIcon DemoIcon(int index) {
  // The index wraps round the six colours: 7 % 6 = 1 takes the second one. Only index 0 gets the
  // square shape.
  static const QColor kColors[] = {QColor(0x2e, 0x7d, 0x32), QColor(0x15, 0x65, 0xc0), QColor(0x6a, 0x1b, 0x9a),
                                   QColor(0xef, 0x6c, 0x00), QColor(0x00, 0x83, 0x8f), QColor(0xad, 0x14, 0x57)};
  QPixmap pixmap(17, 17);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(kColors[static_cast<std::size_t>(index) % std::size(kColors)]);
  p.setPen(Qt::NoPen);
  if (index == 0)
    p.drawRect(1, 3, 15, 12);  // a folder-like block for categories
  else
    p.drawEllipse(2, 2, 13, 13);
  return QIcon(pixmap);
}

QPushButton* Button(QWidget* parent, const char* name, const char* text, const char* hint) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(name);
  b->setToolTip(hint);
  return b;
}

// Only makes the button checkable; that just one of the three stays down is the work of
// viewGroup_.
QToolButton* ViewButton(QWidget* parent, const char* name, const char* text) {
  auto* b = new QToolButton(parent);
  b->setObjectName(name);
  b->setText(text);
  b->setCheckable(true);
  b->setAutoRaise(false);
  return b;
}

// A file that cannot be opened gives an empty string, so SetView shows an empty viewer and no
// error.
std::string ReadFile(const std::filesystem::path& path) {
  QFile file(QString::fromStdString(path.string()));
  if (!file.open(QIODevice::ReadOnly)) return std::string();
  return file.readAll().toStdString();
}

}  // namespace

// A second registration under the same name replaces the first.
void RegisterDemoFrame(const std::string& demoName, TFrameFactory factory) {
  FrameRegistry()[demoName] = std::move(factory);
}

// A name without a registration gets a placeholder frame, so a listed demo can still be opened.
// The lambda copies the name because it is called after this function has returned.
TFrameFactory DemoFrameFactory(const std::string& demoName) {
  auto it = FrameRegistry().find(demoName);
  if (it != FrameRegistry().end()) return it->second;
  return [demoName] { return std::make_unique<TPlaceholderFrame>(demoName); };
}

// ---------------------------------------------------------------------------
TDemoForm::TDemoForm(QWidget* parent) : QMainWindow(parent) {
  setObjectName("DemoForm");
  setWindowTitle("Pel demos");
  setMinimumHeight(500);
  // Demo sources, demo folders and page links are all resolved against the program's own
  // directory.
  demoRoot_ = QCoreApplication::applicationDirPath().toStdString();
  // Only the widgets are made here. Filling them waits for FormCreate, which the derived
  // constructor calls once its connection exists.
  BuildForm();
}

// TVornForm's destructor has already done this for its own frames. The second pass finds nothing,
// as a frame pointer clears itself when its frame is deleted.
TDemoForm::~TDemoForm() { DestroyFrames(); }

// Frames to delete are the category pages visited so far and the demo on show; ShowDemo drops any
// other demo frame when it is left.
void TDemoForm::DestroyFrames() {
  // Frames go before the registry that points at them.
  for (TDemoNode* node : nodes_.All())
    if (node->Demo && node->Demo->Frame) delete node->Demo->Frame.data();
}

QColor TDemoForm::ProductColor() const { return QColor(0x33, 0x66, 0x99); }

// Creates the widgets and connects their signals, with no demo data yet, so handlers that look up
// a demo must cope with a null demos_. Actions run inside RunGuarded because Qt does not support
// exceptions passing through its event loop.
void TDemoForm::BuildForm() {
  auto* central = new QWidget(this);
  central->setObjectName("central");
  auto* column = new QVBoxLayout(central);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  pnTopLabel = new QWidget(central);
  pnTopLabel->setObjectName("pnTopLabel");
  pnTopLabel->setAutoFillBackground(true);
  pnTopLabel->setFixedHeight(44);
  auto* top = new QHBoxLayout(pnTopLabel);
  top->setContentsMargins(8, 2, 100, 2);
  lbTitle = new QLabel("PEL demos", pnTopLabel);
  lbTitle->setObjectName("lbTitle");
  QFont titleFont = lbTitle->font();
  titleFont.setPointSize(18);
  titleFont.setBold(true);
  titleFont.setItalic(true);
  lbTitle->setFont(titleFont);
  lbTitle->setStyleSheet("color: white;");
  lbAbout = new QLabel("<a href=\"about\" style=\"color: white;\">About</a>", pnTopLabel);
  lbAbout->setObjectName("lbAbout");
  lbAbout->setCursor(Qt::PointingHandCursor);
  lbAbout->setOpenExternalLinks(false);
  connect(lbAbout, &QLabel::linkActivated, this, [this] { RunGuarded(this, [&] { ShowAbout(); }); });
  // Qt sends an empty link when the pointer leaves, which turns the yellow text white again. The
  // colour sits inside the rich text, so the whole label text is replaced.
  connect(lbAbout, &QLabel::linkHovered, this, [this](const QString& link) {
    lbAbout->setText(QString("<a href=\"about\" style=\"color: %1;\">About</a>")
                         .arg(link.isEmpty() ? "white" : "yellow"));
  });
  top->addWidget(lbTitle);
  top->addStretch();
  top->addWidget(lbAbout);
  column->addWidget(pnTopLabel);

  Panel2 = new QWidget(central);
  Panel2->setObjectName("Panel2");
  auto* row = new QHBoxLayout(Panel2);
  row->setContentsMargins(6, 4, 100, 4);
  sbConnect = Button(Panel2, "sbConnect", "Connect", "Connect to database");
  sbDisconnect = Button(Panel2, "sbDisconnect", "Disconnect", "Dsisconnect from database");
  // Stays disabled until ConnectionStateChanged hears of a connection.
  sbDisconnect->setEnabled(false);
  btCreate = Button(Panel2, "btCreate", "Create", "Create database objects");
  btDrop = Button(Panel2, "btDrop", "Drop", "Drop database objects");
  for (QWidget* w : {static_cast<QWidget*>(sbConnect), static_cast<QWidget*>(sbDisconnect),
                     static_cast<QWidget*>(btCreate), static_cast<QWidget*>(btDrop)})
    row->addWidget(w);
  row->addStretch();
  sbDemo = ViewButton(Panel2, "sbDemo", "Demo");
  sbSource = ViewButton(Panel2, "sbSource", "Demo source");
  sbFormText = ViewButton(Panel2, "sbFormText", "Form as text");
  sbDemo->setChecked(true);
  viewGroup_ = new QButtonGroup(this);
  viewGroup_->setExclusive(true);
  // The ids are the view numbers SetView takes: 0 the demo, 1 its source, 2 the form as text.
  viewGroup_->addButton(sbDemo, 0);
  viewGroup_->addButton(sbSource, 1);
  viewGroup_->addButton(sbFormText, 2);
  row->addWidget(sbDemo);
  row->addWidget(sbSource);
  row->addWidget(sbFormText);
  row->addSpacing(15);
  sbOpenDemoDir = Button(Panel2, "sbOpenDemoDir", "Open demo folder", "Open folder containing the demo source files");
  row->addWidget(sbOpenDemoDir);
  row->addSpacing(15);
  cbDebug = new QCheckBox("Debug", Panel2);
  cbDebug->setObjectName("cbDebug");
  cbDebug->setToolTip("Set Debug property for connection and query components");
  row->addWidget(cbDebug);
  column->addWidget(Panel2);

  TVSplitter = new QSplitter(Qt::Horizontal, central);
  TVSplitter->setObjectName("TVSplitter");
  PanelUnderTree = new QWidget(TVSplitter);
  PanelUnderTree->setObjectName("PanelUnderTree");
  PanelUnderTree->setMinimumWidth(kTreeMinWidth);
  auto* treeColumn = new QVBoxLayout(PanelUnderTree);
  treeColumn->setContentsMargins(0, 0, 0, 0);
  auto* toolBar = new QToolBar(PanelUnderTree);
  toolBar->setObjectName("ToolBar");
  tbBrowseBack = new QToolButton(toolBar);
  tbBrowseBack->setObjectName("tbBrowseBack");
  tbBrowseBack->setToolTip("Back");
  tbBrowseBack->setIcon(style()->standardIcon(QStyle::SP_ArrowBack));
  // The button itself goes one step; its arrow opens the menu, which is filled only when about to
  // show.
  tbBrowseBack->setPopupMode(QToolButton::MenuButtonPopup);
  BackHistoryPopup = new QMenu(tbBrowseBack);
  BackHistoryPopup->setObjectName("BackHistoryPopup");
  tbBrowseBack->setMenu(BackHistoryPopup);
  tbBrowseForward = new QToolButton(toolBar);
  tbBrowseForward->setObjectName("tbBrowseForward");
  tbBrowseForward->setToolTip("Forward");
  tbBrowseForward->setIcon(style()->standardIcon(QStyle::SP_ArrowForward));
  tbBrowseForward->setPopupMode(QToolButton::MenuButtonPopup);
  ForwardHistoryPopup = new QMenu(tbBrowseForward);
  ForwardHistoryPopup->setObjectName("ForwardHistoryPopup");
  tbBrowseForward->setMenu(ForwardHistoryPopup);
  tbBrowseBack->setEnabled(false);
  tbBrowseForward->setEnabled(false);
  toolBar->addWidget(tbBrowseBack);
  toolBar->addWidget(tbBrowseForward);
  treeColumn->addWidget(toolBar);
  TreeView = new QTreeWidget(PanelUnderTree);
  TreeView->setObjectName("TreeView");
  TreeView->setHeaderHidden(true);
  TreeView->setIconSize(QSize(17, 17));
  TreeView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // itemEntered is emitted only with mouse tracking on, and the hint handler below depends on it.
  TreeView->setMouseTracking(true);
  treeColumn->addWidget(TreeView);

  MainPanel = new QWidget(TVSplitter);
  MainPanel->setObjectName("MainPanel");
  MainPanel->setMinimumWidth(kMainMinWidth);
  auto* mainColumn = new QVBoxLayout(MainPanel);
  mainColumn->setContentsMargins(0, 0, 0, 0);
  pnDemo = new QWidget(MainPanel);
  pnDemo->setObjectName("pnDemo");
  auto* demoLayout = new QVBoxLayout(pnDemo);
  demoLayout->setContentsMargins(0, 0, 0, 0);
  pnSource = new QWidget(MainPanel);
  pnSource->setObjectName("pnSource");
  // Shares the column with pnDemo; SetView keeps exactly one of the two visible.
  pnSource->hide();
  auto* sourceLayout = new QVBoxLayout(pnSource);
  sourceLayout->setContentsMargins(0, 0, 0, 0);
  sourceViewer_ = new QPlainTextEdit(pnSource);
  sourceViewer_->setObjectName("SourceViewer");
  sourceViewer_->setReadOnly(true);
  sourceViewer_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  mono.setPointSize(10);
  sourceViewer_->setFont(mono);
  sourceLayout->addWidget(sourceViewer_);
  mainColumn->addWidget(pnDemo);
  mainColumn->addWidget(pnSource);
  // This order fixes the splitter indexes used below and in resizeEvent: 0 is the tree, 1 the main
  // panel.
  TVSplitter->addWidget(PanelUnderTree);
  TVSplitter->addWidget(MainPanel);
  TVSplitter->setCollapsible(0, false);
  TVSplitter->setCollapsible(1, false);
  // The tree keeps stretch 0, so extra window width goes to the main panel.
  TVSplitter->setStretchFactor(1, 1);
  TVSplitter->setSizes({220, 900});
  column->addWidget(TVSplitter, 1);
  setCentralWidget(central);

  // Minimum widths; panel 2 also takes the spare room, as it shows the result of a script run.
  // Panel 0 holds the demo's hint.
  const int widths[4] = {220, 100, 480, 50};
  for (int i = 0; i < 4; ++i) {
    statusPanels_[i] = new QLabel(this);
    statusPanels_[i]->setObjectName(QString("StatusPanel%1").arg(i));
    statusPanels_[i]->setMinimumWidth(widths[i]);
    statusBar()->addWidget(statusPanels_[i], i == 2 ? 1 : 0);
  }
  statusBar()->setObjectName("StatusBar");

  connect(TreeView, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) {
    RunGuarded(this, [&] { TreeViewClick(item); });
  });
  // Enter raises itemActivated and a mouse click itemClicked, so both are needed. Where one action
  // raises both, the second ShowDemo finds the demo already shown and returns.
  connect(TreeView, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* item) {
    RunGuarded(this, [&] { TreeViewClick(item); });
  });
  connect(TreeView, &QTreeWidget::itemEntered, this, [this](QTreeWidgetItem* item) {
    TDemo* demo = demos_ ? demos_->DemoAt(item->data(0, Qt::UserRole).toInt()) : nullptr;
    TreeView->setToolTip(demo ? QString::fromStdString(demo->Hint) : QString());
  });
  // The buttons are not switched here. The connection's AfterConnect and AfterDisconnect do that,
  // so a connection opened by a script run updates them too.
  connect(sbConnect, &QPushButton::clicked, this, [this] {
    RunGuarded(this, [&] {
      if (Connection()) Connection()->Connect();
    });
  });
  connect(sbDisconnect, &QPushButton::clicked, this, [this] {
    RunGuarded(this, [&] {
      if (Connection()) Connection()->Disconnect();
    });
  });
  connect(btCreate, &QPushButton::clicked, this, [this] { RunGuarded(this, [&] { ExecuteCreateScript(); }); });
  connect(btDrop, &QPushButton::clicked, this, [this] { RunGuarded(this, [&] { ExecuteDropScript(); }); });
  // Reaches only the frame on show; ShowDemo passes the setting to the others when they appear.
  connect(cbDebug, &QCheckBox::toggled, this, [this](bool on) {
    RunGuarded(this, [&] {
      if (TDemoFrame* f = ShownFrame()) f->SetDebug(on);
    });
  });
  // idClicked comes from clicks and not from setChecked, so ShowDemo can check a button without
  // calling SetView a second time.
  connect(viewGroup_, &QButtonGroup::idClicked, this, [this](int id) { RunGuarded(this, [&] { SetView(id); }); });
  connect(sbOpenDemoDir, &QPushButton::clicked, this, [this] { RunGuarded(this, [&] { OpenDemoDir(); }); });
  connect(tbBrowseBack, &QToolButton::clicked, this, [this] { RunGuarded(this, [&] { BrowseHistory(-1); }); });
  connect(tbBrowseForward, &QToolButton::clicked, this, [this] { RunGuarded(this, [&] { BrowseHistory(1); }); });
  connect(BackHistoryPopup, &QMenu::aboutToShow, this, [this] { RunGuarded(this, [&] { BackHistoryPopupPopup(); }); });
  connect(ForwardHistoryPopup, &QMenu::aboutToShow, this,
          [this] { RunGuarded(this, [&] { ForwardHistoryPopupPopup(); }); });
}

// Fills the window once: registers the demos, mirrors them in the tree, hooks the connection's
// events and shows the first node. The registration must come first, as the tree is built from
// nodes_.
void TDemoForm::FormCreate() {
  setWindowTitle(QString::fromStdString(ApplicationTitle()));
  QPalette palette = pnTopLabel->palette();
  palette.setColor(QPalette::Window, ProductColor());
  pnTopLabel->setPalette(palette);
  demos_ = std::make_unique<TDemos>(&nodes_);
  RegisterDemos(*demos_, [](const std::string& name) { return DemoFrameFactory(name); });
  TreeView->clear();
  std::map<const TDemoNode*, QTreeWidgetItem*> items;
  int index = 0;
  for (TDemoNode* node : nodes_.All()) {
    // `at` throws for an unknown parent, so nodes_ has to list each parent before its children.
    QTreeWidgetItem* item = node->Parent ? new QTreeWidgetItem(items.at(node->Parent)) : new QTreeWidgetItem(TreeView);
    item->setText(0, QString::fromStdString(node->Text));
    item->setIcon(0, DemoIcon(node->ImageIndex));
    // The node's position in the list. ShowDemo passes the same number to DemoAt and nodes_.Item,
    // so no node may be skipped in this count.
    item->setData(0, Qt::UserRole, index++);
    if (node->Demo) item->setToolTip(0, QString::fromStdString(node->Demo->Hint));
    items[node] = item;
  }
  if (TMSConnection* c = Connection()) {
    // Both handlers hold `this`, so they have to be cleared before the form goes; TVornForm's
    // destructor does it.
    c->AfterConnect = [this](TObject&) { ConnectionStateChanged(); };
    c->AfterDisconnect = [this](TObject&) { ConnectionStateChanged(); };
  }
  if (QTreeWidgetItem* root = TreeView->topLevelItem(0)) {
    root->setExpanded(true);
    TreeView->setCurrentItem(root);
    // Setting the current item raises no click, so the first page is shown explicitly. This also
    // makes it the first history entry.
    ShowDemo(0);
  }
}

// Walks the whole tree, nested items included, and returns null when none carries the index.
QTreeWidgetItem* TDemoForm::ItemOf(int treeIndex) const {
  for (QTreeWidgetItemIterator it(TreeView); *it; ++it)
    if ((*it)->data(0, Qt::UserRole).toInt() == treeIndex) return *it;
  return nullptr;
}

// Null before FormCreate, and also when the shown demo has no frame, so callers must test it.
TDemoFrame* TDemoForm::ShownFrame() const {
  TDemo* demo = demos_ ? demos_->DemoAt(shownIndex_) : nullptr;
  return demo ? demo->Frame.data() : nullptr;
}

void TDemoForm::TreeViewClick(QTreeWidgetItem* item) {
  if (!item) return;
  ShowDemo(item->data(0, Qt::UserRole).toInt());
}

// Every change of demo passes through here. The old frame is hidden or discarded, the new one is
// created if needed, set up and shown, and then the view, title, tree and history follow. Pass
// `record` as false when history_ already stands on the target.
void TDemoForm::ShowDemo(int treeIndex, bool record) {
  // Both checks come before any change, so a wrong index leaves the current demo on show.
  if (!demos_) throw Exception("No selected demo");
  TDemo* demo = demos_->DemoAt(treeIndex);
  if (!demo) throw Exception("Wrong demo index");
  // Choosing the shown demo again neither restarts it nor adds a history entry.
  if (treeIndex == shownIndex_) return;
  // Panel 0 is skipped because it gets its new text further down.
  for (int i = 1; i < 4; ++i) statusPanels_[i]->clear();
  if (TDemo* previous = demos_->DemoAt(shownIndex_); previous && previous->Frame) {
    // A category page is kept hidden for reuse, while a demo's frame is discarded, so each visit
    // to a demo starts with a new frame.
    if (previous->Kind == TDemoKind::dkCategory) {
      previous->Frame->hide();
    } else {
      // Later: the leaving frame's own signal may be what got us here.
      TDemoFrame* leaving = previous->Frame.data();
      leaving->hide();
      leaving->setParent(nullptr);
      leaving->deleteLater();
      // deleteLater leaves the object alive until the event loop runs. Cleared now, the pointer
      // cannot bring the dying frame back if this demo is chosen again first.
      previous->Frame = nullptr;
    }
  }
  shownIndex_ = treeIndex;
  // 0 means no file is loaded, so the next source view reads the new demo's file, not the previous
  // one's.
  loadedView_ = 0;
  if (!demo->Frame) {
    std::unique_ptr<TDemoFrame> frame =
        demo->Kind == TDemoKind::dkCategory ? std::make_unique<TCategoryFrame>() : demo->FrameClass();
    // From here on the raw pointer is the only hold on the frame until setParent gives it to
    // pnDemo.
    demo->Frame = frame.release();
    if (auto* page = qobject_cast<TCategoryFrame*>(demo->Frame.data())) {
      // The HTML is made once, when the page is created; later visits reuse the kept frame.
      page->SetHtml(demos_->CategoryHtml(*nodes_.Item(treeIndex)));
      page->OnLink = [this](const std::string& href) { FollowLink(href); };
    }
  }
  TDemoFrame* frame = demo->Frame.data();
  // The connection and the debug flag are set before Initialize, so the frame can use both there.
  frame->SetConnection(Connection());
  frame->SetDebug(cbDebug->isChecked());
  frame->setParent(pnDemo);
  pnDemo->layout()->addWidget(frame);
  if (demo->Kind == TDemoKind::dkCategory)
    frame->SelectDemo = [this](int index) { ShowDemo(index); };
  frame->show();
  // Runs on each showing, also when a kept category page comes back.
  frame->Initialize();
  const bool category = demo->Kind == TDemoKind::dkCategory;
  sbSource->setVisible(!category);
  sbFormText->setVisible(!category);
  sbOpenDemoDir->setVisible(!category);
  // The chosen view survives a change of demo: with the source open, the next demo opens at its
  // source. A category has no source, so it forces view 0.
  SetView(category ? 0 : viewGroup_->checkedId());
  // Its source buttons are hidden now; without this one of them would stay checked out of sight
  // and apply to the next demo.
  if (category) sbDemo->setChecked(true);
  setWindowTitle(QString::fromStdString(ApplicationTitle() + " - " + demo->Name));
  TDemoNode* node = nodes_.Item(treeIndex);
  statusPanels_[0]->setText(QString::fromStdString(demo->Hint.empty() ? node->Text : demo->Hint));
  // Needed when a link or the history led here. After a click the item is normally current
  // already.
  if (QTreeWidgetItem* item = ItemOf(treeIndex); item && TreeView->currentItem() != item)
    TreeView->setCurrentItem(item);
  if (record) history_.Push(treeIndex);
  tbBrowseBack->setEnabled(history_.CanGoBack());
  tbBrowseForward->setEnabled(history_.CanGoForward());
}

// Moves the history position first and then shows that entry without recording it, since recording
// would add a new entry for a mere step.
void TDemoForm::BrowseHistory(int delta) {
  int index = history_.Move(delta);
  ShowDemo(index, false);
  // Set again here because ShowDemo returns before its own update when the entry is the demo
  // already shown.
  tbBrowseBack->setEnabled(history_.CanGoBack());
  tbBrowseForward->setEnabled(history_.CanGoForward());
}

// Rebuilt at each opening, so it matches the current history. Entries are numbered -1, -2, -3 from
// the top, which requires BackList to give the nearest entry first.
void TDemoForm::BackHistoryPopupPopup() {
  BackHistoryPopup->clear();
  int distance = 0;
  for (int index : history_.BackList()) {
    --distance;
    TDemo* demo = demos_->DemoAt(index);
    QAction* a = BackHistoryPopup->addAction(QString::fromStdString(demo ? demo->Name : "?"));
    // The distance is captured by value, so each action keeps its own while the loop goes on
    // counting.
    connect(a, &QAction::triggered, this, [this, distance] { RunGuarded(this, [&] { BrowseHistory(distance); }); });
  }
}

void TDemoForm::ForwardHistoryPopupPopup() {
  ForwardHistoryPopup->clear();
  int distance = 0;
  for (int index : history_.ForwardList()) {
    // Counts 1, 2, 3: the third entry calls BrowseHistory(3).
    ++distance;
    TDemo* demo = demos_->DemoAt(index);
    QAction* a = ForwardHistoryPopup->addAction(QString::fromStdString(demo ? demo->Name : "?"));
    connect(a, &QAction::triggered, this, [this, distance] { RunGuarded(this, [&] { BrowseHistory(distance); }); });
  }
}

// Shows view 0, 1 or 2 for the current demo, and falls back to 0 for a category or when there is
// no demo.
void TDemoForm::SetView(int view) {
  TDemo* demo = demos_ ? demos_->DemoAt(shownIndex_) : nullptr;
  if (!demo || demo->Kind == TDemoKind::dkCategory) view = 0;
  if (view == 0) {
    pnSource->hide();
    pnDemo->show();
    return;
  }
  // Going from source to demo and back reads nothing again; going from source to form text does,
  // as both share the one viewer.
  if (loadedView_ != view) {
    // VirtualTable/VTable.cpp and VirtualTable/VTable.ui beside the program.
    std::filesystem::path file = demoRoot_ / demo->Name / (demo->Folder + (view == 1 ? ".cpp" : ".ui"));
    sourceViewer_->setPlainText(QString::fromStdString(ReadFile(file)));
    loadedView_ = view;
    ++sourceLoads_;
  }
  pnDemo->hide();
  pnSource->show();
}

void TDemoForm::OpenDemoDir() {
  TDemo* demo = demos_ ? demos_->DemoAt(shownIndex_) : nullptr;
  // A category has no folder of its own.
  if (!demo || demo->Kind == TDemoKind::dkCategory) return;
  std::filesystem::path folder = demoRoot_ / demo->Name;
  std::error_code ec;
  // The error_code form does not throw, so an unreadable path also ends in the message naming the
  // folder.
  if (!std::filesystem::is_directory(folder, ec))
    throw Exception("The folder " + folder.string() + " does not exist");
  UiServices().OpenUrl(QUrl::fromLocalFile(QString::fromStdString(folder.string())));
}

// Handles links clicked on a category page. ShowDemo only hides such a page, so the frame whose
// handler is running still exists afterwards. A refused link does nothing.
void TDemoForm::FollowLink(const std::string& href) {
  TLinkTarget target = RouteLink(href, *demos_, demoRoot_);
  switch (target.kind) {
    case TLinkTarget::Kind::Demo:
      ShowDemo(target.treeIndex);
      break;
    case TLinkTarget::Kind::Folder:
      UiServices().OpenUrl(QUrl::fromLocalFile(QString::fromStdString(target.folder.string())));
      break;
    case TLinkTarget::Kind::Refused:
      break;
  }
}

// Asks the connection for its state, so one handler serves both events. Without a connection it
// counts as disconnected.
void TDemoForm::ConnectionStateChanged() {
  bool connected = Connection() && Connection()->GetConnected();
  sbConnect->setEnabled(!connected);
  sbDisconnect->setEnabled(connected);
}

void TDemoForm::ShowAbout() {
  TVornAboutForm about(this);
  about.exec();
}

void TDemoForm::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  // A tree panel dragged to nothing comes back at its minimum.
  QList<int> sizes = TVSplitter->sizes();
  // For example {0, 970} becomes {150, 970}, which the splitter then fits to its real width.
  if (sizes.size() == 2 && sizes[0] == 0) TVSplitter->setSizes({kTreeMinWidth, sizes[1]});
}

// ---------------------------------------------------------------------------
TVornForm::TVornForm(QWidget* parent)
    : TDemoForm(parent),
      connection_(MakeComponent<TMSConnection>()),
      dialog_(MakeComponent<TMSConnectDialog>()),
      scCreate_(MakeComponent<TDemoScript>()),
      scDrop_(MakeComponent<TDemoScript>()) {
  setObjectName("VornForm");
  // Must come before FormCreate, whose registration looks the frame factories up by name.
  RegisterBrowsingFrames();
  lbTitle->setText(" VORN");
  connection_->SetName("MSConnection");
  connection_->SetDatabase("master");
  // The OLE DB providers do not exist here: the direct client.
  connection_->Options().SetProvider(TMSProvider::prDirect);
  dialog_->SetName("MSConnectDialog1");
  // The bundled server is not on the standard port: the port is a field.
  dialog_->Port().SetVisible(true);
  AttachConnectDialog(*connection_, dialog_.get());
  scCreate_->SetName("scCreate");
  scDrop_->SetName("scDrop");
  scCreate_->SQL = InstallDemoObjectsSql();
  scDrop_->SQL = UninstallDemoObjectsSql();
  // The base form's own handler passes the flag to the shown frame; this second one adds the two
  // scripts.
  connect(cbDebug, &QCheckBox::toggled, this, [this](bool on) {
    scCreate_->Debug = on;
    scDrop_->Debug = on;
  });
  // Last, because it hooks handlers to connection_ and hands it to the first frame.
  FormCreate();
}

TVornForm::~TVornForm() {
  // The frames' components use the connection: they go first.
  DestroyFrames();
  // The connection is destroyed after this body has run. The dialog and handlers are detached
  // first, so a disconnect at that point cannot call into a form that is half gone.
  AttachConnectDialog(*connection_, nullptr);
  connection_->AfterConnect = nullptr;
  connection_->AfterDisconnect = nullptr;
}

QColor TVornForm::ProductColor() const { return QColor(0x1f, 0x7a, 0x1f); }

void TVornForm::ExecuteCreateScript() { RunScript(*scCreate_, true); }
void TVornForm::ExecuteDropScript() { RunScript(*scDrop_, false); }

// Runs one of the two scripts after a confirmation; a No leaves everything as it was, without even
// connecting. Errors are put to the user one by one until Yes to all or No.
void TVornForm::RunScript(TDemoScript& script, bool create) {
  if (!UiServices().ConfirmYesNo(this, DisplayText(ConfirmScriptText(create)))) return;
  // Reset for each run, so an earlier Yes to all does not silence the errors of this one.
  ignoreErrors_ = false;
  connection_->Connect();
  script.OnError = [this, create](const std::exception& e, const std::string&, TErrorAction& action) {
    // The default for both Yes answers and for errors no longer asked about; only No changes it to
    // an abort.
    action = TErrorAction::eaContinue;
    if (ignoreErrors_) return;
    switch (UiServices().AskYesNoYesToAll(this, DisplayText(ScriptErrorText(e.what(), create)))) {
      case TYesNoAll::No: action = TErrorAction::eaAbort; break;
      case TYesNoAll::YesToAll: ignoreErrors_ = true; break;
      case TYesNoAll::Yes: break;
    }
  };
  // Lasts to the end of the function, so it covers the script run but not the confirmation or the
  // connect above.
  TSqlWaitScope wait;
  bool finished = script.Execute(*connection_);
  // Stays until ShowDemo clears panels 1 to 3 at the next change of demo.
  statusPanels_[2]->setText(QString::fromStdString(
      !finished ? std::string("Stopped at an error")
                : std::string(create ? "Demo objects created in " : "Demo objects removed from ") +
                      connection_->Database()));
}

}  // namespace vorn::demo
