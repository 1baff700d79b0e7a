#pragma once
// TMSSQL: a statement without a result set (or whose rows are read away):
// SQL text with parameters and macros, executed on the connection's session.
// A parameter named "Result" is the statement's result: "SET :Result = 1"
// gives 1 in it without a value being set.
//
// Ownership: owns its command, parameters and macros; the connection is
// borrowed.
// Thread: the owner thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "access/command/tds_command.h"
#include "components/ms_connection.h"
#include "components/query/macros.h"
#include "components/query/ra_params.h"
#include "platform/component.h"

namespace vorn {

inline constexpr const char* SAsyncExecuting = "Operation cannot be performed while executing asynchronously";

class TMSSQL : public TComponent {
 public:
  explicit TMSSQL(TComponent* owner = nullptr);
  ~TMSSQL() override;

  TCustomMSConnection* Connection() const { return connection_; }
  void SetConnection(TCustomMSConnection* connection);
  const std::string& SQL() const { return sql_; }
  // Unprepares; parameters follow the new text (values kept by name).
  void SetSQL(std::string text);
  TMSParams& Params() { return params_; }
  TMacros& Macros() { return macros_; }
  TRAParam& ParamByName(std::string_view name) { return params_.ParamByName(name); }
  TRAParam* FindParam(std::string_view name) { return params_.FindParam(name); }
  TMacro& MacroByName(std::string_view name) { return macros_.MacroByName(name); }

  bool ParamCheck = true;
  bool Debug = false;
  bool DescribeParams = false;
  int CommandTimeout = 0;  // seconds, 0 = no limit
  bool NonBlocking = false;
  void SetPermitPrepare(bool) {}  // accepted and ignored

  // Runs the statement (`iterations` rows of array parameters from `offset`).
  // Raises EDatabaseError "No SQL statement provided" for an empty text.
  void Execute(int iterations = 1, int offset = 0);
  void Prepare();
  void Unprepare();
  bool Prepared() const { return command_ && command_->GetPrepared(); }
  std::int64_t RowsAffected() const { return rowsAffected_; }
  // The statement the server got: the text with macros expanded.
  std::string FinalSQL() const { return macros_.Expand(sql_); }

  std::function<void(TObject& sender)> BeforeExecute;
  std::function<void(TObject& sender, bool result)> AfterExecute;

 protected:
  void Notification(TComponent* component, TOperation operation) override;

 private:
  TTDS7Command& Command();
  void SyncText();
  void Report(bool before, std::uint32_t& event);

  TCustomMSConnection* connection_ = nullptr;
  std::unique_ptr<TTDS7Command> command_;
  std::string sql_;
  std::string commandSQL_;
  TMSParams params_;
  TMacros macros_;
  std::int64_t rowsAffected_ = -1;
  bool executing_ = false;
};

}  // namespace vorn
