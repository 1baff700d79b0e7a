#pragma once
// The row changes a session's open transaction has made, recorded as SQLite
// makes them (the pre-update hook of the session's connection), so that they
// can be kept out of the database file between statements and applied again
// onto a fresh write transaction: before the session's next statement, and at
// commit. Also names the locks each change needs (its table and the keys of
// its old and new row) and notices schema changes, which cannot be replayed.
//
// Thread: belongs to one session; its hooks run on that session's thread.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_value;

namespace vornsrv {

class RowJournal {
 public:
  enum class Op : std::uint8_t { Insert, Update, Delete };
  struct ValueFree {
    void operator()(sqlite3_value* v) const;
  };
  using ValuePtr = std::unique_ptr<sqlite3_value, ValueFree>;
  struct Change {
    Op op = Op::Insert;
    std::string schema, table;
    std::int64_t oldRowid = 0, newRowid = 0;
    std::vector<ValuePtr> oldValues;  // every column (update, delete)
    std::vector<ValuePtr> newValues;  // every column (insert, update)
    std::vector<bool> changed;        // update: which columns the statement changed
  };
  struct LockName {
    std::string table;  // "T:<schema>.<table>"
    std::vector<std::string> keys;  // "K:..." per unique key of the rows touched, or "R:..." by rowid
  };

  // Installs the hooks on `db` (which must outlive the journal).
  explicit RowJournal(sqlite3* db);
  ~RowJournal();
  RowJournal(const RowJournal&) = delete;
  RowJournal& operator=(const RowJournal&) = delete;

  std::size_t Size() const { return changes_.size(); }
  bool Empty() const { return changes_.empty(); }
  void Truncate(std::size_t size);
  void Clear() { Truncate(0); }

  // Records changes while on. Off during replay and for the engine's own bookkeeping.
  void SetRecording(bool on) { recording_ = on; }

  // While on, a statement that would change the schema is refused (SQLITE_AUTH)
  // and SchemaChangeRefused() says so.
  void SetRefuseSchemaChanges(bool on) { refuseSchema_ = on; }
  bool SchemaChangeRefused() const { return schemaRefused_; }
  void ClearSchemaChangeRefused() { schemaRefused_ = false; }
  // Table shapes may have changed: forget what was learnt about them.
  void ForgetTables() { tables_.clear(); }

  // Applies every recorded change to the connection's open write transaction.
  // Rows this journal inserted whose rowid another session has taken since get
  // new rowids, and later changes are rewritten to match. Throws SqliteError.
  void Replay();

  // Identity counters (the catalog's ident_last) move on outside transactions, as SQL
  // Server's do: a rolled-back insert leaves a gap, and no two sessions get one value.
  // Applies the journal's counter moves on their own, never backwards, to the open write
  // transaction; Replay() applies them the same way.
  bool HasIdentityMoves() const;
  void ApplyIdentityMoves();

  // The locks changes [from, Size()) need. Changes to the catalog and to
  // session-private (temp) tables need none and are left out.
  std::vector<LockName> Locks(std::size_t from);

  // The key locks naming rows `rowids` of a table as Locks() names them, or
  // nothing when the table has no unique key (its rows have no stable name).
  std::optional<std::vector<std::string>> RowKeys(const std::string& schema, const std::string& table,
                                                  const std::vector<std::int64_t>& rowids);

 private:
  struct TableShape {
    std::vector<std::string> columns;
    int rowidColumn = -1;                  // the INTEGER PRIMARY KEY column, if any
    std::vector<std::pair<std::string, std::vector<int>>> uniqueKeys;  // index name, columns
  };
  static void PreUpdate(void* self, sqlite3* db, int op, const char* zDb, const char* zName, long long key1,
                        long long key2);
  static int Authorize(void* self, int action, const char* a, const char* b, const char* c, const char* d);
  const TableShape& Shape(const std::string& schema, const std::string& table);
  // The column index of ident_last when `c` changes nothing else of a catalog row, else -1.
  int IdentityMove(const Change& c);
  // Appends the key locks of one row; false when the table has no unique key.
  static bool KeysOf(const TableShape& shape, const std::string& base, const std::vector<ValuePtr>& row,
                     std::int64_t rowid, std::vector<std::string>& out);

  sqlite3* db_;
  bool recording_ = true;
  bool refuseSchema_ = false;
  bool schemaRefused_ = false;
  std::vector<Change> changes_;
  std::map<std::string, TableShape> tables_;
};

// A key value as text, equal for values SQL Server's default collation calls equal
// (case and trailing spaces ignored).
std::string CanonicalKeyPart(sqlite3_value* v);

}  // namespace vornsrv
