/*
 * Runs one SQL text on a borrowed connection through a command object created on first use. A new
 * text or a changed macro leads to SyncText, which expands the macros, hands the result to the
 * command and rebuilds the parameter list from it. Prepare and Execute sync again, then point the
 * command at the connection's session and bind the parameters, in that order, because binding
 * needs the list that belongs to the current text. After a run the rows affected and the output
 * values are read back.
 */
#include "components/ms_sql.h"

#include <cctype>

#include "access/prop_ids.h"
#include "components/query/ra_data_set.h"
#include "foundation/sql/ms_parser.h"
#include "platform/database_error.h"
#include "platform/sql_monitor_hook.h"

namespace vorn {

namespace {
bool IsResultName(const std::string& name) {
  if (name.size() != 6) return false;
  for (std::size_t i = 0; i < 6; ++i)
    if (std::tolower(static_cast<unsigned char>(name[i])) != "result"[i]) return false;
  return true;
}
}  // namespace

TMSSQL::TMSSQL(TComponent* owner) : TComponent(owner), macros_(kMSParserClass) {
  // A macro edit changes the text the server gets without going through SetSQL, so the command and
  // parameters are brought up to date from here.
  macros_.OnChanged = [this] { SyncText(); };
}

TMSSQL::~TMSSQL() {
  try {
    if (sqlmonitor::Active())
      sqlmonitor::Report({.Event = TMonitorEvent::meObjectDestroyed,
                          .Object = this,
                          .ObjectType = TMonitorObjectType::otStatement});
  } catch (...) {
    // A monitor's failure must not leave a destructor.
  }
  if (connection_) connection_->RemoveFreeNotification(this);
}

void TMSSQL::SetConnection(TCustomMSConnection* connection) {
  if (connection == connection_) return;
  // A prepared statement belongs to the session it was prepared on, so it is given up while the
  // old connection is still set.
  Unprepare();
  if (connection_) connection_->RemoveFreeNotification(this);
  connection_ = connection;
  if (connection_) connection_->FreeNotification(this);
}

void TMSSQL::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation == opRemove && component == connection_) {
    command_.reset();
    connection_ = nullptr;
  }
}

void TMSSQL::SetSQL(std::string text) {
  if (text == sql_) return;
  Unprepare();
  sql_ = std::move(text);
  // The scan must come before SyncText, which expands the text with the macros found here.
  macros_.Scan(sql_);
  SyncText();
}

TTDS7Command& TMSSQL::Command() {
  if (!command_) command_ = std::make_unique<TTDS7Command>();
  return *command_;
}

void TMSSQL::SyncText() {
  std::string text = FinalSQL();
  TTDS7Command& cmd = Command();
  if (text == commandSQL_) return;
  commandSQL_ = text;
  cmd.SetSQL(text);
  // With ParamCheck off the list stays as the caller built it, and only the Result adjustment
  // below still applies.
  if (ParamCheck) params_.RebuildFrom(cmd.Params());
  // The result parameter comes back without a value or type being set.
  for (int i = 0; i < params_.Count(); ++i) {
    TRAParam& p = params_[i];
    if (!IsResultName(p.Name)) continue;
    // For "SET :Result = 1" the parameter becomes input/output and, if untyped, an integer. A
    // direction such as ptOutput or a type already chosen is kept.
    if (p.ParamType == ptUnknown || p.ParamType == ptInput) p.ParamType = ptInputOutput;
    if (p.DataType() == ftUnknown) p.SetDataType(ftInteger);
  }
}

// Execute passes the same event variable to the call before and the call after the run. The row
// count is not known beforehand, so -1 is reported then.
void TMSSQL::Report(bool before, std::uint32_t& event) {
  if (!sqlmonitor::Active()) return;
  sqlmonitor::Report({.Event = TMonitorEvent::meExecute,
                      .Before = before,
                      .Object = this,
                      .ObjectType = TMonitorObjectType::otStatement,
                      .Parent = connection_,
                      .ParentType = TMonitorObjectType::otConnection,
                      .Debug = Debug,
                      .SQL = commandSQL_,
                      .RowsAffected = before ? -1 : rowsAffected_},
                     event);
}

void TMSSQL::Prepare() {
  if (Prepared()) return;
  if (sql_.empty()) throw EDatabaseError(SNoSQLStatement);
  if (!connection_) throw EDatabaseError(SConnectionNotDefined);
  SyncText();
  TTDS7Command& cmd = Command();
  cmd.SetConnection(connection_->InternalConnection());
  params_.Bind(cmd);
  cmd.Prepare();
}

void TMSSQL::Unprepare() {
  if (command_ && command_->GetPrepared()) command_->Unprepare();
}

void TMSSQL::Execute(int iterations, int offset) {
  if (executing_) throw EDatabaseError(SAsyncExecuting);
  if (sql_.empty()) throw EDatabaseError(SNoSQLStatement);
  if (!connection_) throw EDatabaseError(SConnectionNotDefined);
  // The handler runs before the flag is raised and before SyncText: an exception from it leaves
  // the object ready for use, and text or parameter changes it makes take part in this run.
  if (BeforeExecute) BeforeExecute(*this);
  executing_ = true;
  bool ok = false;
  try {
    SyncText();
    TTDS7Command& cmd = Command();
    cmd.SetConnection(connection_->InternalConnection());
    cmd.SetProp(prCommandTimeout, CommandTimeout);
    cmd.SetProp(prDescribeParams, DescribeParams);
    params_.Bind(cmd);
    std::uint32_t event = 0;
    Report(true, event);
    // Execute(1, 0) is a plain run; Execute(1, 2) still goes through the batch call, since a
    // single row at an offset has to be picked out of the arrays.
    if (iterations > 1 || offset > 0)
      cmd.ExecuteBatch(iterations, offset);
    else
      cmd.Execute();
    // Rows are read away first, because the server sends the output parameters after the result
    // sets.
    if (cmd.HasResultSet()) cmd.FinishResults();
    rowsAffected_ = cmd.GetRowsAffected();
    Report(false, event);
    params_.ReadOutput(cmd);
    ok = true;
  } catch (const std::exception& e) {
    // Lowered before AfterExecute is called, so that the handler may run the statement again.
    executing_ = false;
    // An exception from the monitor is swallowed here so that the statement's own error is the one
    // rethrown.
    try {
      if (sqlmonitor::Active())
        sqlmonitor::Report({.Event = TMonitorEvent::meError,
                            .Object = this,
                            .ObjectType = TMonitorObjectType::otStatement,
                            .Message = e.what(),
                            .Error = &e,
                            .Failed = true});
    } catch (...) {
    }
    if (AfterExecute) AfterExecute(*this, false);
    throw;
  }
  executing_ = false;
  if (AfterExecute) AfterExecute(*this, ok);
}

}  // namespace vorn
