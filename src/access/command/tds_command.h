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
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "access/command/sql_command.h"
#include "foundation/base/mutex.h"
#include "tds/request_context.h"

namespace vorn {

class TTDS7Connector;
class TTDSExtraSession;
class TTDSProtocol;

inline constexpr const char* SConnectionBusy = "Connection is busy with results for another command";
inline constexpr const char* SSpNameEmpty = "spName is empty";
inline constexpr const char* SConnectionNotDefined = "Connection is not defined";
inline constexpr const char* SNoNewConnectionInTransaction =
    "Cannot create new connection because in manual or distributed transaction mode";
inline constexpr const char* SObjectWasOpen =
    "Object was open.\r\nCannot execute command in current transaction context until previous "
    "opened DataSet is fetched to end";
inline constexpr const char* SParamsFieldsCount = "Params.Count %d <> Fields.Count %d";
inline constexpr const char* SUnknownOleDbType = "Unknown field type \"%s\" (OLE DB code = %Xh)";
inline constexpr const char* SInvalidParamType = "Invalid value %d";
inline constexpr const char* SPropertyNotImplemented = "Property %s is not implemented";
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
  // The current result's rows have ended: reads on to the response's next
  // result, which stays for NextResult, or to its end (output values stored,
  // the execution ends).
  void EndResult();
  // Moves to the response's next result (after the rest of the current one):
  // true, with that result open (cursor state "result open"), when there is
  // one; false at the end of the response, whose output values are then stored.
  bool NextResult();
  bool HasResultSet() const { return hasResultSet_; }
  // The result columns Prepare learned without executing (the prepare
  // answer's own metadata, or a description asked for afterwards); null when
  // none are known.
  const tds::ColMetadata* PreparedColumns() const {
    return preparedColumns_ ? &*preparedColumns_ : nullptr;
  }
  std::int32_t PreparedHandle() const { return handle_; }
  const std::string& StoredProcName() const { return storedProcName_; }
  void SetStoredProcName(const std::string& name) { storedProcName_ = name; }
  // True while the command runs on an extra session because the main
  // session was busy with another command's results.
  bool OnExtraSession() const;

 protected:
  // The session the command runs on: its extra session when it has one,
  // else the connection's own.
  TTDS7Connector& Connector() const;
  TTDS7Connector& MainConnector() const;
  TTDSProtocol& Session() const;
  void DoBreak() override;
  void AfterExecute(std::exception_ptr error) override;
  // The session is ending: a pending response is abandoned (the session is
  // closed right after, so nothing is read from it), the prepared handle is
  // forgotten, and an extra session is closed.
  void DropSessionState(bool connectionGone) override;
  // Before Prepare and Execute: when the session still has unread results of
  // another command, runs this command on an extra session
  // (prMultipleConnections on, no transaction active) or reads the other
  // response away; raises when neither is possible.
  void AcquireSession();
  // Gives an extra session back to the connector once the command's result
  // is finished (kept while a prepared handle lives on it). `failed` marks
  // it invalid so it is not reused.
  void ReleaseSession(bool failed);
  // The execution is over: no result open or waiting, the cursor state back
  // to prepared or inactive, an extra session given back (`failed` marks it
  // invalid).
  void EndExecution(bool failed);
  // Routes an ERAError through the connection's ProcessError and raises it
  // unless the connection absorbed it.
  [[noreturn]] void RaiseProcessed(std::exception_ptr error);
  // Fills refs_ from the descriptors (or the batch owner's rows).
  virtual void BuildRequest();
  virtual void DoExecute();
  // Describing hooks of Prepare (TTDS7Command, tds_describe.cpp): the
  // parameters' types from the server, a procedure call's result columns,
  // and the result columns of a prepared select whose sp_prepare answer
  // carried none.
  virtual void DescribeParams() {}
  virtual void PrepareCall() {}
  virtual void DescribeResult() {}
  // Sends sp_prepare for the request built from the descriptors and keeps
  // the handle (and the answer's column metadata, when it carried any).
  void SendPrepare(const std::string& statement);
  void SendUnprepare(std::int32_t handle);
  // Around the request DoExecute sends: what goes with it besides the
  // statement (request headers), and what follows once it is out.
  virtual void BeforeRequest(TTDSRequestContext& ctx) { (void)ctx; }
  virtual void AfterRequestSent(TTDSRequestContext& ctx) { (void)ctx; }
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
  bool nextResultReady_ = false;  // the next result's COLMETADATA is read
  bool procCall_ = false;
  // Set only on the temporary command of DescribeProcParams: DoExecute sends
  // the catalog procedure named by the text.
  bool describeProc_ = false;
  std::optional<tds::ColMetadata> preparedColumns_;
  std::string storedProcNameScratch_;
  mutable bool returnMarkerOut_ = false;  // the parsed call starts with "? ="
  // Guards extra_ against the fetch worker, which may end the result.
  mutable RecursiveMutex sessionLock_;
  std::unique_ptr<TTDSExtraSession> extra_ VORN_GUARDED_BY(sessionLock_);
};

// Server cursor types (prCursorType). ctDefaultResultSet reads a plain result.
enum class TMSCursorType { ctDefaultResultSet = 0, ctStatic = 1, ctKeyset = 2, ctDynamic = 3, ctBaseTable = 4 };

inline constexpr const char* SUnknownCursorType = "Unknown cursor type %.2X";
inline constexpr const char* SNotAllowedCursorType = "Not allowed cursor type %d";
inline constexpr const char* SLocalSortingServerCursor = "Local sorting is not compatible with server cursor types";

// sp_cursorfetch fetch types and sp_cursor operations (published values).
inline constexpr int kCursorFetchFirst = 0x01, kCursorFetchNext = 0x02, kCursorFetchPrev = 0x04,
                     kCursorFetchLast = 0x08, kCursorFetchAbsolute = 0x10, kCursorFetchRelative = 0x20,
                     kCursorFetchRefresh = 0x80;
inline constexpr int kCursorOpUpdate = 0x01, kCursorOpDelete = 0x02, kCursorOpInsert = 0x04,
                     kCursorOpRefresh = 0x08, kCursorOpAbsolute = 0x40;

class TTDS7Command : public TTDSCommand {
 public:
  ~TTDS7Command() override;
  std::unique_ptr<TKxCommand> NewCommand() const override {
    return std::make_unique<TTDS7Command>();
  }
  // "EXEC [name] @p1, @p2" (final) and "EXEC [name] :p1, :p2" (answered).
  // With `describe` the descriptors are first replaced by the procedure's
  // parameters as the server's catalog describes them (tds_describe.cpp).
  std::string CreateProcCall(const std::string& name, bool describe) override;

  // ---- describing (tds_describe.cpp) ------------------------------------------
  // Sets the data type, size and direction of the parameters from the
  // server: sys.sp_describe_undeclared_parameters (TDS 7.4, Azure SQL), or
  // the columns of the statement's tables that the parameters are named
  // after (SET FMTONLY). Raises SParamsFieldsCount when the answer has fewer
  // entries than there are parameters.
  void DescribeParams() override;
  // Replaces the descriptors by the parameters of the stored procedure
  // StoredProcName() as the catalog procedure of the server's version lists
  // them. `useMaster` looks in master when the name has no database part;
  // `database` receives the name's own database part. Raises
  // SUnknownOleDbType and SInvalidParamType for rows it cannot read.
  void DescribeProcParams(bool useMaster, std::string& database);
  // True for the servers that answer sys.sp_describe_undeclared_parameters
  // and sp_describe_first_result_set: TDS above 0x74000003, or Azure SQL.
  bool HasDescribeProcedures() const;

  // ---- query notification ------------------------------------------------------
  // prNotification, prNotificationMessage, prNotificationService,
  // prNotificationTimeout, and prNotificationSent (read only). With
  // prNotification on, the next execution asks the server for a query
  // notification; prNotificationSent then stays set until a setting changes.
  bool SetProp(TPropId prop, const Variant& value) override;
  bool GetProp(TPropId prop, Variant& value) const override;

  // ---- server cursors (tds_cursor.cpp) ----------------------------------------
  // With a type other than ctDefaultResultSet, Execute opens a server cursor
  // (sp_cursoropen) and fetches its first CursorFetchRows rows (sp_cursorfetch);
  // the record set asks for the following blocks with FetchCursor.
  TMSCursorType CursorType() const { return cursorType_; }
  void SetCursorType(TMSCursorType type) { cursorType_ = type; }
  // The type the server granted (read back from scrollopt) while a cursor is open.
  TMSCursorType GrantedCursorType() const { return grantedType_; }
  bool CursorOpen() const { return cursorOpen_; }
  std::int32_t CursorHandle() const { return cursorHandle_; }
  std::int64_t CursorRowCount() const { return cursorRowCount_; }
  void SetCursorFetchRows(int rows) { cursorFetchRows_ = rows; }
  // Sends sp_cursorfetch and reads up to its rows (HasResultSet answers whether
  // they came). Raises SNotAllowedCursorType without a static, keyset or dynamic cursor.
  void FetchCursor(int fetchType, std::int32_t rowNum, std::int32_t rows);
  // Reads the rest of a fetch's response (after its rows).
  void EndCursorFetch();
  // sp_cursor: an operation on rows of the last fetched block (rowNum 1-based
  // within it, 0 for all of it); `values` by name (column) or position.
  void CursorOperation(int opType, std::int32_t rowNum, const std::string& tableName,
                       std::vector<TTDSParamRef> values);
  // sp_cursorclose, when a cursor is open.
  void CloseCursor();
  void Close() override;

 protected:
  void DoExecute() override;
  void PrepareCall() override;
  void DescribeResult() override;

 private:
  // Runs `setup`'s request on a temporary command of the same connection and
  // hands each row of its first result to `row` (values by column name).
  void RunDescribing(const std::function<void(TTDS7Command& temp)>& setup,
                     const std::function<void(const tds::ColMetadata& columns)>& onColumns,
                     const std::function<void(const std::vector<Variant>& values)>& onRow);
  bool IsAzure() const;
  // The EXEC texts over the current descriptors (CreateProcCall).
  std::string BuildProcCallText(const std::string& name);
  // DoExecute of the describe-procedure command: the catalog procedure named
  // by the text, called with @procedure_name, @group_number, @procedure_schema.
  void SendDescribeProcCall();
  // Any parameter whose type neither it nor its value tells.
  bool HasUndescribedParams() const;
  // DescribeParams; with `onlyUnknown` only parameters still of dtUnknown
  // take what the server answers (the caller's own types stay).
  void DescribeParamsOf(bool onlyUnknown);
  void OpenCursor();
  void SendCursorFetch(int fetchType, std::int32_t rowNum, std::int32_t rows);
  TTDSParamRef IntRef(std::int64_t value, bool output = false) const;

  TMSCursorType cursorType_ = TMSCursorType::ctDefaultResultSet;
  TMSCursorType grantedType_ = TMSCursorType::ctDefaultResultSet;
  std::int32_t cursorHandle_ = 0;
  bool cursorOpen_ = false;
  std::int64_t cursorRowCount_ = -1;
  int cursorFetchRows_ = 25;

  // What the describe-procedure call sends (DescribeProcParams).
  std::string describeSchema_;
  std::string describeName_;
  int describeGroup_ = 1;
  std::vector<TTDSParamRef> describeRefs_;

  // Query notification.
  void BeforeRequest(TTDSRequestContext& ctx) override;
  void AfterRequestSent(TTDSRequestContext& ctx) override;
  bool notification_ = false;
  std::string notificationMessage_;
  std::string notificationService_;
  std::optional<int> notificationTimeout_;  // seconds; the server's default when unset
  bool notificationSent_ = false;
  bool notificationArmed_ = false;
};

}  // namespace vorn
