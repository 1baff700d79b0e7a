#pragma once
// Thin owning wrappers over SQLite handles, and the functions and collations
// every connection of the engine registers (exact decimals, SQL Server's
// conversions, LIKE, date arithmetic, case-insensitive comparison).
//
// Errors: SQLite failures throw SqliteError; a registered function that fails
// the way SQL Server fails (conversion, overflow, divide by zero) encodes the
// server error in the SQLite message, and Db::Check rethrows it as SqlError.
//
// Thread: a Db and its Stmts belong to one session thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "server/engine/types.h"

struct sqlite3;
struct sqlite3_stmt;

namespace vornsrv {

class SqliteError : public std::runtime_error {
 public:
  SqliteError(int code, int extended, const std::string& msg)
      : std::runtime_error(msg), code(code), extended(extended) {}
  int code;
  int extended;
};

// Compiled statements a Db keeps for SQL texts it runs again and again (catalog lookups), one idle
// statement per text, at most kCapacity texts. A statement leased from it is reset and given back
// when its SqlStmt ends; SQLite itself recompiles a kept statement when the schema it was compiled
// against changes (DDL, ATTACH, DETACH), so a kept statement never reads a stale table layout.
class StmtCache {
 public:
  static constexpr std::size_t kCapacity = 64;
  ~StmtCache() { Clear(); }
  // An idle statement for `sql`, or null.
  sqlite3_stmt* Take(const std::string& sql);
  // Keeps `st` (already reset) for `sql`, or finalizes it when one is kept already.
  void Give(std::string sql, sqlite3_stmt* st);
  void Clear();
  // The Db is closing: finalizes what is kept and keeps nothing more.
  void Close();
  bool Closed() const { return closed_; }
  std::size_t Size() const { return idle_.size(); }

 private:
  bool closed_ = false;
  std::unordered_map<std::string, sqlite3_stmt*> idle_;
};

class SqlStmt {
 public:
  SqlStmt(sqlite3* db, sqlite3_stmt* st) : db_(db), st_(st) {}
  // A statement leased from `cache` under `sql`, given back to it on destruction.
  SqlStmt(sqlite3* db, sqlite3_stmt* st, std::shared_ptr<StmtCache> cache, std::string sql)
      : db_(db), st_(st), cache_(std::move(cache)), sql_(std::move(sql)) {}
  SqlStmt(const SqlStmt&) = delete;
  SqlStmt& operator=(const SqlStmt&) = delete;
  ~SqlStmt();
  void Bind(int index, const Cell& v);  // 1-based
  bool Step();                           // true: a row is ready
  void Reset();
  int ColumnCount() const;
  Cell Column(int i) const;
  // Column i as the Value of declared type `t`, read straight from SQLite into
  // `v` (whose text buffer is reused from row to row). Stored forms that are
  // not the type's own go through ToValue.
  void ReadValue(int i, const TypeDesc& t, Value& v) const;
  std::int64_t ColumnInt64(int i) const;
  std::string ColumnName(int i) const;

 private:
  sqlite3* db_;
  sqlite3_stmt* st_;
  std::shared_ptr<StmtCache> cache_;  // null: finalized on destruction
  std::string sql_;
};

class Db {
 public:
  // Opens (creating) a database by SQLite URI and registers the engine's functions.
  explicit Db(const std::string& uri);
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;
  ~Db();

  void Exec(const std::string& sql);
  std::unique_ptr<SqlStmt> Prepare(const std::string& sql);
  // As Prepare, for SQL texts that are run again and again: the compiled statement is kept by
  // this Db and reused. Its bindings are cleared when it is given back.
  std::unique_ptr<SqlStmt> PrepareCached(std::string sql);
  std::size_t CachedStatements() const { return cache_->Size(); }
  std::int64_t Changes() const;
  std::int64_t LastRowId() const;
  bool InTransaction() const;
  sqlite3* Handle() const { return db_; }

  // Lock waits: up to `timeoutMs` (negative = the engine's ceiling), giving up
  // early when `cancelled` says so.
  void SetLockWait(int timeoutMs, std::function<bool()> cancelled);

  // Turns the current SQLite error into an exception.
  [[noreturn]] void Throw(int rc) const;

 private:
  static int BusyHandler(void* self, int count);
  sqlite3* db_ = nullptr;
  // Outlives this Db when a leased statement does; emptied (statements finalized) before the close.
  std::shared_ptr<StmtCache> cache_ = std::make_shared<StmtCache>();
  int timeoutMs_ = -1;
  std::function<bool()> cancelled_;
  std::chrono::steady_clock::time_point waitStart_;
};

// The form of a string under which the VCI collation finds strings equal: trailing blanks
// dropped, case folded. Equal strings under VCI have equal keys.
std::string CiKey(const std::string& s);

// Encodes a TypeDesc in one integer for SQL passed to the registered functions.
std::int64_t TypeCode(const TypeDesc& t);
TypeDesc TypeFromCode(std::int64_t code);

// The longest a lock wait lasts when LOCK_TIMEOUT is -1 (wait forever).
inline constexpr int kLockWaitCeilingMs = 60'000;

}  // namespace vornsrv
