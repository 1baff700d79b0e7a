// Queries, data changes and schema changes of SessionImpl.
#include <sqlite3.h>

#include <algorithm>
#include <random>
#include <set>

#include "server/engine/lexer.h"
#include "server/engine/parser.h"
#include "server/engine/session_impl.h"
#include "server/engine/sql_error.h"

namespace vornsrv {

namespace {

// Runs a session's parsed SELECT, INSERT, UPDATE, DELETE and table, index and view statements
// against SQLite. A Binder turns the parsed tree into SQLite SQL plus a parameter list. This code
// then runs that SQL, converts values to the column types, applies defaults, identity values and
// row versions, and checks nulls and foreign keys before writing. Writes happen inside a
// StatementScope, which must be committed explicitly or it undoes them. Statement methods start by
// dropping the cached table descriptions. Queries and data changes end by setting rowCount_ and
// lastError_ and queuing a completion with PushDone, while schema changes end with the commit.
constexpr std::uint16_t kCmdSelect = 0xC1, kCmdInsert = 0xC3, kCmdDelete = 0xC4, kCmdUpdate = 0xC5;

bool ICase(const std::string& a, const std::string& b) { return LowerName(a) == LowerName(b); }

// Builds the metadata sent to the client from a bound output column. Base table and base column
// are filled only for columns that come straight from a table, and an expression is whatever does
// not.
ColumnDesc Describe(const OutColumn& c) {
  ColumnDesc d;
  d.name = c.name;
  d.type = c.type;
  d.nullable = c.nullable;
  d.identity = c.identity;
  d.computed = c.computed;
  // Identity, computed and timestamp columns get their values from the server, so they are
  // reported as not updatable even though they belong to a table.
  d.updatable = c.fromTable && !c.identity && !c.computed && c.type.type != SqlType::Timestamp;
  d.hidden = c.hidden;
  d.key = c.key;
  d.expression = !c.fromTable;
  d.baseTable = c.fromTable ? c.baseTable : std::string();
  // The base column name is sent only when it differs from the output name. SELECT price AS p
  // reports base column price, while a plain SELECT price leaves the field empty.
  d.baseColumn = c.fromTable && c.baseColumn != c.name ? c.baseColumn : std::string();
  d.textObject = c.textObject;
  d.textColumn = c.textColumn;
  return d;
}

// Formats the key values quoted in duplicate key messages, joined with commas in the order of
// cols. The row must be in the table's column order, because the index found in t is used directly
// on it. A column that is not found, or that lies beyond the end of a shorter row, shows as a
// question mark instead of reading out of bounds.
std::string KeyValues(const TableInfo& t, const std::vector<std::string>& cols, const std::vector<Cell>& row) {
  std::string s;
  for (std::size_t i = 0; i < cols.size(); ++i) {
    int c = t.FindColumn(cols[i]);
    std::string v = c >= 0 && static_cast<std::size_t>(c) < row.size()
                        ? DisplayValue(row[static_cast<std::size_t>(c)], t.columns[static_cast<std::size_t>(c)].type)
                        : "?";
    s += (i ? ", " : "") + v;
  }
  return s;
}

// Produces random hex digits for generated constraint names, taking the low four bits of one draw
// per digit. The generator is thread_local and seeded once per thread, so sessions on different
// threads need no lock.
std::string Hex(int digits) {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  static const char* kHex = "0123456789ABCDEF";
  std::string s;
  for (int i = 0; i < digits; ++i) s += kHex[rng() & 15];
  return s;
}

// Gives the COLLATE suffix that makes SQLite compare a column by SQL Server's rules rather than by
// its stored bytes. VCI treats strings as equal regardless of case and trailing blanks, and exact
// numerics use VDEC. Other types get an empty string. The leading space lets callers append the
// result directly to an identifier or parameter.
std::string CollationOf(const TypeDesc& t) {
  if (IsStringType(t.type)) return " COLLATE VCI";
  if (IsExactNumeric(t.type)) return " COLLATE VDEC";
  return "";
}

// Stores the next counter value as an 8-byte blob, high byte first, so that SQLite's bytewise blob
// comparison follows the order of the counter. The value 258, for example, becomes six zero bytes
// followed by 01 and 02.
Cell RowVersion(RowVersionCounter& counter) {
  std::int64_t v = counter.Next();
  std::string b(8, '\0');
  for (int i = 0; i < 8; ++i) b[static_cast<std::size_t>(i)] = static_cast<char>((v >> ((7 - i) * 8)) & 0xFF);
  return Cell::Blob(b);
}

// Sets the terminated flag on a copy of the error and returns it, so the call can stand inside a
// throw expression.
SqlError Terminated(SqlError e) {
  e.terminated = true;
  return e;
}

}  // namespace

// Statement-level atomicity: a failing statement undoes only itself, inside or
// outside a user transaction.
class SessionImpl::StatementScope {
 public:
  // The write transaction has to exist before the savepoint. A SAVEPOINT outside a transaction
  // would start one of its own in SQLite, and releasing it would then commit. The fixed name can
  // be nested, since SQLite applies RELEASE and ROLLBACK TO to the innermost savepoint of that
  // name.
  explicit StatementScope(SessionImpl& s) : s_(s) {
    s_.EnsureWriteTransaction();
    s_.db_->Exec("SAVEPOINT vorn_stmt");
  }
  // done_ is set between the release and EndAutoTransaction. If ending the transaction throws, the
  // destructor then does not try to roll back to a savepoint that no longer exists.
  void Commit() {
    s_.db_->Exec("RELEASE vorn_stmt");
    done_ = true;
    s_.EndAutoTransaction(true);
  }
  // Runs the undo when the scope is left without Commit, normally because an exception is passing
  // through. ROLLBACK TO reverts the changes but leaves the savepoint on SQLite's stack, so the
  // RELEASE after it is needed to remove it. Errors are swallowed because throwing from a
  // destructor during unwinding would end the process. The table cache is emptied because its
  // entries may describe tables whose creation or change was just undone.
  ~StatementScope() {
    if (done_) return;
    try {
      s_.db_->Exec("ROLLBACK TO vorn_stmt");
      s_.db_->Exec("RELEASE vorn_stmt");
      s_.EndAutoTransaction(false);
    } catch (...) {
    }
    s_.tableCache_.clear();
  }
  StatementScope(const StatementScope&) = delete;
  StatementScope& operator=(const StatementScope&) = delete;

 private:
  SessionImpl& s_;
  bool done_ = false;
};

// ---- SELECT ----

void SessionImpl::Select(const Stmt& s) {
  // Takes one of three paths: SELECT INTO creates and fills a table, a select list of variable
  // assignments fills variables and sends no rows, and anything else streams its rows to the sink.
  // The paths return separately, and each sets the row count and queues its own completion.
  tableCache_.clear();
  if (!s.select->first.into.parts.empty()) {
    // SELECT ... INTO: the new table takes the result's columns.
    std::vector<Cell> params;
    Binder b(*this, params, {});
    // The statement is const, so the select is copied and INTO removed from the copy. The binder
    // then sees a plain query whose SQL can follow INSERT INTO.
    auto sel = std::make_shared<SelectStmt>(*s.select);
    sel->first.into = ObjectName{};
    BoundQuery q = b.Query(*sel);
    const ObjectName& target = s.select->first.into;
    if (LookupTable(target))
      throw SqlError(2714, 16, "There is already an object named '" + target.Object() + "' in the database.");
    TableInfo t;
    std::string dbName;
    t.dbSchema = DbSchemaFor(target, &dbName);
    t.database = dbName;
    t.name = target.Object();
    if (!target.Schema().empty()) t.schema = target.Schema();
    for (std::size_t i = 0; i < q.columns.size(); ++i) {
      const OutColumn& oc = q.columns[i];
      if (oc.name.empty())
        throw SqlError(1038, 15, "An object or column name is missing or empty. For SELECT INTO statements, verify each column has a name. For other statements, look for empty alias names. Aliases defined as \"\" or [] are not allowed. Change the alias to a valid name.", ErrorScope::Batch);
      // The new table takes name, type, nullability and the identity property from the result.
      // Keys, defaults and check constraints of the source tables are not carried over.
      ColumnInfo c;
      c.name = oc.name;
      c.type = oc.type;
      c.nullable = oc.nullable;
      c.identity = oc.identity;
      t.columns.push_back(c);
    }
    StatementScope scope(*this);
    // The catalog entry is saved first because that assigns the table id, and the store is created
    // from the saved description.
    catalog::Save(*db_, t);
    catalog::CreateStore(*db_, t, {}, t.StoreName());
    std::string cols;
    for (std::size_t i = 0; i < t.columns.size(); ++i) cols += (i ? ", " : "") + QuoteIdent(t.columns[i].name);
    auto st = db_->Prepare("INSERT INTO " + t.QualifiedStoreName() + " (" + cols + ") " + q.sql);
    for (std::size_t i = 0; i < params.size(); ++i) st->Bind(static_cast<int>(i + 1), params[i]);
    st->Step();
    std::int64_t n = db_->Changes();
    // The rows were copied with their existing identity values, so the counter is moved to the
    // largest one. If 3, 7 and 9 were copied, 9 is recorded, and with a step of 1 the next insert
    // gets 10. An empty result leaves the counter unset, and the first insert then takes the seed.
    if (const ColumnInfo* ic = t.IdentityColumn()) {
      auto mx = RunQuery("SELECT max(" + QuoteIdent(ic->name) + ") FROM " + t.QualifiedStoreName(), {});
      if (!mx.empty() && !mx[0][0].IsNull()) catalog::SetIdentity(*db_, t, mx[0][0].i);
    }
    scope.Commit();
    rowCount_ = n;
    lastError_ = 0;
    PushDone(kCmdSelect, !noCount_, static_cast<std::uint64_t>(n));
    return;
  }
  std::vector<Cell> params;
  Binder::Options opt;
  opt.browseMode = noBrowseTable_ || s.select->forBrowse;
  // Asks the binder for the row ids behind text, ntext and image columns. They arrive as extra
  // result columns, whose positions are in rowidColumn and are used below for the text pointers.
  opt.textPointers = true;
  Binder b(*this, params, opt);
  BoundQuery q = b.Query(*s.select);
  if (!q.assignments.empty()) {
    auto st = db_->Prepare(q.sql);
    for (std::size_t i = 0; i < params.size(); ++i) st->Bind(static_cast<int>(i + 1), params[i]);
    std::int64_t n = 0;
    // The variables are assigned again for every row, so the last row read decides their final
    // value. With three rows they end up holding the third row's values and the row count is 3.
    // With no rows they keep what they had.
    while (st->Step()) {
      CheckCancel();
      for (std::size_t c = 0; c < q.assignments.size(); ++c) {
        Variable* v = LookupVariable(q.assignments[c].first);
        if (!v) throw SqlError(137, 15, "Must declare the scalar variable \"" + q.assignments[c].first + "\".", ErrorScope::Batch);
        v->value = Convert(st->Column(static_cast<int>(c)), q.columns[c].type, v->type, ConvertMode::Explicit);
      }
      ++n;
    }
    rowCount_ = n;
    lastError_ = 0;
    PushDone(kCmdSelect, !noCount_, static_cast<std::uint64_t>(n));
    return;
  }
  std::vector<ColumnDesc> cols;
  for (const auto& c : q.columns) {
    cols.push_back(Describe(c));
    // Runs after the push_back, so the size is the column's 1-based position. An expression in
    // third place gets 3, which pairs with the row number used as its text pointer further down.
    if (c.textObject == 0) cols.back().textColumn = static_cast<std::uint16_t>(cols.size());
  }
  // Preparing and binding come before anything is sent to the sink, so SQL that fails to compile
  // does so before the client has received column metadata.
  auto st = db_->Prepare(q.sql);
  for (std::size_t i = 0; i < params.size(); ++i) st->Bind(static_cast<int>(i + 1), params[i]);
  FlushDone(true);
  sink_->BrowseMode(opt.browseMode);
  sink_->Columns(cols, q.orderBy);
  // In this mode the client gets the column descriptions and an empty completion. The statement
  // has been compiled but is never stepped, so no row is read.
  if (fmtOnly_) {
    PushDone(kCmdSelect, false, 0);
    return;
  }
  // One row buffer serves the whole result. ReadValue overwrites the values in place and reuses
  // their text buffers, which avoids allocating again for each row.
  std::vector<Value> row(cols.size());
  // SET TEXTSIZE cuts text, ntext and image values; decided once per column.
  std::vector<char> cut(cols.size());
  for (std::size_t c = 0; c < cols.size(); ++c) cut[c] = textSize_ > 0 && IsLobType(cols[c].type.type);
  // Text pointers: a table's text, ntext and image values name their row (its rowid, read
  // after the select list); those of expressions name their column in this result and the
  // row's number in it, under object id 0 (no table).
  struct PointerSource {
    std::size_t column;
    int rowidColumn;  // -1: an expression
  };
  std::vector<PointerSource> pointers;
  for (std::size_t c = 0; c < cols.size(); ++c) {
    SqlType t = cols[c].type.type;
    if (t != SqlType::Text && t != SqlType::NText && t != SqlType::Image) continue;
    pointers.push_back({c, q.columns[c].rowidColumn});
  }
  std::uint64_t n = 0;
  while (st->Step()) {
    CheckCancel();
    for (std::size_t c = 0; c < cols.size(); ++c) {
      st->ReadValue(static_cast<int>(c), cols[c].type, row[c]);
      // The limit counts the bytes held in the value's buffer. With a limit of 10, a 25-byte value
      // keeps its first 10 and a 7-byte value is left as it is. Nulls are skipped.
      if (cut[c] && !row[c].null && static_cast<std::int64_t>(row[c].s.size()) > textSize_)
        row[c].s.resize(static_cast<std::size_t>(textSize_));
    }
    // The integer field of a text value carries its pointer, while the content stays in the string
    // field. For an expression the number is n + 1 because n is raised only after the row is sent,
    // so the second row gets 2. This must follow the ReadValue loop, which fills the same cells.
    for (const PointerSource& p : pointers)
      row[p.column].i = p.rowidColumn >= 0 ? st->ColumnInt64(p.rowidColumn) : static_cast<std::int64_t>(n + 1);
    sink_->Row(row);
    ++n;
    // Tested after the row has been sent and counted, so a limit of 5 sends exactly five rows when
    // that many exist. Zero means no limit.
    if (rowCountLimit_ > 0 && static_cast<std::int64_t>(n) >= rowCountLimit_) break;
  }
  rowCount_ = static_cast<std::int64_t>(n);
  lastError_ = 0;
  PushDone(kCmdSelect, !noCount_, n);
}

// ---- row checks ----

Cell SessionImpl::DefaultValue(const TableInfo& t, const ColumnInfo& c) {
  (void)t;
  // A column without a default yields NULL. Otherwise the stored text is parsed and evaluated on
  // each call, so an INSERT that calls this per row computes the default separately for each row.
  // The result is converted by the same assignment rules as a value the client supplies.
  if (c.defaultSql.empty()) return Cell{};
  TypeDesc type;
  Cell v = Evaluate(ParseExpression(c.defaultSql), type);
  return Convert(v, type, c.type, ConvertMode::Assignment);
}

// Checks the row's foreign keys by looking up the parent row, with one query per key. The row must
// be in table column order. A key (a, b) that references (x, y) produces the condition x = ?1 AND
// y = ?2, with the parent column's collation added so that text matches regardless of case and
// trailing blanks. The caller's verb appears in the error message.
void SessionImpl::CheckForeignKeys(const TableInfo& t, const std::vector<Cell>& row, const char* verb) {
  for (const auto& k : t.keys) {
    if (k.kind != "F") continue;
    std::vector<Cell> vals;
    bool anyNull = false;
    for (const auto& c : k.columns) {
      int idx = t.FindColumn(c);
      if (idx < 0) continue;
      vals.push_back(row[static_cast<std::size_t>(idx)]);
      if (row[static_cast<std::size_t>(idx)].IsNull()) anyNull = true;
    }
    // A key with a null in one of its columns is not checked. A row holding (5, NULL) in a
    // two-column key passes without a parent, as SQL Server allows.
    if (anyNull) continue;
    auto parent = catalog::FindById(*db_, t.dbSchema, t.database, k.refTableId);
    if (!parent) continue;
    std::string where;
    for (std::size_t i = 0; i < k.refColumns.size(); ++i) {
      int pc = parent->FindColumn(k.refColumns[i]);
      where += (i ? " AND " : "") + QuoteIdent(k.refColumns[i]) + " = ?" + std::to_string(i + 1) +
               (pc >= 0 ? CollationOf(parent->columns[static_cast<std::size_t>(pc)].type) : std::string());
    }
    auto rows = RunQuery("SELECT rowid FROM " + parent->QualifiedStoreName() + " WHERE " + where + " LIMIT 1", vals);
    if (rows.empty())
      throw Terminated(SqlError(547, 16, std::string("The ") + verb + " statement conflicted with the FOREIGN KEY constraint \"" +
                                             k.name + "\". The conflict occurred in database \"" + t.database + "\", table \"" +
                                             parent->DisplayName() + "\", column '" + k.refColumns[0] + "'."));
    // The parent's rowid comes from the lookup just made, which is why that query selects rowid
    // rather than a constant.
    LockReferencedRow(*parent, rows[0][0].i);
  }
}

void SessionImpl::CheckReferences(const TableInfo& t, const std::vector<Cell>& oldRow, const std::vector<Cell>* newRow,
                                  const char* verb) {
  // Looks from the parent side for child rows that still point at the old key values. A null
  // newRow means the parent row is being deleted, and the key then counts as changed. For an
  // update, newRow holds the new values, and the lookup is skipped when the key columns stay the
  // same. Must be called before the parent row is written.
  auto refs = catalog::Referencing(*db_, t.dbSchema, t.database, t.id);
  for (auto& [child, k] : refs) {
    std::vector<Cell> vals;
    bool changed = newRow == nullptr;
    bool anyNull = false;
    for (const auto& rc : k.refColumns) {
      int idx = t.FindColumn(rc);
      if (idx < 0) continue;
      vals.push_back(oldRow[static_cast<std::size_t>(idx)]);
      if (oldRow[static_cast<std::size_t>(idx)].IsNull()) anyNull = true;
      if (newRow) {
        const Cell& a = oldRow[static_cast<std::size_t>(idx)];
        const Cell& b = (*newRow)[static_cast<std::size_t>(idx)];
        // Compares the stored forms field by field: kind, integer, text and floating-point value.
        // An update that writes the same key again therefore costs no child lookup.
        if (a.k != b.k || a.i != b.i || a.s != b.s || a.f != b.f) changed = true;
      }
    }
    // No child can match a parent key that contains a null, so such rows are skipped along with
    // unchanged ones.
    if (!changed || anyNull) continue;
    std::string where;
    for (std::size_t i = 0; i < k.columns.size(); ++i) {
      int cc = child.FindColumn(k.columns[i]);
      where += (i ? " AND " : "") + QuoteIdent(k.columns[i]) + " = ?" + std::to_string(i + 1) +
               (cc >= 0 ? CollationOf(child.columns[static_cast<std::size_t>(cc)].type) : std::string());
    }
    // CASCADE and SET NULL are carried out here for deletes only, and the children are changed
    // before the caller deletes the parent. Otherwise a child row that still matches raises error
    // 547.
    if (!newRow && k.onDelete == "CASCADE") {
      auto st = db_->Prepare("DELETE FROM " + child.QualifiedStoreName() + " WHERE " + where);
      for (std::size_t i = 0; i < vals.size(); ++i) st->Bind(static_cast<int>(i + 1), vals[i]);
      st->Step();
      continue;
    }
    if (!newRow && k.onDelete == "SET NULL") {
      std::string set;
      for (std::size_t i = 0; i < k.columns.size(); ++i) set += (i ? ", " : "") + QuoteIdent(k.columns[i]) + " = NULL";
      auto st = db_->Prepare("UPDATE " + child.QualifiedStoreName() + " SET " + set + " WHERE " + where);
      for (std::size_t i = 0; i < vals.size(); ++i) st->Bind(static_cast<int>(i + 1), vals[i]);
      st->Step();
      continue;
    }
    auto rows = RunQuery("SELECT 1 FROM " + child.QualifiedStoreName() + " WHERE " + where + " LIMIT 1", vals);
    if (!rows.empty())
      throw Terminated(SqlError(547, 16, std::string("The ") + verb + " statement conflicted with the REFERENCE constraint \"" +
                                             k.name + "\". The conflict occurred in database \"" + t.database + "\", table \"" +
                                             child.DisplayName() + "\", column '" + k.columns[0] + "'."));
  }
}

// Turns a SQLite constraint failure into the error SQL Server would report, working from the text
// of the SQLite message. The row must be in table column order, as its values are quoted for
// duplicate keys. The check and not-null branches do not read it, so Rebuild can pass an empty
// one.
SqlError SessionImpl::ConstraintError(const SqliteError& e, const TableInfo& t, const std::vector<Cell>& row, const char* verb) {
  std::string msg = e.what();
  if (e.extended == SQLITE_CONSTRAINT_PRIMARYKEY || e.extended == SQLITE_CONSTRAINT_UNIQUE) {
    std::set<std::string> cols;
    // SQLite names the columns rather than the key, as in "UNIQUE constraint failed: store.a,
    // store.b". The text after the first colon is split at the commas, and each item is matched by
    // its ending against the table's columns. The example yields the set {a, b}. Requiring a dot
    // just before the match keeps column b from matching an item that ends in .ab.
    std::size_t p = msg.find(": ");
    std::string list = p == std::string::npos ? "" : msg.substr(p + 2);
    std::size_t a = 0;
    while (a <= list.size()) {
      std::size_t b = list.find(", ", a);
      std::string item = list.substr(a, b == std::string::npos ? std::string::npos : b - a);
      for (const auto& c : t.columns)
        if (item.size() > c.name.size() && ICase(item.substr(item.size() - c.name.size()), c.name) &&
            item[item.size() - c.name.size() - 1] == '.')
          cols.insert(LowerName(c.name));
      if (b == std::string::npos) break;
      a = b + 2;
    }
    const KeyInfo* best = nullptr;
    // Finds the key whose column set equals the one in the message, regardless of column order and
    // letter case. When several keys cover the same columns, the first one wins, unless SQLite
    // reported a primary key violation, in which case a primary key replaces it.
    for (const auto& k : t.keys) {
      if (k.kind != "PK" && k.kind != "UQ" && k.kind != "UX") continue;
      std::set<std::string> kc;
      for (const auto& c : k.columns) kc.insert(LowerName(c));
      if (kc != cols) continue;
      if (!best || (e.extended == SQLITE_CONSTRAINT_PRIMARYKEY && k.kind == "PK")) best = &k;
    }
    if (best) AwaitKeyHolder(t, *best, row);
    // A unique index and a key constraint are reported under different error numbers, 2601 and
    // 2627, though SQLite signals both the same way.
    if (best && best->kind == "UX")
      return Terminated(SqlError(2601, 14, "Cannot insert duplicate key row in object '" + t.DisplayName() +
                                               "' with unique index '" + best->name + "'. The duplicate key value is (" +
                                               KeyValues(t, best->columns, row) + ")."));
    if (best)
      return Terminated(SqlError(2627, 14, std::string("Violation of ") + (best->kind == "PK" ? "PRIMARY KEY" : "UNIQUE KEY") +
                                               " constraint '" + best->name + "'. Cannot insert duplicate key in object '" +
                                               t.DisplayName() + "'. The duplicate key value is (" +
                                               KeyValues(t, best->columns, row) + ")."));
  }
  if (e.extended == SQLITE_CONSTRAINT_CHECK) {
    // The text after the colon is the constraint name, which works because CheckSql returns each
    // condition paired with its name for building the store. The whole message is used if it has
    // no colon.
    std::string name = msg.substr(msg.find(": ") == std::string::npos ? 0 : msg.find(": ") + 2);
    std::string column;
    // The column is mentioned only if the key records one. Checks written on a column do, while
    // those declared at table level leave the list empty and the message omits that part.
    for (const auto& k : t.keys)
      if (k.kind == "C" && ICase(k.name, name) && !k.columns.empty()) column = k.columns[0];
    return Terminated(SqlError(547, 16, std::string("The ") + verb + " statement conflicted with the CHECK constraint \"" + name +
                                            "\". The conflict occurred in database \"" + t.database + "\", table \"" +
                                            t.DisplayName() + "\"" + (column.empty() ? "" : ", column '" + column + "'") + "."));
  }
  if (e.extended == SQLITE_CONSTRAINT_NOTNULL) {
    // SQLite reports the column as table.column, so the text after the last dot is the column
    // name.
    std::string col = msg.substr(msg.rfind('.') == std::string::npos ? 0 : msg.rfind('.') + 1);
    return Terminated(SqlError(515, 16, "Cannot insert the value NULL into column '" + col + "', table '" + t.database + "." +
                                            t.DisplayName() + "'; column does not allow nulls. " + verb + " fails."));
  }
  return MapSqlite(e, nullptr);
}

// ---- INSERT ----

void SessionImpl::Insert(const Stmt& s) {
  // Works in three stages: decide which columns receive values, collect the source rows in memory,
  // then convert, complete and insert them one at a time. Because the source is read to its end
  // before the first insert, INSERT INTO t SELECT ... FROM t does not see its own new rows. Rows
  // for a table variable follow the same stages but are handed over together at the end.
  tableCache_.clear();
  TableValue* tv = WritableTableVariable(s.table);  // INSERT @t: rows kept by the session
  const TableInfo& t = tv ? tv->type->table : RequireTable(s.table);
  bool identityInsert = identityInsertTable_ == t.id;
  std::vector<int> cols;
  bool explicitList = !s.columns.empty();
  if (explicitList) {
    std::set<int> seen;
    for (const auto& name : s.columns) {
      int idx = t.FindColumn(name);
      if (idx < 0) throw SqlError(207, 16, "Invalid column name '" + name + "'.", ErrorScope::Batch);
      if (!seen.insert(idx).second)
        throw SqlError(264, 16, "The column name '" + name + "' is specified more than once in the SET clause or column list of an INSERT. A column cannot be assigned more than one value in the same clause. Modify the clause to make sure that a column is updated only once. If this statement updates or inserts columns into a view, column aliasing can conceal the duplication in your code.", ErrorScope::Batch);
      cols.push_back(idx);
    }
  } else {
    if (identityInsert && !s.defaultValues)
      throw SqlError(8101, 16, "An explicit value for the identity column in table '" + s.table.Text() +
                                   "' can only be specified when a column list is used and IDENTITY_INSERT is ON.");
    for (std::size_t i = 0; i < t.columns.size(); ++i) {
      const ColumnInfo& c = t.columns[i];
      // Without a column list, the values map to the columns that the client may supply, in table
      // order. A table with id as identity, name, and ts as timestamp therefore expects one value,
      // for name.
      if (c.identity || c.type.type == SqlType::Timestamp || !c.computedSql.empty()) continue;
      cols.push_back(static_cast<int>(i));
    }
  }
  bool identityGiven = false;
  for (int idx : cols) {
    const ColumnInfo& c = t.columns[static_cast<std::size_t>(idx)];
    if (c.identity) {
      if (!identityInsert)
        throw SqlError(544, 16, "Cannot insert explicit value for identity column in table '" + t.name +
                                    "' when IDENTITY_INSERT is set to OFF.");
      identityGiven = true;
    }
    if (c.type.type == SqlType::Timestamp)
      throw SqlError(273, 16, "Cannot insert an explicit value into a timestamp column. Use INSERT with a column list to exclude the timestamp column, or insert a DEFAULT into the timestamp column.");
  }
  if (identityInsert && t.IdentityColumn() && !identityGiven && !s.defaultValues)
    throw SqlError(545, 16, "Explicit value must be specified for identity column in table '" + t.name +
                                "' either when IDENTITY_INSERT is set to ON or when a replication user is inserting into a NOT FOR REPLICATION identity column.");

  // source rows
  std::vector<std::vector<Cell>> rows;
  std::vector<std::vector<TypeDesc>> types;
  std::vector<std::vector<bool>> defaults;
  if (s.rows.size() > 1000)
    throw SqlError(10738, 15, "The number of row value expressions in the INSERT statement exceeds the maximum allowed number of 1000 row values.", ErrorScope::Batch);
  // Opened before the source rows are read, so the source query and the inserts run in the same
  // write transaction. The column checks above need no rollback and stay outside.
  StatementScope scope(*this);
  // DEFAULT VALUES becomes one row with no supplied columns. The fill loop below then treats each
  // column as omitted and uses its identity value, row version, default or NULL.
  if (s.defaultValues) {
    if (explicitList) throw SyntaxError("DEFAULT", true);
    cols.clear();
    rows.emplace_back();
    types.emplace_back();
    defaults.emplace_back();
  } else if (!s.rows.empty()) {
    for (const auto& r : s.rows) {
      if (r.size() != cols.size()) {
        if (r.size() < cols.size())
          throw SqlError(109, 15, "There are more columns in the INSERT statement than values specified in the VALUES clause. The number of values in the VALUES clause must match the number of columns specified in the INSERT statement.", ErrorScope::Batch);
        throw SqlError(110, 15, "There are fewer columns in the INSERT statement than values specified in the VALUES clause. The number of values in the VALUES clause must match the number of columns specified in the INSERT statement.", ErrorScope::Batch);
      }
      std::vector<Cell> params;
      Binder b(*this, params, {});
      std::vector<Cell> vals(r.size());
      std::vector<TypeDesc> ts(r.size());
      std::vector<bool> defs(r.size(), false);
      std::string sql;
      std::vector<std::size_t> computed;
      // Sorts the row's expressions by kind so that SQLite is asked only for what needs
      // evaluation. For (1, (SELECT max(a) FROM u), NULL, DEFAULT), the constant and the null are
      // stored directly, the last position is flagged as a default, and only position 1 goes into
      // the SELECT. Its result in column 0 is then put back at position 1.
      for (std::size_t i = 0; i < r.size(); ++i) {
        if (r[i]->k == Expr::K::Default) {
          defs[i] = true;
          continue;
        }
        BoundExpr be = b.Scalar(r[i]);
        ts[i] = be.type;
        if (be.nullLiteral) {
          vals[i] = Cell{};
        } else if (be.constant) {
          vals[i] = *be.constant;
        } else {
          sql += (computed.empty() ? "" : ", ") + be.sql;
          computed.push_back(i);
        }
      }
      if (!computed.empty()) {
        auto res = RunQuery("SELECT " + sql, params);
        for (std::size_t k = 0; k < computed.size(); ++k) vals[computed[k]] = res[0][k];
      }
      rows.push_back(std::move(vals));
      types.push_back(std::move(ts));
      defaults.push_back(std::move(defs));
    }
  } else if (s.select) {
    std::vector<Cell> params;
    Binder b(*this, params, {});
    BoundQuery q = b.Query(*s.select);
    if (q.columns.size() != cols.size()) {
      if (q.columns.size() < cols.size())
        throw SqlError(120, 15, "The select list for the INSERT statement contains fewer items than the insert list. The number of SELECT values must match the number of INSERT columns.", ErrorScope::Batch);
      throw SqlError(121, 15, "The select list for the INSERT statement contains more items than the insert list. The number of SELECT values must match the number of INSERT columns.", ErrorScope::Batch);
    }
    std::vector<TypeDesc> ts;
    for (const auto& c : q.columns) ts.push_back(c.type);
    for (auto& r : RunQuery(q.sql, params)) {
      CheckCancel();
      rows.push_back(std::move(r));
      // The rows of a query share one type list, but it is stored per row so that the insert loop
      // can treat VALUES and SELECT sources alike.
      types.push_back(ts);
      defaults.emplace_back(cols.size(), false);
    }
  }

  // the insert itself
  std::vector<std::size_t> stored;
  std::string names, marks;
  // Computed columns are left out of the SQLite insert. Names, placeholders and stored stay in
  // step: for columns a, b and c with b computed, the names are a and c, there are two
  // placeholders, and stored is {0, 2}. The binding loop relies on that order.
  for (std::size_t i = 0; i < t.columns.size(); ++i) {
    if (!t.columns[i].computedSql.empty()) continue;
    names += (stored.empty() ? "" : ", ") + QuoteIdent(t.columns[i].name);
    marks += (stored.empty() ? "?" : ", ?");
    stored.push_back(i);
  }
  std::unique_ptr<SqlStmt> ins;
  if (!tv) ins = db_->Prepare("INSERT INTO " + t.QualifiedStoreName() + " (" + names + ") VALUES (" + marks + ")");
  std::vector<std::vector<Cell>> tableRows;
  // Identity state is read again under the write lock: another session may have inserted since the
  // catalog was read for binding.
  std::optional<std::int64_t> identLast = tv ? tv->identLast : t.identLast;
  if (t.IdentityColumn() && !tv) {
    auto cur = RunQuery("SELECT ident_last FROM " + QuoteIdent(t.dbSchema) + ".__vorn_objects WHERE id = ?1", {Cell::Int(t.id)});
    identLast = cur.empty() || cur[0][0].IsNull() ? std::nullopt : std::optional<std::int64_t>(cur[0][0].i);
  }
  bool identChanged = false;
  std::optional<std::int64_t> lastGenerated;
  const ColumnInfo* identCol = t.IdentityColumn();
  bool hasForeignKeys = std::any_of(t.keys.begin(), t.keys.end(), [](const KeyInfo& k) { return k.kind == "F"; });
  std::uint64_t n = 0;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    CheckCancel();
    // full holds the complete row in table column order. given tells supplied columns from omitted
    // ones, since a NULL in full could mean either.
    std::vector<Cell> full(t.columns.size());
    std::vector<bool> given(t.columns.size(), false);
    for (std::size_t i = 0; i < cols.size(); ++i) {
      auto idx = static_cast<std::size_t>(cols[i]);
      // A DEFAULT keyword leaves given unset, so the column is filled below exactly as if it had
      // not been listed.
      if (defaults[r][i]) continue;
      given[idx] = true;
      try {
        full[idx] = Convert(rows[r][i], types[r][i], t.columns[idx].type, ConvertMode::Assignment);
      } catch (SqlError& e) {
        // Of the conversion errors, only 8152 gets the terminated flag here. The others pass on as
        // Convert raised them.
        if (e.number == 8152) e.terminated = true;
        throw;
      }
    }
    for (std::size_t i = 0; i < t.columns.size(); ++i) {
      const ColumnInfo& c = t.columns[i];
      // A supplied value is final, even a NULL: the column's default does not replace it.
      if (given[i]) {
        if (c.identity && !full[i].IsNull()) {
          std::int64_t v = full[i].i;
          // An explicit identity value moves the counter only in the direction of the step. With a
          // last value of 10 and a step of 1, inserting 5 leaves it at 10, while inserting 20
          // moves it so that the next generated value is 21. In both cases the inserted value
          // becomes the one reported as the last identity.
          if (!identLast || (t.identStep > 0 ? v > *identLast : v < *identLast)) identLast = v;
          identChanged = true;
          lastGenerated = v;
        }
        continue;
      }
      if (c.identity) {
        // The first row of a table with no recorded value takes the seed, because the addition is
        // skipped while identLast is empty. Later rows add the step: seed 1 and step 5 give 1, 6,
        // 11. The builtin both stores the sum in v and reports a 64-bit overflow, which becomes
        // error 8115.
        std::int64_t v = t.identSeed;
        if (identLast && __builtin_add_overflow(*identLast, t.identStep, &v))
          throw SqlError(8115, 16, "Arithmetic overflow error converting IDENTITY to data type bigint.");
        identLast = v;
        identChanged = true;
        lastGenerated = v;
        full[i] = Convert(Cell::Int(v), MakeType(SqlType::BigInt), c.type, ConvertMode::Assignment);
      } else if (c.type.type == SqlType::Timestamp) {
        full[i] = RowVersion(shared_.rowversion);
      } else if (!c.defaultSql.empty()) {
        full[i] = DefaultValue(t, c);
      }
    }
    if (tv) {
      tableRows.push_back(std::move(full));
      ++n;
      continue;
    }
    // Checked here before SQLite sees the row, so the error can name the column and table in SQL
    // Server's form. It follows the fill loop because an omitted NOT NULL column may have received
    // a default.
    for (std::size_t i = 0; i < t.columns.size(); ++i)
      if (full[i].IsNull() && !t.columns[i].nullable && t.columns[i].computedSql.empty())
        throw Terminated(SqlError(515, 16, "Cannot insert the value NULL into column '" + t.columns[i].name + "', table '" +
                                               t.database + "." + t.DisplayName() + "'; column does not allow nulls. INSERT fails."));
    if (hasForeignKeys) CheckForeignKeys(t, full, "INSERT");
    // SQLite refuses to bind to a statement that has been stepped until it is reset, so the reset
    // must come before the bindings of each row.
    ins->Reset();
    for (std::size_t k = 0; k < stored.size(); ++k) ins->Bind(static_cast<int>(k + 1), full[stored[k]]);
    try {
      ins->Step();
    } catch (const SqliteError& e) {
      if (e.code == SQLITE_CONSTRAINT) throw ConstraintError(e, t, full, "INSERT");
      throw;
    }
    ++n;
  }
  if (tv) {
    tv->identLast = identLast;  // values handed out stay spent, as a table's do
    try {
      InsertTableRows(*tv, std::move(tableRows));
    } catch (SqlError& e) {
      e.terminated = true;
      throw;
    }
  }
  // The counter is written once, after the last row, but before the commit, so that it is stored
  // or undone together with the rows.
  if (identChanged && identCol && !tv) catalog::SetIdentity(*db_, t, identLast);
  scope.Commit();
  // The session's last identity values change only after the commit, so a failed insert leaves the
  // previous ones in place. An insert that touched no identity column leaves them alone too.
  if (lastGenerated) {
    lastIdentity_ = std::to_string(*lastGenerated);
    scopeIdentity_ = lastIdentity_;
  }
  rowCount_ = static_cast<std::int64_t>(n);
  lastError_ = 0;
  PushDone(kCmdInsert, !noCount_, n);
}

// ---- UPDATE and DELETE ----

std::string SessionImpl::TargetOf(const Stmt& s, Binder& b, std::string& fromSql, const TableInfo*& table, TableValue*& tv) {
  // Resolves what an UPDATE or DELETE changes and returns the alias that names it in the generated
  // SQL. Afterwards either table or tv is set, and the caller tells the two cases apart by tv. The
  // caller must have bound the FROM clause first, since its SQL is passed in through fromSql and
  // may be extended here. Views are refused, with a different error for each statement kind.
  const bool update = s.k == Stmt::K::Update;
  std::string variable, aloneSql;
  std::string alias = b.TargetAlias(s.table, table, &variable, &aloneSql);
  if (!table) {
    tv = WritableTableVariable(ObjectName{{variable}});  // 10700 for a table-valued parameter
    // A table variable that needs its own source is placed in front of the FROM clause, joined by
    // a comma, or stands alone when there is no FROM.
    if (!aloneSql.empty()) fromSql = fromSql.empty() ? aloneSql : aloneSql + ", " + fromSql;
    return alias;
  }
  if (table->type == 'V') {
    if (update)
      throw SqlError(4406, 16, "Update or insert of view or function '" + s.table.Text() + "' failed because it contains a derived or constant field.");
    throw SqlError(4405, 16, "View or function '" + s.table.Text() + "' is not updatable because the modification affects multiple base tables.");
  }
  // With a FROM clause, its SQL already supplies the target's rows. Without one, the target table
  // under its alias is the only source.
  if (s.from.empty()) fromSql = table->QualifiedStoreName() + " AS " + QuoteIdent(alias);
  return alias;
}

// Reads the affected rows and the new values with one SELECT, keeps the result in memory, then
// writes row by row. SET expressions therefore see the values from before the statement, so SET a
// = b, b = a swaps two columns, and rows already changed cannot be picked up again. Rows of a
// table variable take the same path but are collected and replaced together at the end.
void SessionImpl::Update(const Stmt& s) {
  tableCache_.clear();
  std::vector<Cell> params;
  Binder b(*this, params, {});
  std::string fromSql;
  if (!s.from.empty()) fromSql = b.From(s.from);
  TableValue* tv = nullptr;  // UPDATE @t, or UPDATE alias ... FROM @t alias: rows kept by the session
  const TableInfo* tp = nullptr;
  std::string alias = TargetOf(s, b, fromSql, tp, tv);
  const TableInfo& t = tv ? tv->type->table : *tp;
  struct SetItem {
    int col = -1;
    std::string var;
    BoundExpr e;
    bool isDefault = false;
  };
  std::vector<SetItem> sets;
  std::set<int> seen;
  for (const auto& a : s.sets) {
    SetItem it;
    // A name starting with @ assigns a variable and any other name a column. An item thus has
    // either var filled or col at 0 or above, and the later loops test for that.
    if (!a.column.empty() && a.column[0] == '@') {
      if (!LookupVariable(a.column)) throw SqlError(137, 15, "Must declare the scalar variable \"" + a.column + "\".", ErrorScope::Batch);
      it.var = a.column;
    } else {
      it.col = t.FindColumn(a.column);
      if (it.col < 0) throw SqlError(207, 16, "Invalid column name '" + a.column + "'.", ErrorScope::Batch);
      const ColumnInfo& c = t.columns[static_cast<std::size_t>(it.col)];
      if (c.identity) throw SqlError(8102, 16, "Cannot update identity column '" + c.name + "'.");
      if (c.type.type == SqlType::Timestamp) throw SqlError(272, 16, "Cannot update a timestamp column.");
      if (!seen.insert(it.col).second)
        throw SqlError(264, 16, "The column name '" + c.name + "' is specified more than once in the SET clause or column list of an UPDATE. A column cannot be assigned more than one value in the same clause. Modify the clause to make sure that a column is updated only once. If this statement updates or inserts columns into a view, column aliasing can conceal the duplication in your code.", ErrorScope::Batch);
    }
    if (a.expr->k == Expr::K::Default) {
      it.isDefault = true;
    } else {
      ExprPtr e = a.expr;
      // A compound assignment is rewritten as a binary expression on the target itself: a += 5
      // becomes a + 5, with the operator taken from the first character. The right side is kept as
      // a single node, so a *= 1 + 2 means a times 3.
      if (a.op != "=") {
        auto bin = std::make_shared<Expr>();
        bin->k = Expr::K::Binary;
        bin->op = a.op.substr(0, 1);
        auto ref = std::make_shared<Expr>();
        if (!it.var.empty()) {
          ref->k = Expr::K::Var;
          ref->text = it.var;
        } else {
          ref->k = Expr::K::Column;
          ref->names = {a.column};
        }
        bin->args = {ref, a.expr};
        e = bin;
      }
      it.e = b.InScope(e);
      if (it.e.predicate) throw SyntaxError("=");
    }
    sets.push_back(std::move(it));
  }
  std::string where;
  if (s.where) {
    BoundExpr w = b.InScope(s.where);
    if (!w.predicate) throw SqlError(4145, 15, "An expression of non-boolean type specified in a context where a condition is expected, near 'WHERE'.", ErrorScope::Batch);
    where = " WHERE " + w.sql;
  }
  // Each row: its rowid (a table variable's row index), the old values (a table's), the SET values.
  std::string sql = "SELECT " + QuoteIdent(alias) + "." + (tv ? kRowIndexColumn : "rowid");
  if (!tv)
    for (const auto& c : t.columns) sql += ", " + QuoteIdent(alias) + "." + QuoteIdent(c.name);
  // A DEFAULT item selects NULL as a placeholder so that the positions of the other SET values
  // still match the sets list. The real default is evaluated per row below.
  for (const auto& it : sets) sql += ", " + (it.isDefault ? std::string("NULL") : it.e.sql);
  sql += " FROM " + fromSql + where;
  if (s.top) {
    TypeDesc tt;
    // TOP is evaluated once, before the scope opens, and its value is written into the SQL as a
    // literal. A NULL becomes LIMIT 0, so no rows are affected.
    Cell top = Convert(Evaluate(s.top, tt), tt, MakeType(SqlType::BigInt));
    sql += " LIMIT " + std::to_string(top.IsNull() ? 0 : top.i);
  }
  StatementScope scope(*this);
  auto rows = RunQuery(sql, params);
  bool referenced = !tv && !catalog::Referencing(*db_, t.dbSchema, t.database, t.id).empty();
  bool hasForeignKeys = std::any_of(t.keys.begin(), t.keys.end(), [](const KeyInfo& k) { return k.kind == "F"; });
  std::string setSql;
  // Lists the columns the UPDATE writes: first the SET columns, then the timestamp columns, which
  // change with each update. The parameter numbers in setSql and the binding loop both follow this
  // order.
  std::vector<std::size_t> changedCols;
  for (const auto& it : sets)
    if (it.col >= 0) changedCols.push_back(static_cast<std::size_t>(it.col));
  for (std::size_t i = 0; i < t.columns.size(); ++i)
    if (t.columns[i].type.type == SqlType::Timestamp) changedCols.push_back(i);
  for (std::size_t k = 0; k < changedCols.size(); ++k)
    setSql += (k ? ", " : "") + QuoteIdent(t.columns[changedCols[k]].name) + " = ?" + std::to_string(k + 1);
  std::unique_ptr<SqlStmt> upd;
  // If the statement sets only variables and the table has no timestamp column, there is nothing
  // to write and no UPDATE is prepared. The rows are still visited and counted.
  if (!changedCols.empty() && !tv)
    upd = db_->Prepare("UPDATE " + t.QualifiedStoreName() + " SET " + setSql + " WHERE rowid = ?" +
                       std::to_string(changedCols.size() + 1));
  std::set<std::int64_t> done;
  std::uint64_t n = 0;
  const std::size_t nc = t.columns.size();
  // Position of the first SET value in a result row. A table row starts with the rowid and the nc
  // old values, so with 3 columns the SET values begin at 4. A table variable's row has only its
  // index in front, so they begin at 1.
  const std::size_t setsAt = tv ? 1 : 1 + nc;
  std::vector<std::pair<std::size_t, std::vector<Cell>>> tableChanges;
  for (auto& r : rows) {
    CheckCancel();
    // A target on the outer side of a join has no row where nothing matched.
    if (tv && (r[0].k != Cell::K::Int || static_cast<std::uint64_t>(r[0].i) >= tv->rows.size())) continue;
    std::int64_t rowid = r[0].i;
    // A join can return the same target row several times. The first occurrence is applied and the
    // rest are ignored, so a row is changed and counted once.
    if (!done.insert(rowid).second) continue;
    std::vector<Cell> oldRow = tv ? tv->rows.at(static_cast<std::size_t>(rowid))
                                  : std::vector<Cell>(r.begin() + 1, r.begin() + 1 + static_cast<std::ptrdiff_t>(nc));
    // Starts from the old row, so columns the statement does not set keep their values. The
    // foreign key checks and error messages get a complete row this way.
    std::vector<Cell> newRow = oldRow;
    for (std::size_t k = 0; k < sets.size(); ++k) {
      const SetItem& it = sets[k];
      const Cell& v = r[setsAt + k];
      if (!it.var.empty()) {
        Variable* var = LookupVariable(it.var);
        // Assigned for each row processed, so after the statement the variable holds the value
        // from the last one.
        var->value = Convert(v, it.e.type, var->type, ConvertMode::Explicit);
        continue;
      }
      const ColumnInfo& c = t.columns[static_cast<std::size_t>(it.col)];
      if (it.isDefault) {
        newRow[static_cast<std::size_t>(it.col)] = DefaultValue(t, c);
      } else {
        try {
          newRow[static_cast<std::size_t>(it.col)] = Convert(v, it.e.type, c.type, ConvertMode::Assignment);
        } catch (SqlError& e) {
          if (e.number == 8152) e.terminated = true;
          throw;
        }
      }
      // Only columns named in SET can become NULL here, so the others need no test.
      if (newRow[static_cast<std::size_t>(it.col)].IsNull() && !c.nullable)
        throw Terminated(SqlError(515, 16, "Cannot insert the value NULL into column '" + c.name + "', table '" +
                                               (tv ? tv->name : t.database + "." + t.DisplayName()) +
                                               "'; column does not allow nulls. UPDATE fails."));
    }
    for (std::size_t i = 0; i < nc; ++i)
      if (t.columns[i].type.type == SqlType::Timestamp) newRow[i] = RowVersion(shared_.rowversion);
    if (tv) {
      // Changes to a table variable are only collected in this loop. An error on a later row
      // therefore leaves the variable as it was.
      tableChanges.emplace_back(static_cast<std::size_t>(rowid), std::move(newRow));
      ++n;
      continue;
    }
    // Both sides of the foreign keys are checked before the write: the new row against its
    // parents, then the old key against rows that still refer to it.
    if (hasForeignKeys) CheckForeignKeys(t, newRow, "UPDATE");
    if (referenced) CheckReferences(t, oldRow, &newRow, "UPDATE");
    if (upd) {
      upd->Reset();
      for (std::size_t k = 0; k < changedCols.size(); ++k) upd->Bind(static_cast<int>(k + 1), newRow[changedCols[k]]);
      // The rowid takes the parameter after the last changed column, matching the WHERE clause of
      // the prepared statement.
      upd->Bind(static_cast<int>(changedCols.size() + 1), Cell::Int(rowid));
      try {
        upd->Step();
      } catch (const SqliteError& e) {
        if (e.code == SQLITE_CONSTRAINT) throw ConstraintError(e, t, newRow, "UPDATE");
        throw;
      }
    }
    ++n;
  }
  if (tv) {
    try {
      table_types::ReplaceRows(*tv, std::move(tableChanges));
    } catch (SqlError& e) {
      e.terminated = true;
      throw;
    }
  }
  scope.Commit();
  rowCount_ = static_cast<std::int64_t>(n);
  lastError_ = 0;
  PushDone(kCmdUpdate, !noCount_, n);
}

// ---- DELETE ----

void SessionImpl::Delete(const Stmt& s) {
  // Chooses among three ways to delete. Rows of a table variable are removed by index, a table
  // that no foreign key refers to is cleared with a single DELETE, and a referenced table is
  // handled row by row so that its children can be checked or changed first.
  tableCache_.clear();
  std::vector<Cell> params;
  Binder b(*this, params, {});
  std::string fromSql;
  if (!s.from.empty()) fromSql = b.From(s.from);
  TableValue* tv = nullptr;
  const TableInfo* tp = nullptr;
  std::string alias = TargetOf(s, b, fromSql, tp, tv);
  std::string where;
  if (s.where) {
    BoundExpr w = b.InScope(s.where);
    if (!w.predicate) throw SqlError(4145, 15, "An expression of non-boolean type specified in a context where a condition is expected, near 'WHERE'.", ErrorScope::Batch);
    where = " WHERE " + w.sql;
  }
  std::string limit;
  if (s.top) {
    TypeDesc tt;
    Cell top = Convert(Evaluate(s.top, tt), tt, MakeType(SqlType::BigInt));
    limit = " LIMIT " + std::to_string(top.IsNull() ? 0 : top.i);
  }
  StatementScope scope(*this);
  std::uint64_t n = 0;
  if (tv) {  // the rows by their index in the variable
    // A join may return the same row more than once, and the set ensures that an index is passed
    // on once. The count is the difference in size before and after, not the number of rows the
    // query returned.
    std::set<std::size_t> indexes;
    for (const auto& r : RunQuery("SELECT DISTINCT " + QuoteIdent(alias) + "." + kRowIndexColumn + " FROM " + fromSql +
                                      where + limit,
                                  params))
      if (r[0].k == Cell::K::Int) indexes.insert(static_cast<std::size_t>(r[0].i));  // not an outer join's NULL
    const std::size_t before = tv->rows.size();
    table_types::RemoveRows(*tv, indexes);
    n = before - tv->rows.size();
    scope.Commit();
    rowCount_ = static_cast<std::int64_t>(n);
    lastError_ = 0;
    PushDone(kCmdDelete, !noCount_, n);
    return;
  }
  const TableInfo& t = *tp;
  bool referenced = !catalog::Referencing(*db_, t.dbSchema, t.database, t.id).empty();
  if (!referenced) {
    // Wrapping the query in rowid IN (...) lets the joins, the condition and the limit apply to a
    // DELETE on one table. A row that the join matches several times is still deleted and counted
    // once.
    auto st = db_->Prepare("DELETE FROM " + t.QualifiedStoreName() + " WHERE rowid IN (SELECT " + QuoteIdent(alias) +
                           ".rowid FROM " + fromSql + where + limit + ")");
    for (std::size_t i = 0; i < params.size(); ++i) st->Bind(static_cast<int>(i + 1), params[i]);
    st->Step();
    n = static_cast<std::uint64_t>(db_->Changes());
  } else {
    std::string sql = "SELECT DISTINCT " + QuoteIdent(alias) + ".rowid";
    for (const auto& c : t.columns) sql += ", " + QuoteIdent(alias) + "." + QuoteIdent(c.name);
    // The rows are read completely, with their old values, before the first delete, because
    // CheckReferences needs the key values of rows that are about to go.
    auto rows = RunQuery(sql + " FROM " + fromSql + where + limit, params);
    auto del = db_->Prepare("DELETE FROM " + t.QualifiedStoreName() + " WHERE rowid = ?");
    for (auto& r : rows) {
      CheckCancel();
      std::vector<Cell> oldRow(r.begin() + 1, r.end());
      CheckReferences(t, oldRow, nullptr, "DELETE");
      del->Reset();
      del->Bind(1, r[0]);
      del->Step();
      // Adds what SQLite reports rather than 1. In a table that refers to itself, a cascade from
      // an earlier row may already have deleted this one, and its own delete then changes nothing.
      n += static_cast<std::uint64_t>(db_->Changes());
    }
  }
  scope.Commit();
  rowCount_ = static_cast<std::int64_t>(n);
  lastError_ = 0;
  PushDone(kCmdDelete, !noCount_, n);
}

// ---- schema ----

std::string SessionImpl::NewConstraintName(const char* prefix, const std::string& table, const std::string& col) {
  // Builds a name for a constraint that the statement left unnamed. PK on table Customers gives
  // PK__Customer__ plus 16 hex digits. With a column, as for DF on Quantity, it gives
  // DF__Customer__Quant__ plus 8 hex digits. The random digits keep apart names that share the
  // same shortened parts.
  std::string tn = table.substr(0, 8);
  if (col.empty()) return std::string(prefix) + "__" + tn + "__" + Hex(16);
  return std::string(prefix) + "__" + tn + "__" + col.substr(0, 5) + "__" + Hex(8);
}

// Translates the table's CHECK conditions from their stored T-SQL text into SQLite expressions,
// each paired with its constraint name. Literals are written inline because SQLite does not accept
// parameters in a CHECK constraint. A condition that is not a predicate, such as a bare number, is
// refused here rather than stored.
std::vector<std::pair<std::string, std::string>> SessionImpl::CheckSql(const TableInfo& t) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& k : t.keys) {
    if (k.kind != "C") continue;
    std::vector<Cell> params;
    Binder::Options opt;
    opt.inlineLiterals = true;
    opt.bareColumns = true;
    Binder b(*this, params, opt);
    BoundExpr e = b.Expression(ParseExpression(k.checkSql), &t, "");
    if (!e.predicate) throw SqlError(4145, 15, "An expression of non-boolean type specified in a context where a condition is expected, near ')'.", ErrorScope::Batch);
    out.emplace_back(k.name, e.sql);
  }
  return out;
}

namespace {

// Turns a parsed column definition into catalog form for CREATE TABLE and ALTER TABLE ADD. It
// settles type, nullability and identity only. Defaults, keys and the table's seed and step are
// left to the callers, since they need the rest of the table.
ColumnInfo MakeColumn(const ColumnDef& d, const std::string& table) {
  ColumnInfo c;
  c.name = d.name;
  if (d.computed) throw SqlError(1759, 16, "Computed columns are not supported by this server ('" + d.name + "').", ErrorScope::Batch);
  c.type = ResolveType(d.type);
  c.nullable = d.nullable;
  // Timestamp columns are NOT NULL whatever the definition says, because the server fills them on
  // insert.
  if (c.type.type == SqlType::Timestamp) c.nullable = false;
  if (d.identity) {
    // Identity needs whole numbers: an integer type, or decimal or numeric with scale 0. An
    // explicit NULL is refused, while a column that merely says nothing about nulls is made NOT
    // NULL.
    bool ok = IsIntegerType(c.type.type) || ((c.type.type == SqlType::Decimal || c.type.type == SqlType::Numeric) && c.type.scale == 0);
    if (!ok || d.explicitNull)
      throw SqlError(2749, 16, "Identity column '" + d.name + "' must be of data type int, bigint, smallint, tinyint, or decimal or numeric with a scale of 0, and constrained to be nonnullable.", ErrorScope::Batch);
    if (d.step == 0) throw SqlError(2750, 16, "Column or parameter #-1: Specified column precision 0 is invalid for identity column '" + d.name + "'.");
    c.identity = true;
    c.nullable = false;
  }
  c.rowguid = d.rowguid;
  (void)table;
  return c;
}

}  // namespace

void SessionImpl::CreateTable(const Stmt& s) {
  // Builds the whole description in memory, then saves it to get an id, resolves the foreign keys,
  // saves it again and creates the store and its indexes. Most errors in the definition are thus
  // raised before anything is written, and those found later are undone by the scope.
  tableCache_.clear();
  // A name starting with # is a temporary table, which may share its name with a virtual object,
  // so that lookup is skipped for it.
  if (LookupTable(s.table) || (s.table.Object()[0] != '#' && LookupVirtual(s.table)))
    throw SqlError(2714, 16, "There is already an object named '" + s.table.Object() + "' in the database.");
  TableInfo t;
  std::string dbName;
  t.dbSchema = DbSchemaFor(s.table, &dbName);
  t.database = dbName;
  t.name = s.table.Object();
  if (t.name.size() > 128)
    throw SqlError(103, 15, "The identifier that starts with '" + t.name.substr(0, 128) + "' is too long. Maximum length is 128.", ErrorScope::Batch);
  if (!s.table.Schema().empty()) t.schema = s.table.Schema();
  // Column-level and table-level keys both go through here, so a second primary key is caught
  // whichever way either was written.
  auto addKey = [&](KeyInfo k) {
    if (k.kind == "PK" && t.PrimaryKey())
      throw SqlError(8110, 16, "Cannot add multiple PRIMARY KEY constraints to table '" + t.name + "'.", ErrorScope::Statement);
    t.keys.push_back(std::move(k));
  };
  for (const auto& d : s.columnDefs) {
    if (t.FindColumn(d.name) >= 0)
      throw SqlError(2705, 16, "Column names in each table must be unique. Column name '" + d.name + "' in table '" + t.name + "' is specified more than once.");
    ColumnInfo c = MakeColumn(d, t.name);
    if (c.identity) {
      if (t.IdentityColumn())
        throw SqlError(2744, 16, "Multiple identity columns specified for table '" + t.name + "'. Only one identity column per table is allowed.");
      t.identSeed = d.seed;
      t.identStep = d.step;
    }
    if (d.defaultExpr) {
      c.defaultSql = "(" + d.defaultText + ")";
      c.defaultName = d.defaultName.empty() ? NewConstraintName("DF", t.name, d.name) : d.defaultName;
    }
    t.columns.push_back(c);
    if (d.primaryKey) {
      KeyInfo k;
      k.kind = "PK";
      k.name = d.pkName.empty() ? NewConstraintName("PK", t.name, "") : d.pkName;
      k.columns = {d.name};
      addKey(k);
    }
    if (d.unique) {
      KeyInfo k;
      k.kind = "UQ";
      k.name = d.uniqueName.empty() ? NewConstraintName("UQ", t.name, "") : d.uniqueName;
      k.columns = {d.name};
      addKey(k);
    }
    if (!d.refTable.parts.empty()) {
      KeyInfo k;
      k.kind = "F";
      k.name = d.fkName.empty() ? NewConstraintName("FK", t.name, d.name) : d.fkName;
      k.columns = {d.name};
      k.refColumns = d.refColumns;
      ObjectName ref = d.refTable;
      KeyInfo kk = k;
      // resolved below with the table-level keys
      TableConstraint tc;
      tc.k = TableConstraint::K::ForeignKey;
      (void)tc;
      kk.checkSql = ref.Text();  // temporarily: referenced name
      addKey(kk);
    }
    if (d.check) {
      KeyInfo k;
      k.kind = "C";
      k.name = d.checkName.empty() ? NewConstraintName("CK", t.name, d.name) : d.checkName;
      k.columns = {d.name};
      k.checkSql = "(" + d.checkText + ")";
      addKey(k);
    }
  }
  for (const auto& c : s.constraints) {
    KeyInfo k;
    // Checked before the constraint is used, since the code below looks these columns up again and
    // uses their indexes without testing them.
    for (const auto& col : c.columns)
      if (t.FindColumn(col) < 0)
        throw SqlError(1911, 16, "Column name '" + col + "' does not exist in the target table or view.");
    switch (c.k) {
      case TableConstraint::K::PrimaryKey:
        k.kind = "PK";
        k.name = c.name.empty() ? NewConstraintName("PK", t.name, "") : c.name;
        k.columns = c.columns;
        break;
      case TableConstraint::K::Unique:
        k.kind = "UQ";
        k.name = c.name.empty() ? NewConstraintName("UQ", t.name, "") : c.name;
        k.columns = c.columns;
        break;
      case TableConstraint::K::ForeignKey:
        k.kind = "F";
        k.name = c.name.empty() ? NewConstraintName("FK", t.name, c.columns[0]) : c.name;
        k.columns = c.columns;
        k.refColumns = c.refColumns;
        k.onDelete = c.onDelete;
        k.onUpdate = c.onUpdate;
        // As with column-level keys, checkSql temporarily carries the referenced table's name. The
        // loop after the first save reads and clears it, so it never reaches the second save as a
        // condition.
        k.checkSql = c.refTable.Text();
        break;
      case TableConstraint::K::Check:
        k.kind = "C";
        k.name = c.name.empty() ? NewConstraintName("CK", t.name, "") : c.name;
        k.checkSql = "(" + c.exprText + ")";
        break;
      // This continue belongs to the for loop, not the switch, so addKey is skipped for default
      // constraints.
      case TableConstraint::K::Default: continue;
    }
    addKey(k);
  }
  // primary key columns are NOT NULL; foreign keys resolve their referenced table
  for (auto& k : t.keys) {
    if (k.kind == "PK")
      for (const auto& col : k.columns) {
        auto& c = t.columns[static_cast<std::size_t>(t.FindColumn(col))];
        // A primary key column declared NULL explicitly is an error. One that is nullable only
        // because nothing was said is quietly made NOT NULL.
        if (c.nullable && c.type.type != SqlType::Timestamp) {
          for (const auto& d : s.columnDefs)
            if (ICase(d.name, c.name) && d.explicitNull)
              throw SqlError(8111, 16, "Cannot define PRIMARY KEY constraint on nullable column in table '" + t.name + "'.");
        }
        c.nullable = false;
      }
  }
  StatementScope scope(*this);
  catalog::Save(*db_, t);  // assigns the table id (a self-reference needs it)
  for (auto& k : t.keys) {
    if (k.kind != "F") continue;
    ObjectName ref;
    {
      // Splits the name at its dots, so db.dbo.Parent gives three parts and Parent gives one,
      // ready for the table lookup.
      std::string txt = k.checkSql;
      std::size_t a = 0;
      while (true) {
        std::size_t b2 = txt.find('.', a);
        ref.parts.push_back(txt.substr(a, b2 == std::string::npos ? std::string::npos : b2 - a));
        if (b2 == std::string::npos) break;
        a = b2 + 1;
      }
    }
    k.checkSql.clear();
    const TableInfo* parent = nullptr;
    // A reference to the table being created uses the description in memory, which already has its
    // id from the first save but no store yet. Other names are looked up with an empty cache.
    if (ICase(ref.Object(), t.name)) parent = &t;
    else {
      tableCache_.clear();
      parent = LookupTable(ref);
    }
    if (!parent)
      throw SqlError(1767, 16, "Foreign key '" + k.name + "' references invalid table '" + ref.Text() + "'.");
    // A foreign key that names no referenced columns points at the parent's primary key. If there
    // is none, the list stays empty and the test below raises error 1776.
    if (k.refColumns.empty()) {
      if (const KeyInfo* pk = parent->PrimaryKey()) k.refColumns = pk->columns;
    }
    bool match = false;
    // The referenced columns must be exactly those of a primary key, unique constraint or unique
    // index, in whatever order. A reference to (b, a) therefore matches a key on (a, b), but a
    // reference to a alone does not.
    for (const auto& pk : parent->keys) {
      if (pk.kind != "PK" && pk.kind != "UQ" && pk.kind != "UX") continue;
      if (pk.columns.size() != k.refColumns.size()) continue;
      std::set<std::string> x, y;
      for (const auto& c : pk.columns) x.insert(LowerName(c));
      for (const auto& c : k.refColumns) y.insert(LowerName(c));
      if (x == y) match = true;
    }
    if (!match || k.refColumns.size() != k.columns.size())
      throw SqlError(1776, 16, "There are no primary or candidate keys in the referenced table '" + ref.Text() +
                                   "' that match the referencing column list in the foreign key '" + k.name + "'.");
    k.refTableId = parent->id;
  }
  // The second save records the resolved parent ids and column lists, which the first could not
  // contain.
  catalog::Save(*db_, t);
  catalog::CreateStore(*db_, t, CheckSql(t), t.StoreName());
  catalog::CreateIndexes(*db_, t);
  scope.Commit();
  tableCache_.clear();
}

void SessionImpl::DropTable(const Stmt& s) {
  // The names in the list share one scope, so if the second table cannot be dropped the first one
  // comes back.
  tableCache_.clear();
  StatementScope scope(*this);
  for (const auto& n : s.names) {
    const TableInfo* t = LookupTable(n);
    if (!t || t->type != 'U') {
      if (s.ifExists) continue;
      throw SqlError(3701, 11, "Cannot drop the table '" + n.Text() + "', because it does not exist or you do not have permission.");
    }
    // A foreign key from another table blocks the drop. One from the table to itself does not,
    // since it disappears along with it.
    for (auto& [child, k] : catalog::Referencing(*db_, t->dbSchema, t->database, t->id))
      if (child.id != t->id)
        throw SqlError(3726, 16, "Could not drop object '" + n.Text() + "' because it is referenced by a FOREIGN KEY constraint.");
    db_->Exec("DROP TABLE " + t->QualifiedStoreName());
    catalog::Remove(*db_, *t);
    // IDENTITY_INSERT must not stay on for a table id that no longer exists.
    if (identityInsertTable_ == t->id) identityInsertTable_ = 0;
    // The next name is looked up afresh, so a table listed twice is not found the second time.
    tableCache_.clear();
  }
  scope.Commit();
}

void SessionImpl::Truncate(const Stmt& s) {
  // Refused whenever another table has a foreign key to this one, even if no row uses it.
  // References are therefore judged by the schema, not row by row as in Delete.
  tableCache_.clear();
  const TableInfo& t = RequireTable(s.table);
  for (auto& [child, k] : catalog::Referencing(*db_, t.dbSchema, t.database, t.id))
    if (child.id != t.id)
      throw SqlError(4712, 16, "Cannot truncate table '" + s.table.Text() + "' because it is being referenced by a FOREIGN KEY constraint.");
  StatementScope scope(*this);
  db_->Exec("DELETE FROM " + t.QualifiedStoreName());
  // Clearing the last value makes the next insert start from the seed again. With seed 1 and a
  // last value of 57, the next row gets 1.
  if (t.IdentityColumn()) catalog::SetIdentity(*db_, t, std::nullopt);
  scope.Commit();
}

// Changes a table's layout by building a new store, copying the rows and putting it in place of
// the old one, because SQLite's own ALTER TABLE covers only a few kinds of change. selectExprs
// must hold one expression per column of newT, in the same order, written in terms of the old
// table's columns. The caller must hold a StatementScope, since a failure part way through relies
// on it for the undo.
void SessionImpl::Rebuild(const TableInfo& oldT, TableInfo& newT, const std::vector<std::string>& selectExprs) {
  const std::string tmp = "__vorn_rebuild";
  db_->Exec("DROP TABLE IF EXISTS " + QuoteIdent(newT.dbSchema) + "." + QuoteIdent(tmp));
  catalog::CreateStore(*db_, newT, CheckSql(newT), tmp);
  std::string cols, exprs;
  for (std::size_t i = 0; i < newT.columns.size(); ++i) {
    cols += (i ? ", " : "") + QuoteIdent(newT.columns[i].name);
    exprs += (i ? ", " : "") + selectExprs[i];
  }
  try {
    db_->Exec("INSERT INTO " + QuoteIdent(newT.dbSchema) + "." + QuoteIdent(tmp) + " (" + cols + ") SELECT " + exprs +
              " FROM " + oldT.QualifiedStoreName());
  } catch (const SqliteError& e) {
    // The copy is also the test of existing rows against new CHECK and NOT NULL rules. A check
    // failure is reported for ALTER TABLE without the terminated flag, a null under the verb
    // UPDATE, and other failures are passed on unchanged.
    if (e.code == SQLITE_CONSTRAINT) {
      if (e.extended == SQLITE_CONSTRAINT_CHECK) {
        SqlError m = ConstraintError(e, newT, {}, "ALTER TABLE");
        m.terminated = false;
        throw m;
      }
      if (e.extended == SQLITE_CONSTRAINT_NOTNULL) throw ConstraintError(e, newT, {}, "UPDATE");
    }
    throw;
  }
  // The old store is dropped first to free the name for the rename. SQLite drops its indexes with
  // it, so they are created again at the end, after the rows are in place.
  db_->Exec("DROP TABLE " + oldT.QualifiedStoreName());
  db_->Exec("ALTER TABLE " + QuoteIdent(newT.dbSchema) + "." + QuoteIdent(tmp) + " RENAME TO " + QuoteIdent(newT.StoreName()));
  catalog::Save(*db_, newT);
  catalog::CreateIndexes(*db_, newT);
}

void SessionImpl::AlterTable(const Stmt& s) {
  // Edits a copy of the table description and, alongside it, exprs, which says how each new column
  // is computed from the old row. The two lists must stay the same length and order, because
  // Rebuild pairs them by position. The actions only prepare these lists and run checks; the rows
  // are rewritten once, in Rebuild.
  tableCache_.clear();
  // An action with nothing to change still fails if the table does not exist.
  if (s.alterAction == "NOOP") {
    RequireTable(s.table);
    return;
  }
  const TableInfo& oldT = RequireTable(s.table);
  TableInfo t = oldT;
  std::vector<std::string> exprs;
  for (const auto& c : oldT.columns) exprs.push_back(QuoteIdent(c.name));
  StatementScope scope(*this);
  auto rowCount = [&] {
    auto r = RunQuery("SELECT count(*) FROM " + oldT.QualifiedStoreName(), {});
    return r[0][0].i;
  };
  // Looks for one group of rows that share the new key's values and reports it as error 1505.
  // Grouping uses the key's collation, so 'abc' and 'ABC ' count as duplicates. GROUP BY also puts
  // nulls together, so two null keys are duplicates, as in SQL Server.
  auto duplicateCheck = [&](const KeyInfo& k) {
    std::string cols;
    for (std::size_t i = 0; i < k.columns.size(); ++i) {
      int ci = t.FindColumn(k.columns[i]);
      cols += (i ? ", " : "") + QuoteIdent(k.columns[i]) + CollationOf(t.columns[static_cast<std::size_t>(ci)].type);
    }
    auto d = RunQuery("SELECT " + cols + " FROM " + oldT.QualifiedStoreName() + " GROUP BY " + cols + " HAVING count(*) > 1 LIMIT 1", {});
    if (!d.empty()) {
      std::vector<Cell> row(t.columns.size());
      for (std::size_t i = 0; i < k.columns.size(); ++i) row[static_cast<std::size_t>(t.FindColumn(k.columns[i]))] = d[0][i];
      throw SqlError(1505, 16, "The CREATE UNIQUE INDEX statement terminated because a duplicate key was found for the object name '" +
                                   t.DisplayName() + "' and the index name '" + k.name + "'. The duplicate key value is (" +
                                   KeyValues(t, k.columns, row) + ").");
    }
  };
  if (s.alterAction == "ADD") {
    std::vector<Cell> params;
    for (const auto& d : s.columnDefs) {
      if (t.FindColumn(d.name) >= 0)
        throw SqlError(2705, 16, "Column names in each table must be unique. Column name '" + d.name + "' in table '" + t.name + "' is specified more than once.");
      ColumnInfo c = MakeColumn(d, t.name);
      if (c.identity) throw SqlError(4901, 16, "ALTER TABLE ADD of an identity column is not supported by this server.");
      // fill is the SQL for the value that existing rows get. It stays NULL for a nullable column
      // even if there is a default: ADD qty int DEFAULT 0 leaves old rows NULL, while ADD qty int
      // NOT NULL DEFAULT 0 fills in 0. The default is evaluated once, so the old rows share one
      // value.
      std::string fill = "NULL";
      if (d.defaultExpr) {
        c.defaultSql = "(" + d.defaultText + ")";
        c.defaultName = d.defaultName.empty() ? NewConstraintName("DF", t.name, d.name) : d.defaultName;
        if (!c.nullable) {
          Cell v = DefaultValue(t, c);
          Binder::Options o;
          // The value has to be a literal in the text, because Rebuild runs the copy through Exec,
          // which takes no parameters.
          o.inlineLiterals = true;
          Binder b(*this, params, o);
          fill = b.Param(v);
        }
      }
      // A NOT NULL column with nothing to fill it can be added only while the table is empty.
      // Timestamp columns are exempt because they receive a row version below.
      if (!c.nullable && fill == "NULL" && c.type.type != SqlType::Timestamp && rowCount() > 0)
        throw SqlError(4901, 16, "ALTER TABLE only allows columns to be added that can contain nulls, or have a DEFAULT definition specified, or the column being added is an identity or timestamp column, or alternatively if none of the previous conditions are satisfied the table must be empty to allow addition of this column. Column '" + d.name + "' cannot be added to non-empty table '" + t.name + "' because it does not satisfy these conditions.");
      if (c.type.type == SqlType::Timestamp) fill = "vnewid()";  // replaced below per row
      t.columns.push_back(c);
      exprs.push_back(fill);
      if (d.primaryKey || d.unique) {
        KeyInfo k;
        k.kind = d.primaryKey ? "PK" : "UQ";
        k.name = NewConstraintName(k.kind.c_str(), t.name, "");
        k.columns = {d.name};
        t.keys.push_back(k);
      }
    }
    for (const auto& c : s.constraints) {
      KeyInfo k;
      for (const auto& col : c.columns)
        if (t.FindColumn(col) < 0) throw SqlError(1911, 16, "Column name '" + col + "' does not exist in the target table or view.");
      // A default is stored on the column rather than among the keys. It applies to later inserts
      // and does not alter existing rows, and a column can have only one.
      if (c.k == TableConstraint::K::Default) {
        int ci = t.FindColumn(c.forColumn);
        if (ci < 0) throw SqlError(1911, 16, "Column name '" + c.forColumn + "' does not exist in the target table or view.");
        auto& col = t.columns[static_cast<std::size_t>(ci)];
        if (!col.defaultSql.empty())
          throw SqlError(1781, 16, "Column already has a DEFAULT bound to it.");
        col.defaultSql = "(" + c.exprText + ")";
        col.defaultName = c.name.empty() ? NewConstraintName("DF", t.name, c.forColumn) : c.name;
        continue;
      }
      if (c.k == TableConstraint::K::PrimaryKey || c.k == TableConstraint::K::Unique) {
        k.kind = c.k == TableConstraint::K::PrimaryKey ? "PK" : "UQ";
        k.name = c.name.empty() ? NewConstraintName(k.kind.c_str(), t.name, "") : c.name;
        k.columns = c.columns;
        if (k.kind == "PK") {
          if (t.PrimaryKey()) throw SqlError(1779, 16, "Table '" + t.name + "' already has a primary key defined on it.");
          // Unlike CREATE TABLE, this does not turn nullable columns into NOT NULL ones, but
          // refuses them.
          for (const auto& col : k.columns)
            if (t.columns[static_cast<std::size_t>(t.FindColumn(col))].nullable)
              throw SqlError(8111, 16, "Cannot define PRIMARY KEY constraint on nullable column in table '" + t.name + "'.");
        }
        duplicateCheck(k);
      } else if (c.k == TableConstraint::K::ForeignKey) {
        k.kind = "F";
        k.name = c.name.empty() ? NewConstraintName("FK", t.name, c.columns[0]) : c.name;
        k.columns = c.columns;
        k.onDelete = c.onDelete;
        k.onUpdate = c.onUpdate;
        // A self-reference uses the table as it stands now, whose rows are the ones the check
        // below reads.
        const TableInfo* parent = ICase(c.refTable.Object(), t.name) ? &oldT : LookupTable(c.refTable);
        if (!parent) throw SqlError(1767, 16, "Foreign key '" + k.name + "' references invalid table '" + c.refTable.Text() + "'.");
        k.refColumns = c.refColumns;
        if (k.refColumns.empty() && parent->PrimaryKey()) k.refColumns = parent->PrimaryKey()->columns;
        if (k.refColumns.size() != k.columns.size())
          throw SqlError(1776, 16, "There are no primary or candidate keys in the referenced table '" + c.refTable.Text() +
                                       "' that match the referencing column list in the foreign key '" + k.name + "'.");
        k.refTableId = parent->id;
        // existing rows must satisfy it
        std::string nn, match;
        // Searches for one row whose key is complete but has no parent. For (a, b) referencing (x,
        // y), nn requires c.a and c.b to be non-null and match compares p.x with c.a and p.y with
        // c.b. Rows with a null in the key are left out, as in CheckForeignKeys.
        for (std::size_t i = 0; i < k.columns.size(); ++i) {
          nn += (i ? " AND " : "") + QuoteIdent("c") + "." + QuoteIdent(k.columns[i]) + " IS NOT NULL";
          match += (i ? " AND " : "") + QuoteIdent("p") + "." + QuoteIdent(k.refColumns[i]) + " = " + QuoteIdent("c") + "." + QuoteIdent(k.columns[i]);
        }
        auto bad = RunQuery("SELECT 1 FROM " + oldT.QualifiedStoreName() + " AS c WHERE " + nn + " AND NOT EXISTS (SELECT 1 FROM " +
                                parent->QualifiedStoreName() + " AS p WHERE " + match + ") LIMIT 1", {});
        if (!bad.empty())
          throw SqlError(547, 16, "The ALTER TABLE statement conflicted with the FOREIGN KEY constraint \"" + k.name +
                                      "\". The conflict occurred in database \"" + t.database + "\", table \"" +
                                      parent->DisplayName() + "\", column '" + k.refColumns[0] + "'.");
      } else {
        // No query tests existing rows here. The new store is created with the condition, so
        // copying the rows in Rebuild applies it to each of them.
        k.kind = "C";
        k.name = c.name.empty() ? NewConstraintName("CK", t.name, "") : c.name;
        k.checkSql = "(" + c.exprText + ")";
      }
      t.keys.push_back(k);
    }
  } else if (s.alterAction == "DROP COLUMN") {
    for (const auto& name : s.dropNames) {
      int ci = t.FindColumn(name);
      if (ci < 0) {
        if (s.ifExists) continue;
        throw SqlError(4924, 16, "ALTER TABLE DROP COLUMN failed because column '" + name + "' does not exist in table '" + t.name + "'.");
      }
      // A column used by one of the table's own keys, or referenced by a foreign key, cannot be
      // dropped. The constraint has to be dropped first.
      for (const auto& k : t.keys)
        for (const auto& kc : k.columns)
          if (ICase(kc, name))
            throw SqlError(5074, 16, "The object '" + k.name + "' is dependent on column '" + name + "'.");
      for (auto& [child, k] : catalog::Referencing(*db_, t.dbSchema, t.database, t.id))
        for (const auto& rc : k.refColumns)
          if (ICase(rc, name)) throw SqlError(5074, 16, "The object '" + k.name + "' is dependent on column '" + name + "'.");
      // Both erasures use the same index, which keeps exprs aligned with the columns that remain.
      t.columns.erase(t.columns.begin() + ci);
      exprs.erase(exprs.begin() + ci);
    }
  } else if (s.alterAction == "DROP CONSTRAINT") {
    for (const auto& name : s.dropNames) {
      bool found = false;
      // Plain and unique indexes are passed over here, since they are dropped by DROP INDEX and
      // are not constraints. The loop ends right after the erase, which invalidates the iterator.
      for (auto it = t.keys.begin(); it != t.keys.end(); ++it)
        if (ICase(it->name, name) && it->kind != "IX" && it->kind != "UX") {
          if (it->kind == "PK" || it->kind == "UQ")
            for (auto& [child, k] : catalog::Referencing(*db_, t.dbSchema, t.database, t.id))
              if (child.id != t.id)
                throw SqlError(3725, 16, "The constraint '" + name + "' is being referenced by table '" + child.name +
                                             "', foreign key constraint '" + k.name + "'.");
          t.keys.erase(it);
          found = true;
          break;
        }
      // Defaults live on the columns, so they are searched only when no key had the name.
      for (auto& c : t.columns)
        if (!found && ICase(c.defaultName, name) && !c.defaultSql.empty()) {
          c.defaultSql.clear();
          c.defaultName.clear();
          found = true;
        }
      if (!found && !s.ifExists) throw SqlError(3728, 16, "'" + name + "' is not a constraint.");
    }
  } else if (s.alterAction == "ALTER COLUMN") {
    const ColumnDef& d = s.columnDefs[0];
    int ci = t.FindColumn(d.name);
    if (ci < 0) throw SqlError(4924, 16, "ALTER TABLE ALTER COLUMN failed because column '" + d.name + "' does not exist in table '" + t.name + "'.");
    ColumnInfo& c = t.columns[static_cast<std::size_t>(ci)];
    // The old type is kept before it is overwritten, because vcast needs both. The copy then
    // converts each value from the old type code to the new one. If the column becomes NOT NULL
    // and a row holds a null, the copy fails and Rebuild reports it.
    TypeDesc from = c.type;
    c.type = ResolveType(d.type);
    c.nullable = d.nullable;
    if (c.identity) c.nullable = false;
    exprs[static_cast<std::size_t>(ci)] = "vcast(" + QuoteIdent(c.name) + ", " + std::to_string(TypeCode(from)) + ", " +
                                          std::to_string(TypeCode(c.type)) + ", 1)";
  }
  Rebuild(oldT, t, exprs);
  // timestamp columns added to existing rows get fresh row versions
  for (std::size_t i = oldT.columns.size(); i < t.columns.size(); ++i)
    if (t.columns[i].type.type == SqlType::Timestamp) {
      auto ids = RunQuery("SELECT rowid FROM " + t.QualifiedStoreName(), {});
      auto st = db_->Prepare("UPDATE " + t.QualifiedStoreName() + " SET " + QuoteIdent(t.columns[i].name) + " = ? WHERE rowid = ?");
      for (auto& r : ids) {
        st->Reset();
        st->Bind(1, RowVersion(shared_.rowversion));
        st->Bind(2, r[0]);
        st->Step();
      }
    }
  scope.Commit();
  tableCache_.clear();
}

void SessionImpl::CreateIndex(const Stmt& s) {
  tableCache_.clear();
  const TableInfo& old = RequireTable(s.table);
  TableInfo t = old;
  // Index names share one list with the table's keys, so an index may not take the name of a
  // constraint on the same table.
  for (const auto& k : t.keys)
    if (ICase(k.name, s.name))
      throw SqlError(1913, 16, "The operation failed because an index or statistics with name '" + s.name +
                                   "' already exists on table '" + t.DisplayName() + "'.");
  for (const auto& c : s.columns)
    if (t.FindColumn(c) < 0) throw SqlError(1911, 16, "Column name '" + c + "' does not exist in the target table or view.");
  KeyInfo k;
  k.kind = s.unique ? "UX" : "IX";
  k.name = s.name;
  k.columns = s.columns;
  StatementScope scope(*this);
  // Existing rows are checked first, so that a duplicate is reported as error 1505 with its value
  // instead of as a SQLite failure while the index is built. The comparison uses the same
  // collations as key lookups.
  if (s.unique) {
    std::string cols;
    for (std::size_t i = 0; i < k.columns.size(); ++i)
      cols += (i ? ", " : "") + QuoteIdent(k.columns[i]) + CollationOf(t.columns[static_cast<std::size_t>(t.FindColumn(k.columns[i]))].type);
    auto d = RunQuery("SELECT " + cols + " FROM " + t.QualifiedStoreName() + " GROUP BY " + cols + " HAVING count(*) > 1 LIMIT 1", {});
    if (!d.empty()) {
      // KeyValues expects a row in table order, so the key values are placed at their columns'
      // positions. The rest stay null and are not displayed.
      std::vector<Cell> row(t.columns.size());
      for (std::size_t i = 0; i < k.columns.size(); ++i) row[static_cast<std::size_t>(t.FindColumn(k.columns[i]))] = d[0][i];
      throw SqlError(1505, 16, "The CREATE UNIQUE INDEX statement terminated because a duplicate key was found for the object name '" +
                                   t.DisplayName() + "' and the index name '" + s.name + "'. The duplicate key value is (" +
                                   KeyValues(t, k.columns, row) + ").");
    }
  }
  t.keys.push_back(k);
  catalog::Save(*db_, t);
  catalog::CreateIndexes(*db_, t);
  scope.Commit();
}

void SessionImpl::DropIndex(const Stmt& s) {
  tableCache_.clear();
  StatementScope scope(*this);
  for (const auto& n : s.names) {
    if (n.parts.size() < 2) throw SqlError(159, 15, "Must specify the table name and index name for the DROP INDEX statement.", ErrorScope::Batch);
    ObjectName tn;
    // The last part of the name is the index and the parts before it name the table:
    // dbo.Orders.by_date means index by_date on dbo.Orders. A single part has no table and is
    // refused.
    tn.parts.assign(n.parts.begin(), n.parts.end() - 1);
    std::string ix = n.parts.back();
    const TableInfo* tp = LookupTable(tn);
    if (!tp) {
      if (s.ifExists) continue;
      throw SqlError(3701, 11, "Cannot drop the index '" + n.Text() + "', because it does not exist or you do not have permission.");
    }
    TableInfo t = *tp;
    bool found = false;
    for (auto it = t.keys.begin(); it != t.keys.end(); ++it) {
      if (!ICase(it->name, ix)) continue;
      // An index that enforces a primary key or unique constraint cannot be dropped this way.
      // Foreign keys and checks that happen to have the name are skipped, and the search goes on.
      if (it->kind == "PK" || it->kind == "UQ")
        throw SqlError(3723, 16, "An explicit DROP INDEX is not allowed on index '" + n.Text() + "'. It is being used for " +
                                     (it->kind == "PK" ? "PRIMARY KEY" : "UNIQUE KEY") + " constraint enforcement.");
      if (it->kind != "IX" && it->kind != "UX") continue;
      // The SQLite index name combines the table id and the index name, so index by_date of table
      // 12 is ix_12_by_date. It uses the spelling in the catalog, not the one typed in the
      // statement, and must be built before the entry is erased.
      db_->Exec("DROP INDEX IF EXISTS " + QuoteIdent(t.dbSchema) + "." + QuoteIdent("ix_" + std::to_string(t.id) + "_" + it->name));
      t.keys.erase(it);
      found = true;
      break;
    }
    if (!found) {
      if (s.ifExists) continue;
      throw SqlError(3701, 11, "Cannot drop the index '" + n.Text() + "', because it does not exist or you do not have permission.");
    }
    catalog::Save(*db_, t);
  }
  scope.Commit();
}

void SessionImpl::CreateView(const Stmt& s) {
  // A view is stored as its definition text plus a column list. The query is bound once to check
  // that it is valid and to learn its columns, and the resulting SQL and parameters are discarded.
  // No SQLite object is created for it here.
  tableCache_.clear();
  if (LookupTable(s.table)) throw SqlError(2714, 16, "There is already an object named '" + s.table.Object() + "' in the database.");
  std::vector<Cell> params;
  Binder b(*this, params, {});
  BoundQuery q = b.Query(*s.select);
  TableInfo t;
  std::string dbName;
  t.dbSchema = DbSchemaFor(s.table, &dbName);
  t.database = dbName;
  t.name = s.table.Object();
  if (!s.table.Schema().empty()) t.schema = s.table.Schema();
  t.type = 'V';
  t.definition = s.name;
  for (std::size_t i = 0; i < q.columns.size(); ++i) {
    // View columns are found by name, so an expression such as a + 1 needs an alias. The message
    // gives its 1-based position.
    if (q.columns[i].name.empty())
      throw SqlError(4511, 16, "Create View or Function failed because no column name was specified for column " + std::to_string(i + 1) + ".");
    ColumnInfo c;
    c.name = q.columns[i].name;
    c.type = q.columns[i].type;
    c.nullable = q.columns[i].nullable;
    t.columns.push_back(c);
  }
  StatementScope scope(*this);
  catalog::Save(*db_, t);
  scope.Commit();
}

void SessionImpl::DropView(const Stmt& s) {
  tableCache_.clear();
  StatementScope scope(*this);
  for (const auto& n : s.names) {
    const TableInfo* t = LookupTable(n);
    // A table with this name counts as not found, so DROP VIEW cannot remove it. Only the catalog
    // entry has to go, since a view has no rows of its own.
    if (!t || t->type != 'V') {
      if (s.ifExists) continue;
      throw SqlError(3701, 11, "Cannot drop the view '" + n.Text() + "', because it does not exist or you do not have permission.");
    }
    catalog::Remove(*db_, *t);
    tableCache_.clear();
  }
  scope.Commit();
}

// ---- for statements in other files ----

void SessionImpl::InStatementScope(const std::function<void()>& body) {
  // Gives other statements the same all-or-nothing behaviour. If body throws, Commit is not
  // reached and the destructor undoes what body wrote. A body that opens its own scope nests
  // inside this one, and its changes are undone too if the outer scope fails.
  StatementScope scope(*this);
  body();
  scope.Commit();
}

}  // namespace vornsrv
