#pragma once
// The parsed form of a T-SQL batch: expressions, queries and statements.
// Produced by the parser, read by the binder and the statement runner.

#include <memory>
#include <string>
#include <vector>

namespace vornsrv {

struct SelectStmt;
struct Expr;
using ExprPtr = std::shared_ptr<Expr>;

// A type as written: varchar(10), decimal(18, 2), nvarchar(max).
struct TypeSpec {
  std::string name;  // upper case, e.g. "VARCHAR", "DOUBLE PRECISION"
  std::string schema;   // dbo.MyType: the schema as written
  std::string written;  // the name as written (a table type's name in messages)
  int length = -2;   // -2 unspecified, -1 max
  int precision = -1;
  int scale = -1;
};

// Multi-part object name: [server.][db.][schema.]object
struct ObjectName {
  std::vector<std::string> parts;
  std::string Object() const { return parts.empty() ? std::string() : parts.back(); }
  std::string Schema() const { return parts.size() >= 2 ? parts[parts.size() - 2] : std::string(); }
  std::string Database() const { return parts.size() >= 3 ? parts[parts.size() - 3] : std::string(); }
  std::string Text() const {
    std::string s;
    for (std::size_t i = 0; i < parts.size(); ++i) s += (i ? "." : "") + parts[i];
    return s;
  }
};

enum class LitKind { Integer, Decimal, Float, Money, String, NString, Binary, Null };

struct Expr {
  enum class K {
    Literal, Column, Var, SysVar, Unary, Binary, And, Or, Not, Compare, Like, Between, In, InSelect,
    Exists, IsNull, Case, Func, Cast, Subquery, Star, Default
  };
  K k = K::Literal;
  std::string op;                  // operator, function name (upper case)
  LitKind lit = LitKind::Null;
  std::string text;                // literal text or variable name
  std::vector<std::string> names;  // column reference parts
  std::vector<ExprPtr> args;       // operands, arguments, CASE: [operand?] when/then pairs [else]
  std::shared_ptr<SelectStmt> select;
  TypeSpec castType;
  bool negate = false;    // NOT LIKE / NOT IN / NOT BETWEEN / IS NOT NULL
  bool distinct = false;  // aggregate DISTINCT
  bool star = false;      // COUNT(*)
  bool hasOperand = false, hasElse = false;  // CASE
  bool isConvert = false, tryCast = false;
  int line = 1;
  std::string sourceText;  // the expression as written (for unnamed columns in messages)
};

struct SelectItem {
  ExprPtr expr;
  std::string alias;
  std::string assignVar;  // SELECT @v = expr
  std::string assignOp;   // "=", "+=", ...
  bool star = false;
  std::vector<std::string> starQualifier;
};

struct TableRef;
using TableRefPtr = std::shared_ptr<TableRef>;
struct TableRef {
  enum class K { Named, Derived, Join, Values };
  K k = K::Named;
  ObjectName name;
  std::string alias;
  std::shared_ptr<SelectStmt> select;
  std::string joinType;  // INNER, LEFT, RIGHT, FULL, CROSS
  TableRefPtr left, right;
  ExprPtr on;
  std::vector<std::string> columnAliases;
  std::vector<std::string> hints;  // table hints as written, upper case: NOLOCK, UPDLOCK, ...
};

struct OrderItem {
  ExprPtr expr;
  bool desc = false;
};

struct QuerySpec {
  bool distinct = false;
  ExprPtr top;
  bool topPercent = false, withTies = false;
  std::vector<SelectItem> items;
  std::vector<TableRefPtr> from;
  ExprPtr where;
  std::vector<ExprPtr> groupBy;
  ExprPtr having;
  ObjectName into;  // SELECT ... INTO table
  std::shared_ptr<SelectStmt> nested;  // a parenthesised query expression in a UNION
};

struct SelectStmt {
  QuerySpec first;
  struct SetOp {
    std::string op;  // UNION, UNION ALL, EXCEPT, INTERSECT
    QuerySpec spec;
  };
  std::vector<SetOp> rest;
  std::vector<OrderItem> orderBy;
  ExprPtr offset, fetch;
  bool forBrowse = false;  // FOR BROWSE: browse mode for this query alone
};

struct ColumnDef {
  std::string name;
  TypeSpec type;
  bool nullable = true;
  bool explicitNull = false;
  bool identity = false;
  long long seed = 1, step = 1;
  ExprPtr defaultExpr;
  std::string defaultText;
  std::string defaultName;
  bool primaryKey = false, unique = false;
  std::string pkName, uniqueName;
  bool clustered = true;
  ObjectName refTable;  // column-level REFERENCES
  std::vector<std::string> refColumns;
  std::string fkName;
  ExprPtr computed;
  ExprPtr check;
  std::string checkName;
  std::string checkText;
  bool rowguid = false;
};

struct TableConstraint {
  enum class K { PrimaryKey, Unique, ForeignKey, Check, Default };
  K k = K::PrimaryKey;
  std::string name;
  std::vector<std::string> columns;
  std::vector<bool> desc;
  ObjectName refTable;
  std::vector<std::string> refColumns;
  std::string onDelete, onUpdate;  // CASCADE, SET NULL, NO ACTION
  ExprPtr expr;                    // CHECK / DEFAULT
  std::string exprText;
  std::string forColumn;  // DEFAULT ... FOR col
  bool clustered = true;
};

struct Stmt;
using StmtPtr = std::shared_ptr<Stmt>;

struct Stmt {
  enum class K {
    Select, Insert, Update, Delete, CreateTable, DropTable, AlterTable, CreateIndex, DropIndex, Truncate,
    CreateDatabase, DropDatabase, Use, Declare, SetVar, SetOption, If, While, Block, Break, Continue, Return,
    Print, Raiserror, BeginTran, CommitTran, RollbackTran, SaveTran, WaitFor, Exec, CreateView, DropView,
    CreateProc, DropProc, Throw, CreateType, DropType,
    ReadText, WriteText, UpdateText,  // text pointer statements (text_statements.cpp)
    Empty
  };
  K k = K::Empty;
  int line = 1;
  std::string text;  // the statement's source text

  // Select / Insert source / views
  std::shared_ptr<SelectStmt> select;
  // Insert / Update / Delete / Truncate / DDL target
  ObjectName table;
  std::vector<std::string> tableHints;  // WITH (...) on the INSERT/UPDATE/DELETE target, upper case
  std::string targetAlias;
  std::vector<std::string> columns;  // INSERT column list; index columns
  std::vector<std::vector<ExprPtr>> rows;  // INSERT VALUES
  bool defaultValues = false;
  ExprPtr top;
  // Update: SET list (column or @var, operator, expression)
  struct Assign {
    std::string column;  // or @variable
    std::string op;
    ExprPtr expr;
  };
  std::vector<Assign> sets;
  std::vector<TableRefPtr> from;
  ExprPtr where;
  // CREATE/ALTER TABLE
  std::vector<ColumnDef> columnDefs;
  std::vector<TableConstraint> constraints;
  std::string alterAction;  // ADD, DROP COLUMN, DROP CONSTRAINT, ALTER COLUMN
  std::vector<std::string> dropNames;
  // CREATE INDEX
  std::string name;
  bool unique = false, ifExists = false;
  std::vector<ObjectName> names;  // DROP TABLE a, b
  // DECLARE
  struct VarDecl {
    std::string name;
    TypeSpec type;
    ExprPtr init;
    bool isTable = false;
    StmtPtr tableDef;       // DECLARE @t TABLE (...): its columns and constraints
    bool output = false;    // procedure parameter: OUTPUT
    bool readOnly = false;  // procedure parameter: READONLY
  };
  std::vector<VarDecl> vars;
  // SET @v / SET option
  std::string option;               // upper case option name(s)
  std::string optionValue;          // ON, OFF or a value
  ExprPtr expr;                     // SET @v = expr, IF cond, WHILE cond, PRINT, WAITFOR, RETURN
  std::vector<ExprPtr> args;        // RAISERROR arguments; READTEXT offset, size; WRITETEXT data;
                                    // UPDATETEXT insert offset, delete length[, data or source pointer]
  // READTEXT/WRITETEXT/UPDATETEXT: `table` is table.column, `expr` its text pointer, `names`
  // the UPDATETEXT source table.column, `withOptions` HOLDLOCK, BULK, LOG.
  std::vector<std::string> withOptions;
  std::vector<StmtPtr> body;        // Block, If then/else as [then, else]
  StmtPtr thenStmt, elseStmt;
  // EXEC
  struct ExecArg {
    std::string name;
    ExprPtr value;
    bool output = false;
  };
  ObjectName proc;
  std::vector<ExecArg> execArgs;
  std::string returnVar;
  ExprPtr execString;
};

}  // namespace vornsrv
