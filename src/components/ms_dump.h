#pragma once
// TMSDump: writes the rows of tables (or of one SELECT) as a SQL script of
// INSERT statements that restores them, with an optional header, TRUNCATE,
// identity-insert switching and foreign keys dropped before the data and
// added again after it; Restore plays a script back through TMSScript while
// holding the connection, so session settings such as IDENTITY_INSERT last
// across its statements.
//
// Table names from TableNames are normalised: every part that is not a plain
// identifier is quoted with "]" doubled, so a name can never become SQL.
//
// Thread: owner thread only.

#include <functional>
#include <string>
#include <vector>

#include "components/ms_connection.h"
#include "components/ra_script.h"
#include "platform/component.h"

namespace vorn {

struct TMSDumpOptions {
  bool GenerateHeader = true;
  bool AddDrop = true;
  bool QuoteNames = false;
  bool CompleteInsert = false;  // kept; column lists are always written
  bool IdentityInsert = false;
  bool DisableConstraints = false;
  bool AddDateTimeFormat = false;
};

using TDumpProgressEvent = std::function<void(TObject& sender, const std::string& objectName,
                                              int objectNum, int objectCount, int percent)>;
using TRestoreProgressEvent = std::function<void(TObject& sender, int percent)>;

class TMSDump : public TComponent {
 public:
  explicit TMSDump(TComponent* owner = nullptr);
  ~TMSDump() override;

  TCustomMSConnection* Connection() const { return connection_; }
  void SetConnection(TCustomMSConnection* value);
  // Split on "," and ";", trimmed, unquoted; read back normalised, joined by ",".
  std::string TableNames() const;
  void SetTableNames(const std::string& value);
  // The script, lines ended by CR LF.
  const std::string& SQL() const { return sql_; }
  void SetSQL(const std::string& value) { sql_ = value; }
  bool Debug = false;
  TMSDumpOptions& Options() { return options_; }

  TDumpProgressEvent OnBackupProgress;
  TRestoreProgressEvent OnRestoreProgress;
  TOnScriptErrorEvent OnError;

  void Backup();
  // Raises "No SQL statement provided" for a blank query.
  void BackupQuery(const std::string& query);
  void Restore();

 protected:
  void Notification(TComponent* component, TOperation operation) override;

 private:
  struct ForeignKeyAdd {
    std::string text;
  };
  void BackupData(const std::string& query);
  void DumpTable(const std::string& name, const std::string& query, int index, int count);
  void DropForeignKeys(const std::string& schema, const std::string& table);
  std::string QuoteName(const std::string& name) const;
  std::string NormalisedTableName(const std::string& name) const;
  void Write(const std::string& text);
  void CheckConnection() const;

  TCustomMSConnection* connection_ = nullptr;
  std::vector<std::string> tableNames_;
  std::string sql_;
  TMSDumpOptions options_;
  std::vector<std::string> keyAdds_;
  bool keysDropped_ = false;
};

}  // namespace vorn
