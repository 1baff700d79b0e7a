#pragma once
// TTDSCommand / TTDS7Command: internal commands that run over a TDS session.
// Execute sends a SQL batch (no parameters), sp_executesql (parameters), a
// remote procedure call by name (stored procedures and EXEC texts whose
// arguments are all markers), or sp_execute (prepared); Prepare and
// Unprepare use sp_prepare / sp_unprepare. After the request the command
// reads up to the first result: with one, the cursor state becomes "result
// open" and the record set reads the rows through RequestContext(); without
// one, the response is read to its end, output values and the return status
// are stored into the parameter descriptors and rows affected are known.
//
// Errors: server and transport errors pass through the connection's
// ProcessError (which may reconnect) before they are raised.
// Ownership: owns its request context; the connection and session are
// borrowed.
// Thread: owner thread; with prNonBlocking the execution runs on the worker
// of TSqlCommand and Break sends an attention from any thread.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "access/command/sql_command.h"
#include "tds/request_context.h"

namespace vorn {

class TTDS7Connector;
class TTDSProtocol;

inline constexpr const char* SConnectionBusy = "Connection is busy with results for another command";
inline constexpr const char* SSpNameEmpty = "spName is empty";
inline constexpr const char* SConnectionNotDefined = "Connection is not defined";
inline constexpr const char* STvpNeedsTds73 =
    "Table-valued parameters need a server speaking TDS 7.3 or later";

class TTDSCommand : public TSqlCommand {
 public:
  TTDSCommand();
  ~TTDSCommand() override;

  TSQLParserClass GetParserClass() const override;
  std::unique_ptr<TSQLInfo> CreateSQLInfo() const override;
  std::unique_ptr<TParamDesc> CreateParamDesc() const override;

  void Prepare() override;
  void Unprepare() override;
  bool GetPrepared() const override { return prepared_; }
  void Execute() override;
  void Close() override;

  // The request context of the current execution (record sets read rows
  // through it) and the reporter that routes its messages.
  TTDSRequestContext& RequestContext();
  const TTDSReporter& Reporter();
  // Reads the rest of the response (after the record set is done with its
  // result), stores output values, and ends the execution.
  void FinishResults();
  // With a result open: cancels the response (attention) and ends the execution.
  void CancelResults();
  bool HasResultSet() const { return hasResultSet_; }
  std::int32_t PreparedHandle() const { return handle_; }
  const std::string& StoredProcName() const { return storedProcName_; }
  void SetStoredProcName(const std::string& name) { storedProcName_ = name; }

 protected:
  TTDS7Connector& Connector() const;
  TTDSProtocol& Session() const;
  void DoBreak() override;
  void AfterExecute(std::exception_ptr error) override;
  // Routes an ERAError through the connection's ProcessError and raises it
  // unless the connection absorbed it.
  [[noreturn]] void RaiseProcessed(std::exception_ptr error);
  // Fills refs_ from the descriptors (or the batch owner's rows).
  virtual void BuildRequest();
  virtual void DoExecute();
  // Sends the request and reads up to the first result.
  void RunRequest();
  void StoreOutputValues();
  std::string TextWithNamedMarkers(const std::string& sql) const;
  // Is the text a call whose arguments are all markers ("EXEC [? =] name ?, ?"
  // or "{[? =] CALL name(?, ?)}")? Fills `name`.
  bool ParseProcCall(const std::string& sql, std::string& name) const;
  std::uint8_t TdsTypeFor(const TParamDesc& desc, const Variant& value) const;
  std::string CreateBatchSQL(const std::string& sql, TSQLStatementKind kind, int iterations) override;
  bool IsNotParameter(int code, int previous) const override;

  bool BatchTransactionActive() override;
  void BatchStartTransaction() override;
  void BatchCommit() override;
  void BatchRollback() override;
  void BatchSavepoint(const std::string& name) override;
  void BatchRollbackToSavepoint(const std::string& name) override;

  std::unique_ptr<TTDSRequestContext> context_;
  TTDSReporter reporter_;
  std::vector<TTDSParamRef> refs_;
  std::vector<TParamDesc*> refDescs_;  // descriptor of each reference
  std::vector<int> refRows_;            // array row of each reference
  TParamDesc* resultDesc_ = nullptr;    // receives the return status
  std::int32_t handle_ = -1;
  std::string storedProcName_;
  bool prepared_ = false;
  bool hasResultSet_ = false;
  bool procCall_ = false;
  std::string storedProcNameScratch_;
  mutable bool returnMarkerOut_ = false;  // the parsed call starts with "? ="
};

class TTDS7Command : public TTDSCommand {
 public:
  std::unique_ptr<TKxCommand> NewCommand() const override {
    return std::make_unique<TTDS7Command>();
  }
  // "EXEC [name] @p1, @p2" (final) and "EXEC [name] :p1, :p2" (answered).
  std::string CreateProcCall(const std::string& name, bool describe) override;
};

}  // namespace vorn
