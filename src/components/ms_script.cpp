/*
 * Ties the general script executor to a SQL Server connection: it supplies the processor that
 * splits the text and runs each piece it is handed on that connection. The connection is borrowed
 * and watched through free notification, so once it is destroyed the pointer is null and the next
 * execution raises an error.
 */
#include "components/ms_script.h"

#include "foundation/sql/ms_parser.h"
#include "platform/database_error.h"

namespace vorn {

TMSScript::TMSScript(TComponent* owner) : TRAScript(owner, kMSParserClass) {}

TMSScript::~TMSScript() { BeforeDestruction(); }

void TMSScript::SetConnection(TCustomMSConnection* value) {
  if (value == connection_) return;
  if (connection_) RemoveFreeNotification(connection_);
  connection_ = value;
  if (connection_) FreeNotification(connection_);
}

void TMSScript::SetUsedConnection(TCustomRAConnection* connection) {
  // Null is let through and clears the connection; another class is refused before the current one
  // is touched.
  auto* ms = dynamic_cast<TCustomMSConnection*>(connection);
  if (connection != nullptr && ms == nullptr)
    DatabaseError("The connection is not a SQL Server connection", this);
  SetConnection(ms);
}

void TMSScript::Notification(TComponent* component, TOperation operation) {
  if (operation == opRemove && component == connection_) connection_ = nullptr;
  TRAScript::Notification(component, operation);
}

std::unique_ptr<TRAScriptProcessor> TMSScript::CreateProcessor() {
  return std::make_unique<TMSScriptProcessor>(*this);
}

std::int64_t TMSScript::ExecuteText(const std::string& text) {
  if (connection_ == nullptr) DatabaseError("Connection is not defined", this);
  return connection_->ExecSQLText(text, scanParams_);
}

}  // namespace vorn
