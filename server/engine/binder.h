#pragma once
// Binds parsed T-SQL to the catalog and translates it to SQLite SQL: resolves
// names (208, 207, 209, 4104), types every expression by SQL Server's rules
// (precedence, decimal precision/scale, string lengths, nullability) and emits
// SQL whose values are in the storage form of types.h. Variables and constants
// travel as bound parameters.
//
// Thread: one binder per statement, on the session's thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "server/engine/ast.h"
#include "server/engine/catalog.h"
#include "server/engine/types.h"

namespace vornsrv {

struct OutColumn {
  std::string name;
  TypeDesc type;
  bool nullable = true;
  bool identity = false;
  bool fromTable = false;  // a plain column of a base table
  std::string baseTable;   // schema.table
  std::string baseColumn;
  bool key = false;
  bool hidden = false;
  bool computed = false;
  // A text, ntext or image column of a base table's row (Options::textPointers): the
  // table's id, the 1-based column and the SQLite result column that holds the rowid.
  std::int64_t textObject = 0;
  std::uint16_t textColumn = 0;
  int rowidColumn = -1;
};

struct BoundExpr {
  std::string sql;
  TypeDesc type;
  bool nullable = true;
  bool predicate = false;    // a search condition, not a value
  bool nullLiteral = false;  // NULL as written: takes the other operand's type
  bool aggregate = false;    // contains an aggregate
  std::string bareColumn;    // a column used outside any aggregate (for GROUP BY checks)
  std::vector<std::string> bareSqls;  // SQL of every such column
  std::optional<Cell> constant;
  const TableInfo* table = nullptr;  // plain column reference: its table and column index
  int column = -1;
  std::string name;  // default output column name
};

struct TableValue;  // table_types.h

struct Variable {
  TypeDesc type;
  Cell value;
  std::shared_ptr<TableValue> table;  // a table variable or table-valued parameter: its rows
  const void* declaration = nullptr;  // the DECLARE item that made it (Stmt::VarDecl)
};

// A result-producing query as SQLite SQL.
struct BoundQuery {
  std::string sql;
  std::vector<OutColumn> columns;
  std::vector<std::uint16_t> orderBy;  // 1-based plain-column ORDER BY items
  std::optional<std::int64_t> top;
  std::vector<std::pair<std::string, std::string>> assignments;  // SELECT @v = ...: variable, operator
};

// A relation the binder can read that is not a user table (catalog views, table variables).
struct VirtualTable {
  std::string sql;
  std::vector<OutColumn> columns;
  // A table variable: after its columns `sql` gives each row's index in the variable, which
  // its source exposes as kRowIndexColumn (UPDATE and DELETE name their rows by it).
  bool tableVariable = false;
};
inline constexpr const char* kRowIndexColumn = "vorn_row";

// What the binder asks of the session.
class BindHost {
 public:
  virtual ~BindHost() = default;
  virtual const TableInfo* LookupTable(const ObjectName& name) = 0;  // nullptr when missing
  virtual std::optional<VirtualTable> LookupVirtual(const ObjectName& name) = 0;
  virtual Variable* LookupVariable(const std::string& name) = 0;
  // @@ variables and niladic session functions: false when unknown.
  virtual bool SessionValue(const std::string& name, const std::vector<Cell>& args, Cell& value, TypeDesc& type) = 0;
  virtual std::string CurrentDbSchema() const = 0;
};

struct Scope;

class Binder {
 public:
  struct Options {
    bool inlineLiterals = false;  // CHECK constraints: no parameters
    bool bareColumns = false;     // single-table expressions stored in SQLite DDL
    bool browseMode = false;      // SET NO_BROWSETABLE ON
    bool textPointers = false;    // Query: rowids of text/ntext/image columns follow the select list
  };

  Binder(BindHost& host, std::vector<Cell>& params, Options options);
  ~Binder();

  BoundQuery Query(const SelectStmt& s);
  // Expressions over one table (UPDATE/DELETE target, defaults, CHECK).
  BoundExpr Expression(const ExprPtr& e, const TableInfo* table, const std::string& sqlAlias);
  BoundExpr Scalar(const ExprPtr& e);  // no FROM
  // FROM list of UPDATE/DELETE ... FROM; returns the SQL and keeps the scope for Expression.
  std::string From(const std::vector<TableRefPtr>& from);
  // After From: the alias of the source that matches `target` (name or alias), or binds it alone.
  // With `tableVariable`, a table variable's source matches too: `table` is then nullptr and
  // `*tableVariable` its name ("@t"). A target not in FROM puts the SQL of its source in `*aloneSql`.
  std::string TargetAlias(const ObjectName& target, const TableInfo*& table, std::string* tableVariable = nullptr,
                          std::string* aloneSql = nullptr);
  BoundExpr InScope(const ExprPtr& e);

  // Conversion of a bound value to `to` in SQL ("" mode = implicit).
  std::string Converted(const BoundExpr& e, const TypeDesc& to, ConvertMode mode);
  std::string Param(const Cell& c);

 private:
  struct Impl;
  Impl* impl_;
};

// The type SQL Server gives a literal or a combination (exposed for tests).
TypeDesc DecimalResult(char op, const TypeDesc& a, const TypeDesc& b);
bool NeedsConvert(const TypeDesc& from, const TypeDesc& to);

}  // namespace vornsrv
