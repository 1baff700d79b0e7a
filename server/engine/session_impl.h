#pragma once
// One connection's T-SQL session: its SQLite connection (every database it
// uses is attached to it, so a transaction may span databases), variables,
// SET options, transaction state and the statement runner.
//
// Thread: used by one connection thread at a time; shares only EngineShared.

#include <atomic>
#include <functional>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "server/engine/binder.h"
#include "server/engine/database_registry.h"
#include "server/engine/row_version_counter.h"
#include "server/engine/lock_manager.h"
#include "server/engine/row_journal.h"
#include "server/engine/sql_error.h"
#include "server/engine/engine.h"
#include "server/engine/table_types.h"

namespace vornsrv {

class SessionImpl;

// What sys.dm_exec_sessions shows of one session; each session keeps its own row current.
struct SessionRow {
  int spid = 0;
  std::string login, host, program, language;
  int databaseId = 0;
  int isolation = 2;  // 1 read uncommitted .. 5 snapshot
  int lockTimeout = -1;
  bool quotedIdentifier = true, ansiNulls = true;
};

struct EngineShared {
  explicit EngineShared(const EngineOptions& o) : options(o), registry(o.dataDir), rowversion(o.dataDir) {}
  EngineOptions options;
  DatabaseRegistry registry;
  std::atomic<int> nextSpid{51};
  std::atomic<std::uint64_t> nextTransaction{1};
  RowVersionCounter rowversion;  // timestamp columns of every database, kept across restarts
  LockManager locks;  // row, table and writer-gate locks of every session
  // Views left open by idle sessions between requests (session_locks.cpp). `parked` and
  // the parked sessions' views are touched only under `parkMu`; `gateWanted` counts the
  // sessions about to wait for the writer gate (while it is non-zero nobody parks).
  std::mutex parkMu;
  int gateWanted = 0;
  std::vector<SessionImpl*> parked;
  std::mutex sessionsMu;
  std::map<int, SessionRow> sessions;  // by spid, under sessionsMu
};

// sys.dm_exec_sessions over `rows`.
VirtualTable SessionsView(const std::vector<SessionRow>& rows);

std::optional<VirtualTable> CatalogView(const ObjectName& name, const std::string& dbSchema, const std::string& dbName,
                                        const std::vector<DatabaseEntry>& databases);

// The parts of a name a client sent ("[a].[b]" -> {a, b}, brackets and quotes
// removed); "x;2" gives {x} and group 2 (0 when absent, -1 when malformed).
ObjectName SplitQuotedName(const std::string& text, int& group);

// SET FMTONLY ON: statements that would change anything (DML, DDL,
// transactions, WAITFOR, messages, dynamic SQL) are passed over with a DONE.
bool SkippedUnderFmtOnly(const Stmt& s);
// sp_describe_first_result_set, sp_describe_undeclared_parameters and the
// procedure-parameter rowsets (lower-case names).
bool IsDescribeProcedure(const std::string& proc);
bool IsCatalogProcedure(const std::string& proc);

class SessionImpl final : public Session, public BindHost {
 public:
  SessionImpl(EngineShared& shared, const LoginInfo& login);
  ~SessionImpl() override;

  int Spid() const override { return spid_; }
  std::string Database() const override { return database_; }
  std::uint64_t TransactionDescriptor() const override { return tranCount_ > 0 ? descriptor_ : 0; }
  int TranCount() const override { return tranCount_; }
  void ExecuteBatch(const std::string& sql, ResultSink& sink) override;
  void TmBegin(IsolationLevel level, const std::string& name, ResultSink& sink) override;
  void TmCommit(const std::string& name, bool beginNew, ResultSink& sink) override;
  void TmRollback(const std::string& nameOrSavepoint, bool beginNew, ResultSink& sink) override;
  void TmSave(const std::string& savepoint, ResultSink& sink) override;
  void Close() override;
  bool ResetToLogin() override;
  void ExecuteRpc(const std::string& procName, std::vector<RpcParam>& params, ResultSink& sink,
                  std::int32_t& returnStatus) override;

  // BindHost
  const TableInfo* LookupTable(const ObjectName& name) override;
  std::optional<VirtualTable> LookupVirtual(const ObjectName& name) override;
  Variable* LookupVariable(const std::string& name) override;
  bool SessionValue(const std::string& name, const std::vector<Cell>& args, Cell& value, TypeDesc& type) override;
  std::string CurrentDbSchema() const override { return SchemaOf(database_); }

 private:
  template <class F>
  void RunTmRequest(ResultSink& sink, F action);
  enum class Flow { Normal, Break, Continue, Return };
  struct Cancelled {};
  struct BatchAborted {};

  // The messages that refuse a login whose database `dbName` does not exist.
  [[noreturn]] void RefuseLogin(const std::string& dbName) const;
  void DropTemporaryObjects();
  void PublishSessionRow();  // into shared_.sessions

  static std::string SchemaOf(const std::string& db) { return "vdb_" + LowerName(db); }

  // output
  void FlushDone(bool more);
  void PushDone(std::uint16_t curCmd, bool count, std::uint64_t rows, bool error = false, bool srvError = false);
  void SendMessage(int number, int severity, int state, const std::string& text, int line);
  void CheckCancel();

  // running
  void RunBatchText(const std::string& sql);
  Flow RunList(const std::vector<StmtPtr>& list);
  Flow Run(const StmtPtr& s);
  void RunSimple(const Stmt& s);
  void HandleError(const SqlError& e, const Stmt& s);
  SqlError MapSqlite(const SqliteError& e, const Stmt* s);

  // statements
  void Select(const Stmt& s);
  void Insert(const Stmt& s);
  void Update(const Stmt& s);
  void Delete(const Stmt& s);
  // The source an UPDATE or DELETE changes, after its FROM list is bound into `fromSql`:
  // a table (`table`) or a table variable (`tv`); completes `fromSql`, returns the alias.
  std::string TargetOf(const Stmt& s, Binder& b, std::string& fromSql, const TableInfo*& table, TableValue*& tv);
  void CreateTable(const Stmt& s);
  void DropTable(const Stmt& s);
  void AlterTable(const Stmt& s);
  void CreateIndex(const Stmt& s);
  void DropIndex(const Stmt& s);
  void Truncate(const Stmt& s);
  void CreateView(const Stmt& s);
  void DropView(const Stmt& s);
  void Use(const std::string& name);
  void Declare(const Stmt& s);
  void SetVar(const Stmt& s);
  void SetOption(const Stmt& s);
  void Print(const Stmt& s);
  void Raiserror(const Stmt& s);
  void Throw(const Stmt& s);
  void WaitFor(const Stmt& s);
  void Exec(const Stmt& s);
  void BeginTran(const std::string& name);
  void CommitTran();
  void RollbackTran(const std::string& name);
  void SaveTran(const std::string& name);

  // helpers
  Cell Evaluate(const ExprPtr& e, TypeDesc& type);
  bool Condition(const ExprPtr& e);
  const TableInfo& RequireTable(const ObjectName& name);
  std::string DbSchemaFor(const ObjectName& name, std::string* dbName = nullptr);
  void Attach(const std::string& db);
  void EnsureWriteTransaction();
  void EndAutoTransaction(bool ok);
  std::vector<std::vector<Cell>> RunQuery(const std::string& sql, const std::vector<Cell>& params);
  Cell DefaultValue(const TableInfo& t, const ColumnInfo& c);
  void CheckForeignKeys(const TableInfo& t, const std::vector<Cell>& row, const char* verb);
  void CheckReferences(const TableInfo& t, const std::vector<Cell>& oldRow, const std::vector<Cell>* newRow, const char* verb);
  void WriteRow(const TableInfo& t, const std::vector<Cell>& row, std::int64_t rowid, const char* verb);
  SqlError ConstraintError(const SqliteError& e, const TableInfo& t, const std::vector<Cell>& row, const char* verb);
  void Rebuild(const TableInfo& oldT, TableInfo& newT, const std::vector<std::string>& selectExprs);
  std::string NewConstraintName(const char* prefix, const std::string& table, const std::string& col);
  std::vector<std::pair<std::string, std::string>> CheckSql(const TableInfo& t);
  void SetIdentityInsert(const Stmt& s);

  class StatementScope;  // statement-level savepoint
  void InStatementScope(const std::function<void()>& body);

  // READTEXT, WRITETEXT, UPDATETEXT (text_statements.cpp).
  struct TextRow {  // the value a text pointer names
    const TableInfo* table = nullptr;
    int column = -1;
    std::int64_t rowid = 0;
    Cell value;
  };
  TextRow ResolveTextPointer(const ObjectName& column, const ExprPtr& pointer, const char* statement);
  void ReadText(const Stmt& s);
  void WriteText(const Stmt& s);
  void UpdateText(const Stmt& s);
  void StoreText(const TextRow& r, const Cell& value);

  // Locks across sessions (session_locks.cpp; the model is in README.md).
  struct LockConflict {  // a lock this statement needs is held by another session
    std::string resource;
    LockMode mode;
    LockHold hold;
  };
  void RunLeaf(const Stmt& s);
  void AcquireGate();  // the writer gate as a latch (closing parked views of others)
  void OpenView();
  void CloseView();
  void Pin();
  void ClaimRowLocks();
  void LockHintedRows(const Stmt& s);
  // A foreign-key check found its parent row: keep its key from being deleted or changed
  // by another session until this transaction ends.
  void LockReferencedRow(const TableInfo& parent, std::int64_t rowid);
  void AwaitLock(const LockConflict& c);
  // A write met a duplicate of unique key `key` (values in `row`): when another session's open
  // transaction holds the existing row's key, throws a LockConflict so that the statement waits
  // for that transaction and runs again; otherwise returns (the duplicate is real).
  void AwaitKeyHolder(const TableInfo& t, const KeyInfo& key, const std::vector<Cell>& row);
  void FinishAutocommit(bool ok);
  void CommitWork();
  void RollbackWork();
  void RollbackToSavepointWork(std::size_t index);
  void SavepointWork();
  void EndRequestWork();
  void EnsureOwnView();
  // A request begins: takes the session's view back if it was parked between requests,
  // and makes SQLite's busy waits reclaim parked views of others.
  void BeginRequestWork(ResultSink& sink);
  std::function<bool()> BusyCancel(ResultSink* sink);
  void Unpark();
  // Closes the parked views of other sessions; `wantGate`: this session is about to wait
  // for the writer gate (counted in shared_.gateWanted until it stops waiting).
  void ReclaimParkedViews(bool wantGate);
  LockManager& Locks() { return shared_.locks; }

  // procedures (procedures.cpp)
  struct ProcArg {
    std::string name;  // "@x", or empty when positional
    TypeDesc type;
    Cell value;
    bool output = false;
    bool useDefault = false;  // DEFAULT keyword or the RPC default flag
    std::shared_ptr<TableValue> table;                 // EXEC p @tableVariable
    std::shared_ptr<const RpcTableValue> rpcTable;     // a table-valued parameter sent by RPC
  };
  struct Prepared {
    std::string declarations, sql;
  };
  void CreateProcedure(const Stmt& s);
  void DropProcedure(const Stmt& s);
  void ExecProcedure(const Stmt& s);
  // Runs a stored procedure; output arguments receive their values (with the
  // formal parameter's type). Returns the procedure's return status.
  std::int32_t CallProcedure(const ObjectName& name, int group, std::vector<ProcArg>& args);
  // sp_executesql, sp_execute and sp_prepexec: `sql` with its parameter declarations.
  void RunParameterised(const std::string& procName, const std::string& sql, const std::string& declarations,
                        std::vector<ProcArg>& args);
  // `database` is the database part of the called name ("[db].[sys].[proc]"), if any.
  std::int32_t RunSystemRpc(const std::string& proc, std::vector<ProcArg>& args, bool& handled,
                            const std::string& database = std::string());
  void PushDoneProc();
  // Server cursors (server_cursor.cpp): sp_cursoropen, sp_cursorfetch, sp_cursor, sp_cursorclose.
  std::int32_t RunCursorRpc(const std::string& proc, std::vector<ProcArg>& args, bool& handled);
  class CursorOps;
  struct CursorTable;
  struct CursorTableDeleter {
    void operator()(CursorTable* t) const;
  };
  // table types and table variables (table_types.cpp)
  void CreateType(const Stmt& s);
  void DropType(const Stmt& s);
  // The columns and keys of a table type's definition into `t`: `label` names the table in
  // messages, `keyBase` the generated constraint names; `variable`: DECLARE @t TABLE, which
  // may have an IDENTITY column.
  void DefineTableType(const Stmt& def, TableInfo& t, const std::string& label, const std::string& keyBase,
                       bool variable);
  // The row type of DECLARE @t TABLE (...): kept with the variable, never in the catalog.
  std::shared_ptr<const TableTypeInfo> InlineTableType(const Stmt& def, const std::string& variable);
  // The table type `spec` names (looked up in `dbSchema`), or nullptr for a system type;
  // an unknown name raises 2715.
  std::shared_ptr<const TableTypeInfo> TableTypeOf(const TypeSpec& spec, const std::string& dbSchema,
                                                   const std::string& database);
  // The table variable a one-part name "@t" names (1087 when undeclared); nullptr for other names.
  TableValue* TableVariable(const ObjectName& name);
  // As TableVariable, for a statement that writes to it: a table-valued parameter raises 10700.
  TableValue* WritableTableVariable(const ObjectName& name);
  void InsertTableRows(TableValue& tv, std::vector<std::vector<Cell>> rows);
  // The value a table-typed parameter receives from `arg` (a table variable, RPC rows checked
  // against the type, or DEFAULT / nothing: no rows).
  std::shared_ptr<TableValue> TableArgument(const ProcArg& arg, std::shared_ptr<const TableTypeInfo> type,
                                            const std::string& param);
  void CheckReadOnlyTargets(const std::vector<StmtPtr>& body, const std::vector<Stmt::VarDecl>& params);
  // describing (describe_procedures.cpp)
  std::int32_t RunDescribeProcedure(const std::string& proc, const std::string& database, std::vector<ProcArg>& args);
  std::optional<std::vector<ColumnDesc>> FirstResultColumns(const std::string& tsql, const std::string& params,
                                                            bool browse, std::vector<std::uint16_t>* orderBy);
  void DescribeFirstResultSet(std::vector<ProcArg>& args);
  void DescribeUndeclaredParameters(std::vector<ProcArg>& args);
  void ProcedureParamsRowset(const std::string& proc, const std::string& database, std::vector<ProcArg>& args);
  void SendRowset(const std::vector<ColumnDesc>& columns, const std::vector<std::vector<Value>>& rows);
  // catalog procedures (catalog_procedures.cpp)
  std::int32_t RunCatalogProcedure(const std::string& proc, const std::string& database, std::vector<ProcArg>& args);
  // Runs `f` atomically: a failure undoes all of it and rethrows.
  void Atomically(const std::function<void()>& f);

  EngineShared& shared_;
  LoginInfo login_;
  int spid_;
  std::string database_;
  int databaseId_ = 0;          // of database_
  SessionRow published_;        // this session's row as shared_.sessions has it
  std::unique_ptr<Db> db_;
  std::map<std::string, std::string> attached_;  // lower db name -> uri
  std::map<std::string, Variable> vars_;         // lower-case name
  std::vector<std::unique_ptr<TableInfo>> tableCache_;
  ResultSink* sink_ = nullptr;
  std::optional<DoneInfo> pending_;
  int currentLine_ = 1;
  bool inRpc_ = false;
  int depth_ = 0;
  int procDepth_ = 0;             // stored procedures running (statements report DONEINPROC)
  std::string currentProc_;       // name reported with messages from inside a procedure
  std::int32_t returnValue_ = 0;  // RETURN n
  std::map<std::string, StmtPtr> procCache_;  // parsed definitions by their text
  std::map<std::int32_t, Prepared> prepared_;  // sp_prepare handles
  std::int32_t nextHandle_ = 1;
  std::unique_ptr<CursorTable, CursorTableDeleter> cursors_;  // open server cursors by handle

  // options
  bool noCount_ = false;
  bool quotedIdentifier_ = true;
  bool ansiNulls_ = true;
  bool noBrowseTable_ = false;
  bool fmtOnly_ = false;
  bool xactAbort_ = false;
  std::int64_t rowCountLimit_ = 0;
  std::int64_t textSize_ = 2147483647;
  int lockTimeout_ = -1;
  IsolationLevel isolation_ = IsolationLevel::ReadCommitted;
  std::int64_t identityInsertTable_ = 0;
  std::string identityInsertDb_;
  int dateFirst_ = 7;

  // state
  int tranCount_ = 0;
  std::uint64_t descriptor_ = 0;
  bool sqliteTx_ = false;      // a SQLite write transaction belongs to the user transaction
  std::vector<std::string> savepoints_;
  std::string tranName_;
  int lastError_ = 0;
  std::int64_t rowCount_ = 0;
  std::optional<std::string> lastIdentity_;   // numeric text
  std::optional<std::string> scopeIdentity_;
  bool closed_ = false;

  // locks across sessions
  std::unique_ptr<RowJournal> journal_;  // row changes of the open transaction, kept out of the file
  std::size_t claimed_ = 0;              // journal entries whose locks are held
  bool viewOpen_ = false;                // the writer gate is held and the journal applied in a SQLite transaction
  bool parked_ = false;                  // the view stays open between requests (in shared_.parked)
  std::mutex parkedViewMu_;              // held by another session while it closes the parked view
  bool pinned_ = false;                  // the schema changed: the SQLite transaction stays open until commit
  bool requestActive_ = false;           // inside a batch or request: the view may stay open between statements
  int leafDepth_ = 0;
  std::vector<std::size_t> scopeMarks_;           // journal size at each open statement scope
  std::vector<std::pair<std::size_t, bool>> savepointMarks_;  // per savepoints_: journal size, SQLite savepoint taken
};

}  // namespace vornsrv
