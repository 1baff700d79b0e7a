#include "ui/ui_hooks.h"

#include <map>

#include "components/ra_connection.h"
#include "platform/sql_monitor_hook.h"
#include "ui/connect_dialog.h"
#include "ui/debug_window.h"
#include "ui/ms_connect_form.h"

namespace vorn {
namespace {

// Connections and the dialogs attached to them; weak on both sides, so a
// destroyed one is simply not found.
std::map<const TCustomRAConnection*, std::pair<WeakComponentPtr<TCustomRAConnection>,
                                               WeakComponentPtr<TCustomConnectDialog>>>& Attached() {
  static std::map<const TCustomRAConnection*, std::pair<WeakComponentPtr<TCustomRAConnection>,
                                                        WeakComponentPtr<TCustomConnectDialog>>>
      attached;
  return attached;
}

bool Prompt(TCustomRAConnection& connection) {
  TCustomConnectDialog* dialog = nullptr;
  auto it = Attached().find(&connection);
  if (it != Attached().end() && it->second.first.Get() == &connection) dialog = it->second.second.Get();
  TComponentPtr<TMSConnectDialog> temporary;
  if (!dialog) {
    temporary = MakeComponent<TMSConnectDialog>();
    dialog = temporary.get();
  }
  dialog->SetConnection(&connection);
  return dialog->Execute();
}

}  // namespace

void AttachConnectDialog(TCustomRAConnection& connection, TCustomConnectDialog* dialog) {
  if (dialog)
    Attached()[&connection] = {&connection, dialog};
  else
    Attached().erase(&connection);
}

void InstallUiHooks(const std::string& applicationTitle) {
  TCustomConnectDialog::SetApplicationTitle(applicationTitle);
  TCustomConnectDialog::SetShowDialogHook(&ShowConnectDialog);
  TCustomRAConnection::SetConnectDialogProc(&Prompt);
  InstallDebugWindow();
}

void RemoveUiHooks() {
  TCustomRAConnection::SetConnectDialogProc(nullptr);
  TCustomConnectDialog::SetShowDialogHook(nullptr);
  sqlmonitor::SetDebugWindowProc(nullptr);
  Attached().clear();
}

}  // namespace vorn
