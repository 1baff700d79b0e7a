#include "demo/demo_script.h"

#include <QFile>
#include <QString>
#include <cctype>

#include "components/ms_connection.h"
#include "foundation/base/exception.h"
#include "platform/sql_monitor_hook.h"

// The scripts are resources of this static library; naming the initializer
// makes the linker keep them.
static void InitDemoResources() { Q_INIT_RESOURCE(demo); }

namespace vorn::demo {
namespace {

std::string Trim(const std::string& s) { return QString::fromStdString(s).trimmed().toStdString(); }

std::string UpperWords(const std::string& s, int words) {
  std::string out;
  std::size_t i = 0;
  for (int w = 0; w < words && i < s.size(); ++w) {
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    while (i < s.size() && !std::isspace(static_cast<unsigned char>(s[i])) && s[i] != '(' && s[i] != '[') {
      out += static_cast<char>(std::toupper(static_cast<unsigned char>(s[i])));
      ++i;
    }
    out += ' ';
  }
  return out;
}

bool IsModuleBatch(const std::string& batch) {
  std::string head = UpperWords(batch, 2);
  for (const char* kind : {"PROCEDURE ", "PROC ", "FUNCTION ", "TRIGGER ", "VIEW "})
    if (head == std::string("CREATE ") + kind || head == std::string("ALTER ") + kind) return true;
  return false;
}

void SplitBatch(const std::string& batch, std::vector<std::string>& out) {
  std::string current;
  std::size_t i = 0;
  auto flush = [&] {
    std::string s = Trim(current);
    if (!s.empty()) out.push_back(s);
    current.clear();
  };
  while (i < batch.size()) {
    char c = batch[i];
    if (c == '\'' || c == '"' || c == '[') {
      char close = c == '[' ? ']' : c;
      current += batch[i++];
      while (i < batch.size()) {
        current += batch[i];
        if (batch[i] == close) {
          if (i + 1 < batch.size() && batch[i + 1] == close) {  // doubled: part of the text
            current += batch[++i];
          } else {
            ++i;
            break;
          }
        }
        ++i;
      }
    } else if (c == '-' && i + 1 < batch.size() && batch[i + 1] == '-') {
      while (i < batch.size() && batch[i] != '\n') current += batch[i++];
    } else if (c == '/' && i + 1 < batch.size() && batch[i + 1] == '*') {
      std::size_t end = batch.find("*/", i + 2);
      end = end == std::string::npos ? batch.size() : end + 2;
      current.append(batch, i, end - i);
      i = end;
    } else if (c == ';') {
      flush();
      ++i;
    } else {
      current += batch[i++];
    }
  }
  flush();
}

std::string Resource(const char* name) {
  static const bool initialized = (InitDemoResources(), true);
  (void)initialized;
  QFile file(name);
  if (!file.open(QIODevice::ReadOnly)) throw Exception(std::string("The script ") + name + " is missing");
  return file.readAll().toStdString();
}

}  // namespace

std::vector<std::string> SplitScript(const std::string& text) {
  std::vector<std::string> out;
  std::string batch;
  std::size_t pos = 0;
  auto endBatch = [&] {
    if (IsModuleBatch(batch)) {
      std::string s = Trim(batch);
      if (!s.empty()) out.push_back(s);
    } else {
      SplitBatch(batch, out);
    }
    batch.clear();
  };
  while (pos <= text.size()) {
    std::size_t nl = text.find('\n', pos);
    std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    std::string t = Trim(line);
    if (t.size() == 2 && std::toupper(static_cast<unsigned char>(t[0])) == 'G' &&
        std::toupper(static_cast<unsigned char>(t[1])) == 'O')
      endBatch();
    else
      batch += line + "\n";
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
  endBatch();
  return out;
}

bool TDemoScript::Execute(TCustomMSConnection& connection) {
  if (!connection.GetConnected()) connection.Connect();
  for (const std::string& statement : SplitScript(SQL)) {
    try {
      std::uint32_t event = 0;
      const bool report = Debug || sqlmonitor::Active();
      if (report)
        sqlmonitor::Report({.Event = TMonitorEvent::meExecute, .Before = true, .Object = this,
                            .ObjectType = TMonitorObjectType::otStatement, .Parent = &connection,
                            .ParentType = TMonitorObjectType::otConnection, .Debug = Debug, .SQL = statement},
                           event);
      connection.ExecSQL(statement);
      if (report)
        sqlmonitor::Report({.Event = TMonitorEvent::meExecute, .Before = false, .Object = this,
                            .ObjectType = TMonitorObjectType::otStatement, .Parent = &connection,
                            .ParentType = TMonitorObjectType::otConnection, .Debug = Debug, .SQL = statement},
                           event);
    } catch (const EAbort&) {
      throw;
    } catch (const std::exception& e) {
      if (!OnError) throw;
      TErrorAction action = TErrorAction::eaContinue;
      OnError(e, statement, action);
      if (action == TErrorAction::eaAbort) return false;
    }
  }
  return true;
}

std::string ConfirmScriptText(bool create) {
  return std::string("Objects required for the demo will be ") +
         (create ? "created in database" : "removed from database") + ". Continue?";
}

std::string ScriptErrorText(const std::string& message, bool create) {
  // "An error has been occured: %s\r\rYou can manually %s objects required for
  // demo by using the following file: %%%s%%\Demos\%s\r%%%s%% is the %s
  // installation path on your computer.\r\nIgnore this exception?"
  return "An error has been occured: " + message + "\r\rYou can manually " + (create ? "create" : "drop") +
         " objects required for demo by using the following file: %VORN%\\Demos\\" +
         (create ? "InstallDemoObjects.sql" : "UninstallDemoObjects.sql") +
         "\r%VORN% is the VORN installation path on your computer.\r\nIgnore this exception?";
}

std::string InstallDemoObjectsSql() { return Resource(":/vorn/demo/InstallDemoObjects.sql"); }
std::string UninstallDemoObjectsSql() { return Resource(":/vorn/demo/UninstallDemoObjects.sql"); }

}  // namespace vorn::demo
