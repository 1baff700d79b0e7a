/*
 * Records the row changes made on one SQLite connection so that they can be run again later and
 * turned into lock names. SQLite calls PreUpdate before a row changes, and while recording_ is set
 * the change is appended to changes_ with copies of its values. Replay walks that list in order
 * and runs the changes again, while Locks and ApplyIdentityMoves read the same list. These steps
 * rely on Shape, which caches a table's columns and unique keys in tables_. Replay also rewrites
 * the rowids stored in changes_, so Locks called after it names rows by where they landed.
 */
#include "server/engine/row_journal.h"

// The pre-update hook is compiled into the system SQLite; its header declares it only on request.
#define SQLITE_ENABLE_PREUPDATE_HOOK 1
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "server/engine/sqlite_db.h"

namespace vornsrv {

namespace {

// Identifiers cannot be bound as parameters, so they are quoted into the SQL text. An embedded
// quote is doubled: a"b becomes "a""b".
std::string Quote(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// Compares storage class first, so the integer 1 and the float 1.0 count as different and an
// update from one to the other is kept as a change. Two NULLs count as equal here, unlike in SQL.
bool SameValue(sqlite3_value* a, sqlite3_value* b) {
  int ta = sqlite3_value_type(a), tb = sqlite3_value_type(b);
  if (ta != tb) return false;
  switch (ta) {
    case SQLITE_NULL: return true;
    case SQLITE_INTEGER: return sqlite3_value_int64(a) == sqlite3_value_int64(b);
    case SQLITE_FLOAT: return sqlite3_value_double(a) == sqlite3_value_double(b);
    default: {
      int na = sqlite3_value_bytes(a), nb = sqlite3_value_bytes(b);
      const void* pa = ta == SQLITE_TEXT ? static_cast<const void*>(sqlite3_value_text(a)) : sqlite3_value_blob(a);
      const void* pb = tb == SQLITE_TEXT ? static_cast<const void*>(sqlite3_value_text(b)) : sqlite3_value_blob(b);
      // An empty blob may come back as a null pointer, so memcmp is skipped when the length is 0.
      return na == nb && (na == 0 || std::memcmp(pa, pb, static_cast<std::size_t>(na)) == 0);
    }
  }
}

// A prepared statement that finalizes itself (the journal works on the raw connection).
class RawStmt {
 public:
  RawStmt(sqlite3* db, const std::string& sql) : db_(db) {
    int rc = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &st_, nullptr);
    if (rc != SQLITE_OK) throw SqliteError(rc, sqlite3_extended_errcode(db), sqlite3_errmsg(db));
  }
  ~RawStmt() { sqlite3_finalize(st_); }
  RawStmt(const RawStmt&) = delete;
  RawStmt& operator=(const RawStmt&) = delete;
  sqlite3_stmt* get() const { return st_; }
  // Returns true while a row is available and false when the statement has finished. Failures such
  // as a constraint violation or a busy database leave as SqliteError, so callers need not look at
  // result codes.
  bool Step() {
    int rc = sqlite3_step(st_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw SqliteError(rc, sqlite3_extended_errcode(db_), sqlite3_errmsg(db_));
  }
  // sqlite3_reset keeps the old bindings, so they are cleared as well; a reused statement then
  // starts with NULL in its parameters.
  void Reset() {
    sqlite3_reset(st_);
    sqlite3_clear_bindings(st_);
  }
  void Bind(int i, sqlite3_value* v) { sqlite3_bind_value(st_, i, v); }
  void Bind(int i, std::int64_t v) { sqlite3_bind_int64(st_, i, v); }

 private:
  sqlite3* db_;
  sqlite3_stmt* st_ = nullptr;
};

// Tells which changes take no lock names in Locks. The rfind calls with position 0 are prefix
// tests.
bool Internal(const std::string& schema, const std::string& table) {
  return schema == "temp" || schema == "main" || table.rfind("__vorn_", 0) == 0 || table.rfind("sqlite_", 0) == 0;
}

}  // namespace

// Moves an identity counter to ?1 unless it has moved that far already (?3: its value before).
static std::string IdentityMoveSql(const std::string& target, const std::string& column) {
  // Example for a counter the transaction moved from 5 to 10: if it now stands at 7 it is set to
  // 10, and if another session took it to 12 it stays there. For a descending counter moved from
  // -5 to -10, a present -7 becomes -10. A NULL ?1 is written whatever the counter holds, and a
  // counter that is NULL takes ?1.
  std::string c = Quote(column);
  return "UPDATE " + target + " SET " + c + " = ?1 WHERE rowid = ?2 AND (?1 IS NULL OR " + c + " IS NULL OR (?1 > " + c +
         " AND (?3 IS NULL OR ?1 > ?3)) OR (?1 < " + c + " AND ?1 < ?3))";
}

void RowJournal::ValueFree::operator()(sqlite3_value* v) const { sqlite3_value_free(v); }

// Builds the text by which key values are compared in lock names. The leading letter keeps types
// apart, so integer 1 gives "i1" and text "1" gives "t1". Text drops trailing spaces and is
// lowercased byte by byte, so 'Ann ' and 'ANN' both give "tann" and contend for the same lock.
// NULL gives "n", which makes two NULL keys equal too.
std::string CanonicalKeyPart(sqlite3_value* v) {
  switch (sqlite3_value_type(v)) {
    case SQLITE_NULL: return "n";
    case SQLITE_INTEGER: return "i" + std::to_string(sqlite3_value_int64(v));
    case SQLITE_FLOAT: {
      char buf[40];
      // 17 significant digits are enough to tell any two different doubles apart.
      std::snprintf(buf, sizeof buf, "f%.17g", sqlite3_value_double(v));
      return buf;
    }
    case SQLITE_TEXT: {
      const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
      std::string s(p ? p : "", static_cast<std::size_t>(sqlite3_value_bytes(v)));
      while (!s.empty() && s.back() == ' ') s.pop_back();
      for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return "t" + s;
    }
    default: {
      static const char* kHex = "0123456789abcdef";
      const auto* p = static_cast<const unsigned char*>(sqlite3_value_blob(v));
      std::string s = "b";
      for (int i = 0; i < sqlite3_value_bytes(v); ++i) {
        s += kHex[p[i] >> 4];
        s += kHex[p[i] & 15];
      }
      return s;
    }
  }
}

// Both callbacks receive this pointer, so the object must stay at its address while attached. A
// connection has one pre-update hook and one authorizer, and registering these replaces whatever
// was set before.
RowJournal::RowJournal(sqlite3* db) : db_(db) {
  sqlite3_preupdate_hook(db_, &RowJournal::PreUpdate, this);
  sqlite3_set_authorizer(db_, &RowJournal::Authorize, this);
}

// Detaches both callbacks, since the connection may outlive the journal and would otherwise call
// into a destroyed object.
RowJournal::~RowJournal() {
  sqlite3_preupdate_hook(db_, nullptr, nullptr);
  sqlite3_set_authorizer(db_, nullptr, nullptr);
}

// Forgets the changes recorded after the list had the given size: with 5 entries, Truncate(3)
// keeps the first 3. A size at or beyond the end does nothing. The database itself is not touched.
void RowJournal::Truncate(std::size_t size) {
  if (size < changes_.size()) changes_.erase(changes_.begin() + static_cast<std::ptrdiff_t>(size), changes_.end());
}

void RowJournal::PreUpdate(void* self, sqlite3* db, int op, const char* zDb, const char* zName, long long key1,
                           long long key2) {
  auto* j = static_cast<RowJournal*>(self);
  if (!j->recording_ || !zDb || !zName) return;
  // SQLite's own tables are left out, but the server's "__vorn_" tables are recorded, because
  // identity moves are found among their updates. Locks filters those out later.
  if (std::strncmp(zName, "sqlite_", 7) == 0) return;
  Change c;
  c.schema = zDb;
  c.table = zName;
  c.oldRowid = key1;
  c.newRowid = key2;
  int n = sqlite3_preupdate_count(db);
  // The values SQLite hands to the hook are valid only during the callback, so the journal keeps
  // its own duplicates.
  auto copy = [](sqlite3_value* v) { return ValuePtr(sqlite3_value_dup(v)); };
  if (op == SQLITE_DELETE || op == SQLITE_UPDATE) {
    for (int i = 0; i < n; ++i) {
      sqlite3_value* v = nullptr;
      sqlite3_preupdate_old(db, i, &v);
      c.oldValues.push_back(copy(v));
    }
  }
  if (op == SQLITE_INSERT || op == SQLITE_UPDATE) {
    for (int i = 0; i < n; ++i) {
      sqlite3_value* v = nullptr;
      sqlite3_preupdate_new(db, i, &v);
      c.newValues.push_back(copy(v));
    }
  }
  c.op = op == SQLITE_INSERT ? Op::Insert : op == SQLITE_UPDATE ? Op::Update : Op::Delete;
  // Replay writes only the columns flagged here. A value that could not be copied counts as
  // changed.
  if (c.op == Op::Update) {
    c.changed.resize(static_cast<std::size_t>(n));
    for (std::size_t i = 0; i < c.changed.size(); ++i)
      c.changed[i] = !c.oldValues[i] || !c.newValues[i] || !SameValue(c.oldValues[i].get(), c.newValues[i].get());
  }
  j->changes_.push_back(std::move(c));
}

// While refuseSchema_ is set, statements that create, drop or alter schema objects fail to
// prepare, and schemaRefused_ records that this was the cause. SQLite consults the authorizer when
// it compiles a statement, not each time it steps one.
int RowJournal::Authorize(void* self, int action, const char*, const char*, const char*, const char*) {
  auto* j = static_cast<RowJournal*>(self);
  if (!j->refuseSchema_) return SQLITE_OK;
  switch (action) {
    case SQLITE_CREATE_INDEX: case SQLITE_CREATE_TABLE: case SQLITE_CREATE_TEMP_INDEX:
    case SQLITE_CREATE_TEMP_TABLE: case SQLITE_CREATE_TEMP_TRIGGER: case SQLITE_CREATE_TEMP_VIEW:
    case SQLITE_CREATE_TRIGGER: case SQLITE_CREATE_VIEW: case SQLITE_DROP_INDEX: case SQLITE_DROP_TABLE:
    case SQLITE_DROP_TEMP_INDEX: case SQLITE_DROP_TEMP_TABLE: case SQLITE_DROP_TEMP_TRIGGER:
    case SQLITE_DROP_TEMP_VIEW: case SQLITE_DROP_TRIGGER: case SQLITE_DROP_VIEW: case SQLITE_ALTER_TABLE:
    case SQLITE_CREATE_VTABLE: case SQLITE_DROP_VTABLE:
      j->schemaRefused_ = true;
      return SQLITE_DENY;
    default: return SQLITE_OK;
  }
}

const RowJournal::TableShape& RowJournal::Shape(const std::string& schema, const std::string& table) {
  std::string key = schema + "." + table;
  auto it = tables_.find(key);
  if (it != tables_.end()) return it->second;
  TableShape shape;
  int pkCount = 0, pkColumn = -1;
  bool pkInteger = false;
  {
    RawStmt st(db_, "PRAGMA " + Quote(schema) + ".table_info(" + Quote(table) + ")");
    while (st.Step()) {
      const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(st.get(), 1));
      const auto* type = reinterpret_cast<const char*>(sqlite3_column_text(st.get(), 2));
      shape.columns.emplace_back(name ? name : "");
      // The pk field is 0 for a column outside the primary key and otherwise its 1-based position
      // in the key.
      if (sqlite3_column_int(st.get(), 5) > 0) {
        ++pkCount;
        pkColumn = static_cast<int>(shape.columns.size()) - 1;
        pkInteger = type && sqlite3_stricmp(type, "INTEGER") == 0;
      }
    }
  }
  // A single primary key column declared exactly INTEGER is an alias for the rowid. INT or a
  // composite key does not qualify, so rowidColumn then keeps its initial value.
  if (pkCount == 1 && pkInteger) shape.rowidColumn = pkColumn;
  std::vector<std::string> indexes;
  {
    RawStmt st(db_, "PRAGMA " + Quote(schema) + ".index_list(" + Quote(table) + ")");
    while (st.Step()) {
      const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(st.get(), 1));
      // Field 2 is the unique flag. The indexes SQLite creates itself for UNIQUE and PRIMARY KEY
      // constraints are listed here too.
      if (name && sqlite3_column_int(st.get(), 2) == 1) indexes.emplace_back(name);
    }
  }
  for (const auto& idx : indexes) {
    RawStmt st(db_, "PRAGMA " + Quote(schema) + ".index_info(" + Quote(idx) + ")");
    // An index part that is the rowid or an expression is reported as a negative column number;
    // KeysOf skips such indexes.
    std::vector<int> cols;
    while (st.Step()) cols.push_back(sqlite3_column_int(st.get(), 1));
    shape.uniqueKeys.emplace_back(idx, std::move(cols));
  }
  return tables_.emplace(key, std::move(shape)).first->second;
}

// Runs the recorded changes again in their original order, adapting them to rows that others have
// committed in the meantime. A failing statement throws and leaves the earlier ones applied, so
// undoing them is up to the caller's transaction.
void RowJournal::Replay() {
  bool was = recording_;
  // Without this the hook would append the replayed changes to changes_ while the loop below
  // iterates over it. Restore puts the old setting back on an exception as well.
  recording_ = false;
  struct Restore {
    RowJournal& j;
    bool was;
    ~Restore() { j.recording_ = was; }
  } restore{*this, was};
  // Statements are reused by their SQL text, so many changes of the same form are prepared once.
  std::map<std::string, std::unique_ptr<RawStmt>> cache;
  auto prepared = [&](const std::string& sql) -> RawStmt& {
    auto& slot = cache[sql];
    if (!slot) slot = std::make_unique<RawStmt>(db_, sql);
    slot->Reset();
    return *slot;
  };
  // If the journal inserted row 7 but 7 is now taken and the row lands at 9, later updates and
  // deletes of 7 must go to 9. Rowids without an entry are used as they are.
  std::map<std::string, std::map<std::int64_t, std::int64_t>> moved;  // table -> journal rowid -> rowid now
  auto mapped = [&](const std::string& key, std::int64_t rowid) {
    auto t = moved.find(key);
    if (t == moved.end()) return rowid;
    auto r = t->second.find(rowid);
    return r == t->second.end() ? rowid : r->second;
  };
  for (auto& c : changes_) {
    const TableShape& shape = Shape(c.schema, c.table);
    std::string target = Quote(c.schema) + "." + Quote(c.table);
    std::string key = c.schema + "." + c.table;
    std::size_t n = shape.columns.size();
    if (c.op == Op::Insert) {
      // Recorded values are matched to columns by position, so a different column count makes them
      // unusable. A delete needs only the rowid and skips this check.
      if (c.newValues.size() != n) throw SqliteError(SQLITE_SCHEMA, SQLITE_SCHEMA, "table changed under an open transaction");
      // With a rowid column the value is part of the row's data and cannot be swapped for another.
      // A clash then fails the INSERT and throws instead of choosing a new rowid.
      bool keepRowid = shape.rowidColumn < 0;
      if (keepRowid) {
        RawStmt& probe = prepared("SELECT 1 FROM " + target + " WHERE rowid = ?");
        probe.Bind(1, c.newRowid);
        if (probe.Step()) keepRowid = false;  // taken by a row committed since: take a new one
        // Ends the read, so the probe does not stay open on the table during the INSERT.
        probe.Reset();
      }
      std::string cols, marks;
      for (std::size_t i = 0; i < n; ++i) {
        cols += (i ? ", " : "") + Quote(shape.columns[i]);
        marks += i ? ", ?" : "?";
      }
      if (keepRowid) {
        cols += ", rowid";
        marks += ", ?";
      }
      RawStmt& ins = prepared("INSERT INTO " + target + " (" + cols + ") VALUES (" + marks + ")");
      for (std::size_t i = 0; i < n; ++i) ins.Bind(static_cast<int>(i + 1), c.newValues[i].get());
      if (keepRowid) ins.Bind(static_cast<int>(n + 1), c.newRowid);
      ins.Step();
      std::int64_t now = sqlite3_last_insert_rowid(db_);
      // The new rowid is also stored in the change itself, so Locks names the row where it really
      // is.
      if (now != c.newRowid) {
        moved[key][c.newRowid] = now;
        c.newRowid = now;
        c.oldRowid = now;
      }
      continue;
    }
    c.oldRowid = mapped(key, c.oldRowid);
    if (c.op == Op::Delete) {
      RawStmt& del = prepared("DELETE FROM " + target + " WHERE rowid = ?");
      del.Bind(1, c.oldRowid);
      del.Step();
      continue;
    }
    c.newRowid = mapped(key, c.newRowid);
    if (c.newValues.size() != n) throw SqliteError(SQLITE_SCHEMA, SQLITE_SCHEMA, "table changed under an open transaction");
    // Must come before the general update, which would overwrite a counter that another session
    // has already moved further.
    if (int col = IdentityMove(c); col >= 0) {
      RawStmt& move = prepared(IdentityMoveSql(target, shape.columns[static_cast<std::size_t>(col)]));
      move.Bind(1, c.newValues[static_cast<std::size_t>(col)].get());
      move.Bind(2, c.oldRowid);
      move.Bind(3, c.oldValues[static_cast<std::size_t>(col)].get());
      move.Step();
      continue;
    }
    // Only changed columns are set, so values others committed in the remaining columns survive.
    // With the second and third of three columns changed, which is {1, 2}, the values bind to
    // parameters 1 and 2, and the rowid to 3.
    std::string sets;
    std::vector<std::size_t> which;
    for (std::size_t i = 0; i < n; ++i)
      if (c.changed[i]) {
        sets += (which.empty() ? "" : ", ") + Quote(shape.columns[i]) + " = ?";
        which.push_back(i);
      }
    if (which.empty()) continue;
    RawStmt& upd = prepared("UPDATE " + target + " SET " + sets + " WHERE rowid = ?");
    for (std::size_t k = 0; k < which.size(); ++k) upd.Bind(static_cast<int>(k + 1), c.newValues[which[k]].get());
    upd.Bind(static_cast<int>(which.size() + 1), c.oldRowid);
    upd.Step();
  }
}

// Appends one name for each key that identifies the row and returns false when there is none, so
// the caller can fall back to a row name. For table shop.t, rowid 7 gives "K:shop.t:rowid:7", and
// a unique index ux over ('Ann ', 3) gives "K:shop.t:ux:tann|i3|".
bool RowJournal::KeysOf(const TableShape& shape, const std::string& base, const std::vector<ValuePtr>& row,
                        std::int64_t rowid, std::vector<std::string>& out) {
  bool any = false;
  if (shape.rowidColumn >= 0) {
    out.push_back("K:" + base + ":rowid:" + std::to_string(rowid));
    any = true;
  }
  for (const auto& [index, cols] : shape.uniqueKeys) {
    std::string k = "K:" + base + ":" + index + ":";
    bool complete = true;
    for (int col : cols) {
      if (col < 0 || static_cast<std::size_t>(col) >= row.size() || !row[static_cast<std::size_t>(col)]) {
        complete = false;
        break;
      }
      k += CanonicalKeyPart(row[static_cast<std::size_t>(col)].get()) + "|";
    }
    if (complete) {
      out.push_back(std::move(k));
      any = true;
    }
  }
  return any;
}

// Returns the index of ident_last when it is the only column an update of "__vorn_objects"
// changed, and -1 otherwise. An update that also touches another column is replayed as an ordinary
// one.
int RowJournal::IdentityMove(const Change& c) {
  if (c.op != Op::Update || c.table != "__vorn_objects") return -1;
  const TableShape& shape = Shape(c.schema, c.table);
  int col = -1;
  for (std::size_t i = 0; i < c.changed.size() && i < shape.columns.size(); ++i) {
    if (!c.changed[i]) continue;
    if (shape.columns[i] != "ident_last" || col >= 0) return -1;
    col = static_cast<int>(i);
  }
  return col;
}

// A quick test that is wider than IdentityMove: any update of "__vorn_objects" counts, whichever
// column changed.
bool RowJournal::HasIdentityMoves() const {
  for (const auto& c : changes_)
    if (c.op == Op::Update && c.table == "__vorn_objects") return true;
  return false;
}

// Runs only the counter moves of the journal and leaves its row changes aside. Moves are
// conditional, so running 5 to 6 and 6 to 7 again on a counter already at 7 changes nothing.
void RowJournal::ApplyIdentityMoves() {
  bool was = recording_;
  recording_ = false;
  struct Restore {
    RowJournal& j;
    bool was;
    ~Restore() { j.recording_ = was; }
  } restore{*this, was};
  for (const auto& c : changes_) {
    int col = IdentityMove(c);
    // A reseed (TRUNCATE) stays with its transaction.
    if (col < 0 || sqlite3_value_type(c.newValues[static_cast<std::size_t>(col)].get()) == SQLITE_NULL) continue;
    const TableShape& shape = Shape(c.schema, c.table);
    RawStmt move(db_, IdentityMoveSql(Quote(c.schema) + "." + Quote(c.table), shape.columns[static_cast<std::size_t>(col)]));
    move.Bind(1, c.newValues[static_cast<std::size_t>(col)].get());
    move.Bind(2, c.oldRowid);
    move.Bind(3, c.oldValues[static_cast<std::size_t>(col)].get());
    move.Step();
  }
}

// Gives one entry per change from index from onwards, skipping internal tables, so the result can
// be shorter than the range asked for. Each entry has the table name ("T:") and key names ("K:"),
// or a row name ("R:") when an updated or deleted row has no usable key.
std::vector<RowJournal::LockName> RowJournal::Locks(std::size_t from) {
  std::vector<LockName> out;
  for (std::size_t i = from; i < changes_.size(); ++i) {
    const Change& c = changes_[i];
    if (Internal(c.schema, c.table)) continue;
    const TableShape& shape = Shape(c.schema, c.table);
    std::string base = c.schema + "." + c.table;
    LockName name;
    name.table = "T:" + base;
    auto rowName = [&] { return "R:" + base + ":" + std::to_string(c.oldRowid); };
    // A key that goes away (a deleted row, a changed key) is also claimed as a referenced
    // key ("P:"), which foreign-key checks of other sessions hold shared.
    auto referenced = [&](std::size_t from, const std::vector<std::string>& still) {
      // The end is fixed before the loop because the loop appends to the same vector.
      std::size_t end = name.keys.size();
      for (std::size_t k = from; k < end; ++k)
        if (name.keys[k][0] == 'K' && std::find(still.begin(), still.end(), name.keys[k]) == still.end())
          name.keys.push_back("P" + name.keys[k].substr(1));
    };
    switch (c.op) {
      case Op::Insert: KeysOf(shape, base, c.newValues, c.newRowid, name.keys); break;  // a new heap row is invisible to others
      case Op::Delete:
        if (!KeysOf(shape, base, c.oldValues, c.oldRowid, name.keys)) name.keys.push_back(rowName());
        referenced(0, {});
        break;
      case Op::Update: {
        // Both old and new keys are claimed. Changing ux from 1 to 2 gives "K:shop.t:ux:i1|",
        // "P:shop.t:ux:i1|" and "K:shop.t:ux:i2|". A key that did not change is listed twice and
        // gets no "P:" name.
        if (!KeysOf(shape, base, c.oldValues, c.oldRowid, name.keys)) name.keys.push_back(rowName());
        std::vector<std::string> now;
        KeysOf(shape, base, c.newValues, c.newRowid, now);
        referenced(0, now);
        name.keys.insert(name.keys.end(), now.begin(), now.end());
        break;
      }
    }
    out.push_back(std::move(name));
  }
  return out;
}

std::optional<std::vector<std::string>> RowJournal::RowKeys(const std::string& schema, const std::string& table,
                                                            const std::vector<std::int64_t>& rowids) {
  const TableShape& shape = Shape(schema, table);
  // No value means the table has no keys to name rows by, which differs from an empty list, as
  // when none of the rowids exist.
  if (shape.rowidColumn < 0 && shape.uniqueKeys.empty()) return std::nullopt;
  std::string base = schema + "." + table;
  std::vector<std::string> out;
  RawStmt st(db_, "SELECT * FROM " + Quote(schema) + "." + Quote(table) + " WHERE rowid = ?");
  for (std::int64_t rowid : rowids) {
    st.Reset();
    st.Bind(1, rowid);
    if (!st.Step()) continue;
    std::vector<ValuePtr> row;
    int n = sqlite3_column_count(st.get());
    // Column values last only until the next step or reset, so they are duplicated. SELECT *
    // returns them in the column order that the index column numbers refer to.
    for (int i = 0; i < n; ++i) row.emplace_back(sqlite3_value_dup(sqlite3_column_value(st.get(), i)));
    KeysOf(shape, base, row, rowid, out);
  }
  return out;
}

}  // namespace vornsrv
