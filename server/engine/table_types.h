#pragma once
// User-defined table types (CREATE TYPE ... AS TABLE) and the values of them:
// table variables (DECLARE @t dbo.T) and table-valued parameters.
//
// A table type is a row of __vorn_types (its user_type_id) naming an object of
// type 'TT' whose columns, defaults and keys are kept like a table's. A value
// lives in the session's memory, not in SQLite: like SQL Server's table
// variables it is not undone by a rollback, and queries read it as an inline
// VALUES list.
//
// Thread: functions over one session's connection.

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "server/engine/catalog.h"

namespace vornsrv {

class BindHost;

struct TableTypeInfo {
  std::int64_t userTypeId = 0;  // sys.types.user_type_id (from 257)
  std::string schema = "dbo";
  std::string name;
  TableInfo table;  // type 'TT': its columns and keys; table.id is type_table_object_id
  std::string DisplayName() const { return schema + "." + name; }
};

struct TableValue {
  std::shared_ptr<const TableTypeInfo> type;
  std::string name;       // the variable or parameter, "@rows"
  bool readOnly = false;  // a table-valued parameter (READONLY)
  std::vector<std::vector<Cell>> rows;  // stored form per column (as in a table)
  std::vector<std::set<std::string>> keySeen;  // per PK/UQ key of the type: the keys inserted
  std::string sql;  // the query reading the rows; empty after a change
  std::optional<std::int64_t> identLast;  // the IDENTITY column's last value (DECLARE @t TABLE)
};

// The data type number SQL Server reports for table types (sys.types.system_type_id).
inline constexpr int kTableTypeSystemId = 243;
// A table-valued parameter whose column count differs from its type's.
inline constexpr int kTvpColumnCountError = 8047;

namespace table_types {

std::optional<TableTypeInfo> Find(Db& db, const std::string& dbSchema, const std::string& database,
                                  const std::string& owner, const std::string& name);
std::optional<TableTypeInfo> FindById(Db& db, const std::string& dbSchema, const std::string& database,
                                      std::int64_t userTypeId);
// Writes a new table type: its catalog object and its __vorn_types row.
void Save(Db& db, TableTypeInfo& t);
void Remove(Db& db, const TableTypeInfo& t);

// An empty value of `type`.
std::shared_ptr<TableValue> NewValue(std::shared_ptr<const TableTypeInfo> type, const std::string& name, bool readOnly);
// Appends a row already converted to the column types: checks NOT NULL (515) and the
// PRIMARY KEY / UNIQUE keys (2627).
void AddRow(TableValue& v, std::vector<Cell> row);
// Drops the rows after the first `rows` (a failed statement's).
void Truncate(TableValue& v, std::size_t rows);
// A SELECT that reads `v` with its columns named column1, column2, ..., and after them each
// row's index in `v.rows`.
const std::string& QuerySql(BindHost& host, TableValue& v);
// Replaces rows by index (an UPDATE's) when the keys stay unique over all rows (2627 otherwise,
// leaving `v` as it was).
void ReplaceRows(TableValue& v, std::vector<std::pair<std::size_t, std::vector<Cell>>> changes);
// Drops the rows at `indexes` (a DELETE's).
void RemoveRows(TableValue& v, const std::set<std::size_t>& indexes);

}  // namespace table_types
}  // namespace vornsrv
