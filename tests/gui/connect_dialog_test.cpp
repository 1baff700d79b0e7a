// The connect dialog: the component's settings rules and the form against the
// loopback server (retries, focus, the remembered login, the database list).

#include "ui/connect_dialog.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <fstream>
#include <map>

#include "access/ms_server_enumerator.h"

#include "components/ms_connection.h"
#include "gui_test_support.h"
#include "platform/settings_file.h"
#include "support/loopback_server.h"
#include "ui/ms_connect_form.h"
#include "ui/secret_store.h"
#include "ui/ui_hooks.h"

namespace vorn {
namespace {

using vorn::testing::TdsLoopbackServer;

// Secrets kept in memory, so the tests see what was stored.
class MemorySecrets : public TSecretStore {
 public:
  std::map<std::string, std::string> values;
  std::optional<std::string> Lookup(const std::string& key) override {
    auto it = values.find(key);
    return it == values.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  void Store(const std::string& key, const std::string& secret) override { values[key] = secret; }
  void Remove(const std::string& key) override { values.erase(key); }
  std::string Describe() const override { return "memory"; }
};

class ConnectDialog : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { vorn::testing::GuiApp(); }
  void SetUp() override {
    vorn::testing::ClearSettings();
    InstallUiHooks("Dialog tests");
    dialog->SetSecretStore(&secrets);
    dialog->Port().SetVisible(true);
    dialog->ConfigureEnumerator = [](TMSServerEnumerator& e) {
      e.SetBrowserTargets({});  // nothing is broadcast from tests
    };
    AttachConnectDialog(*connection, dialog.get());
    connection->SetServer("127.0.0.1");
    connection->SetPort(server.Port());
    connection->SetUsername(TdsLoopbackServer::kUser);
  }
  void TearDown() override { RemoveUiHooks(); }

  // Types `password` and presses Connect in the open form, `times` times
  // (then the form has closed or is left open for the caller).
  static void TypeAndConnect(QWidget* modal, const std::string& password) {
    modal->findChild<QLineEdit*>("edPassword")->setText(QString::fromStdString(password));
    modal->findChild<QPushButton*>("btConnect")->click();
  }

  TdsLoopbackServer server;
  vorn::testing::ServicesScope ui;
  MemorySecrets secrets;
  TComponentPtr<TMSConnection> connection = MakeComponent<TMSConnection>();
  TComponentPtr<TMSConnectDialog> dialog = MakeComponent<TMSConnectDialog>();
};

TEST(ConnectDialogLabels, LabelSetsAndCustomCaptions) {
  auto d = MakeComponent<TMSConnectDialog>();
  EXPECT_EQ(d->LabelSet(), TLabelSet::lsEnglish);
  EXPECT_EQ(d->Caption(), "Connect");
  EXPECT_EQ(d->Database().Caption(), "Database");
  d->SetLabelSet(TLabelSet::lsGerman);
  EXPECT_EQ(d->Server().Caption(), "Host-Zeichenfolge");
  EXPECT_EQ(d->Port().Caption(), "Tor");
  EXPECT_EQ(d->Authentication().Caption(), "Authentication");
  EXPECT_EQ(d->LabelSet(), TLabelSet::lsGerman);
  d->SetCaption("Mein Login");
  EXPECT_EQ(d->LabelSet(), TLabelSet::lsCustom);
  EXPECT_EQ(d->Server().Caption(), "Host-Zeichenfolge");
  EXPECT_EQ(d->ConnectButton(), "Ok");
  // Order: negative values are ignored; the sort follows Order.
  d->Port().SetOrder(10);
  d->Port().SetOrder(-1);
  EXPECT_EQ(d->Port().Order(), 10);
  std::vector<std::string> order;
  for (auto* o : d->GetOptions(true)) order.push_back(o->Caption());
  EXPECT_EQ(order, (std::vector<std::string>{"Host-Zeichenfolge", "Authentication", "Benutzername", "Kennwort",
                                             "Datenbank", "Tor"}));
}

TEST_F(ConnectDialog, WithoutConnectionOrHookItRefuses) {
  auto d = MakeComponent<TMSConnectDialog>();
  EXPECT_THROW(d->Execute(), EDatabaseError);
  TCustomConnectDialog::SetShowDialogHook(nullptr);
  d->SetConnection(connection.get());
  EXPECT_FALSE(d->Execute());
}

TEST_F(ConnectDialog, ThreeWrongPasswordsEndWithCancelAndTheSettingsRestored) {
  connection->SetPassword("before");
  connection->SetDatabase("olddb");
  int attempts = 0;
  std::function<void(QWidget*)> wrong = [&](QWidget* modal) {
    ++attempts;
    modal->findChild<QComboBox*>("edDatabase")->setEditText("master");
    TypeAndConnect(modal, "wrong-" + std::to_string(attempts));
    if (attempts < 3) vorn::testing::WhenModal(wrong);
  };
  vorn::testing::WhenModal(wrong);
  EXPECT_THROW(connection->Connect(), EAbort);  // the user gave up: a silent abort
  EXPECT_EQ(attempts, 3);
  EXPECT_EQ(ui.services.errors.size(), 3u);
  EXPECT_FALSE(connection->GetConnected());
  EXPECT_EQ(connection->Password(), "before");
  EXPECT_EQ(connection->Database(), "olddb");
  EXPECT_EQ(connection->Port(), server.Port());
  EXPECT_FALSE(TSettingsFile().SectionExists(dialog->LoginSection()));
}

TEST_F(ConnectDialog, RightPasswordConnectsAndRemembersTheLogin) {
  connection->SetPassword("left over");
  bool passwordWasEmpty = false;
  vorn::testing::WhenModal([&](QWidget* modal) {
    passwordWasEmpty = modal->findChild<QLineEdit*>("edPassword")->text().isEmpty();
    // The user name is filled and the password is not: the password has the focus.
    EXPECT_EQ(modal->focusWidget(), modal->findChild<QLineEdit*>("edPassword"));
    TypeAndConnect(modal, "wrong");
    vorn::testing::WhenModal([](QWidget* again) { TypeAndConnect(again, TdsLoopbackServer::kPassword); });
  });
  connection->Connect();
  EXPECT_TRUE(passwordWasEmpty);
  EXPECT_TRUE(connection->GetConnected());
  EXPECT_EQ(ui.services.errors.size(), 1u) << ::testing::PrintToString(ui.services.errors);
  TSettingsFile settings;
  EXPECT_EQ(settings.ReadString(dialog->LoginSection(), "Username"), TdsLoopbackServer::kUser);
  EXPECT_EQ(settings.ReadString(dialog->LoginSection(), "Server"), "127.0.0.1");
  EXPECT_EQ(settings.ReadInteger(dialog->LoginSection(), "Port", 0), server.Port());
  EXPECT_FALSE(settings.ValueExists(dialog->LoginSection(), "Password"));
  EXPECT_TRUE(secrets.values.empty());
  EXPECT_EQ(settings.ReadString("Connect", "Server 1"), "127.0.0.1");

  // Next time: the remembered server comes back, and a second server heads
  // the list of servers used.
  connection->Disconnect();
  connection->SetServer("localhost");
  vorn::testing::WhenModal([](QWidget* modal) {
    EXPECT_EQ(modal->findChild<QComboBox*>("edServer")->currentText().toStdString(), "127.0.0.1");
    modal->findChild<QComboBox*>("edServer")->setEditText("localhost");
    TypeAndConnect(modal, TdsLoopbackServer::kPassword);
  });
  connection->Connect();
  EXPECT_EQ(settings.ReadString("Connect", "Server 1"), "localhost");
  EXPECT_EQ(settings.ReadString("Connect", "Server 2"), "127.0.0.1");
  // The drop-down offers the servers used (the browser targets are empty here).
  std::vector<std::string> list;
  dialog->GetServerList(list);
  EXPECT_EQ(list, (std::vector<std::string>{"127.0.0.1", "localhost"}));
}

TEST_F(ConnectDialog, SavedPasswordGoesToTheSecretStoreOnly) {
  dialog->SetSavePassword(true);
  vorn::testing::WhenModal([](QWidget* modal) { TypeAndConnect(modal, TdsLoopbackServer::kPassword); });
  connection->Connect();
  ASSERT_TRUE(connection->GetConnected());
  EXPECT_EQ(secrets.values[dialog->LoginSection()], TdsLoopbackServer::kPassword);
  std::ifstream in(TSettingsFile().Path());
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content.find(TdsLoopbackServer::kPassword), std::string::npos) << content;
  // Shown again at the next prompt.
  connection->Disconnect();
  connection->SetPassword("");
  std::string shown;
  vorn::testing::WhenModal([&](QWidget* modal) {
    shown = modal->findChild<QLineEdit*>("edPassword")->text().toStdString();
    modal->findChild<QPushButton*>("btCancel")->click();
  });
  EXPECT_THROW(connection->Connect(), EAbort);
  EXPECT_EQ(shown, TdsLoopbackServer::kPassword);
  // Without SavePassword the stored one is removed at the next login.
  dialog->SetSavePassword(false);
  vorn::testing::WhenModal([](QWidget* modal) { TypeAndConnect(modal, TdsLoopbackServer::kPassword); });
  connection->Connect();
  EXPECT_TRUE(secrets.values.empty());
}

TEST_F(ConnectDialog, PortThatIsNoNumberKeepsTheFocus) {
  TMSConnectForm form;
  dialog->SetConnection(connection.get());
  form.SetConnectDialog(dialog.get());
  form.show();
  QApplication::setActiveWindow(&form);
  auto* port = form.findChild<QLineEdit*>("edPort");
  auto* user = form.findChild<QLineEdit*>("edUsername");
  port->setFocus();
  QApplication::processEvents();
  port->setText("abc");
  user->setFocus();  // leaving the port editor
  QApplication::processEvents();
  ASSERT_EQ(ui.services.errors.size(), 1u);
  EXPECT_EQ(ui.services.errors[0], "'abc' is not a valid integer value");
  EXPECT_TRUE(port->hasFocus());
  EXPECT_EQ(connection->Port(), server.Port());
  // Connect with it refuses the same way and keeps the form open.
  form.findChild<QPushButton*>("btConnect")->click();
  EXPECT_EQ(ui.services.errors.size(), 2u);
  EXPECT_TRUE(form.isVisible());
  EXPECT_FALSE(connection->GetConnected());
}

TEST_F(ConnectDialog, LayoutFollowsOptionsAndDatabaseListUsesATemporarySession) {
  dialog->Server().SetVisible(false);
  dialog->Port().SetOrder(10);
  dialog->SetRetries(1);
  dialog->SetConnection(connection.get());
  connection->SetPassword(TdsLoopbackServer::kPassword);
  TMSConnectForm form;
  form.SetConnectDialog(dialog.get());
  EXPECT_FALSE(form.findChild<QWidget*>("pServer")->isVisibleTo(&form));
  EXPECT_EQ(form.findChild<QWidget*>("pUserName")->y(), 2);
  EXPECT_GT(form.findChild<QWidget*>("pPort")->y(), form.findChild<QWidget*>("pDatabase")->y());
  EXPECT_FALSE(form.findChild<QWidget*>("pAuthentication")->isVisibleTo(&form));

  form.EdDatabaseDropDown();
  auto* db = form.findChild<QComboBox*>("edDatabase");
  std::vector<std::string> names;
  for (int i = 0; i < db->count(); ++i) names.push_back(db->itemText(i).toStdString());
  EXPECT_NE(std::find(names.begin(), names.end(), "master"), names.end());
  // The session opened for the list is closed again, the prompt settings back.
  EXPECT_FALSE(connection->GetConnected());
  EXPECT_TRUE(connection->LoginPrompt());

  // Retries 1: the first failure closes the form.
  form.findChild<QLineEdit*>("edPassword")->setText("wrong");
  form.show();
  form.findChild<QPushButton*>("btConnect")->click();
  EXPECT_EQ(form.result(), QDialog::Rejected);
  EXPECT_FALSE(form.isVisible());
}

TEST_F(ConnectDialog, HiddenServerIsNeitherShownNorKept) {
  TSettingsFile().WriteString(dialog->LoginSection(), "Server", "elsewhere");
  dialog->Server().SetVisible(false);
  connection->SetPassword(TdsLoopbackServer::kPassword);
  vorn::testing::WhenModal([](QWidget* modal) { TypeAndConnect(modal, TdsLoopbackServer::kPassword); });
  connection->Connect();
  EXPECT_TRUE(connection->GetConnected());
  EXPECT_FALSE(TSettingsFile().ValueExists(dialog->LoginSection(), "Server"));
}

}  // namespace
}  // namespace vorn
