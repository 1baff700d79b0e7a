#pragma once
// TKxCommand: the provider-neutral internal command. It carries one SQL text
// to the server: the text as the user wrote it and its final form (markers
// replaced by "?"), the parameter descriptors and marker positions, the kind
// of statement, and batch execution over array parameters. Every statement
// component and record set owns one; TSqlCommand and the TDS commands derive
// from it.
//
// Ownership: owned by its component or record set; owns its descriptors, its
// SQL info (when no connection supplies one) and its batch command; the
// connection is borrowed.
// Thread: the owner's thread (TSqlCommand documents its worker).
// Throws: ERAError with the fixed messages below; server errors as the
// connection raised them.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "access/command/param_desc.h"
#include "access/command/sql_info.h"
#include "access/kx_connection.h"
#include "access/prop_ids.h"
#include "platform/component.h"
#include "platform/variant.h"

namespace vorn {

class TKxConnection;
class TKxTransaction;

inline constexpr const char* SNotAllowableForBulk =
    "The SQL statement is not allowable for a bulk operation";
inline constexpr const char* SInvalidBatchParamsCount = "Invalid batch parameters count";
inline constexpr const char* SOperationNotSupportedByDatabase =
    "Operation is not supported by the database";

// Parsed statement kinds.
enum TSQLStatementKind : std::uint8_t {
  qtUnparsed = 0,
  qtUnknown = 1,
  qtSelect = 2,
  qtCursor = 3,
  qtInsert = 4,
  qtUpdate = 5,
  qtDelete = 6,
  qtInsertReturning = 7,
  qtUpdateReturning = 8,
  qtSelectLight = 13,  // SELECT without FROM and INTO
  qtSelectInto = 14,
};

// Cursor states of the SQL Server commands.
enum TCursorState : std::uint8_t {
  csInactive = 0,
  csPrepared = 3,
  csExecuting = 6,
  csExecuted = 7,
  csFetching = 8,
  csFetchingAll = 9,
  csFetched = 10,
};

using TAfterExecProc = std::function<void(bool success)>;
using TReadParamsProc = std::function<void()>;

class TKxCommand : public TKxSessionUser {
 public:
  TKxCommand();
  virtual ~TKxCommand();
  TKxCommand(const TKxCommand&) = delete;
  TKxCommand& operator=(const TKxCommand&) = delete;

  // The virtual constructor: a new command of this command's class.
  virtual std::unique_ptr<TKxCommand> NewCommand() const = 0;

  virtual TSQLParserClass GetParserClass() const = 0;
  virtual std::unique_ptr<TSQLInfo> CreateSQLInfo() const;
  virtual std::unique_ptr<TParamDesc> CreateParamDesc() const;
  // The connection's naming rules when attached, else this command's own.
  const TSQLInfo& SQLInfo() const;

  virtual void SetConnection(TKxConnection* connection);
  TKxConnection* GetConnection() const { return connection_; }
  TComponent* Component() const { return component_; }
  void SetComponent(TComponent* component) { component_ = component; }

  // Text.
  virtual void SetSQL(const std::string& text);
  const std::string& GetSQL() const { return sql_; }
  const std::string& UserSQL() const { return userSql_; }
  void SetFinalSQL(const std::string& text) { sql_ = text; }
  // Scans `text` for markers (see kx_command.cpp). With `params` null, markers
  // are copied as `prefix` + name instead of "?".
  std::string ParseSQL(const std::string& text, TParamDescs* params,
                       const std::string& prefix = ":");
  // The kind of the final SQL, parsed on first use.
  TSQLStatementKind GetParsedSQLType();
  TSQLStatementKind ParseSQLTypeOf(const std::string& text) const;
  static bool IsBatchKind(TSQLStatementKind kind) {
    return kind >= qtInsert && kind <= qtUpdateReturning;
  }

  TParamDescs& Params() { return params_; }
  const TParamDescs& Params() const { return params_; }
  TRAParamsInfo& ParamsInfo() { return paramsInfo_; }
  const TRAParamsInfo& ParamsInfo() const { return paramsInfo_; }
  TParamDesc* AddParamDesc();
  virtual bool IsAllowedParamType(TDataType type) const { return type < 34; }

  // Execution.
  virtual void Prepare();
  virtual void Unprepare();
  virtual bool GetPrepared() const = 0;
  virtual void Execute() = 0;
  void ExecuteBatch(int iterations, int offset = 0);
  virtual void Close() {}
  virtual void Break() {}
  virtual TCursorState GetCursorState() const { return csInactive; }
  virtual void SetCursorState(TCursorState) {}
  virtual std::int64_t GetRowsAffected() const { return -1; }

  // The stored procedure call text (EXEC form) for `name`; answers the user text.
  virtual std::string CreateProcCall(const std::string& name, bool describe) = 0;

  virtual bool SetProp(TPropId prop, const Variant& value);
  virtual bool GetProp(TPropId prop, Variant& value) const;

  TAfterExecProc AfterExecuteProc;
  TReadParamsProc ReadParamsProc;
  // Run first when the connection's session is about to end: the owner of a
  // fetch that reads through this command stops it here.
  std::function<void()> BeforeSessionEnds;

  // The connection's session is ending (see TKxSessionUser): running work is
  // stopped, the session's state dropped, and with connectionGone the
  // connection forgotten. Later use raises "Connection is not defined".
  void SessionEnding(bool connectionGone) final;

  // Batch state.
  int BatchIters() const { return batchIters_; }
  int BatchOffset() const { return batchOffset_; }
  int ParamsProcessed() const { return paramsProcessed_; }
  TKxCommand* BatchOwner() const { return batchOwner_; }
  TKxCommand* BatchCommand() const { return batchCommand_.get(); }
  bool Executing() const { return executing_; }

 protected:
  // Called after a marker was copied; TSqlCommand turns a following "out"
  // into input/output.
  virtual void ParseParamSuffix(std::string& out, TSQLParser& parser, TParamDesc* param);
  virtual bool IsNotParameter(int /*code*/, int /*previous*/) const { return false; }

  // The two steps of SessionEnding: stop what runs on the session (a worker),
  // then drop what refers to it (pending response, prepared handle).
  virtual void StopSessionWork() {}
  virtual void DropSessionState(bool /*connectionGone*/) {}

  // Batch execution hooks.
  void CreateBatchCommand();
  virtual std::string GetBatchSQL(int iterations, int offset);
  virtual int GetBatchIterations(int iterations) { return iterations; }
  virtual bool BatchNeedsTransaction() const { return false; }
  virtual bool BatchNeedsSavepoint() const { return false; }
  virtual void DoExecuteBatch(int iterations, int offset);
  // Name of the savepoint a batch sets inside a caller's transaction.
  std::string BatchSavepointName() const;
  // The transaction a batch runs in: the connection's internal transaction
  // unless a subclass drives its session directly.
  virtual bool BatchTransactionActive();
  virtual void BatchStartTransaction();
  virtual void BatchCommit();
  virtual void BatchRollback();
  virtual void BatchSavepoint(const std::string& name);
  virtual void BatchRollbackToSavepoint(const std::string& name);
  // Scan position of ParseSQL in the text being parsed (0-based, what has
  // been copied to the output so far).
  std::size_t parseCopied_ = 0;
  const std::string* parseText_ = nullptr;
  void CallAfterExecute(bool success) {
    if (AfterExecuteProc) AfterExecuteProc(success);
  }

  TKxConnection* connection_ = nullptr;
  TComponent* component_ = nullptr;
  std::unique_ptr<TSQLInfo> ownSqlInfo_;
  TKxCommand* batchOwner_ = nullptr;
  std::unique_ptr<TKxCommand> batchCommand_;
  std::uint8_t commandType_ = 0;
  std::string sql_;
  std::string userSql_;
  TSQLStatementKind sqlType_ = qtUnparsed;
  TParamDescs params_;
  TRAParamsInfo paramsInfo_;
  bool autoCommit_ = true;
  bool parseParams_ = true;
  bool skipParamParsing_ = false;
  bool quoteNames_ = false;
  bool trimFixedChar_ = true;
  int compressBlobMode_ = 0;
  bool enableBCD_ = false;
  bool enableFMTBCD_ = false;
  int batchIters_ = 1;
  int batchOffset_ = 0;
  int lastBatchIters_ = 0;
  int paramsProcessed_ = 0;
  std::atomic<bool> executing_{false};
};

}  // namespace vorn
