// User-defined table types: CREATE TYPE ... AS TABLE, DROP TYPE, and the values
// of them (table variables and table-valued parameters) held by the session.

#include "server/engine/table_types.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>

#include "server/engine/binder.h"
#include "server/engine/lexer.h"
#include "server/engine/parser.h"
#include "server/engine/session_impl.h"
#include "server/engine/sql_error.h"
#include "server/engine/types.h"

namespace vornsrv {
namespace {

bool ICase(const std::string& a, const std::string& b) { return LowerName(a) == LowerName(b); }

}  // namespace

namespace table_types {
namespace {

std::string Types(const std::string& dbSchema) { return QuoteIdent(dbSchema) + ".__vorn_types"; }

std::optional<TableTypeInfo> Load(Db& db, const std::string& dbSchema, const std::string& database, SqlStmt& st) {
  if (!st.Step()) return std::nullopt;
  TableTypeInfo t;
  t.userTypeId = st.Column(0).i;
  t.name = st.Column(1).s;
  t.schema = st.Column(2).s;
  std::int64_t objectId = st.Column(3).i;
  st.Reset();
  auto obj = catalog::LoadObject(db, dbSchema, database, objectId);
  if (!obj) return std::nullopt;
  t.table = std::move(*obj);
  return t;
}

// Equal keys under the type's comparison rules: strings ignore case and trailing spaces.
std::string KeyText(const TableInfo& t, const KeyInfo& k, const std::vector<Cell>& row) {
  std::string key;
  for (const auto& col : k.columns) {
    int c = t.FindColumn(col);
    if (c < 0) continue;
    const Cell& v = row[static_cast<std::size_t>(c)];
    std::string part;
    switch (v.k) {
      case Cell::K::Null: part = "N"; break;
      case Cell::K::Int: part = "I" + std::to_string(v.i); break;
      case Cell::K::Real: {
        char b[40];
        std::snprintf(b, sizeof b, "R%.17g", v.f == 0 ? 0.0 : v.f);  // -0 is 0
        part = b;
        break;
      }
      case Cell::K::Text:
      case Cell::K::Blob: {
        const bool ci = IsStringType(t.columns[static_cast<std::size_t>(c)].type.type);
        part = (v.k == Cell::K::Text ? "T" : "B") + (ci ? CiKey(v.s) : v.s);
        break;
      }
    }
    key += std::to_string(part.size()) + ":" + part;
  }
  return key;
}

std::string KeyDisplay(const TableInfo& t, const KeyInfo& k, const std::vector<Cell>& row) {
  std::string s;
  for (std::size_t i = 0; i < k.columns.size(); ++i) {
    int c = t.FindColumn(k.columns[i]);
    if (c < 0) continue;
    s += (i ? ", " : "") + DisplayValue(row[static_cast<std::size_t>(c)], t.columns[static_cast<std::size_t>(c)].type);
  }
  return s;
}

std::string ColumnCollation(const TypeDesc& t) {
  if (IsStringType(t.type)) return " COLLATE VCI";
  if (IsExactNumeric(t.type)) return " COLLATE VDEC";
  return "";
}

}  // namespace

std::optional<TableTypeInfo> Find(Db& db, const std::string& dbSchema, const std::string& database,
                                  const std::string& owner, const std::string& name) {
  auto st = db.Prepare("SELECT user_type_id, name, schema_name, object_id FROM " + Types(dbSchema) +
                       " WHERE name = ? AND schema_name = ?");
  st->Bind(1, Cell::Text(name));
  st->Bind(2, Cell::Text(owner.empty() ? "dbo" : owner));
  return Load(db, dbSchema, database, *st);
}

std::optional<TableTypeInfo> FindById(Db& db, const std::string& dbSchema, const std::string& database,
                                      std::int64_t userTypeId) {
  auto st = db.Prepare("SELECT user_type_id, name, schema_name, object_id FROM " + Types(dbSchema) +
                       " WHERE user_type_id = ?");
  st->Bind(1, Cell::Int(userTypeId));
  return Load(db, dbSchema, database, *st);
}

void Save(Db& db, TableTypeInfo& t) {
  auto next = db.Prepare("SELECT coalesce(max(user_type_id), 256) + 1 FROM " + Types(t.table.dbSchema));
  next->Step();
  t.userTypeId = next->Column(0).i;
  next.reset();
  t.table.type = 'T';
  catalog::Save(db, t.table);
  // The object that holds the columns is named as SQL Server names it: TT_<type>_<hex id>.
  char hex[16];
  std::snprintf(hex, sizeof hex, "%08llX", static_cast<unsigned long long>(t.table.id & 0xFFFFFFFF));
  auto fix = db.Prepare("UPDATE " + QuoteIdent(t.table.dbSchema) + ".__vorn_objects SET type = 'TT', name = ? WHERE id = ?");
  fix->Bind(1, Cell::Text("TT_" + t.name + "_" + hex));
  fix->Bind(2, Cell::Int(t.table.id));
  fix->Step();
  t.table.name = "TT_" + t.name + "_" + hex;
  auto ins = db.Prepare("INSERT INTO " + Types(t.table.dbSchema) +
                        "(user_type_id, name, schema_name, object_id, created) VALUES (?, ?, ?, ?, ?)");
  ins->Bind(1, Cell::Int(t.userTypeId));
  ins->Bind(2, Cell::Text(t.name));
  ins->Bind(3, Cell::Text(t.schema));
  ins->Bind(4, Cell::Int(t.table.id));
  ins->Bind(5, Cell::Text(t.table.created));
  ins->Step();
}

void Remove(Db& db, const TableTypeInfo& t) {
  catalog::Remove(db, t.table);
  auto del = db.Prepare("DELETE FROM " + Types(t.table.dbSchema) + " WHERE user_type_id = ?");
  del->Bind(1, Cell::Int(t.userTypeId));
  del->Step();
}

std::shared_ptr<TableValue> NewValue(std::shared_ptr<const TableTypeInfo> type, const std::string& name, bool readOnly) {
  auto v = std::make_shared<TableValue>();
  v->keySeen.resize(std::count_if(type->table.keys.begin(), type->table.keys.end(),
                                  [](const KeyInfo& k) { return k.kind == "PK" || k.kind == "UQ"; }));
  v->type = std::move(type);
  v->name = name;
  v->readOnly = readOnly;
  return v;
}

namespace {

SqlError DuplicateKey(const TableValue& v, const KeyInfo& key, const std::vector<Cell>& row) {
  return SqlError(2627, 14, std::string("Violation of ") + (key.kind == "PK" ? "PRIMARY KEY" : "UNIQUE KEY") +
                                " constraint '" + key.name + "'. Cannot insert duplicate key in object 'dbo." + v.name +
                                "'. The duplicate key value is (" + KeyDisplay(v.type->table, key, row) + ").");
}

// The keys of all of `v.rows`, per PK/UQ key of the type; with `check` a duplicate raises 2627.
std::vector<std::set<std::string>> KeysOfRows(const TableValue& v, bool check) {
  const TableInfo& t = v.type->table;
  std::vector<std::set<std::string>> seen(v.keySeen.size());
  for (const auto& row : v.rows) {
    std::size_t k = 0;
    for (const auto& key : t.keys) {
      if (key.kind != "PK" && key.kind != "UQ") continue;
      if (!seen[k++].insert(KeyText(t, key, row)).second && check) throw DuplicateKey(v, key, row);
    }
  }
  return seen;
}

}  // namespace

void AddRow(TableValue& v, std::vector<Cell> row) {
  const TableInfo& t = v.type->table;
  for (std::size_t i = 0; i < t.columns.size() && i < row.size(); ++i)
    if (row[i].IsNull() && !t.columns[i].nullable)
      throw SqlError(515, 16, "Cannot insert the value NULL into column '" + t.columns[i].name + "', table '" + v.name +
                                  "'; column does not allow nulls. INSERT fails.");
  std::vector<std::string> keys;
  std::size_t k = 0;
  for (const auto& key : t.keys) {
    if (key.kind != "PK" && key.kind != "UQ") continue;
    std::string text = KeyText(t, key, row);
    if (v.keySeen[k].count(text) || std::find(keys.begin(), keys.end(), text) != keys.end())
      throw DuplicateKey(v, key, row);
    keys.push_back(std::move(text));
    ++k;
  }
  for (std::size_t i = 0; i < keys.size(); ++i) v.keySeen[i].insert(std::move(keys[i]));
  v.rows.push_back(std::move(row));
  v.sql.clear();
}

void Truncate(TableValue& v, std::size_t rows) {
  if (v.rows.size() <= rows) return;
  v.rows.resize(rows);
  v.sql.clear();
  v.keySeen = KeysOfRows(v, false);
}

void ReplaceRows(TableValue& v, std::vector<std::pair<std::size_t, std::vector<Cell>>> changes) {
  if (changes.empty()) return;
  // Keys are checked once the statement has changed every row, as SQL Server checks them, so
  // that UPDATE @t SET id = id + 1 does not meet the row it is about to move.
  std::vector<std::vector<Cell>> old;
  old.reserve(changes.size());
  for (auto& [index, row] : changes) {
    old.push_back(std::move(v.rows[index]));
    v.rows[index] = std::move(row);
  }
  try {
    v.keySeen = KeysOfRows(v, true);
  } catch (...) {
    for (std::size_t i = 0; i < changes.size(); ++i) v.rows[changes[i].first] = std::move(old[i]);
    throw;
  }
  v.sql.clear();
}

void RemoveRows(TableValue& v, const std::set<std::size_t>& indexes) {
  if (indexes.empty()) return;
  std::vector<std::vector<Cell>> kept;
  kept.reserve(v.rows.size() - std::min(v.rows.size(), indexes.size()));
  for (std::size_t i = 0; i < v.rows.size(); ++i)
    if (!indexes.count(i)) kept.push_back(std::move(v.rows[i]));
  v.rows = std::move(kept);
  v.keySeen = KeysOfRows(v, false);
  v.sql.clear();
}

const std::string& QuerySql(BindHost& host, TableValue& v) {
  if (!v.sql.empty()) return v.sql;
  const auto& cols = v.type->table.columns;
  std::vector<Cell> unused;
  Binder::Options opt;
  opt.inlineLiterals = true;
  Binder literals(host, unused, opt);
  std::string sql = "SELECT ";
  for (std::size_t i = 0; i < cols.size(); ++i) {
    std::string c = "column" + std::to_string(i + 1);
    if (v.rows.empty()) sql += (i ? ", " : "") + std::string("NULL AS ") + QuoteIdent(c);
    else sql += (i ? ", " : "") + QuoteIdent(c) + ColumnCollation(cols[i].type) + " AS " + QuoteIdent(c);
  }
  // After the columns: each row's index (kRowIndexColumn of the binder's source).
  const std::string index = QuoteIdent("column" + std::to_string(cols.size() + 1));
  if (v.rows.empty()) {
    v.sql = sql + ", NULL AS " + index + " WHERE 0";
    return v.sql;
  }
  sql += ", " + index + " AS " + index;
  sql += " FROM (VALUES ";
  for (std::size_t r = 0; r < v.rows.size(); ++r) {
    sql += r ? ", (" : "(";
    for (std::size_t i = 0; i < cols.size(); ++i) {
      const Cell& c = v.rows[r][i];
      // A text holding NUL characters cannot be a quoted literal: give its bytes.
      std::string lit = c.k == Cell::K::Text && c.s.find('\0') != std::string::npos
                            ? "CAST(" + literals.Param(Cell::Blob(c.s)) + " AS TEXT)"
                            : literals.Param(c);
      sql += (i ? ", " : "") + lit;
    }
    sql += ", " + std::to_string(r) + ")";
  }
  v.sql = sql + ")";
  return v.sql;
}

}  // namespace table_types

// ---- the session's side ----

std::shared_ptr<const TableTypeInfo> SessionImpl::TableTypeOf(const TypeSpec& spec, const std::string& dbSchema,
                                                              const std::string& database) {
  if (spec.schema.empty() || LowerName(spec.schema) == "sys") {
    try {
      ResolveType(spec);
      return nullptr;
    } catch (const SqlError& e) {
      if (e.number != 2715) throw;
    }
  }
  if (LowerName(spec.schema) != "sys") {
    std::string name = spec.written.empty() ? spec.name : spec.written;
    auto t = table_types::Find(*db_, dbSchema, database, spec.schema.empty() ? "dbo" : spec.schema, name);
    if (t) return std::make_shared<const TableTypeInfo>(std::move(*t));
  }
  ResolveType(spec);  // a system type under a schema name, or 2715
  return nullptr;
}

TableValue* SessionImpl::TableVariable(const ObjectName& name) {
  if (name.parts.size() != 1 || name.Object().empty() || name.Object()[0] != '@') return nullptr;
  Variable* v = LookupVariable(name.Object());
  if (!v || !v->table)
    throw SqlError(1087, 15, "Must declare the table variable \"" + name.Object() + "\".", ErrorScope::Batch);
  return v->table.get();
}

TableValue* SessionImpl::WritableTableVariable(const ObjectName& name) {
  TableValue* tv = TableVariable(name);
  if (tv && tv->readOnly)
    throw SqlError(10700, 16, "The table-valued parameter \"" + tv->name + "\" is READONLY and cannot be modified.");
  return tv;
}

void SessionImpl::InsertTableRows(TableValue& tv, std::vector<std::vector<Cell>> rows) {
  const std::size_t before = tv.rows.size();
  try {
    for (auto& r : rows) {
      CheckCancel();
      table_types::AddRow(tv, std::move(r));
    }
  } catch (...) {
    table_types::Truncate(tv, before);  // a statement adds all its rows or none
    throw;
  }
}

std::shared_ptr<TableValue> SessionImpl::TableArgument(const ProcArg& arg, std::shared_ptr<const TableTypeInfo> type,
                                                       const std::string& param) {
  auto value = table_types::NewValue(type, param, true);
  if (arg.useDefault) return value;  // a table type's implicit default: no rows
  auto clash = [&](const std::string& from) {
    return SqlError(206, 16, "Operand type clash: " + from + " is incompatible with " + type->name);
  };
  if (arg.table) {
    if (arg.table->type->userTypeId != type->userTypeId || arg.table->type->table.dbSchema != type->table.dbSchema)
      throw clash(arg.table->type->name);
    value->rows = arg.table->rows;
    value->keySeen = arg.table->keySeen;
    return value;
  }
  if (!arg.rpcTable) {
    if (arg.value.IsNull()) return value;
    throw clash(TypeName(arg.type.type));
  }
  const RpcTableValue& in = *arg.rpcTable;
  if (!in.typeName.empty() && !(ICase(in.typeName, type->name) &&
                                (in.schema.empty() || ICase(in.schema, type->schema))))
    throw clash(in.typeName);
  const auto& cols = type->table.columns;
  if (in.columns.size() != cols.size())
    throw SqlError(kTvpColumnCountError, 16,
                   "Trying to pass a table-valued parameter with " + std::to_string(in.columns.size()) +
                       " column(s) where the corresponding user-defined table type requires " +
                       std::to_string(cols.size()) + " column(s).");
  std::vector<std::vector<Cell>> rows;
  rows.reserve(in.rows.size());
  for (const auto& r : in.rows) {
    std::vector<Cell> row(cols.size());
    for (std::size_t i = 0; i < cols.size(); ++i) {
      if (i < in.defaultColumns.size() && in.defaultColumns[i]) {
        row[i] = DefaultValue(type->table, cols[i]);
        continue;
      }
      const TypeDesc& from = in.columns[i].type;
      row[i] = Convert(FromValue(r[i], from), from, cols[i].type, ConvertMode::Assignment);
    }
    rows.push_back(std::move(row));
  }
  InsertTableRows(*value, std::move(rows));
  return value;
}

void SessionImpl::DefineTableType(const Stmt& def, TableInfo& t, const std::string& label, const std::string& keyBase,
                                  bool variable) {
  auto unsupported = [variable](const std::string& what) {
    return SqlError(50000, 16, what + " in " + (variable ? "table variables" : "table types") +
                                   " are not supported by this server.");
  };
  auto addKey = [&](const char* key, std::string name, std::vector<std::string> cols) {
    if (std::string(key) == "PK" && t.PrimaryKey())
      throw SqlError(8110, 16, "Cannot add multiple PRIMARY KEY constraints to table '" + label + "'.");
    for (const auto& c : cols) {
      int idx = t.FindColumn(c);
      if (idx < 0) throw SqlError(1911, 16, "Column name '" + c + "' does not exist in the target table or view.");
      if (std::string(key) == "PK") t.columns[static_cast<std::size_t>(idx)].nullable = false;
    }
    KeyInfo k;
    k.kind = key;
    k.name = name.empty() ? NewConstraintName(key, keyBase, "") : std::move(name);
    k.columns = std::move(cols);
    t.keys.push_back(std::move(k));
  };
  for (const auto& d : def.columnDefs) {
    if (t.FindColumn(d.name) >= 0)
      throw SqlError(2705, 16, "Column names in each table must be unique. Column name '" + d.name + "' in table '" +
                                   label + "' is specified more than once.");
    if (d.computed) throw unsupported("Computed columns");
    if (d.identity && !variable) throw unsupported("Identity columns");
    if (d.check) throw unsupported("CHECK constraints");
    if (!d.refTable.parts.empty()) throw unsupported("FOREIGN KEY constraints");
    ColumnInfo c;
    c.name = d.name;
    c.type = ResolveType(d.type);
    c.nullable = d.nullable;
    c.rowguid = d.rowguid;
    if (c.type.type == SqlType::Timestamp) c.nullable = false;
    if (d.identity) {  // the variable counts its own values (TableValue::identLast)
      bool integral = IsIntegerType(c.type.type) ||
                      ((c.type.type == SqlType::Decimal || c.type.type == SqlType::Numeric) && c.type.scale == 0);
      if (!integral || d.explicitNull)
        throw SqlError(2749, 16, "Identity column '" + d.name + "' must be of data type int, bigint, smallint, tinyint, or decimal or numeric with a scale of 0, and constrained to be nonnullable.", ErrorScope::Batch);
      if (t.IdentityColumn())
        throw SqlError(2744, 16, "Multiple identity columns specified for table '" + label + "'. Only one identity column per table is allowed.");
      if (d.step == 0)
        throw SqlError(2750, 16, "Column or parameter #-1: Specified column precision 0 is invalid for identity column '" + d.name + "'.");
      c.identity = true;
      c.nullable = false;
      t.identSeed = d.seed;
      t.identStep = d.step;
    }
    if (d.defaultExpr) {
      c.defaultSql = "(" + d.defaultText + ")";
      c.defaultName = d.defaultName.empty() ? NewConstraintName("DF", keyBase, d.name) : d.defaultName;
    }
    t.columns.push_back(c);
    if (d.primaryKey) addKey("PK", d.pkName, {d.name});
    if (d.unique) addKey("UQ", d.uniqueName, {d.name});
  }
  for (const auto& c : def.constraints) {
    if (c.k == TableConstraint::K::PrimaryKey) addKey("PK", c.name, c.columns);
    else if (c.k == TableConstraint::K::Unique) addKey("UQ", c.name, c.columns);
    else if (c.k == TableConstraint::K::Check) throw unsupported("CHECK constraints");
    else throw unsupported("FOREIGN KEY constraints");
  }
}

std::shared_ptr<const TableTypeInfo> SessionImpl::InlineTableType(const Stmt& def, const std::string& variable) {
  // SQL Server names a table variable's row set like a temporary table, "#" and 8 hex digits;
  // its generated constraint names are built from that name.
  thread_local std::mt19937 rng{std::random_device{}()};
  char hex[16];
  std::snprintf(hex, sizeof hex, "#%08X", static_cast<unsigned>(rng()));
  auto tt = std::make_shared<TableTypeInfo>();
  tt->name = "table";  // the type a clash with a table type's parameter names
  TableInfo& t = tt->table;
  t.id = -1;  // no catalog object (never 0: that means "no table" to IDENTITY_INSERT)
  t.dbSchema = CurrentDbSchema();
  t.database = database_;
  t.name = variable;  // as messages name it
  DefineTableType(def, t, variable, hex, true);
  return tt;
}

void SessionImpl::CreateType(const Stmt& s) {
  std::string dbName;
  std::string dbSchema = DbSchemaFor(s.table, &dbName);
  TableTypeInfo tt;
  tt.name = s.table.Object();
  if (!s.table.Schema().empty()) tt.schema = s.table.Schema();
  if (table_types::Find(*db_, dbSchema, dbName, tt.schema, tt.name))
    throw SqlError(219, 16, "The type '" + tt.DisplayName() + "' already exists, or you do not have permission to create it.");
  TableInfo& t = tt.table;
  t.dbSchema = dbSchema;
  t.database = dbName;
  t.schema = tt.schema;
  t.name = tt.name;
  DefineTableType(s, t, tt.name, "TT_" + tt.name, false);
  Atomically([&] { table_types::Save(*db_, tt); });
}

void SessionImpl::DropType(const Stmt& s) {
  Atomically([&] {
    for (const auto& n : s.names) {
      std::string dbName;
      std::string dbSchema = DbSchemaFor(n, &dbName);
      std::string owner = n.Schema().empty() ? "dbo" : n.Schema();
      auto tt = table_types::Find(*db_, dbSchema, dbName, owner, n.Object());
      if (!tt) {
        if (s.ifExists) continue;
        throw SqlError(218, 16, "Could not find the type '" + n.Text() +
                                    "' because it does not exist or you do not have permission.");
      }
      // A procedure whose parameters use the type keeps it (its text is parsed again to see).
      db_->Exec("CREATE TABLE IF NOT EXISTS " + QuoteIdent(dbSchema) +
                ".__vorn_procedures(object_id INTEGER NOT NULL, number INTEGER NOT NULL, definition TEXT NOT NULL, "
                "PRIMARY KEY(object_id, number))");
      auto procs = RunQuery("SELECT o.name, p.definition FROM " + QuoteIdent(dbSchema) + ".__vorn_procedures p JOIN " +
                                QuoteIdent(dbSchema) + ".__vorn_objects o ON o.id = p.object_id ORDER BY o.id, p.number",
                            {});
      for (const auto& row : procs) {
        std::vector<StmtPtr> stmts;
        try {
          stmts = ParseBatch(row[1].s, true);
        } catch (const std::exception&) {
          continue;
        }
        if (stmts.size() != 1 || stmts[0]->k != Stmt::K::CreateProc) continue;
        for (const auto& d : stmts[0]->vars) {
          std::string tn = d.type.written.empty() ? d.type.name : d.type.written;
          std::string ts = d.type.schema.empty() ? "dbo" : d.type.schema;
          if (ICase(tn, tt->name) && ICase(ts, tt->schema))
            throw SqlError(3732, 16, "Cannot drop type '" + tt->DisplayName() + "' because it is being referenced by object '" +
                                         row[0].s + "'. There may be other objects that reference this type.");
        }
      }
      table_types::Remove(*db_, *tt);
    }
  });
}

// Statements that write to a table-valued parameter: SQL Server refuses the procedure.
void SessionImpl::CheckReadOnlyTargets(const std::vector<StmtPtr>& body, const std::vector<Stmt::VarDecl>& params) {
  for (const auto& st : body) {
    if (!st) continue;
    if (st->k == Stmt::K::Insert || st->k == Stmt::K::Update || st->k == Stmt::K::Delete) {
      // The target by its name, or (UPDATE x ... FROM @rows x) by its alias in FROM.
      std::string target = st->table.parts.size() == 1 ? st->table.Object() : std::string();
      std::function<void(const TableRefPtr&)> aliasOf = [&](const TableRefPtr& ref) {
        if (!ref) return;
        if (ref->k == TableRef::K::Named && ref->name.parts.size() == 1 && ICase(ref->alias, target))
          target = ref->name.Object();
        aliasOf(ref->left);
        aliasOf(ref->right);
      };
      for (const auto& ref : st->from) aliasOf(ref);
      for (const auto& p : params)
        if (p.readOnly && !target.empty() && ICase(p.name, target))
          throw SqlError(10700, 16, "The table-valued parameter \"" + p.name + "\" is READONLY and cannot be modified.");
    }
    CheckReadOnlyTargets(st->body, params);
    if (st->thenStmt) CheckReadOnlyTargets({st->thenStmt}, params);
    if (st->elseStmt) CheckReadOnlyTargets({st->elseStmt}, params);
  }
}

}  // namespace vornsrv
