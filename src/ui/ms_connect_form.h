#pragma once
// TMSConnectForm: the login form a TMSConnectDialog shows. Six field panels
// (user name, password, server, port, database, authentication) placed from
// the top in the dialog's option order, the Connect and Cancel buttons, and a
// number of connect attempts (the dialog's Retries) before it closes with
// Cancel. Leaving an editor copies its value into the connection; a value
// that cannot be taken (a port that is not a number) keeps the focus there.
//
// Form classes are found by name (the dialog's DialogClass) in a registry
// that forms add themselves to with RegisterConnectForm.
//
// Ownership: made and freed by the show-dialog hook for one Execute.
// Thread: GUI thread.

#include <QComboBox>
#include <QDialog>
#include <functional>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace vorn {

class TMSConnectDialog;
class TCustomConnectDialog;
class TConnectDialogOption;

// A combo box that tells before its list opens (the lazy server and database
// lists fill it then).
class TDropDownComboBox : public QComboBox {
  Q_OBJECT
 public:
  using QComboBox::QComboBox;
  void showPopup() override;
 signals:
  void DropDown();
};

// A form that can be shown for a connect dialog.
class TConnectFormBase : public QDialog {
 public:
  using QDialog::QDialog;
  // Sets the dialog (the published "ConnectDialog" of the form) and runs DoInit.
  virtual void SetConnectDialog(TCustomConnectDialog* dialog) = 0;
};

class TMSConnectForm : public TConnectFormBase {
  Q_OBJECT
 public:
  explicit TMSConnectForm(QWidget* parent = nullptr);
  ~TMSConnectForm() override;

  void SetConnectDialog(TCustomConnectDialog* dialog) override;
  TMSConnectDialog* ConnectDialog() const { return dialog_; }

  // The handlers, public so tests and descendants can drive them.
  // Copies every shown editor into the connection; `leaving` is the editor
  // being left (it gets the focus back when its value is refused).
  void EdExit(QWidget* leaving);
  void EdServerDropDown();
  void EdDatabaseDropDown();
  void CbAuthenticationChange();
  void PerformConnect();
  int RetriesLeft() const { return retries_; }

 protected:
  virtual void DoInit();
  bool eventFilter(QObject* watched, QEvent* event) override;
  void done(int result) override;

  QWidget* Panel = nullptr;
  QWidget* pUserName = nullptr;
  QWidget* pPassword = nullptr;
  QWidget* pServer = nullptr;
  QWidget* pPort = nullptr;
  QWidget* pDatabase = nullptr;
  QWidget* pAuthentication = nullptr;
  QWidget* pButtons = nullptr;
  QLabel* lbUsername = nullptr;
  QLabel* lbPassword = nullptr;
  QLabel* lbServer = nullptr;
  QLabel* lbPort = nullptr;
  QLabel* lbDatabase = nullptr;
  QLabel* lbAuthentication = nullptr;
  QLineEdit* edUsername = nullptr;
  QLineEdit* edPassword = nullptr;
  TDropDownComboBox* edServer = nullptr;
  QLineEdit* edPort = nullptr;
  TDropDownComboBox* edDatabase = nullptr;
  QComboBox* cbAuthentication = nullptr;
  QPushButton* btConnect = nullptr;
  QPushButton* btCancel = nullptr;

 private:
  QWidget* PanelOf(const TConnectDialogOption& option) const;
  QWidget* EditorOf(QWidget* panel) const;

  TMSConnectDialog* dialog_ = nullptr;
  int retries_ = 0;
  bool retry_ = false;
  bool serversListed_ = false;
  bool inExit_ = false;
  bool closing_ = false;
};

// The registry of form classes by name ("TMSConnectForm" is always there).
using TConnectFormFactory = std::function<TConnectFormBase*()>;
void RegisterConnectForm(const std::string& className, TConnectFormFactory factory);
// Throws EClassNotFound-style Exception "Class <name> not found".
TConnectFormBase* CreateConnectForm(const std::string& className);

// The show-dialog hook: the dialog's form, modal; true when the user
// connected (and, with NeedConnect, the connection is connected).
bool ShowConnectDialog(TCustomConnectDialog& dialog);

}  // namespace vorn
