#pragma once
// The connect dialog component: what a connection's login prompt shows and
// where the last login is remembered. TCustomConnectDialog holds the captions,
// the per-field options, the retries and the settings rules; TMSConnectDialog
// adds the database, port and authentication fields and the server list. The
// component opens no window itself: it calls the show-dialog hook that the
// Qt part installs (InstallUiHooks); without a hook Execute answers false.
//
// Settings (the user's settings file, TSettingsFile): section "Connect" holds
// the servers used, "Server 1", "Server 2", ... most recent first; section
// "Connect\<application title>" the last login ("Username", "Server",
// "Database", "Port", "Authentication"). A password is kept only with
// SavePassword, and then in the secret store (TSecretStore), never in the
// settings file.
//
// Ownership: the connection is borrowed and cleared when it is destroyed.
// Thread: GUI thread (Execute shows a modal form).

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "access/command/tds_command.h"  // SConnectionNotDefined
#include "platform/component.h"

namespace vorn {

class TCustomRAConnection;
class TCustomConnectDialog;
class TMSServerEnumerator;
class TSecretStore;

// SConnectionNotDefined ("Connection is not defined") comes from the command layer.

enum class TLabelSet { lsCustom, lsEnglish, lsFrench, lsGerman, lsItalian, lsPolish, lsPortuguese, lsRussian,
                       lsSpanish };

// Text `index` (0 caption, 1 user name, 2 password, 3 server, 4 connect,
// 5 cancel, 6 database, 7 port) of a label set; empty for lsCustom.
std::string LabelSetText(TLabelSet set, int index);

enum class TConnectOptionKind { okServer = 0, okUserName = 1, okPassword = 2, okDatabase = 3, okPort = 4,
                                okAuthentication = 6 };

class TConnectDialogOption {
 public:
  TConnectDialogOption(TCustomConnectDialog& dialog, TConnectOptionKind kind, int order, bool visible);

  const std::string& Caption() const { return caption_; }
  // A different text switches the dialog's LabelSet to lsCustom (not while a
  // label set is applied or the dialog is being read).
  void SetCaption(const std::string& value);
  bool Visible() const { return visible_; }
  void SetVisible(bool value) { visible_ = value; }
  int Order() const { return order_; }
  // Negative values are ignored.
  void SetOrder(int value) {
    if (value >= 0) order_ = value;
  }
  TConnectOptionKind Kind() const { return kind_; }
  // Copies Caption and Visible (not Order).
  void AssignTo(TConnectDialogOption& other) const;

 private:
  friend class TCustomConnectDialog;
  TCustomConnectDialog& dialog_;
  TConnectOptionKind kind_;
  std::string caption_;
  bool visible_;
  int order_;
};

// Shows the dialog's form modally; true when the user connected.
using TShowConnectDialogHook = std::function<bool(TCustomConnectDialog& dialog)>;

class TCustomConnectDialog : public TComponent {
 public:
  explicit TCustomConnectDialog(TComponent* owner = nullptr);
  ~TCustomConnectDialog() override;

  TCustomRAConnection* Connection() const { return connection_; }
  void SetConnection(TCustomRAConnection* value);

  TConnectDialogOption& Server() { return server_; }
  TConnectDialogOption& UserName() { return userName_; }
  TConnectDialogOption& Password() { return password_; }

  const std::string& Caption() const { return caption_; }
  void SetCaption(const std::string& value);
  const std::string& ConnectButton() const { return connectButton_; }
  void SetConnectButton(const std::string& value);
  const std::string& CancelButton() const { return cancelButton_; }
  void SetCancelButton(const std::string& value);
  int Retries() const { return retries_; }
  void SetRetries(int value) { retries_ = value < 0 ? 0 : value; }
  bool SavePassword() const { return savePassword_; }
  void SetSavePassword(bool value) { savePassword_ = value; }
  bool StoreLogInfo() const { return storeLogInfo_; }
  void SetStoreLogInfo(bool value) { storeLogInfo_ = value; }
  // The name of a registered form class to show instead of the default.
  const std::string& DialogClass() const { return dialogClass_; }
  void SetDialogClass(const std::string& value) { dialogClass_ = value; }
  TLabelSet LabelSet() const { return labelSet_; }
  virtual void SetLabelSet(TLabelSet value);
  // The answer of a successful form is the connection's connected state.
  bool NeedConnect() const { return needConnect_; }
  void SetNeedConnect(bool value) { needConnect_ = value; }

  // Lets the user edit the login and connect; true when connected.
  virtual bool Execute();
  virtual void GetServerList(std::vector<std::string>& list);
  // The options in slot order, or ordered by Order when `sort`.
  virtual std::vector<TConnectDialogOption*> GetOptions(bool sort);

  // The default form's class name ("TMSConnectForm" for the SQL Server dialog).
  virtual std::string DefDialogClass() const { return std::string(); }
  virtual std::string GetKeyPath() const { return std::string(); }
  virtual std::string GetServerStoreName() const { return "Server"; }
  // Section names in the settings file.
  std::string ServerListSection() const { return GetKeyPath() + "Connect"; }
  std::string LoginSection() const { return GetKeyPath() + "Connect\\" + ApplicationTitle(); }
  virtual void LoadServerList(std::vector<std::string>& list);
  virtual void SaveServerList();
  virtual void LoadInfo();
  virtual void SaveInfo();

  // The application title (the login section's name); "vorn" until set.
  static std::string ApplicationTitle();
  static void SetApplicationTitle(const std::string& title);
  // Installed by the Qt part at start-up.
  static void SetShowDialogHook(TShowConnectDialogHook hook);
  static TShowConnectDialogHook ShowDialogHook();
  // The secret store for remembered passwords (default: DefaultSecretStore).
  void SetSecretStore(TSecretStore* store) { secretStore_ = store; }
  TSecretStore& SecretStore() const;

 protected:
  void Notification(TComponent* component, TOperation operation) override;
  // The secret store's key for the current login section.
  std::string PasswordKey() const { return LoginSection(); }
  // Set while the captions of a label set are being assigned.
  bool applyingLabels_ = false;

 private:
  friend class TConnectDialogOption;
  void OptionCaptionChanged();

  TCustomRAConnection* connection_ = nullptr;
  TConnectDialogOption server_;
  TConnectDialogOption userName_;
  TConnectDialogOption password_;
  std::string caption_;
  std::string connectButton_;
  std::string cancelButton_;
  int retries_ = 3;
  bool savePassword_ = false;
  bool storeLogInfo_ = true;
  std::string dialogClass_;
  TLabelSet labelSet_ = TLabelSet::lsCustom;
  bool needConnect_ = true;
  TSecretStore* secretStore_ = nullptr;
};

class TMSConnectDialog : public TCustomConnectDialog {
 public:
  explicit TMSConnectDialog(TComponent* owner = nullptr);
  ~TMSConnectDialog() override;

  TConnectDialogOption& Database() { return database_; }
  TConnectDialogOption& Port() { return port_; }
  TConnectDialogOption& Authentication() { return authentication_; }

  void SetLabelSet(TLabelSet value) override;
  bool Execute() override;
  // The cached list, or the enumerator's (made for this call) on first use.
  void GetServerList(std::vector<std::string>& list) override;
  std::vector<TConnectDialogOption*> GetOptions(bool sort) override;
  std::string DefDialogClass() const override { return "TMSConnectForm"; }
  std::string GetKeyPath() const override { return std::string(); }
  void LoadInfo() override;
  void SaveInfo() override;

  // Configures the enumerator GetServerList makes (browser targets, waits);
  // tests point it at a loopback responder.
  std::function<void(TMSServerEnumerator&)> ConfigureEnumerator;
  // Forgets the cached server list.
  void ClearServerListCache() { serverList_.reset(); }

 private:
  TConnectDialogOption database_;
  TConnectDialogOption port_;
  TConnectDialogOption authentication_;
  std::optional<std::vector<std::string>> serverList_;
};

}  // namespace vorn
