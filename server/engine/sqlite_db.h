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

class SqlStmt {
 public:
  SqlStmt(sqlite3* db, sqlite3_stmt* st) : db_(db), st_(st) {}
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
