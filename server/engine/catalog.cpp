#include "server/engine/catalog.h"

#include <chrono>
#include <ctime>

#include "server/engine/lexer.h"
#include "server/engine/sql_error.h"
#include "server/engine/types.h"

namespace vornsrv {

std::string QuoteIdent(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    out += c;
    if (c == '"') out += '"';
  }
  return out + "\"";
}

std::string TableInfo::StoreName() const { return schema == "dbo" || schema.empty() ? name : schema + "." + name; }
std::string TableInfo::QualifiedStoreName() const { return QuoteIdent(dbSchema) + "." + QuoteIdent(StoreName()); }

int TableInfo::FindColumn(const std::string& col) const {
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const std::string& n = columns[i].name;
    if (n.size() != col.size()) continue;
    bool eq = true;
    for (std::size_t k = 0; k < n.size() && eq; ++k)
      eq = std::tolower(static_cast<unsigned char>(n[k])) == std::tolower(static_cast<unsigned char>(col[k]));
    if (eq) return static_cast<int>(i);
  }
  return -1;
}

const KeyInfo* TableInfo::PrimaryKey() const {
  for (const auto& k : keys)
    if (k.kind == "PK") return &k;
  return nullptr;
}

const ColumnInfo* TableInfo::IdentityColumn() const {
  for (const auto& c : columns)
    if (c.identity) return &c;
  return nullptr;
}

namespace catalog {

namespace {

std::string Join(const std::vector<std::string>& v) {
  std::string s;
  for (std::size_t i = 0; i < v.size(); ++i) s += (i ? "\x1f" : "") + v[i];
  return s;
}

std::vector<std::string> Split(const std::string& s) {
  std::vector<std::string> out;
  if (s.empty()) return out;
  std::size_t a = 0;
  while (true) {
    std::size_t b = s.find('\x1f', a);
    out.push_back(s.substr(a, b == std::string::npos ? std::string::npos : b - a));
    if (b == std::string::npos) break;
    a = b + 1;
  }
  return out;
}

std::string Q(const std::string& schema) { return QuoteIdent(schema) + "."; }

Cell TextOrNull(const std::string& s) { return s.empty() ? Cell{} : Cell::Text(s); }

void LoadDetails(Db& db, const std::string& schema, TableInfo& t) {
  auto cols = db.PrepareCached("SELECT column_id, name, type_code, nullable, is_identity, default_sql, default_name, "
                         "computed_sql, is_rowguid FROM " + Q(schema) + "__vorn_columns WHERE object_id = ? ORDER BY column_id");
  cols->Bind(1, Cell::Int(t.id));
  while (cols->Step()) {
    ColumnInfo c;
    c.id = static_cast<int>(cols->Column(0).i);
    c.name = cols->Column(1).s;
    c.type = TypeFromCode(cols->Column(2).i);
    c.nullable = cols->Column(3).i != 0;
    c.identity = cols->Column(4).i != 0;
    c.defaultSql = cols->Column(5).s;
    c.defaultName = cols->Column(6).s;
    c.computedSql = cols->Column(7).s;
    c.rowguid = cols->Column(8).i != 0;
    t.columns.push_back(std::move(c));
  }
  auto keys = db.PrepareCached("SELECT id, name, kind, columns, ref_table_id, ref_columns, on_delete, on_update, check_sql "
                         "FROM " + Q(schema) + "__vorn_keys WHERE table_id = ? ORDER BY id");
  keys->Bind(1, Cell::Int(t.id));
  while (keys->Step()) {
    KeyInfo k;
    k.id = keys->Column(0).i;
    k.name = keys->Column(1).s;
    k.kind = keys->Column(2).s;
    k.columns = Split(keys->Column(3).s);
    k.refTableId = keys->Column(4).i;
    k.refColumns = Split(keys->Column(5).s);
    k.onDelete = keys->Column(6).s;
    k.onUpdate = keys->Column(7).s;
    k.checkSql = keys->Column(8).s;
    t.keys.push_back(std::move(k));
  }
}

std::optional<TableInfo> LoadRow(Db& db, const std::string& schema, const std::string& database, SqlStmt& st) {
  if (!st.Step()) return std::nullopt;
  TableInfo t;
  t.id = st.Column(0).i;
  t.name = st.Column(1).s;
  t.schema = st.Column(2).s;
  t.type = st.Column(3).s.empty() ? 'U' : st.Column(3).s[0];
  t.created = st.Column(4).s;
  t.identSeed = st.Column(5).k == Cell::K::Null ? 1 : st.Column(5).i;
  t.identStep = st.Column(6).k == Cell::K::Null ? 1 : st.Column(6).i;
  if (st.Column(7).k != Cell::K::Null) t.identLast = st.Column(7).i;
  t.definition = st.Column(8).s;
  t.dbSchema = schema;
  t.database = database;
  st.Reset();
  LoadDetails(db, schema, t);
  return t;
}

}  // namespace

std::string Now() {
  auto now = std::chrono::system_clock::now();
  std::time_t secs = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&secs, &tm);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d0000", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000));
  return buf;
}

void Ensure(Db& db, const std::string& schema) {
  db.Exec("CREATE TABLE IF NOT EXISTS " + Q(schema) +
          "__vorn_objects(id INTEGER PRIMARY KEY, name TEXT NOT NULL COLLATE NOCASE, schema_name TEXT NOT NULL "
          "COLLATE NOCASE, type TEXT NOT NULL, parent_id INTEGER NOT NULL DEFAULT 0, created TEXT, modified TEXT, "
          "ident_seed INTEGER, ident_step INTEGER, ident_last INTEGER, definition TEXT);"
          "CREATE TABLE IF NOT EXISTS " + Q(schema) +
          "__vorn_columns(object_id INTEGER NOT NULL, column_id INTEGER NOT NULL, name TEXT NOT NULL COLLATE NOCASE, "
          "type_code INTEGER NOT NULL, nullable INTEGER NOT NULL, is_identity INTEGER NOT NULL, default_sql TEXT, "
          "default_name TEXT, computed_sql TEXT, is_rowguid INTEGER NOT NULL DEFAULT 0, PRIMARY KEY(object_id, column_id));"
          "CREATE TABLE IF NOT EXISTS " + Q(schema) +
          "__vorn_keys(id INTEGER NOT NULL, table_id INTEGER NOT NULL, name TEXT NOT NULL COLLATE NOCASE, kind TEXT NOT NULL, "
          "columns TEXT, ref_table_id INTEGER, ref_columns TEXT, on_delete TEXT, on_update TEXT, check_sql TEXT);"
          "CREATE TABLE IF NOT EXISTS " + Q(schema) +
          "__vorn_types(user_type_id INTEGER PRIMARY KEY, name TEXT NOT NULL COLLATE NOCASE, schema_name TEXT NOT NULL "
          "COLLATE NOCASE, object_id INTEGER NOT NULL, created TEXT);");
}

std::optional<TableInfo> Find(Db& db, const std::string& schema, const std::string& database, const std::string& owner,
                              const std::string& name) {
  auto st = db.PrepareCached("SELECT id, name, schema_name, type, created, ident_seed, ident_step, ident_last, definition FROM " +
                       Q(schema) + "__vorn_objects WHERE name = ? AND schema_name = ? AND type IN ('U','V')");
  st->Bind(1, Cell::Text(name));
  st->Bind(2, Cell::Text(owner.empty() ? "dbo" : owner));
  return LoadRow(db, schema, database, *st);
}

std::optional<TableInfo> FindById(Db& db, const std::string& schema, const std::string& database, std::int64_t id) {
  auto st = db.PrepareCached("SELECT id, name, schema_name, type, created, ident_seed, ident_step, ident_last, definition FROM " +
                       Q(schema) + "__vorn_objects WHERE id = ? AND type IN ('U','V')");
  st->Bind(1, Cell::Int(id));
  return LoadRow(db, schema, database, *st);
}

std::optional<TableInfo> LoadObject(Db& db, const std::string& schema, const std::string& database, std::int64_t id) {
  auto st = db.PrepareCached("SELECT id, name, schema_name, type, created, ident_seed, ident_step, ident_last, definition FROM " +
                       Q(schema) + "__vorn_objects WHERE id = ?");
  st->Bind(1, Cell::Int(id));
  return LoadRow(db, schema, database, *st);
}

std::optional<std::pair<std::int64_t, std::string>> FindObject(Db& db, const std::string& schema,
                                                                 const std::string& owner, const std::string& name) {
  auto st = db.PrepareCached("SELECT id, type FROM " + Q(schema) + "__vorn_objects WHERE name = ? AND schema_name = ?");
  st->Bind(1, Cell::Text(name));
  st->Bind(2, Cell::Text(owner.empty() ? "dbo" : owner));
  if (!st->Step()) return std::nullopt;
  return std::make_pair(st->Column(0).i, st->Column(1).s);
}

std::int64_t NewObjectId(Db& db, const std::string& schema) {
  auto st = db.PrepareCached("SELECT coalesce(max(id), 0) FROM " + Q(schema) + "__vorn_objects");
  st->Step();
  std::int64_t last = st->Column(0).i;
  // SQL Server's ids look like large arbitrary numbers; ours climb in steps from a similar base.
  return last < 245575913 ? 245575913 : last + 16000057;
}

void Save(Db& db, TableInfo& t) {
  const std::string q = Q(t.dbSchema);
  if (t.id == 0) t.id = NewObjectId(db, t.dbSchema);
  if (t.created.empty()) t.created = Now();
  {
    auto del = db.Prepare("DELETE FROM " + q + "__vorn_objects WHERE id = ? OR parent_id = ?");
    del->Bind(1, Cell::Int(t.id));
    del->Bind(2, Cell::Int(t.id));
    del->Step();
  }
  for (const char* tbl : {"__vorn_columns WHERE object_id = ?", "__vorn_keys WHERE table_id = ?"}) {
    auto del = db.Prepare("DELETE FROM " + q + tbl);
    del->Bind(1, Cell::Int(t.id));
    del->Step();
  }
  auto obj = db.Prepare("INSERT INTO " + q +
                        "__vorn_objects(id, name, schema_name, type, parent_id, created, modified, ident_seed, "
                        "ident_step, ident_last, definition) VALUES (?,?,?,?,?,?,?,?,?,?,?)");
  auto addObject = [&](std::int64_t id, const std::string& name, const std::string& type, std::int64_t parent) {
    obj->Reset();
    obj->Bind(1, Cell::Int(id));
    obj->Bind(2, Cell::Text(name));
    obj->Bind(3, Cell::Text(t.schema));
    obj->Bind(4, Cell::Text(type));
    obj->Bind(5, Cell::Int(parent));
    obj->Bind(6, Cell::Text(t.created));
    obj->Bind(7, Cell::Text(Now()));
    if (parent == 0 && t.IdentityColumn()) {
      obj->Bind(8, Cell::Int(t.identSeed));
      obj->Bind(9, Cell::Int(t.identStep));
      obj->Bind(10, t.identLast ? Cell::Int(*t.identLast) : Cell{});
    }
    if (parent == 0) obj->Bind(11, TextOrNull(t.definition));
    obj->Step();
  };
  addObject(t.id, t.name, std::string(1, t.type), 0);
  std::int64_t nextId = t.id + 1;
  auto col = db.Prepare("INSERT INTO " + q +
                        "__vorn_columns(object_id, column_id, name, type_code, nullable, is_identity, default_sql, "
                        "default_name, computed_sql, is_rowguid) VALUES (?,?,?,?,?,?,?,?,?,?)");
  int cid = 0;
  for (auto& c : t.columns) {
    if (c.id <= cid) c.id = cid + 1;
    cid = c.id;
    col->Reset();
    col->Bind(1, Cell::Int(t.id));
    col->Bind(2, Cell::Int(c.id));
    col->Bind(3, Cell::Text(c.name));
    col->Bind(4, Cell::Int(TypeCode(c.type)));
    col->Bind(5, Cell::Int(c.nullable));
    col->Bind(6, Cell::Int(c.identity));
    col->Bind(7, TextOrNull(c.defaultSql));
    col->Bind(8, TextOrNull(c.defaultName));
    col->Bind(9, TextOrNull(c.computedSql));
    col->Bind(10, Cell::Int(c.rowguid));
    col->Step();
    if (!c.defaultSql.empty() && !c.defaultName.empty()) addObject(nextId++, c.defaultName, "D", t.id);
  }
  auto key = db.Prepare("INSERT INTO " + q +
                        "__vorn_keys(id, table_id, name, kind, columns, ref_table_id, ref_columns, on_delete, "
                        "on_update, check_sql) VALUES (?,?,?,?,?,?,?,?,?,?)");
  for (auto& k : t.keys) {
    if (k.kind == "PK" || k.kind == "UQ" || k.kind == "F" || k.kind == "C") {
      k.id = nextId++;
      addObject(k.id, k.name, k.kind, t.id);
    } else if (k.id == 0) {
      k.id = nextId++;
    }
    key->Reset();
    key->Bind(1, Cell::Int(k.id));
    key->Bind(2, Cell::Int(t.id));
    key->Bind(3, Cell::Text(k.name));
    key->Bind(4, Cell::Text(k.kind));
    key->Bind(5, Cell::Text(Join(k.columns)));
    key->Bind(6, Cell::Int(k.refTableId));
    key->Bind(7, Cell::Text(Join(k.refColumns)));
    key->Bind(8, TextOrNull(k.onDelete));
    key->Bind(9, TextOrNull(k.onUpdate));
    key->Bind(10, TextOrNull(k.checkSql));
    key->Step();
  }
}

void Remove(Db& db, const TableInfo& t) {
  const std::string q = Q(t.dbSchema);
  for (const char* tbl : {"__vorn_objects WHERE id = ?1 OR parent_id = ?1", "__vorn_columns WHERE object_id = ?1",
                          "__vorn_keys WHERE table_id = ?1"}) {
    auto del = db.Prepare("DELETE FROM " + q + tbl);
    del->Bind(1, Cell::Int(t.id));
    del->Step();
  }
}

void SetIdentity(Db& db, const TableInfo& t, std::optional<std::int64_t> last) {
  auto st = db.Prepare("UPDATE " + Q(t.dbSchema) + "__vorn_objects SET ident_last = ? WHERE id = ?");
  st->Bind(1, last ? Cell::Int(*last) : Cell{});
  st->Bind(2, Cell::Int(t.id));
  st->Step();
}

std::vector<std::pair<TableInfo, KeyInfo>> Referencing(Db& db, const std::string& schema, const std::string& database,
                                                       std::int64_t tableId) {
  std::vector<std::int64_t> ids;
  {
    auto st = db.PrepareCached("SELECT DISTINCT table_id FROM " + Q(schema) + "__vorn_keys WHERE kind = 'F' AND ref_table_id = ?");
    st->Bind(1, Cell::Int(tableId));
    while (st->Step()) ids.push_back(st->Column(0).i);
  }
  std::vector<std::pair<TableInfo, KeyInfo>> out;
  for (auto id : ids) {
    auto t = FindById(db, schema, database, id);
    if (!t) continue;
    for (const auto& k : t->keys)
      if (k.kind == "F" && k.refTableId == tableId) out.emplace_back(*t, k);
  }
  return out;
}

namespace {

std::string Affinity(const TypeDesc& t) {
  if (IsIntegerType(t.type) || t.type == SqlType::Bit) return "INTEGER";
  if (t.type == SqlType::Real || t.type == SqlType::Float) return "REAL";
  if (IsBinaryType(t.type)) return "BLOB";
  if (t.type == SqlType::SqlVariant) return "";
  return "TEXT";
}

std::string Collation(const TypeDesc& t) {
  if (IsStringType(t.type)) return " COLLATE VCI";
  if (IsExactNumeric(t.type)) return " COLLATE VDEC";
  return "";
}

std::string ColumnList(const TableInfo& t, const std::vector<std::string>& cols) {
  std::string s;
  for (std::size_t i = 0; i < cols.size(); ++i) {
    s += (i ? ", " : "") + QuoteIdent(cols[i]);
    int c = t.FindColumn(cols[i]);
    if (c >= 0) s += Collation(t.columns[static_cast<std::size_t>(c)].type);
  }
  return s;
}

}  // namespace

void CreateStore(Db& db, const TableInfo& t, const std::vector<std::pair<std::string, std::string>>& checks,
                 const std::string& storeName) {
  // SQLite answers to these names with a row's id only while no column takes
  // them, and the engine finds rows by that id: a column of such a name would
  // make UPDATE and DELETE reach other rows than the ones meant.
  for (const auto& c : t.columns) {
    if (IEquals(c.name, "rowid") || IEquals(c.name, "oid") || IEquals(c.name, "_rowid_"))
      throw SqlError(50000, 16, "Column name '" + c.name + "' is not supported by this server: it names the row id of its storage.");
  }
  std::string sql = "CREATE TABLE " + QuoteIdent(t.dbSchema) + "." + QuoteIdent(storeName) + " (";
  bool first = true;
  for (const auto& c : t.columns) {
    if (!first) sql += ", ";
    first = false;
    sql += QuoteIdent(c.name) + " " + Affinity(c.type);
    if (!c.nullable) sql += " NOT NULL";
    sql += Collation(c.type);
  }
  for (const auto& k : t.keys) {
    if (k.kind == "PK") sql += ", PRIMARY KEY (" + ColumnList(t, k.columns) + ")";
    else if (k.kind == "UQ") sql += ", UNIQUE (" + ColumnList(t, k.columns) + ")";
  }
  for (const auto& [name, expr] : checks) sql += ", CONSTRAINT " + QuoteIdent(name) + " CHECK (" + expr + ")";
  sql += ")";
  db.Exec(sql);
}

void CreateIndexes(Db& db, const TableInfo& t) {
  for (const auto& k : t.keys) {
    if (k.kind != "IX" && k.kind != "UX") continue;
    db.Exec(std::string("CREATE ") + (k.kind == "UX" ? "UNIQUE " : "") + "INDEX IF NOT EXISTS " +
            QuoteIdent(t.dbSchema) + "." + QuoteIdent("ix_" + std::to_string(t.id) + "_" + k.name) + " ON " +
            QuoteIdent(t.StoreName()) + " (" + ColumnList(t, k.columns) + ")");
  }
}

}  // namespace catalog
}  // namespace vornsrv
