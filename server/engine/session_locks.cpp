// Locks across sessions: how a session's transaction shares the SQLite files
// with the others. The model is described in README.md; in short:
// - the row changes of an open transaction live in the session's RowJournal and
//   are applied to the file only inside a short SQLite write transaction (the
//   "view") taken under the engine-wide writer gate, rolled back again when the
//   request ends or the session must wait, and committed at COMMIT;
// - every changed row is claimed with an exclusive key lock (and its table with
//   IX) in the LockManager; a statement that meets another session's lock undoes
//   its attempt, waits for the lock outside the gate, and runs again;
// - a schema change inside a transaction cannot be replayed, so it "pins" the
//   view: the gate becomes a transaction lock held until commit or rollback.

#include <sqlite3.h>

#include <algorithm>

#include "server/engine/session_impl.h"

namespace vornsrv {

namespace {

constexpr const char* kGate = "GATE";

bool IsDataStatement(Stmt::K k) {
  switch (k) {
    case Stmt::K::Select: case Stmt::K::Insert: case Stmt::K::Update: case Stmt::K::Delete:
    case Stmt::K::CreateTable: case Stmt::K::DropTable: case Stmt::K::AlterTable: case Stmt::K::CreateIndex:
    case Stmt::K::DropIndex: case Stmt::K::Truncate: case Stmt::K::CreateView: case Stmt::K::DropView:
    case Stmt::K::CreateProc: case Stmt::K::DropProc: case Stmt::K::CreateType: case Stmt::K::DropType:
    case Stmt::K::ReadText: case Stmt::K::WriteText: case Stmt::K::UpdateText:
      return true;
    default: return false;
  }
}

SqlError LockTimeout() {
  return SqlError(1222, 16, "Lock request time out period exceeded.", ErrorScope::Statement, 51);
}

SqlError DeadlockVictim(int spid) {
  return SqlError(1205, 13,
                  "Transaction (Process ID " + std::to_string(spid) +
                      ") was deadlocked on lock resources with another process and has been chosen as the deadlock "
                      "victim. Rerun the transaction.",
                  ErrorScope::Transaction, 51);
}

bool HasHint(const std::vector<std::string>& hints, const char* name) {
  return std::find(hints.begin(), hints.end(), name) != hints.end();
}

}  // namespace

// ---- the view: the writer gate and the journal applied ----

void SessionImpl::AcquireGate() {
  auto outcome = LockManager::Outcome::Granted;
  if (!Locks().TryAcquire(spid_, kGate, LockMode::X, LockHold::Latch)) {
    // The gate is busy. An idle session's parked view gives it back at once; while this
    // session waits, sessions ending a request close their views instead of parking them.
    ReclaimParkedViews(true);
    struct Wanted {
      EngineShared& shared;
      ~Wanted() {
        std::lock_guard lock(shared.parkMu);
        --shared.gateWanted;
      }
    } wanted{shared_};
    ResultSink* sink = sink_;
    outcome = Locks().Acquire(spid_, kGate, LockMode::X, LockHold::Latch, lockTimeout_,
                              [sink] { return sink && sink->Cancelled(); });
  }
  if (outcome == LockManager::Outcome::Timeout) throw LockTimeout();
  if (outcome == LockManager::Outcome::Deadlock) throw DeadlockVictim(spid_);
  if (outcome == LockManager::Outcome::Cancelled) throw Cancelled{};
}

void SessionImpl::OpenView() {
  if (viewOpen_) return;
  AcquireGate();
  try {
    db_->Exec("BEGIN IMMEDIATE");
    journal_->Replay();
  } catch (const SqliteError& e) {
    try {
      if (db_->InTransaction()) db_->Exec("ROLLBACK");
    } catch (...) {
    }
    Locks().Release(spid_, kGate);
    if (e.code == SQLITE_BUSY || e.code == SQLITE_LOCKED) throw;
    // The journal no longer applies (a row it needs was changed under it): the transaction cannot go on.
    throw SqlError(3960, 16,
                   "Snapshot isolation transaction aborted due to update conflict. Retry the transaction.",
                   ErrorScope::Transaction);
  } catch (...) {
    try {
      if (db_->InTransaction()) db_->Exec("ROLLBACK");
    } catch (...) {
    }
    Locks().Release(spid_, kGate);
    throw;
  }
  viewOpen_ = true;
}

void SessionImpl::CloseView() {
  if (!viewOpen_ || pinned_) return;
  try {
    if (db_->InTransaction()) db_->Exec("ROLLBACK");
  } catch (...) {
  }
  if (tranCount_ > 0 && journal_->HasIdentityMoves()) {
    // Identity values handed out stay handed out, whatever becomes of the transaction.
    try {
      db_->Exec("BEGIN IMMEDIATE");
      journal_->ApplyIdentityMoves();
      db_->Exec("COMMIT");
    } catch (...) {
      try {
        if (db_->InTransaction()) db_->Exec("ROLLBACK");
      } catch (...) {
      }
    }
  }
  viewOpen_ = false;
  Locks().Release(spid_, kGate);
}

void SessionImpl::Pin() {
  OpenView();
  Locks().HoldForTransaction(spid_, kGate);
  pinned_ = true;
  journal_->SetRefuseSchemaChanges(false);
}

void SessionImpl::EnsureOwnView() {
  if (!viewOpen_ && !journal_->Empty() && (requestActive_ || leafDepth_ > 0)) OpenView();
}

// The request has ended. A transaction's view stays open (parked) for the session's next
// request unless another session waits for the writer gate: replaying the journal before
// every request would make a long transaction cost time in proportion to its size squared.
// A session that later wants the gate closes the parked view itself (ReclaimParkedViews).
void SessionImpl::EndRequestWork() {
  requestActive_ = false;
  if (viewOpen_ && !pinned_ && !parked_ && tranCount_ > 0 && !journal_->Empty() && !closed_) {
    std::lock_guard lock(shared_.parkMu);
    if (shared_.gateWanted == 0) {
      // Whoever closes the view runs on its own thread: nothing may refer to this request's sink.
      db_->SetLockWait(lockTimeout_, nullptr);
      parked_ = true;
      shared_.parked.push_back(this);
      return;
    }
  }
  CloseView();
}

void SessionImpl::Unpark() {
  {
    std::lock_guard lock(shared_.parkMu);
    if (parked_) {
      parked_ = false;
      shared_.parked.erase(std::remove(shared_.parked.begin(), shared_.parked.end(), this), shared_.parked.end());
    }
  }
  // Another session may be closing the view right now: wait until it has let go.
  std::lock_guard wait(parkedViewMu_);
}

void SessionImpl::BeginRequestWork(ResultSink& sink) {
  Unpark();
  db_->SetLockWait(lockTimeout_, BusyCancel(&sink));
}

std::function<bool()> SessionImpl::BusyCancel(ResultSink* sink) {
  // SQLite is busy: a parked view may hold the file (a write outside the writer gate); close it.
  return [this, sink] {
    ReclaimParkedViews(false);
    return sink && sink->Cancelled();
  };
}

void SessionImpl::ReclaimParkedViews(bool wantGate) {
  std::vector<std::pair<SessionImpl*, std::unique_lock<std::mutex>>> views;
  {
    std::lock_guard lock(shared_.parkMu);
    if (wantGate) ++shared_.gateWanted;
    auto& parked = shared_.parked;
    for (auto it = parked.begin(); it != parked.end();) {
      SessionImpl* other = *it;
      if (other == this) {
        ++it;
        continue;
      }
      other->parked_ = false;
      views.emplace_back(other, std::unique_lock(other->parkedViewMu_));
      it = parked.erase(it);
    }
  }
  // Each of those sessions is between requests and waits for its parkedViewMu_ before it
  // touches its connection again, so the connection and journal are ours until we let go.
  // (Closed outside parkMu: the rollback may wait for SQLite while a running session ends
  // its request.)
  for (auto& [other, lock] : views) other->CloseView();
}

// ---- locks ----

void SessionImpl::ClaimRowLocks() {
  if (journal_->Size() <= claimed_) return;
  for (const auto& name : journal_->Locks(claimed_)) {
    if (!Locks().TryAcquire(spid_, name.table, LockMode::IX, LockHold::Transaction)) {
      if (leafDepth_ == 0) throw LockTimeout();
      throw LockConflict{name.table, LockMode::IX, LockHold::Transaction};
    }
    for (const auto& key : name.keys)
      if (!Locks().TryAcquire(spid_, key, LockMode::X, LockHold::Transaction)) {
        if (leafDepth_ == 0) throw LockTimeout();
        throw LockConflict{key, LockMode::X, LockHold::Transaction};
      }
  }
  claimed_ = journal_->Size();
}

void SessionImpl::AwaitLock(const LockConflict& c) {
  ResultSink* sink = sink_;
  auto outcome = Locks().Acquire(spid_, c.resource, c.mode, c.hold, lockTimeout_,
                                 [sink] { return sink && sink->Cancelled(); });
  if (outcome == LockManager::Outcome::Granted) return;
  FinishAutocommit(false);
  if (outcome == LockManager::Outcome::Timeout) throw LockTimeout();
  if (outcome == LockManager::Outcome::Deadlock) throw DeadlockVictim(spid_);
  throw Cancelled{};
}

// Table hints and isolation levels that lock what a query reads: HOLDLOCK and
// SERIALIZABLE share the whole table until the transaction ends (standing in for
// key-range locks), REPEATABLEREAD shares the rows read, UPDLOCK and XLOCK take
// update and exclusive locks on them, TABLOCK and TABLOCKX on the table. NOLOCK
// and READUNCOMMITTED take nothing. Rows are named by key, as writes name them;
// tables without a unique key are locked whole.
void SessionImpl::LockHintedRows(const Stmt& s) {
  if ((s.k == Stmt::K::Insert || s.k == Stmt::K::Update || s.k == Stmt::K::Delete) &&
      (HasHint(s.tableHints, "TABLOCK") || HasHint(s.tableHints, "TABLOCKX"))) {
    // A write with TABLOCK holds the whole table exclusively until the transaction ends.
    const TableInfo* t = LookupTable(s.table);
    if (!t || t->type == 'V') return;
    std::string res = "T:" + t->dbSchema + "." + t->StoreName();
    if (Locks().TryAcquire(spid_, res, LockMode::X, LockHold::Transaction)) return;
    if (pinned_) return AwaitLock(LockConflict{res, LockMode::X, LockHold::Transaction});
    throw LockConflict{res, LockMode::X, LockHold::Transaction};
  }
  if (s.k != Stmt::K::Select || !s.select || !s.select->first.into.parts.empty()) return;
  const QuerySpec& spec = s.select->first;
  std::vector<const TableRef*> named;
  std::vector<const TableRef*> stack;
  for (const auto& f : spec.from) stack.push_back(f.get());
  while (!stack.empty()) {
    const TableRef* r = stack.back();
    stack.pop_back();
    if (!r) continue;
    if (r->k == TableRef::K::Named) named.push_back(r);
    if (r->k == TableRef::K::Join) {
      stack.push_back(r->left.get());
      stack.push_back(r->right.get());
    }
  }
  struct Want {
    const TableRef* ref;
    LockMode rowMode = LockMode::None, tableMode = LockMode::None;
    LockHold hold = LockHold::Transaction;
  };
  std::vector<Want> wants;
  for (const TableRef* r : named) {
    const auto& h = r->hints;
    if (HasHint(h, "NOLOCK") || HasHint(h, "READUNCOMMITTED")) continue;
    Want w{r};
    bool tablock = HasHint(h, "TABLOCK") || HasHint(h, "TABLOCKX");
    bool serializable = HasHint(h, "HOLDLOCK") || HasHint(h, "SERIALIZABLE") ||
                        (isolation_ == IsolationLevel::Serializable && !HasHint(h, "READCOMMITTED"));
    bool repeatable = HasHint(h, "REPEATABLEREAD") ||
                      (isolation_ == IsolationLevel::RepeatableRead && !HasHint(h, "READCOMMITTED"));
    if (HasHint(h, "XLOCK") || HasHint(h, "TABLOCKX")) {
      (tablock ? w.tableMode : w.rowMode) = LockMode::X;
    } else if (HasHint(h, "UPDLOCK")) {
      (tablock ? w.tableMode : w.rowMode) = LockMode::U;
    } else if (serializable) {
      w.tableMode = LockMode::S;
    } else if (repeatable) {
      (tablock ? w.tableMode : w.rowMode) = LockMode::S;
    } else if (tablock) {
      w.tableMode = LockMode::S;
      w.hold = LockHold::Statement;
    } else {
      continue;
    }
    wants.push_back(w);
  }
  if (wants.empty()) return;
  auto take = [&](const std::string& res, LockMode mode, LockHold hold) {
    if (Locks().TryAcquire(spid_, res, mode, hold)) return;
    if (pinned_) {
      AwaitLock(LockConflict{res, mode, hold});
      return;
    }
    throw LockConflict{res, mode, hold};
  };
  for (const Want& w : wants) {
    const TableInfo* t = LookupTable(w.ref->name);
    if (!t || t->type == 'V') continue;
    std::string base = t->dbSchema + "." + t->StoreName();
    if (w.tableMode != LockMode::None) {
      take("T:" + base, w.tableMode, w.hold);
      continue;
    }
    LockMode intent = w.rowMode == LockMode::S ? LockMode::IS : LockMode::IX;
    // The rows the query reads from this table, by rowid, under the query's own FROM and WHERE.
    std::vector<Cell> params;
    Binder b(*this, params, {});
    std::string fromSql = b.From(spec.from);
    const TableInfo* tp = nullptr;
    ObjectName which;
    which.parts.push_back(w.ref->alias.empty() ? w.ref->name.Object() : w.ref->alias);
    std::string alias = b.TargetAlias(which, tp);
    std::string sql = "SELECT DISTINCT " + QuoteIdent(alias) + ".rowid FROM " + fromSql;
    if (spec.where) sql += " WHERE " + b.InScope(spec.where).sql;
    auto rows = RunQuery(sql, params);
    std::vector<std::int64_t> rowids;
    for (const auto& r : rows)
      if (!r.empty() && r[0].k == Cell::K::Int) rowids.push_back(r[0].i);
    auto keys = journal_->RowKeys(t->dbSchema, t->StoreName(), rowids);
    if (!keys) {  // no unique key to name rows by: the whole table
      take("T:" + base, w.rowMode, w.hold);
      continue;
    }
    take("T:" + base, intent, w.hold);
    for (const auto& k : *keys) take(k, w.rowMode, w.hold);
  }
}

void SessionImpl::LockReferencedRow(const TableInfo& parent, std::int64_t rowid) {
  if (parent.dbSchema == "temp") return;
  auto keys = journal_->RowKeys(parent.dbSchema, parent.StoreName(), {rowid});
  if (!keys) return;
  for (const auto& key : *keys) {
    if (key.empty() || key[0] != 'K') continue;
    std::string res = "P" + key.substr(1);
    if (Locks().TryAcquire(spid_, res, LockMode::S, LockHold::Transaction)) continue;
    if (pinned_) {
      AwaitLock(LockConflict{res, LockMode::S, LockHold::Transaction});
      continue;
    }
    if (leafDepth_ == 0) throw LockTimeout();  // outside a statement there is no attempt to undo
    throw LockConflict{res, LockMode::S, LockHold::Transaction};
  }
}

void SessionImpl::AwaitKeyHolder(const TableInfo& t, const KeyInfo& key, const std::vector<Cell>& row) {
  // Outside a running statement (a cursor operation) there is no attempt to undo and rerun.
  if (leafDepth_ == 0 || row.size() != t.columns.size() || t.dbSchema == "temp") return;
  std::vector<Cell> values;
  std::string where;
  for (const auto& col : key.columns) {
    int i = t.FindColumn(col);
    if (i < 0) return;
    values.push_back(row[static_cast<std::size_t>(i)]);
    where += (where.empty() ? "" : " AND ") + QuoteIdent(t.columns[static_cast<std::size_t>(i)].name) + " = ?";
  }
  // The row that has the key now, as this session sees the table.
  auto rows = RunQuery("SELECT rowid FROM " + t.QualifiedStoreName() + " WHERE " + where, values);
  std::vector<std::int64_t> rowids;
  for (const auto& r : rows)
    if (!r.empty() && r[0].k == Cell::K::Int) rowids.push_back(r[0].i);
  auto keys = journal_->RowKeys(t.dbSchema, t.StoreName(), rowids);
  if (!keys) return;
  for (const auto& k : *keys) {
    // Another session that has deleted the row (or moved its key away) holds its key exclusively:
    // whether the key is a duplicate depends on how that transaction ends. Wait for it, then the
    // statement runs again on what it left (SQL Server's insert waits on the key lock the same way).
    if (!Locks().TryAcquire(spid_, k, LockMode::S, LockHold::Statement))
      throw LockConflict{k, LockMode::S, LockHold::Statement};
  }
}

// ---- statements ----

void SessionImpl::RunLeaf(const Stmt& s) {
  if (!IsDataStatement(s.k) || leafDepth_ > 0) {
    if ((s.k == Stmt::K::Use || s.k == Stmt::K::CreateDatabase || s.k == Stmt::K::DropDatabase) && leafDepth_ == 0)
      CloseView();  // ATTACH and DETACH cannot run inside a write transaction
    if ((s.k == Stmt::K::CreateDatabase || s.k == Stmt::K::DropDatabase) && leafDepth_ == 0 && !pinned_) {
      // The list of databases is written outside any view: hold the gate so that no view
      // (a parked one included) holds the master file meanwhile.
      AcquireGate();
      struct Release {
        SessionImpl& s;
        ~Release() { s.Locks().Release(s.spid_, kGate); }
      } release{*this};
      RunSimple(s);
      return;
    }
    RunSimple(s);
    if (!requestActive_ && leafDepth_ == 0) CloseView();
    return;
  }
  if (tranCount_ == 0 && !viewOpen_) {
    journal_->Clear();
    claimed_ = 0;
  }
  for (;;) {
    const std::size_t mark = journal_->Size();
    claimed_ = std::min(claimed_, mark);
    scopeMarks_.clear();
    journal_->ClearSchemaChangeRefused();
    journal_->SetRefuseSchemaChanges(tranCount_ > 0 && !pinned_);
    if (!journal_->Empty() && !viewOpen_) OpenView();
    const bool leafSavepoint = pinned_;
    if (leafSavepoint) db_->Exec("SAVEPOINT vorn_leaf");
    std::optional<LockConflict> conflict;
    bool wantPin = false;
    struct Depth {
      int& d;
      explicit Depth(int& v) : d(v) { ++d; }
      ~Depth() { --d; }
    };
    auto undo = [&] {
      if (leafSavepoint) {
        try {
          db_->Exec("ROLLBACK TO vorn_leaf");
          db_->Exec("RELEASE vorn_leaf");
        } catch (...) {
        }
      } else {
        CloseView();
      }
      journal_->Truncate(mark);
      claimed_ = std::min(claimed_, mark);
      journal_->ForgetTables();
      tableCache_.clear();
    };
    try {
      {
        Depth depth(leafDepth_);
        LockHintedRows(s);
        RunSimple(s);
        wantPin = journal_->SchemaChangeRefused();
        if (!wantPin) ClaimRowLocks();
      }
      if (!wantPin) {
        if (leafSavepoint) db_->Exec("RELEASE vorn_leaf");
        if (pinned_) journal_->ForgetTables();
        FinishAutocommit(true);
        return;
      }
    } catch (const LockConflict& c) {
      conflict = c;
    } catch (...) {
      wantPin = journal_->SchemaChangeRefused();
      if (!wantPin) {
        // A statement that failed after touching rows another session holds may
        // only have failed for not seeing that session's work: wait and run it again.
        try {
          Depth depth(leafDepth_);
          ClaimRowLocks();
        } catch (const LockConflict& c) {
          conflict = c;
        } catch (...) {
        }
        if (!conflict) {
          undo();
          FinishAutocommit(false);
          throw;
        }
      }
    }
    undo();
    if (wantPin) {
      Pin();
      continue;
    }
    AwaitLock(*conflict);
  }
}

// The statement has ended: outside a transaction its work is committed (or
// dropped) and its locks go; inside one, only its statement locks go.
void SessionImpl::FinishAutocommit(bool ok) {
  if (tranCount_ > 0) {
    Locks().ReleaseStatementLocks(spid_);
    if (!requestActive_) CloseView();
    return;
  }
  if (viewOpen_ && !pinned_) {
    if (ok) {
      try {
        db_->Exec("COMMIT");
      } catch (...) {
        try {
          if (db_->InTransaction()) db_->Exec("ROLLBACK");
        } catch (...) {
        }
        viewOpen_ = false;
        Locks().Release(spid_, kGate);
        journal_->Clear();
        claimed_ = 0;
        Locks().ReleaseAll(spid_);
        throw;
      }
      viewOpen_ = false;
      Locks().Release(spid_, kGate);
    } else {
      CloseView();
    }
  }
  journal_->Clear();
  claimed_ = 0;
  Locks().ReleaseAll(spid_);
}

// ---- transactions ----

void SessionImpl::CommitWork() {
  if (!journal_->Empty() || pinned_ || viewOpen_) {
    OpenView();
    db_->Exec("COMMIT");
  }
  viewOpen_ = false;
  pinned_ = false;
  journal_->Clear();
  journal_->ForgetTables();
  claimed_ = 0;
  savepointMarks_.clear();
  Locks().ReleaseAll(spid_);
}

void SessionImpl::RollbackWork() {
  if (journal_) CloseView();  // unless pinned: gives the file back and keeps spent identity values spent
  try {
    if (db_ && db_->InTransaction()) db_->Exec("ROLLBACK");
  } catch (...) {
  }
  viewOpen_ = false;
  pinned_ = false;
  if (journal_) {
    journal_->Clear();
    journal_->ForgetTables();
  }
  claimed_ = 0;
  savepointMarks_.clear();
  tableCache_.clear();
  Locks().ReleaseAll(spid_);
}

void SessionImpl::SavepointWork() {
  if (pinned_) db_->Exec("SAVEPOINT " + QuoteIdent("u_" + savepoints_.back()));
  savepointMarks_.emplace_back(journal_->Size(), pinned_);
}

void SessionImpl::RollbackToSavepointWork(std::size_t index) {
  if (index >= savepointMarks_.size()) return;
  auto [size, inSqlite] = savepointMarks_[index];
  if (pinned_ && inSqlite) {
    db_->Exec("ROLLBACK TO " + QuoteIdent("u_" + savepoints_[index]));
    journal_->Truncate(size);
  } else if (pinned_) {
    // Saved before the schema changed: start the write transaction again from the journal up to it.
    db_->Exec("ROLLBACK");
    journal_->Truncate(size);
    journal_->ForgetTables();
    db_->Exec("BEGIN IMMEDIATE");
    journal_->Replay();
  } else {
    CloseView();
    journal_->Truncate(size);
  }
  claimed_ = std::min(claimed_, size);
  savepointMarks_.resize(index + 1);
  journal_->ForgetTables();
  tableCache_.clear();
}

}  // namespace vornsrv
