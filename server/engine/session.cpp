/*
 * Runs the T-SQL of one connection on a private in-memory SQLite handle, with the server's
 * databases attached to it by name. A batch goes from ExecuteBatch through RunBatchText and
 * RunList to Run, which handles control flow itself and passes other statements to RunLeaf. Errors
 * travel as exceptions: Run hands them to HandleError, which reports them and throws BatchAborted
 * when the rest of the batch must not run. The DONE of a finished statement waits in pending_
 * until the next output shows whether more follows. Variables, SET options, transaction counters
 * and the table cache are members that these steps share, while shared_ holds what sessions have
 * in common.
 */
#include "server/engine/session_impl.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <tuple>

#include "server/engine/lexer.h"
#include "server/engine/parser.h"
#include "server/engine/sql_error.h"

namespace vornsrv {

namespace {

// Command codes for the curCmd field of a DONE. kCmdOther stands for each statement kind that
// CurCmd has no case for.
constexpr std::uint16_t kCmdSelect = 0xC1, kCmdInsert = 0xC3, kCmdDelete = 0xC4, kCmdUpdate = 0xC5,
                        kCmdOther = 0xE2;

std::uint16_t CurCmd(Stmt::K k) {
  switch (k) {
    case Stmt::K::Select: return kCmdSelect;
    case Stmt::K::Insert: return kCmdInsert;
    case Stmt::K::Delete: return kCmdDelete;
    case Stmt::K::Update: return kCmdUpdate;
    default: return kCmdOther;
  }
}

// Maps a product version to its marketing year by the digits before the first dot. Major 10 needs
// a second look: "10.50.1600" starts with "10.5" and gives "2008 R2", while "10.0.1600" gives
// "2008". Unlisted majors, and text without a leading number, fall to "2022".
std::string YearOf(const std::string& version) {
  int major = std::atoi(version.c_str());
  bool r2 = version.rfind("10.5", 0) == 0;
  switch (major) {
    case 8: return "2000";
    case 9: return "2005";
    case 10: return r2 ? "2008 R2" : "2008";
    case 11: return "2012";
    case 12: return "2014";
    case 13: return "2016";
    case 14: return "2017";
    case 15: return "2019";
    default: return "2022";
  }
}

// RAISERROR's printf-like substitution: %s %d %i %u %x %X %o with flags, width and precision.
std::string FormatMessage(const std::string& fmt, const std::vector<Cell>& args) {
  std::string out;
  // Index of the next argument to use. It moves on with every conversion but not with "%%", which
  // prints a percent sign and takes no argument.
  std::size_t argi = 0;
  for (std::size_t i = 0; i < fmt.size(); ++i) {
    if (fmt[i] != '%') {
      out += fmt[i];
      continue;
    }
    if (i + 1 < fmt.size() && fmt[i + 1] == '%') {
      out += '%';
      ++i;
      continue;
    }
    // j reads ahead over the specification while spec rebuilds it for snprintf. Flags, width and
    // precision are copied as written, so "%-5d" keeps its padding.
    std::size_t j = i + 1;
    std::string spec = "%";
    while (j < fmt.size() && std::string("-+ 0#").find(fmt[j]) != std::string::npos) spec += fmt[j++];
    while (j < fmt.size() && (std::isdigit(static_cast<unsigned char>(fmt[j])) || fmt[j] == '.')) spec += fmt[j++];
    // Size prefixes are dropped because the integer branch always passes a long long and adds its
    // own "ll": "%I64d" and "%ld" both become "%lld".
    if (j < fmt.size() && (fmt[j] == 'l' || fmt[j] == 'h' || fmt[j] == 'I')) {
      while (j < fmt.size() && (fmt[j] == 'l' || fmt[j] == 'h' || fmt[j] == 'I' || fmt[j] == '6' || fmt[j] == '4')) ++j;
    }
    // The text ended inside a specification, so the unfinished piece is left out: "50%" comes out
    // as "50".
    if (j >= fmt.size()) break;
    char conv = fmt[j];
    i = j;
    // With fewer arguments than conversions, the surplus conversions get an empty Cell and print
    // as "(null)" instead of reading past the vector.
    Cell a = argi < args.size() ? args[argi++] : Cell{};
    // snprintf bounds every substitution to this buffer, so one argument adds at most 511 bytes to
    // the message.
    char buf[512];
    if (conv == 's') {
      std::string v = a.IsNull() ? "(null)" : a.k == Cell::K::Int ? std::to_string(a.i) : a.s;
      std::snprintf(buf, sizeof buf, (spec + "s").c_str(), v.c_str());
      out += buf;
    } else if (conv == 'd' || conv == 'i' || conv == 'u' || conv == 'x' || conv == 'X' || conv == 'o') {
      long long v = a.k == Cell::K::Int ? a.i : a.IsNull() ? 0 : std::atoll(a.s.c_str());
      // A null number can't go through the numeric format, so the word is appended directly and
      // without width or padding. The %s branch differs: there "(null)" is formatted like other
      // text.
      if (a.IsNull()) {
        out += "(null)";
        continue;
      }
      std::snprintf(buf, sizeof buf, (spec + "ll" + conv).c_str(), v);
      out += buf;
    } else {
      out += spec + conv;
    }
  }
  return out;
}

}  // namespace

// Turns stored view text back into its SELECT. It parses with quoted identifiers on, whatever the
// session's own setting, so a view reads the same in every session. Text that isn't exactly one
// statement with a select part raises 4413.
std::shared_ptr<SelectStmt> ParseViewSelect(const std::string& text) {
  auto stmts = ParseBatch(text, true);
  if (stmts.size() != 1 || !stmts[0]->select) throw SqlError(4413, 16, "Could not use view or function because of binding errors.");
  return stmts[0]->select;
}

// ---------------------------------------------------------------------------

SessionImpl::SessionImpl(EngineShared& shared, const LoginInfo& login)
    : shared_(shared), login_(login), spid_(shared.nextSpid++) {
  // The handle comes first, since the temp catalog and the journal are built on it. Later code
  // queries temp.__vorn_objects without checking that it exists, so the catalog has to be set up
  // here.
  db_ = std::make_unique<Db>(":memory:");
  catalog::Ensure(*db_, "temp");
  journal_ = std::make_unique<RowJournal>(db_->Handle());
  std::string dbName = login.database.empty() ? "master" : login.database;
  auto entry = shared_.registry.Find(dbName);
  // Checked ahead of Attach so that an unknown database ends as a refused login (4060 and 18456)
  // and not as Attach's error 911. RefuseLogin doesn't return, which makes the uses of entry below
  // valid.
  if (!entry) RefuseLogin(dbName);
  database_ = entry->name;
  databaseId_ = entry->id;
  Attach(database_);
  shared_.registry.SetCurrent(spid_, database_);
  PublishSessionRow();
}

// Copies the session's visible settings into the shared table that LookupVirtual reads for
// sys.dm_exec_sessions. Any method that changes one of these settings has to call it afterwards,
// or other sessions see the old value.
void SessionImpl::PublishSessionRow() {
  SessionRow r;
  r.spid = spid_;
  r.login = login_.user;
  r.host = login_.hostName;
  r.program = login_.appName;
  r.language = "us_english";
  r.databaseId = databaseId_;
  // These are the numbers sys.dm_exec_sessions uses for transaction_isolation_level; read
  // committed takes the default branch and is 2.
  switch (isolation_) {
    case IsolationLevel::ReadUncommitted: r.isolation = 1; break;
    case IsolationLevel::RepeatableRead: r.isolation = 3; break;
    case IsolationLevel::Serializable: r.isolation = 4; break;
    case IsolationLevel::Snapshot: r.isolation = 5; break;
    default: r.isolation = 2; break;
  }
  r.lockTimeout = lockTimeout_;
  r.quotedIdentifier = quotedIdentifier_;
  r.ansiNulls = ansiNulls_;
  // The comparison covers just the fields listed here. A field added to SessionRow must be added
  // to this list too, or a change in it alone would be taken for no change and not be published.
  auto key = [](const SessionRow& x) {
    return std::tie(x.spid, x.login, x.host, x.program, x.language, x.databaseId, x.isolation, x.lockTimeout,
                    x.quotedIdentifier, x.ansiNulls);
  };
  if (key(r) == key(published_)) return;  // the shared row is current
  // The private copy is made before r is moved into the shared map. Comparing against this copy
  // lets an unchanged row return without taking the mutex.
  published_ = r;
  std::lock_guard lock(shared_.sessionsMu);
  shared_.sessions[spid_] = std::move(r);
}

// Always throws. The two messages go out in a fixed order: first why the database can't be opened,
// then the general login failure.
void SessionImpl::RefuseLogin(const std::string& dbName) const {
  std::vector<ServerMessage> msgs;
  ServerMessage m1;
  m1.number = 4060;
  m1.severity = 11;
  m1.state = 1;
  m1.text = "Cannot open database \"" + dbName + "\" requested by the login. The login failed.";
  ServerMessage m2;
  m2.number = 18456;
  m2.severity = 14;
  m2.state = 1;
  m2.text = "Login failed for user '" + login_.user + "'.";
  msgs.push_back(m1);
  msgs.push_back(m2);
  throw LoginRefused(std::move(msgs));
}

SessionImpl::~SessionImpl() { Close(); }

// Brings a used session back to its state after login so that it can serve again. False means it
// can't be reused and must be replaced. If the login database no longer exists it throws
// LoginRefused, and that happens before anything in the session has changed.
bool SessionImpl::ResetToLogin() {
  if (closed_ || !db_) return false;
  std::string dbName = login_.database.empty() ? "master" : login_.database;
  std::optional<DatabaseEntry> entry;
  if (LowerName(dbName) != LowerName(database_)) {  // else it is current, so it still exists
    entry = shared_.registry.Find(dbName);
    if (!entry) RefuseLogin(dbName);
  }
  try {
    Unpark();
    // SET LOCK_TIMEOUT installs a wait callback made from its request's sink. That request is
    // over, so the callback is replaced by none before the rollback below can use the connection.
    db_->SetLockWait(lockTimeout_, nullptr);
    cursors_.reset();  // their statements go before the tables they read
    RollbackWork();
    tranCount_ = 0;
    descriptor_ = 0;
    sqliteTx_ = false;
    savepoints_.clear();
    tranName_.clear();
    DropTemporaryObjects();
    if (entry) Attach(entry->name);
  } catch (const std::exception&) {
    return false;  // the caller replaces the session
  }
  // The current database moves only after Attach has succeeded. If a step above fails, database_
  // and databaseId_ still name the database the session was in.
  if (entry) {
    database_ = entry->name;
    databaseId_ = entry->id;
    shared_.registry.SetCurrent(spid_, database_);
  }
  vars_.clear();
  prepared_.clear();
  nextHandle_ = 1;
  pending_.reset();
  sink_ = nullptr;
  inRpc_ = false;
  depth_ = procDepth_ = leafDepth_ = 0;
  currentProc_.clear();
  returnValue_ = 0;
  currentLine_ = 1;
  requestActive_ = false;
  scopeMarks_.clear();

  // A reused session must not inherit SET options from its previous use. An option that SetOption
  // stores in a member therefore needs a line in this block as well.
  noCount_ = false;
  quotedIdentifier_ = true;
  ansiNulls_ = true;
  noBrowseTable_ = false;
  fmtOnly_ = false;
  xactAbort_ = false;
  rowCountLimit_ = 0;
  textSize_ = 2147483647;
  lockTimeout_ = -1;
  isolation_ = IsolationLevel::ReadCommitted;
  identityInsertTable_ = 0;
  identityInsertDb_.clear();
  dateFirst_ = 7;

  lastError_ = 0;
  rowCount_ = 0;
  lastIdentity_.reset();
  scopeIdentity_.reset();
  // Comes last so that the published row carries the reset options and the login database
  // together.
  PublishSessionRow();
  return true;
}

void SessionImpl::DropTemporaryObjects() {
  // Everything in the session's temporary schema is its own: #tables and the catalog rows
  // of its temporary objects. The catalog tables stay (emptied), so that a session which
  // created nothing changes no schema.
  {
    // Adds up the temp objects that are neither catalog nor SQLite tables and two 0-or-1 flags for
    // rows in the catalog. A sum of 0 means there is nothing to remove. The underscores are
    // escaped because a bare one in LIKE matches any character.
    auto probe = db_->PrepareCached(
        "SELECT (SELECT count(*) FROM temp.sqlite_master WHERE name NOT LIKE '\\_\\_vorn\\_%' ESCAPE '\\' "
        "AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\') + "
        "EXISTS(SELECT 1 FROM temp.__vorn_objects) + EXISTS(SELECT 1 FROM temp.__vorn_types)");
    if (probe->Step() && probe->Column(0).i == 0) return;  // nothing was created since the login
  }
  // Names are gathered first and the reading statement is destroyed at the end of its block, since
  // SQLite refuses to drop a table while a statement still reads the schema table. Indexes and
  // triggers need no entry, as SQLite drops them with their table.
  std::vector<std::pair<std::string, std::string>> objects;
  {
    auto st = db_->Prepare("SELECT type, name FROM temp.sqlite_master WHERE type IN ('view', 'table')");
    while (st->Step()) objects.emplace_back(st->Column(0).s, st->Column(1).s);
  }
  for (const auto& [type, name] : objects) {
    if (name.rfind("__vorn_", 0) == 0) continue;
    db_->Exec(std::string(type == "view" ? "DROP VIEW IF EXISTS temp." : "DROP TABLE IF EXISTS temp.") + QuoteIdent(name));
  }
  for (const auto& [type, name] : objects)
    if (type == "table" && name.rfind("__vorn_", 0) == 0) db_->Exec("DELETE FROM temp." + QuoteIdent(name));
}

// May be called more than once: closed_ is set before any work, so the destructor's call after an
// explicit Close does nothing. The rollback has to come before the journal and the handle are
// released.
void SessionImpl::Close() {
  if (closed_) return;
  closed_ = true;
  Unpark();
  if (db_) db_->SetLockWait(lockTimeout_, nullptr);
  RollbackWork();
  tranCount_ = 0;
  shared_.registry.Forget(spid_);
  {
    std::lock_guard lock(shared_.sessionsMu);
    shared_.sessions.erase(spid_);
  }
  // The journal was built on the raw handle that db_ owns, so it goes first.
  journal_.reset();
  db_.reset();
}

// Makes a database reachable in SQLite under the schema name SchemaOf gives it, and throws 911 if
// the registry doesn't know it. attached_ maps the lower-case name to the attached URI, so
// repeated calls for the same database cost one registry lookup.
void SessionImpl::Attach(const std::string& dbName) {
  auto entry = shared_.registry.Find(dbName);
  if (!entry) throw SqlError(911, 16, "Database '" + dbName + "' does not exist. Make sure that the name is entered correctly.");
  std::string key = LowerName(entry->name);
  auto it = attached_.find(key);
  if (it != attached_.end()) {
    // The same name with a different URI is another database behind an old name. The stale
    // attachment is detached and the code below attaches the new one.
    if (it->second == entry->uri) return;
    db_->Exec("DETACH DATABASE " + QuoteIdent(SchemaOf(key)));
    attached_.erase(it);
  }
  // Keep within SQLite's attach limit: let go of databases that are not current.
  if (attached_.size() >= 8) {
    // Lets go of every database but the current one, not just of one: with eight attached, seven
    // leave and are attached again on next use. Inside a transaction nothing is detached, because
    // SQLite doesn't allow it there.
    for (auto a = attached_.begin(); a != attached_.end();) {
      if (a->first != LowerName(database_) && !db_->InTransaction()) {
        db_->Exec("DETACH DATABASE " + QuoteIdent(SchemaOf(a->first)));
        a = attached_.erase(a);
      } else {
        ++a;
      }
    }
  }
  // A schema name can't be a bound parameter and is quoted into the text, while the URI is bound
  // as a value. The entry in attached_ is made after the step, so a failed ATTACH leaves no
  // record.
  auto st = db_->Prepare("ATTACH DATABASE ? AS " + QuoteIdent(SchemaOf(key)));
  st->Bind(1, Cell::Text(entry->uri));
  st->Step();
  attached_[key] = entry->uri;
}

// ---- output ----

void SessionImpl::FlushDone(bool more) {
  // Hands the held DONE to the sink with its final "more" flag, and does nothing if none is held.
  // pending_ is emptied before the sink is called, so the same DONE can't go out twice.
  if (!pending_) return;
  pending_->more = more;
  DoneInfo d = *pending_;
  pending_.reset();
  sink_->Done(d);
}

// Queues a statement's DONE instead of sending it. For two statements A and B, pushing B sends A
// with more set to true, and the FlushDone(false) at the end of the batch sends B as the last one.
void SessionImpl::PushDone(std::uint16_t curCmd, bool count, std::uint64_t rows, bool error, bool srvError) {
  FlushDone(true);
  DoneInfo d;
  // Inside a remote call or a procedure a statement's end is a DONEINPROC, so the client doesn't
  // take it for the end of the whole request.
  d.kind = inRpc_ || procDepth_ > 0 ? DoneInfo::Kind::DoneInProc : DoneInfo::Kind::Done;
  d.curCmd = curCmd;
  d.count = count;
  d.rowCount = count ? rows : 0;
  d.error = error;
  d.srvError = srvError;
  // Read when the DONE is queued, not when it is sent. Callers that change the transaction count
  // must do so before this call for the flag to be right.
  d.inXact = tranCount_ > 0;
  pending_ = d;
}

// Sends the held DONE first, so that the message appears after the results of the statement before
// it and not in their middle.
void SessionImpl::SendMessage(int number, int severity, int state, const std::string& text, int line) {
  FlushDone(true);
  ServerMessage m;
  m.number = number;
  m.severity = static_cast<std::uint8_t>(severity);
  m.state = static_cast<std::uint8_t>(state);
  // PRINT cuts its own text by type; user errors (50000 and up) come from RAISERROR and THROW,
  // which keep to their own limits; every other message keeps to the error message limit.
  m.text = number == 0 ? Utf8TruncateUnits(text, kMaxPrintChars) : number < 50000 ? LimitErrorText(text) : text;
  m.line = line;
  m.procName = currentProc_;
  sink_->Message(m);
}

// Throws Cancelled when the client has asked to stop. Outside a request sink_ is null and the
// check passes. ExecuteBatch and RunTmRequest catch the exception and end the request.
void SessionImpl::CheckCancel() {
  if (sink_ && sink_->Cancelled()) throw Cancelled{};
}

// ---- batches ----

void SessionImpl::ExecuteBatch(const std::string& sql, ResultSink& sink) {
  sink_ = &sink;
  pending_.reset();
  // Variables live for one batch, so each batch starts with none. Clearing here also removes what
  // a cancelled batch left behind.
  vars_.clear();
  depth_ = 0;
  BeginRequestWork(sink);
  requestActive_ = true;
  try {
    RunBatchText(sql);
  } catch (const Cancelled&) {
    // After a cancel the held DONE is discarded, not sent, and no closing DONE is written here.
    EndRequestWork();
    pending_.reset();
    sink_ = nullptr;
    return;
  }
  EndRequestWork();
  // A batch with no statements, such as one of comments alone, has queued nothing. The client
  // still waits for a closing DONE, so one is made up.
  if (!pending_) PushDone(0, false, 0);
  FlushDone(false);
  sink_ = nullptr;
}

void SessionImpl::RunBatchText(const std::string& sql) {
  std::vector<StmtPtr> stmts;
  try {
    stmts = ParseBatch(sql, quotedIdentifier_);
  } catch (const SqlError& e) {
    lastError_ = e.number;
    SendMessage(e.number, e.severity, e.state, e.text, 1);
    PushDone(0, false, 0, true);
    return;
  }
  // BatchAborted needs no handling beyond stopping here: HandleError has already sent the message
  // and queued the failed DONE before throwing it.
  try {
    RunList(stmts);
  } catch (const BatchAborted&) {
  }
}

// Stops at the first statement that returns anything but Normal and passes that value up. This is
// how a BREAK inside nested blocks reaches its WHILE and a RETURN gets past it.
SessionImpl::Flow SessionImpl::RunList(const std::vector<StmtPtr>& list) {
  for (const auto& s : list) {
    Flow f = Run(s);
    if (f != Flow::Normal) return f;
  }
  return Flow::Normal;
}

// Control flow is handled in the first try block and any other statement in the second. A failing
// condition is reported like a failing statement. Unless HandleError throws, the result is
// Flow::Normal and the next statement in the list runs.
SessionImpl::Flow SessionImpl::Run(const StmtPtr& sp) {
  CheckCancel();
  const Stmt& s = *sp;
  // Kept in a member for messages that are sent without a statement at hand, such as the one in
  // Use.
  currentLine_ = s.line;
  try {
    switch (s.k) {
      case Stmt::K::Block: return RunList(s.body);
      case Stmt::K::If: {
        bool c = Condition(s.expr);
        if (c) return Run(s.thenStmt);
        if (s.elseStmt) return Run(s.elseStmt);
        return Flow::Normal;
      }
      case Stmt::K::While: {
        // The condition is evaluated again for each round. Flow::Continue needs no test of its
        // own, because falling through to the next evaluation is what it asks for.
        while (Condition(s.expr)) {
          CheckCancel();
          Flow f = Run(s.thenStmt);
          if (f == Flow::Break) break;
          if (f == Flow::Return) return f;
        }
        return Flow::Normal;
      }
      case Stmt::K::Break: return Flow::Break;
      case Stmt::K::Continue: return Flow::Continue;
      case Stmt::K::Return: {
        // Set to 0 first, so that a plain RETURN and a NULL result both leave status 0. The NULL
        // case also sends a notice.
        returnValue_ = 0;
        if (s.expr) {
          TypeDesc t;
          Cell c = Evaluate(s.expr, t);
          c = Convert(c, t, MakeType(SqlType::Int), ConvertMode::Implicit);
          if (c.IsNull())
            SendMessage(0, 0, 1, "The '" + currentProc_ + "' procedure attempted to return a status of NULL, which is not allowed. A status of 0 will be returned instead.", s.line);
          else
            returnValue_ = static_cast<std::int32_t>(c.i);
        }
        return Flow::Return;
      }
      default: break;
    }
  } catch (const SqlError& e) {
    HandleError(e, s);
    return Flow::Normal;
  } catch (const SqliteError& e) {
    HandleError(MapSqlite(e, &s), s);
    return Flow::Normal;
  }
  try {
    // Under SET FMTONLY a skipped statement still queues a DONE without a row count, so the client
    // sees one result end for it.
    if (fmtOnly_ && SkippedUnderFmtOnly(s)) {
      PushDone(CurCmd(s.k), false, 0);
      return Flow::Normal;
    }
    RunLeaf(s);
  } catch (const SqlError& e) {
    HandleError(e, s);
  } catch (const SqliteError& e) {
    HandleError(MapSqlite(e, &s), s);
  } catch (const std::bad_alloc&) {
    // This handler has to stay ahead of the one for std::exception, from which bad_alloc derives.
    // Both report with batch scope, so the rest of the batch doesn't run after them.
    HandleError(SqlError(701, 17, "There is insufficient system memory in resource pool 'default' to run this query.", ErrorScope::Batch), s);
  } catch (const std::exception& e) {
    HandleError(SqlError(50000, 16, std::string("Internal error: ") + e.what(), ErrorScope::Batch), s);
  }
  return Flow::Normal;
}

// Translates a SQLite failure into the SQL Server error a client expects. It may throw Cancelled
// instead of returning, when the failure came from the client's own cancel.
SqlError SessionImpl::MapSqlite(const SqliteError& e, const Stmt* s) {
  (void)s;
  if (e.code == SQLITE_BUSY || e.code == SQLITE_LOCKED) {
    // A lock wait can end by timeout or by cancel, and SQLite reports busy for both. The sink is
    // asked first, so that a cancel isn't reported as lock timeout 1222.
    if (sink_ && sink_->Cancelled()) throw Cancelled{};
    return SqlError(1222, 16, "Lock request time out period exceeded.", ErrorScope::Statement, 51);
  }
  std::string msg = e.what();
  // Recognised by its text, because SQLite gives this failure its general error code, which many
  // other errors share.
  if (msg.find("integer overflow") != std::string::npos)
    return SqlError(8115, 16, "Arithmetic overflow error converting expression to data type bigint.");
  if (e.code == SQLITE_INTERRUPT) throw Cancelled{};
  // SQLite's own nesting limits, met by statements the parser accepted.
  if (msg.find("parser stack overflow") != std::string::npos ||
      msg.find("Expression tree is too large") != std::string::npos)
    return SqlError(191, 15,
                    "Some part of your SQL statement is nested too deeply. Rewrite the query or break it up into "
                    "smaller queries.",
                    ErrorScope::Batch);
  // Anything else is a fault of ours, reported as SQL Server reports internal errors.
  return SqlError(50000, 16, "Internal error: " + msg);
}

// The order matters to the client: the message, then the note that the statement ended, then any
// rollback notice, then the failed DONE. As the rollback comes before PushDone, that DONE no
// longer says a transaction is open.
void SessionImpl::HandleError(const SqlError& e, const Stmt& s) {
  lastError_ = e.number;
  SendMessage(e.number, e.severity, e.state, e.text, s.line);
  if (e.terminated) SendMessage(3621, 0, 0, "The statement has been terminated.", s.line);
  // With XACT_ABORT on, an error above severity 10 ends both the batch and the transaction. With
  // it off, a severity 16 error of statement scope just queues a failed DONE and the next
  // statement runs.
  bool abortBatch = e.scope != ErrorScope::Statement || (xactAbort_ && e.severity > 10);
  // Error 1205 marks a deadlock victim, whose transaction is undone whatever the error's scope or
  // the XACT_ABORT setting.
  bool killTx = e.scope == ErrorScope::Transaction || (xactAbort_ && e.severity > 10) || e.number == 1205;
  if (killTx && tranCount_ > 0) {
    RollbackWork();
    sqliteTx_ = false;
    savepoints_.clear();
    tranCount_ = 0;
    FlushDone(true);
    // The notice carries the descriptor of the transaction that ended, so descriptor_ may be
    // cleared only after it.
    sink_->TransactionRolledBack(descriptor_);
    descriptor_ = 0;
  }
  PushDone(CurCmd(s.k), false, 0, true, e.severity >= 20);
  if (abortBatch || e.severity >= 20) throw BatchAborted{};
}

// Dispatches one statement to its method. Cases that break share the tail, which clears @@ERROR
// and queues a DONE without a count. Cases that return skip the tail, and their methods look after
// both, as Raiserror does. A new case must pick the right one of the two.
void SessionImpl::RunSimple(const Stmt& s) {
  switch (s.k) {
    case Stmt::K::Select: Select(s); return;
    case Stmt::K::Insert: Insert(s); return;
    case Stmt::K::Update: Update(s); return;
    case Stmt::K::Delete: Delete(s); return;
    case Stmt::K::CreateTable: CreateTable(s); break;
    case Stmt::K::DropTable: DropTable(s); break;
    case Stmt::K::AlterTable: AlterTable(s); break;
    case Stmt::K::CreateIndex: CreateIndex(s); break;
    case Stmt::K::DropIndex: DropIndex(s); break;
    case Stmt::K::Truncate: Truncate(s); break;
    case Stmt::K::CreateView: CreateView(s); break;
    case Stmt::K::DropView: DropView(s); break;
    case Stmt::K::CreateDatabase:
      if (tranCount_ > 0) throw SqlError(226, 16, "CREATE DATABASE statement not allowed within multi-statement transaction.");
      shared_.registry.Create(s.name);
      break;
    case Stmt::K::DropDatabase:
      if (tranCount_ > 0) throw SqlError(226, 16, "DROP DATABASE statement not allowed within multi-statement transaction.");
      for (const auto& n : s.names) {
        std::string name = n.Object();
        if (s.ifExists && !shared_.registry.Find(name)) continue;
        // The session's own database can't be dropped. A name the registry doesn't know skips this
        // test and goes on to Drop.
        if (LowerName(name) == LowerName(database_) && shared_.registry.Find(name))
          throw SqlError(3702, 16, "Cannot drop database \"" + shared_.registry.Find(name)->name + "\" because it is currently in use.");
        shared_.registry.Drop(name, spid_);
        // The connection lets go of the dropped database too, so attached_ keeps no entry for a
        // name that may later be created again.
        auto it = attached_.find(LowerName(name));
        if (it != attached_.end()) {
          db_->Exec("DETACH DATABASE " + QuoteIdent(SchemaOf(it->first)));
          attached_.erase(it);
        }
      }
      break;
    case Stmt::K::Use: Use(s.name); break;
    case Stmt::K::Declare: Declare(s); break;
    case Stmt::K::SetVar: SetVar(s); break;
    case Stmt::K::SetOption: SetOption(s); break;
    case Stmt::K::Print: Print(s); break;
    case Stmt::K::Raiserror: Raiserror(s); return;
    case Stmt::K::Throw: Throw(s); return;
    case Stmt::K::BeginTran: BeginTran(s.name); break;
    case Stmt::K::CommitTran: CommitTran(); break;
    case Stmt::K::RollbackTran: RollbackTran(s.name); break;
    case Stmt::K::SaveTran: SaveTran(s.name); break;
    case Stmt::K::WaitFor: WaitFor(s); break;
    case Stmt::K::Exec: Exec(s); return;
    case Stmt::K::CreateProc: CreateProcedure(s); break;
    case Stmt::K::DropProc: DropProcedure(s); break;
    case Stmt::K::ReadText: ReadText(s); break;
    case Stmt::K::WriteText: WriteText(s); break;
    case Stmt::K::UpdateText: UpdateText(s); break;
    case Stmt::K::CreateType: CreateType(s); break;
    case Stmt::K::DropType: DropType(s); break;
    default: throw SyntaxError(s.text);
  }
  lastError_ = 0;
  PushDone(kCmdOther, false, 0);
}

// ---- evaluation ----

std::vector<std::vector<Cell>> SessionImpl::RunQuery(const std::string& sql, const std::vector<Cell>& params) {
  // Binds the parameters from 1 upward and reads the complete result into memory. The statement is
  // finished on return, so callers may run other SQL while they use the rows.
  auto st = db_->Prepare(sql);
  for (std::size_t i = 0; i < params.size(); ++i) st->Bind(static_cast<int>(i + 1), params[i]);
  std::vector<std::vector<Cell>> rows;
  int n = st->ColumnCount();
  while (st->Step()) {
    std::vector<Cell> row;
    for (int c = 0; c < n; ++c) row.push_back(st->Column(c));
    rows.push_back(std::move(row));
  }
  return rows;
}

// The binder translates the expression to SQLite SQL and fills params on the way, so params may be
// read only after Scalar returns. Constants are answered without a query. The type goes back
// through the reference because callers need it for Convert.
Cell SessionImpl::Evaluate(const ExprPtr& e, TypeDesc& type) {
  EnsureOwnView();
  std::vector<Cell> params;
  Binder b(*this, params, {});
  BoundExpr be = b.Scalar(e);
  type = be.type;
  if (be.constant) return *be.constant;
  auto rows = RunQuery("SELECT " + be.sql, params);
  return rows.empty() ? Cell{} : rows[0][0];
}

bool SessionImpl::Condition(const ExprPtr& e) {
  EnsureOwnView();
  std::vector<Cell> params;
  Binder b(*this, params, {});
  BoundExpr be = b.InScope(e);
  if (!be.predicate)
    throw SqlError(4145, 15, "An expression of non-boolean type specified in a context where a condition is expected, near '" +
                                 e->sourceText + "'.", ErrorScope::Batch);
  // CASE turns SQL's third truth value into 0, so IF NULL = 1 takes the ELSE branch just as a
  // false condition does.
  auto rows = RunQuery("SELECT CASE WHEN " + be.sql + " THEN 1 ELSE 0 END", params);
  return !rows.empty() && rows[0][0].i == 1;
}

// ---- names ----

std::string SessionImpl::DbSchemaFor(const ObjectName& name, std::string* dbName) {
  // Finds the SQLite schema for a name. A leading # wins over any database written in the name and
  // leads to the session's own temp schema. Otherwise a missing database part means the current
  // one.
  const std::string& obj = name.Object();
  std::string db = name.Database();
  if (!obj.empty() && obj[0] == '#') {
    if (dbName) *dbName = "tempdb";
    return "temp";
  }
  if (db.empty()) db = database_;
  // Throws 911 for an unknown database, so the registry lookup below can be used without a check.
  Attach(db);
  if (dbName) *dbName = shared_.registry.Find(db)->name;
  return SchemaOf(db);
}

// Finds a table or view through the session's cache and returns nullptr for an unknown object or
// database, leaving the choice of error to the caller. The cache holds unique_ptrs, so growing it
// doesn't move a TableInfo. The pointer is good until tableCache_ is cleared, as a full rollback
// does.
const TableInfo* SessionImpl::LookupTable(const ObjectName& name) {
  if (name.parts.size() == 1 && !name.Object().empty() && name.Object()[0] == '@') return nullptr;  // LookupVirtual
  std::string dbName;
  std::string schema;
  try {
    schema = DbSchemaFor(name, &dbName);
  } catch (const SqlError&) {
    return nullptr;
  }
  std::string owner = name.Schema();
  if (owner.empty() || owner == "") owner = "dbo";
  for (const auto& t : tableCache_)
    if (t->dbSchema == schema && LowerName(t->name) == LowerName(name.Object()) && LowerName(t->schema) == LowerName(owner))
      return t.get();
  auto t = catalog::Find(*db_, schema, dbName, owner, name.Object());
  // A miss isn't cached, so a table created later in the session is found by the next lookup.
  if (!t) return nullptr;
  tableCache_.push_back(std::make_unique<TableInfo>(std::move(*t)));
  return tableCache_.back().get();
}

// Finds a table that is to be changed. Views and virtual tables exist but can't be written this
// way and raise 4406. A name that matches nothing raises 208, which has batch scope and stops the
// batch.
const TableInfo& SessionImpl::RequireTable(const ObjectName& name) {
  const TableInfo* t = LookupTable(name);
  if (!t) {
    if (auto v = LookupVirtual(name); v)
      throw SqlError(4406, 16, "Update or insert of view or function '" + name.Text() + "' failed because it contains a derived or constant field.");
    throw SqlError(208, 16, "Invalid object name '" + name.Text() + "'.", ErrorScope::Batch);
  }
  if (t->type == 'V')
    throw SqlError(4406, 16, "Update or insert of view or function '" + name.Text() + "' failed because it contains a derived or constant field.");
  return *t;
}

// Finds sources that have no stored table behind them: table variables, the session list and the
// catalog views. The result is SQL text with column descriptions that a query can embed.
std::optional<VirtualTable> SessionImpl::LookupVirtual(const ObjectName& name) {
  if (TableValue* tv = TableVariable(name)) {
    // A table variable reads as its rows, inline.
    VirtualTable vt;
    vt.sql = table_types::QuerySql(*this, *tv);
    vt.tableVariable = true;
    for (const auto& c : tv->type->table.columns) {
      OutColumn oc;
      oc.name = c.name;
      oc.type = c.type;
      oc.nullable = c.nullable;
      vt.columns.push_back(std::move(oc));
    }
    return vt;
  }
  std::string dbName;
  std::string schema;
  try {
    schema = DbSchemaFor(name, &dbName);
  } catch (const SqlError&) {
    return std::nullopt;
  }
  // Copies the shared rows under the mutex, since other sessions publish and remove their rows
  // from their own threads.
  if (LowerName(name.Schema()) == "sys" && LowerName(name.Object()) == "dm_exec_sessions") {
    std::vector<SessionRow> rows;
    std::lock_guard lock(shared_.sessionsMu);
    for (const auto& [spid, row] : shared_.sessions) rows.push_back(row);
    return SessionsView(rows);
  }
  return CatalogView(name, schema, dbName, shared_.registry.List());
}

// Finds a variable without regard to case, or returns nullptr. The pointer refers into vars_ and
// is lost when that is cleared or assigned, which Exec does for dynamic SQL.
Variable* SessionImpl::LookupVariable(const std::string& name) {
  auto it = vars_.find(LowerName(name));
  return it == vars_.end() ? nullptr : &it->second;
}

// Answers @@ names and session functions. True means the name is known, even if the value is NULL;
// false leaves it to the caller. Names are compared exactly, so they must arrive in upper case,
// functions with "()" at the end.
bool SessionImpl::SessionValue(const std::string& name, const std::vector<Cell>& args, Cell& v, TypeDesc& t) {
  const EngineOptions& o = shared_.options;
  auto nv = [&](const std::string& s) {
    v = Cell::Text(s);
    t = MakeType(SqlType::NVarChar, 128);
  };
  auto iv = [&](std::int64_t x, SqlType type = SqlType::Int) {
    v = Cell::Int(x);
    t = MakeType(type);
  };
  // Reads an argument as text. A missing one and a NULL both give an empty string, so functions
  // that must tell NULL apart test args[0] themselves first.
  auto arg = [&](std::size_t i) -> std::string { return i < args.size() && !args[i].IsNull() ? (args[i].k == Cell::K::Int ? std::to_string(args[i].i) : args[i].s) : std::string(); };
  // Identity values are kept as text because numeric(38,0) can hold numbers that don't fit in 64
  // bits.
  auto numericId = [&](const std::optional<std::string>& s) {
    v = s ? Cell::Text(*s) : Cell{};
    t = MakeType(SqlType::Numeric, 0, 38, 0);
  };
  if (name == "@@VERSION") {
    v = Cell::Text("Microsoft SQL Server " + YearOf(o.productVersion) + " (RTM) - " + o.productVersion +
                   " (X64) \n\t" + o.serverName + " loopback engine on SQLite " + sqlite3_libversion() + " \n\t" +
                   o.edition + " on Linux");
    t = MakeType(SqlType::NVarChar, 300);
    return true;
  }
  if (name == "@@SPID") { iv(spid_, SqlType::SmallInt); return true; }
  if (name == "@@TRANCOUNT") { iv(tranCount_); return true; }
  if (name == "@@ROWCOUNT") { iv(rowCount_); return true; }
  if (name == "@@ERROR") { iv(lastError_); return true; }
  if (name == "@@IDENTITY") { numericId(lastIdentity_); return true; }
  if (name == "@@SERVERNAME") { nv(o.serverName); return true; }
  if (name == "@@SERVICENAME") { nv("MSSQLSERVER"); return true; }
  if (name == "@@LANGUAGE") { nv("us_english"); return true; }
  if (name == "@@LANGID") { iv(0, SqlType::SmallInt); return true; }
  if (name == "@@MAX_PRECISION") { iv(38, SqlType::TinyInt); return true; }
  if (name == "@@TEXTSIZE") { iv(textSize_); return true; }
  if (name == "@@LOCK_TIMEOUT") { iv(lockTimeout_); return true; }
  if (name == "@@DATEFIRST") { iv(dateFirst_, SqlType::TinyInt); return true; }
  // Bits of SQL Server's user options value. With quoted identifiers and NOCOUNT on and XACT_ABORT
  // off, the result is 256 + 512 = 768.
  if (name == "@@OPTIONS") { iv((quotedIdentifier_ ? 256 : 0) | (noCount_ ? 512 : 0) | (xactAbort_ ? 16384 : 0)); return true; }
  if (name == "@@NESTLEVEL") { iv(depth_); return true; }
  if (name == "@@FETCH_STATUS") { iv(-1); return true; }
  if (name == "@@PROCID") { iv(0); return true; }
  if (name == "@@MAX_CONNECTIONS") { iv(32767); return true; }
  if (name == "@@MICROSOFTVERSION") {
    int major = std::atoi(o.productVersion.c_str());
    // The major version goes into the top byte of a 32-bit number: 15 gives 251658240. It is
    // widened first, so the shift is done in 64 bits.
    iv(static_cast<std::int64_t>(major) << 24);
    return true;
  }
  if (name == "@@DBTS") {
    std::string b(8, '\0');
    std::int64_t rv = shared_.rowversion.Current();
    // Writes the counter with its highest byte first, so that byte order and numeric order agree.
    // A counter of 258 gives six zero bytes, then 01 and 02.
    for (int i = 0; i < 8; ++i) b[static_cast<std::size_t>(i)] = static_cast<char>((rv >> ((7 - i) * 8)) & 0xFF);
    v = Cell::Blob(b);
    t = MakeType(SqlType::VarBinary, 8);
    return true;
  }
  if (name == "SCOPE_IDENTITY()") { numericId(scopeIdentity_); return true; }
  if (name == "DB_NAME()") {
    if (args.empty()) { nv(database_); return true; }
    std::string want = arg(0);
    v = Cell{};
    t = MakeType(SqlType::NVarChar, 128);
    // Ids are compared as text. An id that belongs to no database leaves the NULL set above.
    for (const auto& d : shared_.registry.List())
      if (std::to_string(d.id) == want) v = Cell::Text(d.name);
    return true;
  }
  if (name == "DB_ID()") {
    std::string want = args.empty() ? database_ : arg(0);
    auto e = shared_.registry.Find(want);
    v = e ? Cell::Int(e->id) : Cell{};
    t = MakeType(SqlType::SmallInt);
    return true;
  }
  if (name == "USER_NAME()" || name == "CURRENT_USER()" || name == "SCHEMA_NAME()") { nv("dbo"); return true; }
  if (name == "SUSER_SNAME()" || name == "SUSER_NAME()" || name == "SYSTEM_USER()" || name == "ORIGINAL_LOGIN()") { nv(login_.user); return true; }
  if (name == "HOST_NAME()") { nv(login_.hostName); return true; }
  if (name == "APP_NAME()") { nv(login_.appName); return true; }
  if (name == "USER_ID()" || name == "SCHEMA_ID()" || name == "SUSER_ID()") { iv(1); return true; }
  if (name == "IS_SRVROLEMEMBER()" || name == "IS_MEMBER()" || name == "HAS_DBACCESS()") { iv(1); return true; }
  if (name == "XACT_STATE()") { iv(tranCount_ > 0 ? 1 : 0, SqlType::SmallInt); return true; }
  if (name == "ERROR_NUMBER()" || name == "ERROR_SEVERITY()" || name == "ERROR_STATE()" || name == "ERROR_LINE()") {
    // SQL Server gives NULL for these functions outside a CATCH block, and that is the answer
    // here.
    v = Cell{};
    t = MakeType(SqlType::Int);
    return true;
  }
  if (name == "ERROR_MESSAGE()" || name == "ERROR_PROCEDURE()") {
    v = Cell{};
    t = MakeType(SqlType::NVarChar, 4000);
    return true;
  }
  // Splits a dotted name given as text. Brackets are removed and protect the dots inside them:
  // "[my.db]..[t]" gives the parts "my.db", "" and "t". At least one part is always returned.
  auto parseName = [&](const std::string& text) {
    ObjectName n;
    std::string cur;
    bool br = false;
    for (char c : text) {
      if (c == '[' && !br) { br = true; continue; }
      if (c == ']' && br) { br = false; continue; }
      if (c == '.' && !br) { n.parts.push_back(cur); cur.clear(); continue; }
      cur += c;
    }
    n.parts.push_back(cur);
    return n;
  };
  if (name == "TYPE_ID()") {
    t = MakeType(SqlType::Int);
    v = Cell{};
    if (args.empty() || args[0].IsNull()) return true;
    ObjectName n = parseName(arg(0));
    TypeSpec spec;
    spec.written = n.Object();
    spec.name = Upper(n.Object());
    spec.schema = n.Schema();
    // Names without a schema, or with sys, are tried as built-in types first. A failure there
    // isn't an error yet, since the name may still be a table type in the current database.
    if (spec.schema.empty() || LowerName(spec.schema) == "sys") {
      try {
        TypeDesc d = ResolveType(spec);
        // SYSNAME resolves to another type underneath but has an id of its own, so it is answered
        // before the base type's id is used.
        v = Cell::Int(spec.name == "SYSNAME" ? 256 : SystemTypeId(d.type));
        return true;
      } catch (const SqlError&) {
      }
    }
    if (auto tt = table_types::Find(*db_, CurrentDbSchema(), database_, spec.schema, n.Object()))
      v = Cell::Int(tt->userTypeId);
    return true;
  }
  if (name == "OBJECT_ID()") {
    t = MakeType(SqlType::Int);
    v = Cell{};
    if (args.empty() || args[0].IsNull()) return true;
    ObjectName n = parseName(arg(0));
    std::string schema;
    try {
      schema = DbSchemaFor(n);
    } catch (const SqlError&) {
      // A name in an unknown database gives NULL, not an error, so scripts can use OBJECT_ID to
      // test whether something exists.
      return true;
    }
    auto o2 = catalog::FindObject(*db_, schema, n.Schema().empty() ? "dbo" : n.Schema(), n.Object());
    if (o2) {
      // The type filter is put in upper case and loses trailing blanks, so 'u ' matches "U".
      // Without a filter an object of any type is accepted.
      std::string want = Upper(arg(1));
      while (!want.empty() && want.back() == ' ') want.pop_back();
      if (want.empty() || want == o2->second) v = Cell::Int(o2->first);
    }
    return true;
  }
  if (name == "OBJECT_NAME()" || name == "OBJECTPROPERTY()" || name == "OBJECTPROPERTYEX()") {
    bool isName = name == "OBJECT_NAME()";
    t = isName ? MakeType(SqlType::NVarChar, 128) : MakeType(SqlType::Int);
    v = Cell{};
    if (args.empty() || args[0].IsNull()) return true;
    std::int64_t id = args[0].k == Cell::K::Int ? args[0].i : std::atoll(args[0].s.c_str());
    auto st = db_->Prepare("SELECT name, type, parent_id, ident_seed FROM " + QuoteIdent(CurrentDbSchema()) +
                           ".__vorn_objects WHERE id = ?");
    st->Bind(1, Cell::Int(id));
    // The current database is searched first and the session's temporary catalog second, so an id
    // found in both is taken from the database.
    if (!st->Step()) {
      st = db_->Prepare("SELECT name, type, parent_id, ident_seed FROM temp.__vorn_objects WHERE id = ?");
      st->Bind(1, Cell::Int(id));
      if (!st->Step()) return true;
    }
    std::string oname = st->Column(0).s, type = st->Column(1).s;
    if (isName) {
      v = Cell::Text(oname);
      return true;
    }
    // An unknown property name matches no branch below and leaves the NULL set at the start.
    std::string prop = LowerName(arg(1));
    if (prop == "isusertable" || prop == "istable") v = Cell::Int(type == "U");
    else if (prop == "isview") v = Cell::Int(type == "V");
    else if (prop == "isprocedure") v = Cell::Int(type == "P");
    else if (prop == "isprimarykey") v = Cell::Int(type == "PK");
    else if (prop == "isforeignkey") v = Cell::Int(type == "F");
    else if (prop == "isconstraint") v = Cell::Int(type == "PK" || type == "UQ" || type == "F" || type == "C" || type == "D");
    else if (prop == "ischeckcnst") v = Cell::Int(type == "C");
    else if (prop == "isdefaultcnst") v = Cell::Int(type == "D");
    else if (prop == "isuniquecnst") v = Cell::Int(type == "UQ");
    else if (prop == "tablehasidentity") v = Cell::Int(type == "U" && st->Column(3).k != Cell::K::Null);
    else if (prop == "ismsshipped" || prop == "isscalarfunction" || prop == "istablefunction" || prop == "istrigger") v = Cell::Int(0);
    else if (prop == "ownerid" || prop == "schemaid") v = Cell::Int(1);
    else if (prop == "tablehasprimarykey") {
      auto k = db_->Prepare("SELECT count(*) FROM " + QuoteIdent(CurrentDbSchema()) + ".__vorn_keys WHERE table_id = ? AND kind = 'PK'");
      k->Bind(1, Cell::Int(id));
      k->Step();
      v = Cell::Int(k->Column(0).i > 0);
    }
    return true;
  }
  if (name == "IDENT_CURRENT()" || name == "IDENT_SEED()" || name == "IDENT_INCR()") {
    t = MakeType(SqlType::Numeric, 0, 38, 0);
    v = Cell{};
    if (args.empty()) return true;
    const TableInfo* ti = LookupTable(parseName(arg(0)));
    if (!ti || !ti->IdentityColumn()) return true;
    // Until an identity value has been used, IDENT_CURRENT falls back to the seed.
    if (name == "IDENT_SEED()") v = Cell::Text(std::to_string(ti->identSeed));
    else if (name == "IDENT_INCR()") v = Cell::Text(std::to_string(ti->identStep));
    else v = Cell::Text(std::to_string(ti->identLast ? *ti->identLast : ti->identSeed));
    return true;
  }
  if (name == "COL_LENGTH()") {
    t = MakeType(SqlType::SmallInt);
    v = Cell{};
    const TableInfo* ti = args.size() >= 2 ? LookupTable(parseName(arg(0))) : nullptr;
    if (!ti) return true;
    int c = ti->FindColumn(arg(1));
    if (c >= 0) v = TypeAttribute(ti->columns[static_cast<std::size_t>(c)].type, 1);
    return true;
  }
  if (name == "SERVERPROPERTY()" || name == "DATABASEPROPERTYEX()") {
    t = MakeType(SqlType::SqlVariant);
    v = Cell{};
    // The two functions share one list of properties but take the name from different places:
    // SERVERPROPERTY has it first, DATABASEPROPERTYEX second, after the database name. Names not
    // in the list give NULL.
    std::string p = LowerName(arg(name == "SERVERPROPERTY()" ? 0 : 1));
    int major = std::atoi(o.productVersion.c_str());
    if (p == "edition") v = Cell::Text(o.edition);
    else if (p == "engineedition") v = Cell::Int(o.engineEdition);
    else if (p == "productversion") v = Cell::Text(o.productVersion);
    else if (p == "productlevel") v = Cell::Text("RTM");
    else if (p == "productmajorversion") v = Cell::Text(std::to_string(major));
    else if (p == "servername" || p == "machinename" || p == "computernamephysicalnetbios") v = Cell::Text(o.serverName);
    else if (p == "collation") v = Cell::Text("SQL_Latin1_General_CP1_CI_AS");
    else if (p == "lcid") v = Cell::Int(1033);
    else if (p == "sqlcharset") v = Cell::Int(1);
    else if (p == "sqlsortorder") v = Cell::Int(52);
    else if (p == "isintegratedsecurityonly" || p == "isclustered" || p == "isfulltextinstalled" ||
             p == "issingleuser" || p == "ishadrenabled" || p == "isxtpsupported")
      v = Cell::Int(0);
    else if (p == "status") v = Cell::Text("ONLINE");
    else if (p == "updateability") v = Cell::Text("READ_WRITE");
    else if (p == "useraccess") v = Cell::Text("MULTI_USER");
    else if (p == "recovery") v = Cell::Text("SIMPLE");
    else if (p == "version") v = Cell::Int(957);
    else if (p == "processid") v = Cell::Int(1);
    return true;
  }
  return false;
}

// ---- variables and options ----

void SessionImpl::Declare(const Stmt& s) {
  for (const auto& d : s.vars) {
    // The key is lower case, so @Id and @id are one variable, as LookupVariable expects.
    std::string key = LowerName(d.name);
    if (auto it = vars_.find(key); it != vars_.end()) {
      // A declaration met again (in a loop) declares nothing new, as a declaration is not run
      // in SQL Server: the variable keeps its value or rows; only an initial value is assigned.
      if (it->second.declaration != &d)
        throw SqlError(134, 15, "The variable name '" + d.name + "' has already been declared. Variable names must be unique within a query batch or stored procedure.", ErrorScope::Batch);
      if (d.init) {
        TypeDesc t;
        Cell c = Evaluate(d.init, t);
        Variable* again = LookupVariable(d.name);
        again->value = Convert(c, t, again->type, ConvertMode::Explicit);
      }
      continue;
    }
    Variable v;
    v.declaration = &d;
    if (d.tableDef) {
      v.table = table_types::NewValue(InlineTableType(*d.tableDef, d.name), d.name, false);
      vars_[key] = v;
      continue;
    }
    // Table types are tried before ResolveType, because a variable of such a type holds rows and
    // can't take an initial value.
    if (auto tableType = TableTypeOf(d.type, CurrentDbSchema(), database_)) {
      if (d.init) throw SyntaxError("=");
      v.table = table_types::NewValue(std::move(tableType), d.name, false);
      vars_[key] = v;
      continue;
    }
    v.type = ResolveType(d.type);
    if (v.type.type == SqlType::Text || v.type.type == SqlType::NText || v.type.type == SqlType::Image)
      throw SqlError(2739, 16, "The text, ntext, and image data types are invalid for local variables.", ErrorScope::Batch);
    // Stored before the initial value is worked out, so the variable exists even if that
    // evaluation fails.
    vars_[key] = v;
    if (d.init) {
      TypeDesc t;
      Cell c = Evaluate(d.init, t);
      vars_[key].value = Convert(c, t, v.type, ConvertMode::Explicit);
    }
  }
}

void SessionImpl::SetVar(const Stmt& s) {
  const auto& a = s.sets[0];
  Variable* v = LookupVariable(a.column);
  if (!v) throw SqlError(137, 15, "Must declare the scalar variable \"" + a.column + "\".", ErrorScope::Batch);
  ExprPtr e = a.expr;
  // Turns a compound assignment into a plain one: SET @n += 2 is evaluated as @n + 2, with the
  // operator taken from the first character of "+=". The new nodes only point to the parsed
  // expression and leave it unchanged, so the statement can run again in a loop.
  if (a.op != "=") {
    auto bin = std::make_shared<Expr>();
    bin->k = Expr::K::Binary;
    bin->op = a.op.substr(0, 1);
    auto ref = std::make_shared<Expr>();
    ref->k = Expr::K::Var;
    ref->text = a.column;
    bin->args = {ref, a.expr};
    e = bin;
  }
  TypeDesc t;
  Cell c = Evaluate(e, t);
  // Looked up again after the evaluation, so that the assignment doesn't rely on a pointer taken
  // before other code ran.
  v = LookupVariable(a.column);
  v->value = Convert(c, t, v->type, ConvertMode::Explicit);
}

void SessionImpl::SetOption(const Stmt& s) {
  const std::string& o = s.option;
  const std::string& val = s.optionValue;
  bool on = val == "ON";
  if (o == "TRANSACTION ISOLATION LEVEL") {
    // A level that matches none of the names compared here becomes read committed.
    isolation_ = val == "READ UNCOMMITTED" ? IsolationLevel::ReadUncommitted
                 : val == "REPEATABLE READ" ? IsolationLevel::RepeatableRead
                 : val == "SERIALIZABLE" ? IsolationLevel::Serializable
                 : val == "SNAPSHOT" ? IsolationLevel::Snapshot : IsolationLevel::ReadCommitted;
    PublishSessionRow();
    return;
  }
  if (o == "IDENTITY_INSERT") {
    SetIdentityInsert(s);
    return;
  }
  // Reads the option's number from an expression if there is one, otherwise from the literal text.
  // NULL counts as 0, and text that isn't a number is a syntax error.
  auto number = [&]() -> std::int64_t {
    if (s.expr) {
      TypeDesc t;
      Cell c = Evaluate(s.expr, t);
      c = Convert(c, t, MakeType(SqlType::BigInt));
      return c.IsNull() ? 0 : c.i;
    }
    try {
      return std::stoll(val);
    } catch (...) {
      throw SyntaxError(val);
    }
  };
  static const char* kAccepted[] = {
      "ANSI_NULLS", "ANSI_WARNINGS", "ANSI_PADDING", "ANSI_NULL_DFLT_ON", "ANSI_NULL_DFLT_OFF", "ANSI_DEFAULTS",
      "ARITHABORT", "ARITHIGNORE", "CONCAT_NULL_YIELDS_NULL", "NUMERIC_ROUNDABORT", "CURSOR_CLOSE_ON_COMMIT",
      "IMPLICIT_TRANSACTIONS", "STATISTICS", "SHOWPLAN_ALL", "SHOWPLAN_TEXT", "SHOWPLAN_XML", "NOEXEC", "PARSEONLY",
      "FORCEPLAN", "REMOTE_PROC_TRANSACTIONS", "XACT_ABORT", "NOCOUNT", "NO_BROWSETABLE", "QUOTED_IDENTIFIER",
      "FMTONLY", "ROWCOUNT", "TEXTSIZE", "LOCK_TIMEOUT", "DATEFIRST", "DATEFORMAT", "LANGUAGE", "DEADLOCK_PRIORITY",
      "QUERY_GOVERNOR_COST_LIMIT", "CONTEXT_INFO"};
  std::size_t start = 0;
  // One SET can list several options that share a value. For "ANSI_NULLS,QUOTED_IDENTIFIER" the
  // first round takes characters 0 to 9 and sets start to 11. The second finds no comma and sets
  // start past the end, which stops the loop.
  while (start <= o.size()) {
    std::size_t comma = o.find(',', start);
    std::string name = o.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    start = comma == std::string::npos ? o.size() + 1 : comma + 1;
    bool known = false;
    for (const char* k : kAccepted)
      if (name == k) known = true;
    if (!known) throw SqlError(195, 15, "'" + name + "' is not a recognized SET option.", ErrorScope::Batch);
    // Names that are accepted but have no branch here are allowed without effect, so client
    // libraries can send their usual SET lines.
    if (name == "NOCOUNT") noCount_ = on;
    else if (name == "NO_BROWSETABLE") noBrowseTable_ = on;
    else if (name == "QUOTED_IDENTIFIER") quotedIdentifier_ = on;
    else if (name == "ANSI_NULLS") ansiNulls_ = on;
    else if (name == "FMTONLY") fmtOnly_ = on;
    else if (name == "XACT_ABORT") xactAbort_ = on;
    else if (name == "ROWCOUNT") rowCountLimit_ = number();
    else if (name == "TEXTSIZE") textSize_ = number();
    else if (name == "LOCK_TIMEOUT") {
      lockTimeout_ = static_cast<int>(number());
      ResultSink* sink = sink_;
      // Applied to the connection at once, so that later statements of the same batch already wait
      // by the new limit. The callback lets a cancel on this request's sink end such a wait.
      db_->SetLockWait(lockTimeout_, BusyCancel(sink));
    } else if (name == "DATEFIRST") dateFirst_ = static_cast<int>(number());
  }
  PublishSessionRow();
}

void SessionImpl::SetIdentityInsert(const Stmt& s) {
  const TableInfo& t = RequireTable(s.table);
  if (!t.IdentityColumn())
    throw SqlError(8106, 16, "Table '" + s.table.Text() + "' does not have the identity property. Cannot perform SET operation.");
  if (s.optionValue == "ON") {
    // A session can have IDENTITY_INSERT on for one table at a time, and an id of 0 means none.
    // Repeating ON for the same table is allowed, and OFF for a different table changes nothing.
    if (identityInsertTable_ && identityInsertTable_ != t.id)
      throw SqlError(8107, 16, "IDENTITY_INSERT is already ON for table '" + identityInsertDb_ + "'. Cannot perform SET operation for table '" + s.table.Text() + "'.");
    identityInsertTable_ = t.id;
    identityInsertDb_ = t.database + "." + t.DisplayName();
  } else if (identityInsertTable_ == t.id) {
    identityInsertTable_ = 0;
  }
}

void SessionImpl::Use(const std::string& name) {
  auto entry = shared_.registry.Find(name);
  if (!entry) throw SqlError(911, 16, "Database '" + name + "' does not exist. Make sure that the name is entered correctly.");
  // Attached before any member changes, so a failure leaves the session in its old database.
  Attach(entry->name);
  std::string old = database_;
  database_ = entry->name;
  databaseId_ = entry->id;
  shared_.registry.SetCurrent(spid_, database_);
  PublishSessionRow();
  // The held DONE goes out first, then the change notice with both names, then message 5701, so
  // the client gets them in the order things happened.
  FlushDone(true);
  sink_->DatabaseChanged(old, database_);
  SendMessage(5701, 0, 1, "Changed database context to '" + database_ + "'.", currentLine_);
}

void SessionImpl::Print(const Stmt& s) {
  TypeDesc t;
  Cell c = Evaluate(s.expr, t);
  Cell text = Convert(c, t, MakeType(SqlType::NVarChar, kMaxLength));
  // As SQL Server does, a longer message is cut to 4,000 characters of Unicode text or 8,000 of other text.
  std::size_t limit = IsUnicodeType(t.type) ? kMaxPrintUnicodeChars : kMaxPrintChars;
  SendMessage(0, 0, 1, text.IsNull() ? "" : Utf8TruncateUnits(text.s, limit), s.line);
}

void SessionImpl::Raiserror(const Stmt& s) {
  std::vector<Cell> vals;
  std::vector<TypeDesc> types;
  for (const auto& a : s.args) {
    TypeDesc t;
    vals.push_back(Evaluate(a, t));
    types.push_back(t);
  }
  // Arguments are numbered as written: 0 is the message or its number, 1 the severity, 2 the
  // state, and 3 onward fill the placeholders. NULL reads as 0.
  auto toInt = [&](std::size_t i) {
    Cell c = Convert(vals[i], types[i], MakeType(SqlType::BigInt));
    return c.IsNull() ? 0 : c.i;
  };
  int severity = static_cast<int>(toInt(1));
  int state = static_cast<int>(toInt(2));
  if (state < 0) state = 1;
  if (state > 255) state = 255;
  bool withLog = std::find(s.withOptions.begin(), s.withOptions.end(), "LOG") != s.withOptions.end();
  if (severity > 18 && !withLog)
    throw SqlError(2754, 16, "Error severity levels greater than 18 can only be specified by members of the sysadmin role, using the WITH LOG option.");
  if (severity > 25) severity = 25;
  if (severity < 0) severity = 0;
  int number = 50000;
  std::string text;
  // No user messages are stored, so a message number can't be looked up and error 18054 is raised
  // in its place. RAISERROR(60000, 10, 1) thus ends with severity 16, while its text still quotes
  // 60000 and severity 10.
  if (IsIntegerType(types[0].type)) {
    number = static_cast<int>(toInt(0));
    text = "Error " + std::to_string(number) + ", severity " + std::to_string(severity) + ", state " +
           std::to_string(state) + " was raised, but no message with that error number was found in sys.messages. "
           "If error is larger than 50000, make sure the user-defined message is added using sp_addmessage.";
    number = 18054;
    severity = std::max(severity, 16);
  } else {
    std::vector<Cell> args;
    // Integers and NULLs stay as they are, so that %d and the "(null)" case work. Other values
    // become text, which %s needs.
    for (std::size_t i = 3; i < vals.size(); ++i)
      args.push_back(IsIntegerType(types[i].type) || vals[i].IsNull() ? vals[i]
                                                                       : Convert(vals[i], types[i], MakeType(SqlType::NVarChar, kMaxLength)));
    Cell msg = Convert(vals[0], types[0], MakeType(SqlType::NVarChar, kMaxLength));
    text = FormatMessage(msg.IsNull() ? "" : msg.s, args);
    text = LimitErrorText(std::move(text));
  }
  // Severity 10 and below is information, not failure: the message is sent, @@ERROR becomes 0 and
  // the statement ends normally with its own DONE.
  if (severity <= 10) {
    SendMessage(number, severity, state, text, s.line);
    lastError_ = 0;
    PushDone(kCmdOther, false, 0);
    return;
  }
  // Thrown so that Run reports it through HandleError. The statement scope lets the batch go on
  // unless XACT_ABORT is on or the severity is 20 or more.
  SqlError e(number, severity, text, ErrorScope::Statement, state);
  throw e;
}

void SessionImpl::Throw(const Stmt& s) {
  if (s.args.empty())
    throw SqlError(10704, 15, "To rethrow an error, a THROW statement must be used inside a CATCH block. Insert the THROW statement inside a CATCH block, or add error parameters to the THROW statement.", ErrorScope::Batch);
  std::vector<Cell> vals;
  std::vector<TypeDesc> types;
  for (const auto& a : s.args) {
    TypeDesc t;
    vals.push_back(Evaluate(a, t));
    types.push_back(t);
  }
  Cell num = Convert(vals[0], types[0], MakeType(SqlType::Int));
  Cell msg = Convert(vals[1], types[1], MakeType(SqlType::NVarChar, 2048));
  Cell state = Convert(vals[2], types[2], MakeType(SqlType::TinyInt));
  if (num.IsNull() || num.i < 50000)
    throw SqlError(35100, 16, "Error number " + std::to_string(num.i) + " in the THROW statement is outside the valid range. Specify an error number in the valid range of 50000 to 2147483647.", ErrorScope::Batch);
  // THROW always uses severity 16 and batch scope, so unlike RAISERROR it stops the batch even
  // with XACT_ABORT off.
  throw SqlError(static_cast<int>(num.i), 16, msg.s, ErrorScope::Batch, static_cast<int>(state.i));
}

void SessionImpl::WaitFor(const Stmt& s) {
  TypeDesc t;
  Cell c = Evaluate(s.expr, t);
  Cell txt = Convert(c, t, MakeType(SqlType::VarChar, 100));
  DateTimeParts p;
  if (txt.IsNull() || !ParseDateTimeText(txt.s, p) || !p.hasTime)
    throw SqlError(148, 15, "Incorrect time syntax in time string '" + (txt.IsNull() ? std::string() : txt.s) + "' used with WAITFOR.", ErrorScope::Batch);
  // Ticks are 100 nanoseconds long, so 10,000 of them make a millisecond: '00:00:05' is 50,000,000
  // ticks and 5,000 ms.
  std::int64_t ms = p.ticks / 10000;
  if (s.option == "TIME") {
    auto now = std::chrono::system_clock::now();
    std::time_t secs = std::chrono::system_clock::to_time_t(now);
    std::tm tm{};
    localtime_r(&secs, &tm);
    std::int64_t nowMs = (tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec) * 1000LL;
    ms = ms - nowMs;
    // The time has already passed today, so the wait runs into tomorrow. At 23:00, WAITFOR TIME
    // '01:00' gives 3,600,000 - 82,800,000 = -79,200,000, and adding a day leaves 7,200,000 ms, or
    // two hours.
    if (ms < 0) ms += 86400000;
  }
  // Hands over the previous statement's DONE before the wait, so it isn't held back until the
  // sleep ends.
  FlushDone(true);
  CloseView();  // nobody waits for the writer gate while this session sleeps
  if (!sink_->SleepUnlessCancelled(std::chrono::milliseconds(ms))) throw Cancelled{};
}

void SessionImpl::Exec(const Stmt& s) {
  if (s.execString) {
    TypeDesc t;
    Cell c = Evaluate(s.execString, t);
    Cell text = Convert(c, t, MakeType(SqlType::NVarChar, kMaxLength));
    if (depth_ > 30) throw SqlError(217, 16, "Maximum stored procedure, function, trigger, or view nesting level exceeded (limit 32).", ErrorScope::Batch);
    // Dynamic SQL runs with its own empty set of variables. The caller's are copied and put back
    // afterwards, so the string can neither read nor change them.
    auto saved = vars_;
    vars_.clear();
    ++depth_;
    try {
      auto stmts = ParseBatch(text.IsNull() ? "" : text.s, quotedIdentifier_);
      // The returned flow is dropped, so a RETURN inside the string ends the string and not the
      // calling batch.
      RunList(stmts);
    } catch (const SqlError& e) {
      // Run reports the errors of the string's statements itself, so what arrives here is chiefly
      // a failed parse. Depth and variables are restored before the error goes on to the Run of
      // the EXEC statement.
      --depth_;
      vars_ = saved;
      throw;
    } catch (const BatchAborted&) {
    }
    --depth_;
    vars_ = saved;
    return;
  }
  ExecProcedure(s);
}

// ---- transactions ----

// A statement scope begins: writes go through the view (the writer gate held, the
// transaction's journal applied); see session_locks.cpp.
void SessionImpl::EnsureWriteTransaction() {
  OpenView();
  if (tranCount_ > 0) sqliteTx_ = true;
  // Remembers how long the journal was when this scope began. Scopes can nest, so the marks form a
  // stack, and each call needs one matching EndAutoTransaction.
  scopeMarks_.push_back(journal_->Size());
}

// A statement scope ends: its rows are claimed (a conflict makes the statement wait
// and run again); outside a running statement, autocommit work is finished here.
void SessionImpl::EndAutoTransaction(bool ok) {
  std::size_t mark = scopeMarks_.empty() ? 0 : scopeMarks_.back();
  if (!scopeMarks_.empty()) scopeMarks_.pop_back();
  // Cuts the journal back to where the scope began. If it held 5 entries then and the statement
  // added 3, those 3 go and the earlier 5 stay.
  if (!ok) journal_->Truncate(mark);
  if (ok) {
    try {
      ClaimRowLocks();
    } catch (const SqlError&) {
      // Outside a running statement (a cursor operation) there is no attempt to rerun: drop this work.
      journal_->Truncate(mark);
      CloseView();
      if (tranCount_ == 0) FinishAutocommit(false);
      throw;
    }
  }
  if (leafDepth_ == 0) FinishAutocommit(ok);
}

// Only the outermost BEGIN opens a transaction: it takes a descriptor, keeps the name and tells
// the client. A nested one just raises the count, and its name isn't kept, so it can't be used in
// a ROLLBACK.
void SessionImpl::BeginTran(const std::string& name) {
  if (tranCount_ == 0) {
    descriptor_ = shared_.nextTransaction++;
    tranName_ = name;
    savepoints_.clear();
    savepointMarks_.clear();
    tranCount_ = 1;
    FlushDone(true);
    sink_->TransactionBegun(descriptor_);
  } else {
    ++tranCount_;
  }
}

void SessionImpl::CommitTran() {
  if (tranCount_ == 0)
    throw SqlError(3902, 16, "The COMMIT TRANSACTION request has no corresponding BEGIN TRANSACTION.");
  // An inner COMMIT only lowers the count. With two BEGINs the first COMMIT goes from 2 to 1 and
  // saves nothing, and the second reaches 0 and does the work.
  if (--tranCount_ > 0) return;
  try {
    CommitWork();
  } catch (...) {
    // A failed commit leaves the transaction open, so the count goes back up and a later ROLLBACK
    // still finds it.
    ++tranCount_;
    throw;
  }
  sqliteTx_ = false;
  savepoints_.clear();
  FlushDone(true);
  sink_->TransactionCommitted(descriptor_);
  descriptor_ = 0;
}

void SessionImpl::RollbackTran(const std::string& name) {
  if (tranCount_ == 0)
    throw SqlError(3903, 16, "The ROLLBACK TRANSACTION request has no corresponding BEGIN TRANSACTION.");
  // No name, or the name of the outermost transaction, undoes everything at any nesting depth. Any
  // other name is looked up as a savepoint, and that case leaves the transaction and its count in
  // place.
  if (!name.empty() && LowerName(name) != LowerName(tranName_)) {
    // Searches from the end, so that of several savepoints with the same name the latest is used.
    auto it = std::find(savepoints_.rbegin(), savepoints_.rend(), LowerName(name));
    if (it == savepoints_.rend())
      throw SqlError(6401, 16, "Cannot roll back " + name + ". No transaction or savepoint of that name was found.");
    // base() points one past the element found, hence the minus 1: with savepoints a, b, a the
    // last a gives base 3 and index 2. The erase below starts at base(), so the savepoint itself
    // stays and can be rolled back to again.
    RollbackToSavepointWork(static_cast<std::size_t>(it.base() - savepoints_.begin()) - 1);
    // savepoints made after it are gone
    savepoints_.erase(it.base(), savepoints_.end());
    return;
  }
  RollbackWork();
  sqliteTx_ = false;
  savepoints_.clear();
  tranCount_ = 0;
  // The cache may hold tables as they looked inside the undone transaction, so later lookups must
  // read the catalog again.
  tableCache_.clear();
  FlushDone(true);
  sink_->TransactionRolledBack(descriptor_);
  descriptor_ = 0;
}

void SessionImpl::SaveTran(const std::string& name) {
  if (tranCount_ == 0)
    throw SqlError(628, 16, "Cannot issue SAVE TRANSACTION when there is no active transaction.");
  sqliteTx_ = true;
  // RollbackToSavepointWork is given a position in this list. Each name added here therefore needs
  // its one call of SavepointWork, so that names and marks stay in step.
  savepoints_.push_back(LowerName(name));
  SavepointWork();
}

namespace {

// Runs one transaction-manager request as a tiny batch of its own.
template <typename F>
void RunTm(ResultSink& sink, std::optional<DoneInfo>& pending, ResultSink*& slot, F&& f) {
  slot = &sink;
  pending.reset();
  f();
  slot = nullptr;
}

}  // namespace

// Transaction-manager requests: run `action`, then one final DONE (flagged
// with DONE_ERROR and preceded by the error message when it fails).
template <class F>
void SessionImpl::RunTmRequest(ResultSink& sink, F action) {
  BeginRequestWork(sink);
  sink_ = &sink;
  pending_.reset();
  try {
    action();
    PushDone(0, false, 0);
  } catch (const Cancelled&) {
    EndRequestWork();
    pending_.reset();
    sink_ = nullptr;
    return;
  } catch (const SqlError& e) {
    SendMessage(e.number, e.severity, e.state, e.text, 1);
    // Done before the DONE is queued, so the client gets the rollback notice first and the DONE no
    // longer reports an open transaction.
    if (e.scope == ErrorScope::Transaction && tranCount_ > 0) RollbackTran("");  // a deadlock victim's work is undone
    PushDone(0, false, 0, true);
  } catch (const SqliteError& e) {
    SqlError m = MapSqlite(e, nullptr);
    SendMessage(m.number, m.severity, m.state, m.text, 1);
    PushDone(0, false, 0, true);
  }
  EndRequestWork();
  FlushDone(false);
  sink_ = nullptr;
}

void SessionImpl::TmBegin(IsolationLevel level, const std::string& name, ResultSink& sink) {
  RunTmRequest(sink, [&] {
    // Set before BeginTran so that the new transaction starts under the requested level. The level
    // stays with the session after the transaction ends.
    if (level != IsolationLevel::Unchanged) {
      isolation_ = level;
      PublishSessionRow();
    }
    BeginTran(name);
  });
}

void SessionImpl::TmCommit(const std::string& /*name*/, bool beginNew, ResultSink& sink) {
  RunTmRequest(sink, [&] {
    // A transaction-manager commit ends the whole transaction, whatever its nesting.
    if (tranCount_ > 1) tranCount_ = 1;
    CommitTran();
    // Reached only if the commit succeeded; when CommitTran throws, the old transaction stays open
    // and no new one is started.
    if (beginNew) BeginTran("");
  });
}

void SessionImpl::TmRollback(const std::string& nameOrSavepoint, bool beginNew, ResultSink& sink) {
  RunTmRequest(sink, [&] {
    RollbackTran(nameOrSavepoint);
    // After a rollback to a savepoint the transaction is still open and the count isn't 0, so no
    // new one is begun. A full rollback leaves 0 and allows it.
    if (beginNew && tranCount_ == 0) BeginTran("");
  });
}

void SessionImpl::TmSave(const std::string& savepoint, ResultSink& sink) {
  RunTmRequest(sink, [&] { SaveTran(savepoint); });
}

}  // namespace vornsrv
