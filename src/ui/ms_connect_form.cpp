/*
 * Runs a login form that copies its editors into a connection object and connects through it, and
 * keeps the table of form factories by class name. ShowConnectDialog creates the form,
 * SetConnectDialog fills the editors through DoInit, and exec runs until accept or reject. Leaving
 * an editor copies the shown values to the connection through EdExit, and PerformConnect does so
 * once more before connecting. Opening a drop-down list fills it: servers once after each DoInit,
 * databases each time through the connection itself.
 */
#include "ui/ms_connect_form.h"

#include <QEvent>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>
#include <charconv>
#include <map>
#include <mutex>

#include "components/ms_connection.h"
#include "foundation/base/exception.h"
#include "foundation/threads/scope_guard.h"
#include "tds/tds_error.h"
#include "ui/connect_dialog.h"
#include "ui/database_names.h"
#include "ui/run_guarded.h"
#include "ui/sql_wait_cursor.h"

namespace vorn {
namespace {

constexpr int kPanelHeight = 34;
constexpr int kPanelWidth = 290;

// Guards the map returned by Forms(), which does not lock by itself; callers hold this mutex for
// as long as they use the map or an iterator into it.
std::mutex gFormsLock;
std::map<std::string, TConnectFormFactory>& Forms() {
  // Being a local static, the map is built on first use, so a registration made during static
  // initialization finds it ready.
  static std::map<std::string, TConnectFormFactory> forms{
      {"TMSConnectForm", [] { return static_cast<TConnectFormBase*>(new TMSConnectForm); }}};
  return forms;
}

// Returns the panel and hands its label back through the reference parameter. Both belong to their
// Qt parents. All panels start at 0,0 and get their place in DoInit.
QWidget* FieldPanel(QWidget* parent, const char* name, QLabel*& label, const char* labelName) {
  auto* panel = new QWidget(parent);
  panel->setObjectName(name);
  panel->setGeometry(0, 0, kPanelWidth, kPanelHeight);
  label = new QLabel(panel);
  label->setObjectName(labelName);
  label->setGeometry(8, 9, 90, 16);
  return panel;
}

template <class W>
W* FieldEditor(QWidget* panel, const char* name) {
  auto* editor = new W(panel);
  editor->setObjectName(name);
  // The label keeps the left 100 pixels; the editor is 290 - 108 = 182 wide and so ends 8 pixels
  // before the panel's edge.
  editor->setGeometry(100, 5, kPanelWidth - 108, 24);
  return editor;
}

int PortFromText(const QString& text) {
  std::string s = text.trimmed().toStdString();
  int value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // from_chars stops at the first character that does not fit, so the end has to be reached as
  // well: " 1433 " gives 1433, while "14x", an empty text and a number too large for int throw.
  if (s.empty() || ec != std::errc() || end != s.data() + s.size())
    throw EConvertError("'" + text.toStdString() + "' is not a valid integer value");
  return value;
}

}  // namespace

void TDropDownComboBox::showPopup() {
  // Emitted before the base class opens the list, so that a directly connected slot can fill the
  // items first.
  emit DropDown();
  QComboBox::showPopup();
}

TMSConnectForm::TMSConnectForm(QWidget* parent) : TConnectFormBase(parent) {
  setObjectName("MSConnectForm");
  setWindowTitle("Connect");
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  Panel = new QWidget(this);
  Panel->setObjectName("Panel");
  pUserName = FieldPanel(Panel, "pUserName", lbUsername, "lbUsername");
  edUsername = FieldEditor<QLineEdit>(pUserName, "edUsername");
  edUsername->setMaxLength(32767);
  pPassword = FieldPanel(Panel, "pPassword", lbPassword, "lbPassword");
  edPassword = FieldEditor<QLineEdit>(pPassword, "edPassword");
  edPassword->setEchoMode(QLineEdit::Password);
  edPassword->setMaxLength(32767);
  pServer = FieldPanel(Panel, "pServer", lbServer, "lbServer");
  edServer = FieldEditor<TDropDownComboBox>(pServer, "edServer");
  edServer->setEditable(true);
  edServer->setMaxVisibleItems(10);
  // Typed text stays in the edit field and is not added to the list when Enter is pressed.
  edServer->setInsertPolicy(QComboBox::NoInsert);
  pPort = FieldPanel(Panel, "pPort", lbPort, "lbPort");
  edPort = FieldEditor<QLineEdit>(pPort, "edPort");
  pDatabase = FieldPanel(Panel, "pDatabase", lbDatabase, "lbDatabase");
  edDatabase = FieldEditor<TDropDownComboBox>(pDatabase, "edDatabase");
  edDatabase->setEditable(true);
  edDatabase->setMaxVisibleItems(10);
  edDatabase->setInsertPolicy(QComboBox::NoInsert);
  pAuthentication = FieldPanel(Panel, "pAuthentication", lbAuthentication, "lbAuthentication");
  lbAuthentication->setText("Authentication");
  cbAuthentication = FieldEditor<QComboBox>(pAuthentication, "cbAuthentication");
  // The position carries the meaning: DoInit, CbAuthenticationChange and EdExit take index 0 as
  // Windows and the other as SQL Server, so the order must not change.
  cbAuthentication->addItems({"Windows", "SQL Server"});

  pButtons = new QWidget(this);
  pButtons->setObjectName("pButtons");
  pButtons->setGeometry(0, 0, kPanelWidth, 36);
  btConnect = new QPushButton("Connect", pButtons);
  btConnect->setObjectName("btConnect");
  btConnect->setDefault(true);
  btConnect->setGeometry(kPanelWidth - 196, 6, 90, 26);
  btCancel = new QPushButton("Cancel", pButtons);
  btCancel->setObjectName("btCancel");
  btCancel->setGeometry(kPanelWidth - 98, 6, 90, 26);

  // Watching these editors for focus-out is how a typed value reaches the connection before
  // Connect is pressed.
  for (QWidget* w : {static_cast<QWidget*>(edUsername), static_cast<QWidget*>(edPassword),
                     static_cast<QWidget*>(edServer), static_cast<QWidget*>(edPort),
                     static_cast<QWidget*>(edDatabase), static_cast<QWidget*>(cbAuthentication)})
    w->installEventFilter(this);
  connect(edServer, &TDropDownComboBox::DropDown, this, [this] { RunGuarded(this, [&] { EdServerDropDown(); }); });
  connect(edDatabase, &TDropDownComboBox::DropDown, this,
          [this] { RunGuarded(this, [&] { EdDatabaseDropDown(); }); });
  connect(cbAuthentication, qOverload<int>(&QComboBox::currentIndexChanged), this,
          [this] { RunGuarded(this, [&] { CbAuthenticationChange(); }); });
  connect(btConnect, &QPushButton::clicked, this, [this] { RunGuarded(this, [&] { PerformConnect(); }); });
  connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);
  setFixedWidth(kPanelWidth);
}

TMSConnectForm::~TMSConnectForm() = default;

QWidget* TMSConnectForm::PanelOf(const TConnectDialogOption& option) const {
  switch (option.Kind()) {
    case TConnectOptionKind::okServer: return pServer;
    case TConnectOptionKind::okUserName: return pUserName;
    case TConnectOptionKind::okPassword: return pPassword;
    case TConnectOptionKind::okDatabase: return pDatabase;
    case TConnectOptionKind::okPort: return pPort;
    case TConnectOptionKind::okAuthentication: return pAuthentication;
  }
  return nullptr;
}

QWidget* TMSConnectForm::EditorOf(QWidget* panel) const {
  if (panel == pServer) return edServer;
  if (panel == pUserName) return edUsername;
  if (panel == pPassword) return edPassword;
  if (panel == pDatabase) return edDatabase;
  if (panel == pPort) return edPort;
  return cbAuthentication;
}

void TMSConnectForm::SetConnectDialog(TCustomConnectDialog* dialog) {
  // A null dialog is accepted and clears dialog_; one of another type throws, because the form
  // relies on members of TMSConnectDialog.
  dialog_ = dynamic_cast<TMSConnectDialog*>(dialog);
  if (dialog && !dialog_) throw Exception("TMSConnectForm needs a TMSConnectDialog");
  if (dialog_) DoInit();
}

// Loads everything from the dialog and its connection and starts the retry count and server list
// afresh. Port and authentication need a TMSConnection and the database a TCustomMSConnection, so
// those editors are filled only when the cast succeeds.
void TMSConnectForm::DoInit() {
  retries_ = dialog_->Retries();
  retry_ = false;
  serversListed_ = false;
  setWindowTitle(QString::fromStdString(dialog_->Caption()));
  auto* ms = dynamic_cast<TCustomMSConnection*>(dialog_->Connection());
  auto* conn = dynamic_cast<TMSConnection*>(dialog_->Connection());
  const bool compact = ms && ms->Options().Provider() == TMSProvider::prCompact;

  int top = 2;
  QWidget* first = nullptr;
  QWidget* previous = nullptr;
  // The order of the options decides both the stacking and the tab order. The first shown panel
  // sits at 2 and the next at 36; a hidden one takes no room and is left out of the tab chain.
  for (TConnectDialogOption* option : dialog_->GetOptions(true)) {
    QWidget* panel = PanelOf(*option);
    // With the compact provider these rows are hidden whatever the option says, and EdExit, which
    // copies shown panels only, then leaves the connection's values for them alone.
    bool hiddenByProvider = compact && (panel == pServer || panel == pUserName || panel == pPort ||
                                        panel == pAuthentication);
    bool shown = option->Visible() && !hiddenByProvider;
    panel->setVisible(shown);
    if (auto* label = panel->findChild<QLabel*>()) label->setText(QString::fromStdString(option->Caption()));
    if (!shown) continue;
    panel->move(0, top);
    top += kPanelHeight;
    QWidget* editor = EditorOf(panel);
    if (previous) setTabOrder(previous, editor);
    previous = editor;
    if (!first) first = editor;
  }
  // The form's height follows from the panels shown: with five, top is 172, Panel is 174 high, the
  // buttons start at 182 and the form is 182 + 36 + 2 = 220 high.
  Panel->setGeometry(0, 0, kPanelWidth, top + 2);
  pButtons->move(0, Panel->height() + 8);
  setFixedHeight(pButtons->y() + pButtons->height() + 2);
  if (previous) {
    setTabOrder(previous, btConnect);
    setTabOrder(btConnect, btCancel);
  }
  btConnect->setText(QString::fromStdString(dialog_->ConnectButton()));
  btCancel->setText(QString::fromStdString(dialog_->CancelButton()));

  TCustomRAConnection& c = *dialog_->Connection();
  edUsername->setText(QString::fromStdString(c.Username()));
  edPassword->setText(QString::fromStdString(c.Password()));
  edServer->setEditText(QString::fromStdString(c.Server()));
  if (ms) edDatabase->setEditText(QString::fromStdString(ms->Database()));
  if (conn) {
    edPort->setText(QString::number(conn->Port()));
    // Keeps the index change from running CbAuthenticationChange through the signal; it is called
    // directly below, also when there is no TMSConnection.
    QSignalBlocker block(cbAuthentication);
    cbAuthentication->setCurrentIndex(conn->Authentication() == TMSAuthentication::auWindows ? 0 : 1);
  }
  CbAuthenticationChange();
  if (first) first->setFocus();
  // With a user name known and only the password missing, the cursor goes straight to the
  // password. Under Windows authentication that editor is disabled and the first one keeps the
  // focus. isVisibleTo is used because the form itself may not be on screen yet, when isVisible
  // would be false.
  if (!edUsername->text().isEmpty() && edPassword->text().isEmpty() && pPassword->isVisibleTo(this) &&
      edPassword->isEnabled())
    edPassword->setFocus();
}

void TMSConnectForm::CbAuthenticationChange() {
  bool enable = cbAuthentication->currentIndex() != 0;
  if (pUserName->isVisibleTo(this)) {
    lbUsername->setEnabled(enable);
    edUsername->setEnabled(enable);
  }
  if (pPassword->isVisibleTo(this)) {
    lbPassword->setEnabled(enable);
    edPassword->setEnabled(enable);
  }
}

// Copies every shown editor, not just the one being left, and does nothing without a connection.
// The port is parsed after password, server, user name and database are set, so those stay copied
// when the port is refused.
void TMSConnectForm::EdExit(QWidget* leaving) {
  if (!dialog_ || !dialog_->Connection()) return;
  TCustomRAConnection& c = *dialog_->Connection();
  try {
    if (pPassword->isVisibleTo(this)) c.SetPassword(edPassword->text().toStdString());
    if (pServer->isVisibleTo(this)) c.SetServer(edServer->currentText().toStdString());
    if (pUserName->isVisibleTo(this)) c.SetUsername(edUsername->text().toStdString());
    if (auto* ms = dynamic_cast<TCustomMSConnection*>(&c); ms && pDatabase->isVisibleTo(this))
      ms->SetDatabase(edDatabase->currentText().toStdString());
    if (auto* conn = dynamic_cast<TMSConnection*>(&c)) {
      if (pPort->isVisibleTo(this)) conn->SetPort(PortFromText(edPort->text()));
      if (pAuthentication->isVisibleTo(this))
        conn->SetAuthentication(cbAuthentication->currentIndex() == 0 ? TMSAuthentication::auWindows
                                                                      : TMSAuthentication::auServer);
    }
  } catch (...) {
    // Sends the user back to the editor just left. PerformConnect passes null, and the focus then
    // stays where it is.
    if (leaving) leaving->setFocus();
    throw;
  }
}

bool TMSConnectForm::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::FocusOut && !inExit_ && !closing_ && isVisible()) {
    // A refused value shows its error in a box, which takes the focus: the
    // flag keeps that second focus-out from reporting it again.
    inExit_ = true;
    ScopeGuard done([this] { inExit_ = false; });
    RunGuarded(this, [&] { EdExit(qobject_cast<QWidget*>(watched)); });
  }
  return TConnectFormBase::eventFilter(watched, event);
}

void TMSConnectForm::done(int result) {
  // The editors lose the focus as the form closes: nothing is copied then.
  closing_ = true;
  TConnectFormBase::done(result);
}

void TMSConnectForm::EdServerDropDown() {
  if (serversListed_ || !dialog_) return;
  // Set before the search, so it runs at most once until DoInit clears the flag, even when it
  // fails.
  serversListed_ = true;
  TSqlWaitScope wait;
  std::vector<std::string> list;
  dialog_->GetServerList(list);
  // clear() empties the edit field of an editable combo box too, so the typed text is saved here
  // and put back after filling.
  QString text = edServer->currentText();
  edServer->clear();
  for (const auto& s : list) edServer->addItem(QString::fromStdString(s));
  edServer->setEditText(text);
}

void TMSConnectForm::EdDatabaseDropDown() {
  if (!dialog_) return;
  auto* conn = dynamic_cast<TMSConnection*>(dialog_->Connection());
  if (!conn) return;
  QString text = edDatabase->currentText();
  edDatabase->clear();
  edDatabase->setEditText(text);
  const bool wasConnected = conn->GetConnected();
  const bool loginPrompt = conn->LoginPrompt();
  TSqlWaitScope wait;
  // Runs on every way out, including an invalid port or a failed query. It closes the connection
  // only if it was opened here, and a failing Disconnect is swallowed so that the login prompt
  // setting is still restored.
  ScopeGuard restore([&] {
    try {
      if (!wasConnected && conn->GetConnected()) conn->Disconnect();
    } catch (...) {
    }
    conn->SetLoginPrompt(loginPrompt);
    conn->SetPromptLocked(false);
  });
  conn->SetPassword(edPassword->text().toStdString());
  conn->SetServer(edServer->currentText().toStdString());
  conn->SetUsername(edUsername->text().toStdString());
  // The port too, when it is shown: the list comes from the server typed.
  if (pPort->isVisibleTo(this)) conn->SetPort(PortFromText(edPort->text()));
  // With the prompt off, connecting for the list does not ask for a login while this form is
  // already doing so.
  conn->SetLoginPrompt(false);
  conn->SetPromptLocked(true);
  for (const auto& name : QueryDatabaseNames(*conn)) edDatabase->addItem(QString::fromStdString(name));
  edDatabase->setEditText(text);
}

void TMSConnectForm::PerformConnect() {
  // Stands outside the try block: an invalid port leaves the method here, before any attempt to
  // connect, and uses up no retry.
  EdExit(nullptr);
  TCustomRAConnection& c = *dialog_->Connection();
  try {
    c.ConnectCore(retry_);
    accept();
  } catch (const ERAError& e) {
    // Only an ERAError counts as a failed attempt; other exceptions pass without touching the
    // counter. retry_ tells the next ConnectCore call that it is a repeat.
    --retries_;
    retry_ = true;
    auto passwordUnlessUser = [&] {
      if (!edUsername->hasFocus()) edPassword->setFocus();
    };
    // The focus goes to the likely culprit. A TDS error with code 17 selects the server; code
    // 18456 selects the password, unless the user is in the user name editor; higher codes leave
    // the focus alone.
    if (dynamic_cast<const ETDSError*>(&e) && e.ErrorCode() <= 17)
      edServer->setFocus();
    else if (e.ErrorCode() <= 18456)
      passwordUnlessUser();
    // With 3 retries the third failure brings the counter to 0 and closes the form.
    if (retries_ <= 0) {
      // The error is shown after the form closed.
      reject();
    }
    throw;
  }
}

void RegisterConnectForm(const std::string& className, TConnectFormFactory factory) {
  std::lock_guard guard(gFormsLock);
  // Registering a name again replaces the earlier factory, the built-in "TMSConnectForm" included.
  Forms()[className] = std::move(factory);
}

TConnectFormBase* CreateConnectForm(const std::string& className) {
  // The factory is copied under the lock and called after its release, so one that registers or
  // creates forms itself does not wait on a mutex its own thread holds.
  TConnectFormFactory factory;
  {
    std::lock_guard guard(gFormsLock);
    auto it = Forms().find(className);
    if (it == Forms().end()) throw Exception("Class " + className + " not found");
    factory = it->second;
  }
  return factory();
}

bool ShowConnectDialog(TCustomConnectDialog& dialog) {
  std::string className = dialog.DialogClass().empty() || dialog.HasState(csDesigning)
                              ? dialog.DefDialogClass()
                              : dialog.DialogClass();
  // The form is deleted on every way out, also when SetConnectDialog throws because the dialog has
  // the wrong type.
  std::unique_ptr<TConnectFormBase> form(CreateConnectForm(className));
  form->SetConnectDialog(&dialog);
  int result = form->exec();
  // Accepting is enough when the dialog does not need a connection; otherwise the connection must
  // really be open as well.
  return result == QDialog::Accepted && (!dialog.NeedConnect() || dialog.Connection()->GetConnected());
}

}  // namespace vorn
