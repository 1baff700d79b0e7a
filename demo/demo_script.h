#pragma once
// The demo objects' create and drop scripts, run statement by statement
// through the shell's connection. A script is split at lines holding only
// "GO"; inside a batch, statements end at ";" (outside strings, bracketed
// names and comments), except that a batch creating a procedure, function,
// trigger or view is one statement.
//
// Thread: the connection's owner thread.

#include <functional>
#include <string>
#include <vector>

#include "platform/component.h"

namespace vorn {
class TCustomMSConnection;
}

namespace vorn::demo {

std::vector<std::string> SplitScript(const std::string& text);

enum class TErrorAction { eaContinue, eaAbort };

// With Debug, each statement is shown in the SQL monitor's debug window
// before it runs (and reported to an active monitor either way).
class TDemoScript : public TComponent {
 public:
  explicit TDemoScript(TComponent* owner = nullptr) : TComponent(owner) {}
  ~TDemoScript() override { BeforeDestruction(); }
  std::string SQL;
  bool Debug = false;
  // Called for a statement that failed; the action starts as eaContinue.
  std::function<void(const std::exception& error, const std::string& statement, TErrorAction& action)> OnError;

  // Runs every statement; answers false when an error handler aborted.
  // Without a handler the first error propagates.
  bool Execute(TCustomMSConnection& connection);
};

// The two texts the shell shows (the create or the drop flow).
std::string ConfirmScriptText(bool create);
std::string ScriptErrorText(const std::string& message, bool create);

// The bundled scripts.
std::string InstallDemoObjectsSql();
std::string UninstallDemoObjectsSql();

}  // namespace vorn::demo
