#pragma once
// The hooks the Qt part installs into the library at start-up: the login
// prompt (the connect dialog a connection shows when it needs a login), the
// SQL monitor's debug window, and the application title the dialog keeps its
// last login under.
//
// Thread: GUI thread, once QApplication exists.

#include <string>

namespace vorn {

class TCustomRAConnection;
class TCustomConnectDialog;

void InstallUiHooks(const std::string& applicationTitle);
void RemoveUiHooks();

// The dialog `connection` prompts with (borrowed; nullptr detaches). Without
// one, a default TMSConnectDialog is made for each prompt.
void AttachConnectDialog(TCustomRAConnection& connection, TCustomConnectDialog* dialog);

}  // namespace vorn
