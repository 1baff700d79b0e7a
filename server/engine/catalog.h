#pragma once
// The catalog each database keeps beside its data, in SQLite tables of its own
// (__vorn_objects, __vorn_columns, __vorn_keys): every table's columns with
// their declared SQL Server types, identity state, defaults and constraints.
// Result metadata is read from here, never guessed from SQLite's types.
//
// Thread: functions over one session's connection.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "server/engine/sqlite_db.h"
#include "server/engine/value.h"

namespace vornsrv {

struct ColumnInfo {
  int id = 0;  // 1-based column_id
  std::string name;
  TypeDesc type;
  bool nullable = true;
  bool identity = false;
  bool rowguid = false;
  std::string defaultSql;   // T-SQL text of the default, empty when none
  std::string defaultName;  // its constraint name
  std::string computedSql;  // T-SQL text of a computed column
};

struct KeyInfo {
  std::int64_t id = 0;
  std::string name;
  std::string kind;  // PK, UQ (constraints), IX, UX (indexes), F (foreign key), C (check)
  std::vector<std::string> columns;
  std::int64_t refTableId = 0;  // F: the referenced table
  std::vector<std::string> refColumns;
  std::string onDelete, onUpdate;
  std::string checkSql;  // C: T-SQL text
};

struct TableInfo {
  std::int64_t id = 0;
  std::string schema = "dbo";
  std::string name;
  std::string dbSchema;  // SQLite schema that holds it: "vdb_<db>" or "temp"
  std::string database;  // SQL Server database name
  char type = 'U';       // U table, V view
  std::string definition;  // view: its SELECT text
  std::vector<ColumnInfo> columns;
  std::vector<KeyInfo> keys;
  std::int64_t identSeed = 1, identStep = 1;
  std::optional<std::int64_t> identLast;
  std::string created;

  // The SQLite table name ("t" for dbo.t, "s.t" otherwise), quoted with its schema.
  std::string StoreName() const;
  std::string QualifiedStoreName() const;
  std::string DisplayName() const { return schema + "." + name; }  // dbo.t
  int FindColumn(const std::string& col) const;                      // index or -1
  const KeyInfo* PrimaryKey() const;
  const ColumnInfo* IdentityColumn() const;
};

std::string QuoteIdent(const std::string& s);  // "a""b"

namespace catalog {

// Creates the catalog tables in `schema` when missing.
void Ensure(Db& db, const std::string& schema);
std::optional<TableInfo> Find(Db& db, const std::string& schema, const std::string& database,
                              const std::string& owner, const std::string& name);
std::optional<TableInfo> FindById(Db& db, const std::string& schema, const std::string& database, std::int64_t id);
// Any object with columns (a table, a view or a table type's 'TT' object) by id.
std::optional<TableInfo> LoadObject(Db& db, const std::string& schema, const std::string& database, std::int64_t id);
// Finds any object (table, view, constraint) by name: its id and type code.
std::optional<std::pair<std::int64_t, std::string>> FindObject(Db& db, const std::string& schema,
                                                                 const std::string& owner, const std::string& name);
std::int64_t NewObjectId(Db& db, const std::string& schema);
// Writes a table's catalog rows (replacing what was there) and creates its SQLite table when `create`.
void Save(Db& db, TableInfo& t);
void Remove(Db& db, const TableInfo& t);
void SetIdentity(Db& db, const TableInfo& t, std::optional<std::int64_t> last);
// Foreign keys of other tables that reference `tableId`.
std::vector<std::pair<TableInfo, KeyInfo>> Referencing(Db& db, const std::string& schema, const std::string& database,
                                                       std::int64_t tableId);
// Creates the SQLite table and indexes for `t` (a table that does not exist yet in SQLite).
// `checkSql` maps each CHECK key id to its SQLite expression.
void CreateStore(Db& db, const TableInfo& t, const std::vector<std::pair<std::string, std::string>>& checks,
                 const std::string& storeName);
void CreateIndexes(Db& db, const TableInfo& t);
std::string Now();

}  // namespace catalog
}  // namespace vornsrv
