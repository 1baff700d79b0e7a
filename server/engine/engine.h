#pragma once
// The T-SQL engine on SQLite: databases, sessions and batches. It knows nothing
// of TDS bytes and nothing of passwords (the wire layer authenticates).
//
// Thread: one Engine is shared by all sessions; each Session is used by one
// connection thread at a time. The engine serialises what SQLite needs.
//
// Notes for the wire layer (additions by the engine's owner; no signature changed):
// - Tm* requests report like a batch: messages, transaction events, then one final DONE.
// - An error of severity 20 or more ends the batch with DONE_SRVERROR set; the wire
//   layer then closes the connection, as SQL Server does.
// - ExecuteRpc (added): runs a procedure call (a user procedure, sp_executesql,
//   sp_prepare, sp_execute, sp_prepexec, sp_unprepare); statements inside report DONEINPROC
//   (all with DONE_MORE); the wire layer then writes RETURNSTATUS, the output
//   parameters and DONEPROC. The default implementation knows no procedure (2812).
// - With EngineOptions::dataDir empty, databases live in a private RAM-backed
//   directory that is removed with the Engine.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "server/engine/result_sink.h"

namespace vornsrv {

struct EngineOptions {
  std::string dataDir;  // one SQLite file per database; empty = in memory
  std::string serverName = "VORNSERVER";
  // The version the server reports (@@VERSION, SERVERPROPERTY('ProductVersion')),
  // chosen by the wire layer's version profile: "8.00.2039", "9.00.5000", "10.0.6000",
  // "10.50.6000", "16.0.1000".
  std::string productVersion = "16.0.1000.6";
  std::string edition = "Developer Edition (64-bit)";
  int engineEdition = 3;
};

struct LoginInfo {
  std::string user;
  std::string database;  // empty = the login's default (master)
  std::string appName;
  std::string hostName;
  std::string language;
  std::uint32_t tdsVersion = 0x74000004;
};

// Login refused after authentication (unknown database: 4060 then 18456).
class LoginRefused : public std::runtime_error {
 public:
  explicit LoginRefused(std::vector<ServerMessage> msgs)
      : std::runtime_error(msgs.empty() ? "login refused" : msgs.front().text), messages(std::move(msgs)) {}
  std::vector<ServerMessage> messages;
};

enum class IsolationLevel : std::uint8_t {
  Unchanged = 0, ReadUncommitted = 1, ReadCommitted = 2, RepeatableRead = 3, Serializable = 4, Snapshot = 5
};

// The rows of a table-valued parameter as the client sent them (MS-TDS 2.2.5.5.5).
struct RpcTableValue {
  std::string schema, typeName;  // the table type as named by the client (may be empty)
  std::vector<ColumnDesc> columns;
  std::vector<bool> defaultColumns;  // no values sent: the column's default applies
  std::vector<Row> rows;
};

// One parameter of a remote procedure call.
struct RpcParam {
  std::string name;  // "@x", or empty for a positional parameter
  TypeDesc type;
  Value value;
  bool output = false;
  bool useDefault = false;  // the client asked for the parameter's default value
  std::shared_ptr<const RpcTableValue> table;  // a table-valued parameter (value is NULL)
};

class Session {
 public:
  virtual ~Session() = default;

  virtual int Spid() const = 0;
  virtual std::string Database() const = 0;
  virtual std::uint64_t TransactionDescriptor() const = 0;  // 0 when no transaction is open
  virtual int TranCount() const = 0;

  // Runs a SQL batch (UTF-8 text). Reports every statement's results, messages
  // and DONE tokens (DONE_MORE on all but the last) to `sink`.
  virtual void ExecuteBatch(const std::string& sql, ResultSink& sink) = 0;

  // Transaction-manager requests. Failures are reported as messages.
  virtual void TmBegin(IsolationLevel level, const std::string& name, ResultSink& sink) = 0;
  virtual void TmCommit(const std::string& name, bool beginNew, ResultSink& sink) = 0;
  virtual void TmRollback(const std::string& nameOrSavepoint, bool beginNew, ResultSink& sink) = 0;
  virtual void TmSave(const std::string& savepoint, ResultSink& sink) = 0;

  // Runs procedure `procName` ("[db].[schema].[name];n" as the client sent it).
  // Output parameters receive their values and the formal parameter's type;
  // `returnStatus` receives the procedure's return status.
  virtual void ExecuteRpc(const std::string& procName, std::vector<RpcParam>& params, ResultSink& sink,
                          std::int32_t& returnStatus) {
    (void)params;
    returnStatus = 0;
    ServerMessage m;
    m.number = 2812;
    m.severity = 16;
    m.text = "Could not find stored procedure '" + procName + "'.";
    sink.Message(m);
    DoneInfo d;
    d.kind = DoneInfo::Kind::DoneInProc;
    d.error = true;
    d.more = true;
    sink.Done(d);
  }

  // The connection is closing: roll back what is open.
  virtual void Close() = 0;

  // Puts the session back in the state right after its login (the client asked for a reset
  // before reusing a pooled connection): open work rolled back, temporary objects, variables,
  // prepared handles and cursors gone, the login's database and default SET options restored.
  // Returns false when the session cannot do that in place; the caller then opens a new one.
  virtual bool ResetToLogin() { return false; }
};

class Engine {
 public:
  virtual ~Engine() = default;
  // Throws LoginRefused with the messages SQL Server would send.
  virtual std::unique_ptr<Session> OpenSession(const LoginInfo& login) = 0;
  virtual const EngineOptions& Options() const = 0;
};

std::unique_ptr<Engine> CreateEngine(const EngineOptions& options);

}  // namespace vornsrv
