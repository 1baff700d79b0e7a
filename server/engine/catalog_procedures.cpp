// The catalog procedures: the OLE DB schema rowsets (sp_tables_rowset2,
// sp_columns_rowset, sp_procedures_rowset2, sp_procedure_params_managed,
// sp_indexes_rowset, sp_table_constraints_rowset) and the ODBC catalog
// procedures that independent tools call (sp_tables, sp_columns,
// sp_databases, sp_pkeys, sp_fkeys, sp_helpindex, sp_helptext).
//
// Each answers from the database's own catalog (__vorn_objects,
// __vorn_columns, __vorn_keys, __vorn_procedures) with one result set whose
// columns are those SQL Server documents for it, in its order and types.
// Arguments are values only: they are compared with catalog names here and
// never become SQL text. The ODBC procedures take LIKE patterns
// (%, _, [set] and \ as escape); the rowset procedures take exact names.

#include <algorithm>
#include <optional>

#include "server/engine/catalog.h"
#include "server/engine/parser.h"
#include "server/engine/session_impl.h"
#include "server/engine/sql_error.h"
#include "server/engine/system_rowset.h"

namespace vornsrv {
using namespace system_rowset;  // NOLINT(google-build-using-namespace)
namespace {

const TypeDesc kSmallIntT = MakeType(SqlType::SmallInt);
const TypeDesc kDateTime = MakeType(SqlType::DateTime);
const TypeDesc kGuid = MakeType(SqlType::UniqueIdentifier);

struct Procedure {
  std::string schema, name, definition;
  std::int64_t number = 1;
  std::string created, modified;
};

// Case-insensitive LIKE over ASCII letters, as catalog names compare under the
// server's collation. One pass with a single backtrack point (the last %), so
// a pattern of many % costs at most pattern length times name length.
bool Like(const std::string& pattern, const std::string& text) {
  auto low = [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); };
  // Matches one character of `text` at pattern position p; answers the next pattern position or npos.
  auto one = [&](std::size_t p, char t) -> std::size_t {
    char c = pattern[p];
    if (c == '_') return p + 1;
    if (c == '[') {
      std::size_t close = pattern.find(']', p + 1);
      if (close == std::string::npos) return std::string::npos;
      std::string set = pattern.substr(p + 1, close - p - 1);
      bool negate = !set.empty() && set[0] == '^';
      if (negate) set.erase(0, 1);
      bool hit = false;
      for (std::size_t k = 0; k < set.size(); ++k) {
        if (k + 2 < set.size() && set[k + 1] == '-') {
          hit = hit || (low(t) >= low(set[k]) && low(t) <= low(set[k + 2]));
          k += 2;
        } else {
          hit = hit || low(set[k]) == low(t);
        }
      }
      return hit != negate ? close + 1 : std::string::npos;
    }
    if (c == '\\' && p + 1 < pattern.size()) return low(pattern[p + 1]) == low(t) ? p + 2 : std::string::npos;
    return low(c) == low(t) ? p + 1 : std::string::npos;
  };
  std::size_t p = 0, t = 0, starP = std::string::npos, starT = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '%') {
      starP = ++p;
      starT = t;
      continue;
    }
    std::size_t next = p < pattern.size() ? one(p, text[t]) : std::string::npos;
    if (next != std::string::npos) {
      p = next;
      ++t;
    } else if (starP != std::string::npos) {
      p = starP;
      t = ++starT;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '%') ++p;
  return p == pattern.size();
}

bool Same(const std::string& a, const std::string& b) { return LowerName(a) == LowerName(b); }

// An optional argument: nothing when left out, DEFAULT or NULL.
using Opt = std::optional<std::string>;

bool Matches(const Opt& want, const std::string& name, bool pattern) {
  if (!want) return true;
  return pattern ? Like(*want, name) : Same(*want, name);
}

// ODBC SQL type codes (SQL_*) as sp_columns reports them.
int OdbcType(SqlType t) {
  switch (t) {
    case SqlType::Bit: return -7;
    case SqlType::TinyInt: return -6;
    case SqlType::SmallInt: return 5;
    case SqlType::Int: return 4;
    case SqlType::BigInt: return -5;
    case SqlType::Real: return 7;
    case SqlType::Float: return 6;
    case SqlType::Decimal: case SqlType::Money: case SqlType::SmallMoney: return 3;
    case SqlType::Numeric: return 2;
    case SqlType::Char: return 1;
    case SqlType::VarChar: return 12;
    case SqlType::Text: return -1;
    case SqlType::NChar: return -8;
    case SqlType::NVarChar: return -9;
    case SqlType::NText: return -10;
    case SqlType::Binary: case SqlType::Timestamp: return -2;
    case SqlType::VarBinary: return -3;
    case SqlType::Image: return -4;
    case SqlType::DateTime: case SqlType::SmallDateTime: return 11;
    case SqlType::Date: case SqlType::Time: case SqlType::DateTime2: case SqlType::DateTimeOffset: return -9;
    case SqlType::UniqueIdentifier: return -11;
    case SqlType::Xml: return -10;
    case SqlType::SqlVariant: return -150;
  }
  return 0;
}

bool CharLike(SqlType t) { return IsStringType(t) || IsBinaryType(t) || t == SqlType::Xml; }

// sp_columns' PRECISION (characters or digits) and LENGTH (bytes transferred).
std::int64_t OdbcPrecision(const TypeDesc& t) {
  if (t.type == SqlType::Text || t.type == SqlType::Image) return 2147483647;
  if (t.type == SqlType::NText || t.type == SqlType::Xml) return 1073741823;
  if (CharLike(t.type)) return t.length == kMaxLength ? 0 : t.length;
  if (t.type == SqlType::UniqueIdentifier) return 36;
  if (t.type == SqlType::Float) return 15;
  if (t.type == SqlType::Real) return 7;
  return Precision(t);
}

std::int64_t OdbcLength(const TypeDesc& t) {
  if (t.type == SqlType::Text || t.type == SqlType::Image || t.type == SqlType::NText || t.type == SqlType::Xml)
    return 2147483647;
  if (CharLike(t.type)) return t.length == kMaxLength ? 0 : IsUnicodeType(t.type) ? 2LL * t.length : t.length;
  switch (t.type) {
    case SqlType::Decimal: case SqlType::Numeric: return t.precision + 2;
    case SqlType::Money: return 21;
    case SqlType::SmallMoney: return 12;
    case SqlType::DateTime: case SqlType::SmallDateTime: return 16;
    default: return MaxLength(t);
  }
}

bool HasScale(SqlType t) {
  return IsExactNumeric(t) || t == SqlType::DateTime || t == SqlType::SmallDateTime || t == SqlType::Time ||
         t == SqlType::DateTime2 || t == SqlType::DateTimeOffset;
}

// The TDS type byte of the column's row data (SS_DATA_TYPE).
int SsDataType(const TypeDesc& t, bool nullable) {
  switch (t.type) {
    case SqlType::Bit: return 50;
    case SqlType::TinyInt: return nullable ? 38 : 48;
    case SqlType::SmallInt: return nullable ? 38 : 52;
    case SqlType::Int: return nullable ? 38 : 56;
    case SqlType::BigInt: return nullable ? 38 : 127;
    case SqlType::Real: return nullable ? 109 : 59;
    case SqlType::Float: return nullable ? 109 : 62;
    case SqlType::Money: return nullable ? 110 : 60;
    case SqlType::SmallMoney: return nullable ? 110 : 122;
    case SqlType::DateTime: return nullable ? 111 : 61;
    case SqlType::SmallDateTime: return nullable ? 111 : 58;
    case SqlType::Decimal: return 106;
    case SqlType::Numeric: return 108;
    case SqlType::Char: case SqlType::NChar: return 47;
    case SqlType::VarChar: case SqlType::NVarChar: return 39;
    case SqlType::Binary: case SqlType::Timestamp: return 45;
    case SqlType::VarBinary: return 37;
    case SqlType::Text: return 35;
    case SqlType::Image: return 34;
    default: return 0;
  }
}

std::string TableType(const TableInfo& t) { return t.type == 'V' ? "VIEW" : "TABLE"; }

Value VDate(const std::string& text) {
  if (text.empty()) return Value::Null();
  try {
    return ToValue(Convert(Cell::Text(text), MakeType(SqlType::VarChar, 30), kDateTime), kDateTime);
  } catch (const SqlError&) {
    return Value::Null();
  }
}

std::string ConstraintType(const std::string& kind) {
  if (kind == "PK") return "PRIMARY KEY";
  if (kind == "UQ") return "UNIQUE";
  if (kind == "F") return "FOREIGN KEY";
  if (kind == "C") return "CHECK";
  return std::string();
}

int FkRule(const std::string& action) {
  std::string a = LowerName(action);
  if (a == "cascade") return 0;
  if (a == "set null") return 2;
  if (a == "set default") return 3;
  return 1;  // NO ACTION
}

// The columns sp_columns and sp_sproc_columns share, from DATA_TYPE to SS_DATA_TYPE.
void AddOdbcTypeColumns(Rowset& r) {
  r.Add("DATA_TYPE", kSmallIntT, true);
  r.Name("TYPE_NAME");
  r.Add("PRECISION", kInt, true);
  r.Add("LENGTH", kInt, true);
  r.Add("SCALE", kSmallIntT, true);
  r.Add("RADIX", kSmallIntT, true);
  r.Add("NULLABLE", kSmallIntT, true);
  r.Add("REMARKS", MakeType(SqlType::VarChar, 254), true);
  r.Add("COLUMN_DEF", MakeType(SqlType::NVarChar, 4000), true);
  r.Add("SQL_DATA_TYPE", kSmallIntT, true);
  r.Add("SQL_DATETIME_SUB", kSmallIntT, true);
  r.Add("CHAR_OCTET_LENGTH", kInt, true);
  r.Add("ORDINAL_POSITION", kInt, true);
  r.Add("IS_NULLABLE", MakeType(SqlType::VarChar, 254), true);
  r.Add("SS_DATA_TYPE", kTinyInt, true);
}

// Their values for a column or parameter of type `ty`.
void AppendOdbcType(std::vector<Value>& row, const TypeDesc& ty, const std::string& typeName, bool nullable,
                    const std::string& defaultSql, int ordinal) {
  const int odbcType = OdbcType(ty.type);
  const bool datetime = ty.type == SqlType::DateTime || ty.type == SqlType::SmallDateTime;
  for (Value v : {VInt(odbcType), VStr(typeName), VInt(OdbcPrecision(ty)), VInt(OdbcLength(ty)),
                  VOptInt(HasScale(ty.type), Scale(ty)),
                  VOptInt(IsNumericType(ty.type), IsExactNumeric(ty.type) || ty.type == SqlType::Bit ? 10 : 2),
                  VInt(nullable ? 1 : 0), Value::Null(), defaultSql.empty() ? Value::Null() : VStr(defaultSql),
                  VInt(datetime ? 9 : odbcType), VOptInt(datetime, 3), VOptInt(CharLike(ty.type), OdbcLength(ty)),
                  VInt(ordinal), VStr(nullable ? "YES" : "NO"), VInt(SsDataType(ty, nullable))})
    row.push_back(std::move(v));
}

}  // namespace

bool IsCatalogProcedure(const std::string& proc) {
  static const char* const kNames[] = {"sp_tables_rowset2", "sp_tables_rowset", "sp_columns_rowset",
                                       "sp_procedures_rowset2", "sp_procedures_rowset", "sp_procedure_params_managed",
                                       "sp_indexes_rowset", "sp_table_constraints_rowset", "sp_tables", "sp_columns",
                                       "sp_databases", "sp_pkeys", "sp_fkeys", "sp_helpindex", "sp_helptext",
                                       "sp_stored_procedures", "sp_sproc_columns"};
  return std::any_of(std::begin(kNames), std::end(kNames), [&](const char* n) { return proc == n; });
}

std::int32_t SessionImpl::RunCatalogProcedure(const std::string& proc, const std::string& database,
                                              std::vector<ProcArg>& args) {
  auto names = [&](std::initializer_list<const char*> list) {
    CheckArgNames(args, proc, list);
    return std::vector<const char*>(list);
  };
  std::vector<const char*> params;
  auto arg = [&](const char* name) -> Opt {
    std::size_t pos = 0;
    while (pos < params.size() && std::string(params[pos]) != name) ++pos;
    const ProcArg* a = FindArg(args, pos, name);
    if (!a || a->value.IsNull()) return std::nullopt;
    return Convert(a->value, a->type, MakeType(SqlType::NVarChar, kMaxLength)).s;
  };
  auto required = [&](const char* name) {
    Opt v = arg(name);
    if (!v)
      throw SqlError(201, 16, "Procedure or function '" + proc + "' expects parameter '@" + std::string(name) +
                                  "', which was not supplied.");
    return *v;
  };

  // The database the procedure runs in: the one its name gives ([db].[sys].[proc]), else the current one.
  std::string dbName = database.empty() ? database_ : database;
  std::string dbSchema;
  {
    ObjectName where;
    where.parts = {dbName, "dbo", "x"};
    try {
      dbSchema = DbSchemaFor(where, &dbName);
    } catch (const SqlError&) {
      throw SqlError(911, 16, "Database '" + dbName + "' does not exist. Make sure that the name is entered correctly.");
    }
  }
  // A qualifier names the database; the ODBC procedures only answer for the one they run in.
  auto checkQualifier = [&](const Opt& q) {
    if (q && !q->empty() && !Same(*q, dbName))
      throw SqlError(15250, 16, "The database name component of the object qualifier must be the name of the current database.");
  };
  auto haveTable = [&](const char* name) {
    return !RunQuery("SELECT 1 FROM " + QuoteIdent(dbSchema) + ".sqlite_master WHERE type = 'table' AND name = ?1",
                     {Cell::Text(name)})
                .empty();
  };
  auto tables = [&]() {
    std::vector<TableInfo> out;
    if (!haveTable("__vorn_objects")) return out;
    auto ids = RunQuery("SELECT id FROM " + QuoteIdent(dbSchema) +
                            ".__vorn_objects WHERE type IN ('U', 'V') ORDER BY schema_name, name",
                        {});
    for (const auto& row : ids)
      if (auto t = catalog::LoadObject(*db_, dbSchema, dbName, row[0].i)) out.push_back(std::move(*t));
    return out;
  };
  auto procedures = [&]() {
    std::vector<Procedure> out;
    if (!haveTable("__vorn_procedures")) return out;
    auto rows = RunQuery("SELECT o.schema_name, o.name, p.number, p.definition, o.created, o.modified FROM " +
                             QuoteIdent(dbSchema) + ".__vorn_objects o JOIN " + QuoteIdent(dbSchema) +
                             ".__vorn_procedures p ON p.object_id = o.id WHERE o.type = 'P' "
                             "ORDER BY o.schema_name, o.name, p.number",
                         {});
    for (auto& r : rows) out.push_back({r[0].s, r[1].s, r[3].s, r[2].i, r[4].s, r[5].IsNull() ? r[4].s : r[5].s});
    return out;
  };
  auto tableById = [&](std::int64_t id) { return catalog::LoadObject(*db_, dbSchema, dbName, id); };

  Rowset r;

  if (proc == "sp_tables_rowset2" || proc == "sp_tables_rowset") {
    const bool v2 = proc == "sp_tables_rowset2";
    params = v2 ? names({"table_schema", "table_type"}) : names({"table_name", "table_schema", "table_type"});
    Opt name = v2 ? Opt{} : arg("table_name"), schema = arg("table_schema"), type = arg("table_type");
    r.Name("TABLE_CATALOG");
    r.Name("TABLE_SCHEMA");
    r.Name("TABLE_NAME");
    r.Name("TABLE_TYPE");
    r.Add("TABLE_GUID", kGuid, true);
    r.Add("DESCRIPTION", MakeType(SqlType::NVarChar, 1), true);
    r.Add("TABLE_PROPID", kInt, true);
    r.Add("DATE_CREATED", kDateTime, true);
    r.Add("DATE_MODIFIED", kDateTime, true);
    for (const auto& t : tables()) {
      if (!Matches(name, t.name, false) || !Matches(schema, t.schema, false) || !Matches(type, TableType(t), false))
        continue;
      r.rows.push_back({VStr(dbName), VStr(t.schema), VStr(t.name), VStr(TableType(t)), Value::Null(), Value::Null(),
                        Value::Null(), VDate(t.created), VDate(t.created)});
    }
  } else if (proc == "sp_tables") {
    params = names({"table_name", "table_owner", "table_qualifier", "table_type", "fusepattern"});
    Opt name = arg("table_name"), owner = arg("table_owner"), type = arg("table_type");
    checkQualifier(arg("table_qualifier"));
    const bool pattern = arg("fusepattern").value_or("1") != "0";
    // @table_type is a list of quoted types: "'TABLE','VIEW'".
    std::vector<std::string> types;
    if (type) {
      std::string item;
      for (char c : *type + ",") {
        if (c == ',') {
          std::size_t b = item.find_first_not_of(' '), e = item.find_last_not_of(' ');
          if (b != std::string::npos) types.push_back(item.substr(b, e - b + 1));
          item.clear();
        } else if (c != '\'' && c != '"') {
          item += c;
        }
      }
    }
    r.Name("TABLE_QUALIFIER");
    r.Name("TABLE_OWNER");
    r.Name("TABLE_NAME");
    r.Add("TABLE_TYPE", MakeType(SqlType::VarChar, 32), true);
    r.Add("REMARKS", MakeType(SqlType::VarChar, 254), true);
    for (const auto& t : tables()) {
      if (!Matches(name, t.name, pattern) || !Matches(owner, t.schema, pattern)) continue;
      if (!types.empty() && std::none_of(types.begin(), types.end(), [&](const std::string& x) { return Same(x, TableType(t)); }))
        continue;
      r.rows.push_back({VStr(dbName), VStr(t.schema), VStr(t.name), VStr(TableType(t)), Value::Null()});
    }
  } else if (proc == "sp_columns_rowset") {
    params = names({"table_name", "table_schema", "column_name"});
    std::string name = required("table_name");
    Opt schema = arg("table_schema"), column = arg("column_name");
    r.Name("TABLE_CATALOG");
    r.Name("TABLE_SCHEMA");
    r.Name("TABLE_NAME");
    r.Name("COLUMN_NAME");
    r.Add("COLUMN_GUID", kGuid, true);
    r.Add("COLUMN_PROPID", kInt, true);
    r.Add("ORDINAL_POSITION", kInt, true);
    r.Add("COLUMN_HASDEFAULT", kBit, true);
    r.Add("COLUMN_DEFAULT", MakeType(SqlType::NVarChar, 4000), true);
    r.Add("COLUMN_FLAGS", kInt, true);
    r.Add("IS_NULLABLE", kBit, true);
    r.Add("DATA_TYPE", kSmallIntT, true);
    r.Add("TYPE_GUID", kGuid, true);
    r.Add("CHARACTER_MAXIMUM_LENGTH", kInt, true);
    r.Add("CHARACTER_OCTET_LENGTH", kInt, true);
    r.Add("NUMERIC_PRECISION", kSmallIntT, true);
    r.Add("NUMERIC_SCALE", kSmallIntT, true);
    r.Add("DATETIME_PRECISION", kInt, true);
    for (const char* n : {"CHARACTER_SET_CATALOG", "CHARACTER_SET_SCHEMA", "CHARACTER_SET_NAME", "COLLATION_CATALOG",
                          "COLLATION_SCHEMA", "COLLATION_NAME", "DOMAIN_CATALOG", "DOMAIN_SCHEMA", "DOMAIN_NAME"})
      r.Name(n);
    r.Add("DESCRIPTION", MakeType(SqlType::NVarChar, 1), true);
    r.Add("COLUMN_LCID", kInt, true);
    r.Add("COLUMN_COMPFLAGS", kInt, true);
    r.Add("COLUMN_SORTID", kInt, true);
    r.Add("COLUMN_TDSCOLLATION", MakeType(SqlType::Binary, 5), true);
    r.Add("IS_COMPUTED", kBit, true);
    for (const auto& t : tables()) {
      if (!Same(name, t.name) || !Matches(schema, t.schema, false)) continue;
      for (const auto& c : t.columns) {
        if (!Matches(column, c.name, false)) continue;
        const TypeDesc& ty = c.type;
        const bool chars = CharLike(ty.type);
        std::int64_t maxLen = 0, octets = 0;
        if (ty.type == SqlType::Text || ty.type == SqlType::Image) maxLen = octets = 2147483647;
        else if (ty.type == SqlType::NText) maxLen = 1073741823, octets = 2147483646;
        else if (chars && ty.length != kMaxLength) maxLen = ty.length, octets = IsUnicodeType(ty.type) ? 2LL * ty.length : ty.length;
        const bool numeric = IsNumericType(ty.type);
        const bool dated = IsDateType(ty.type);
        // DBCOLUMNFLAGS: WRITE (0x4) unless identity or computed, ISNULLABLE (0x20) and MAYBENULL (0x40),
        // ISFIXEDLENGTH (0x10) for fixed types, ISLONG (0x80) for the large types.
        std::int64_t flags = (c.identity || !c.computedSql.empty() || ty.type == SqlType::Timestamp) ? 0 : 0x4;
        if (c.nullable) flags |= 0x60;
        if (!chars || ty.type == SqlType::Char || ty.type == SqlType::NChar || ty.type == SqlType::Binary) flags |= 0x10;
        if (ty.type == SqlType::Text || ty.type == SqlType::NText || ty.type == SqlType::Image || ty.length == kMaxLength)
          flags |= 0x80;
        std::vector<Value> row{VStr(dbName), VStr(t.schema), VStr(t.name), VStr(c.name), Value::Null(), Value::Null(),
                               VInt(c.id), VInt(c.defaultSql.empty() ? 0 : 1),
                               c.defaultSql.empty() ? Value::Null() : VStr(c.defaultSql), VInt(flags),
                               VInt(c.nullable ? 1 : 0), VInt(OleDbType(ty.type)), Value::Null(),
                               VOptInt(chars, maxLen), VOptInt(chars, octets), VOptInt(numeric, Precision(ty)),
                               VOptInt(numeric && IsExactNumeric(ty.type), Scale(ty)), VOptInt(dated, Scale(ty))};
        for (int k = 0; k < 9; ++k) row.push_back(Value::Null());
        row.push_back(Value::Null());
        for (int k = 0; k < 3; ++k) row.push_back(Value::Null());
        row.push_back(Value::Null());
        row.push_back(VInt(c.computedSql.empty() ? 0 : 1));
        r.rows.push_back(std::move(row));
      }
    }
  } else if (proc == "sp_columns") {
    params = names({"table_name", "table_owner", "table_qualifier", "column_name", "odbcver"});
    std::string name = required("table_name");
    Opt owner = arg("table_owner"), column = arg("column_name");
    checkQualifier(arg("table_qualifier"));
    r.Name("TABLE_QUALIFIER");
    r.Name("TABLE_OWNER");
    r.Name("TABLE_NAME");
    r.Name("COLUMN_NAME");
    AddOdbcTypeColumns(r);
    for (const auto& t : tables()) {
      if (!Like(name, t.name) || !Matches(owner, t.schema, true)) continue;
      for (const auto& c : t.columns) {
        if (!Matches(column, c.name, true)) continue;
        std::vector<Value> row{VStr(dbName), VStr(t.schema), VStr(t.name), VStr(c.name)};
        AppendOdbcType(row, c.type, TypeName(c.type.type) + (c.identity ? " identity" : ""), c.nullable,
                       c.defaultSql, c.id);
        r.rows.push_back(std::move(row));
      }
    }
  } else if (proc == "sp_procedures_rowset2" || proc == "sp_procedures_rowset" || proc == "sp_stored_procedures") {
    const bool v2 = proc == "sp_procedures_rowset2";
    const bool odbcProc = proc == "sp_stored_procedures";
    if (odbcProc) params = names({"sp_name", "sp_owner", "sp_qualifier", "fusepattern"});
    else if (v2) params = names({"procedure_schema", "procedure_name"});
    else params = names({"procedure_name", "group_number", "procedure_schema"});
    Opt name = arg(odbcProc ? "sp_name" : "procedure_name"), schema = arg(odbcProc ? "sp_owner" : "procedure_schema");
    if (odbcProc) checkQualifier(arg("sp_qualifier"));
    const bool pattern = odbcProc && arg("fusepattern").value_or("1") != "0";
    if (odbcProc) {
      r.Name("PROCEDURE_QUALIFIER");
      r.Name("PROCEDURE_OWNER");
      r.Add("PROCEDURE_NAME", MakeType(SqlType::NVarChar, 134), true);
      r.Add("NUM_INPUT_PARAMS", kInt, true);
      r.Add("NUM_OUTPUT_PARAMS", kInt, true);
      r.Add("NUM_RESULT_SETS", kInt, true);
      r.Add("REMARKS", MakeType(SqlType::VarChar, 254), true);
      r.Add("PROCEDURE_TYPE", kSmallIntT, true);
    } else {
      r.Name("PROCEDURE_CATALOG");
      r.Name("PROCEDURE_SCHEMA");
      r.Add("PROCEDURE_NAME", MakeType(SqlType::NVarChar, 134), true);
      r.Add("PROCEDURE_TYPE", kSmallIntT, true);
      r.Add("PROCEDURE_DEFINITION", MakeType(SqlType::NVarChar, 1), true);
      r.Add("DESCRIPTION", MakeType(SqlType::NVarChar, 1), true);
      r.Add("DATE_CREATED", kDateTime, true);
      r.Add("DATE_MODIFIED", kDateTime, true);
    }
    for (const auto& p : procedures()) {
      if (!Matches(name, p.name, pattern) || !Matches(schema, p.schema, pattern)) continue;
      std::string full = p.name + ";" + std::to_string(p.number);
      if (odbcProc)
        r.rows.push_back({VStr(dbName), VStr(p.schema), VStr(full), VInt(-1), VInt(-1), VInt(-1), Value::Null(), VInt(2)});
      else
        r.rows.push_back({VStr(dbName), VStr(p.schema), VStr(full), VInt(3), Value::Null(), Value::Null(),
                          VDate(p.created), VDate(p.modified)});
    }
  } else if (proc == "sp_sproc_columns") {
    params = names({"procedure_name", "procedure_owner", "procedure_qualifier", "column_name", "odbcver",
                    "fusepattern"});
    Opt name = arg("procedure_name"), owner = arg("procedure_owner"), column = arg("column_name");
    checkQualifier(arg("procedure_qualifier"));
    const bool pattern = arg("fusepattern").value_or("1") != "0";
    r.Name("PROCEDURE_QUALIFIER");
    r.Name("PROCEDURE_OWNER");
    r.Add("PROCEDURE_NAME", MakeType(SqlType::NVarChar, 134), true);
    r.Name("COLUMN_NAME");
    r.Add("COLUMN_TYPE", kSmallIntT, true);
    AddOdbcTypeColumns(r);
    // ODBC's column types: 1 input, 2 input/output, 5 the return value.
    auto addRow = [&](const Procedure& p, const std::string& pname, int columnType, const TypeDesc& ty, int ordinal) {
      std::vector<Value> row{VStr(dbName), VStr(p.schema), VStr(p.name + ";" + std::to_string(p.number)), VStr(pname),
                             VInt(columnType)};
      AppendOdbcType(row, ty, TypeName(ty.type), true, std::string(), ordinal);
      r.rows.push_back(std::move(row));
    };
    for (const auto& p : procedures()) {
      if (!Matches(name, p.name, pattern) || !Matches(owner, p.schema, pattern)) continue;
      auto stmts = ParseBatch(p.definition, true);
      if (stmts.size() != 1 || stmts[0]->k != Stmt::K::CreateProc) continue;
      if (Matches(column, "@RETURN_VALUE", pattern)) addRow(p, "@RETURN_VALUE", 5, kInt, 0);
      const auto& formals = stmts[0]->vars;
      for (std::size_t i = 0; i < formals.size(); ++i) {
        if (!Matches(column, formals[i].name, pattern)) continue;
        TypeDesc ty;
        try {
          ty = ResolveType(formals[i].type);
        } catch (const SqlError&) {
          continue;  // a table type: not an ODBC parameter
        }
        addRow(p, formals[i].name, formals[i].output ? 2 : 1, ty, static_cast<int>(i) + 1);
      }
    }
  } else if (proc == "sp_procedure_params_managed") {
    // The rowset of sp_procedure_params_rowset, by the managed procedure's argument order.
    params = names({"procedure_name", "group_number", "procedure_schema", "parameter_name"});
    ProcedureParamsRowset("sp_procedure_params_rowset", database, args);
    return 0;
  } else if (proc == "sp_indexes_rowset") {
    params = names({"table_name", "index_name", "table_schema"});
    std::string name = required("table_name");
    Opt index = arg("index_name"), schema = arg("table_schema");
    for (const char* n : {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "INDEX_CATALOG", "INDEX_SCHEMA", "INDEX_NAME"})
      r.Name(n);
    r.Add("PRIMARY_KEY", kBit, true);
    r.Add("UNIQUE", kBit, true);
    r.Add("CLUSTERED", kBit, true);
    r.Add("TYPE", kSmallIntT, true);
    r.Add("FILL_FACTOR", kInt, true);
    r.Add("INITIAL_SIZE", kInt, true);
    r.Add("NULLS", kInt, true);
    r.Add("SORT_BOOKMARKS", kBit, true);
    r.Add("AUTO_UPDATE", kBit, true);
    r.Add("NULL_COLLATION", kInt, true);
    r.Add("ORDINAL_POSITION", kInt, true);
    r.Name("COLUMN_NAME");
    r.Add("COLUMN_GUID", kGuid, true);
    r.Add("COLUMN_PROPID", kInt, true);
    r.Add("COLLATION", kSmallIntT, true);
    r.Add("CARDINALITY", kInt, true);
    r.Add("PAGES", kInt, true);
    r.Add("FILTER_CONDITION", MakeType(SqlType::NVarChar, 1), true);
    r.Add("INTEGRATED", kBit, true);
    for (const auto& t : tables()) {
      if (!Same(name, t.name) || !Matches(schema, t.schema, false)) continue;
      for (const auto& k : t.keys) {
        if (k.kind != "PK" && k.kind != "UQ" && k.kind != "IX" && k.kind != "UX") continue;
        if (!Matches(index, k.name, false)) continue;
        const bool pk = k.kind == "PK";
        const bool unique = k.kind != "IX";
        for (std::size_t i = 0; i < k.columns.size(); ++i)
          r.rows.push_back({VStr(dbName), VStr(t.schema), VStr(t.name), VStr(dbName), VStr(t.schema), VStr(k.name),
                            VInt(pk), VInt(unique), VInt(pk), VInt(1), VInt(0), Value::Null(), VInt(4), VInt(0),
                            VInt(1), VInt(4), VInt(static_cast<std::int64_t>(i) + 1), VStr(k.columns[i]),
                            Value::Null(), Value::Null(), VInt(1), Value::Null(), Value::Null(), Value::Null(),
                            VInt(pk)});
      }
    }
  } else if (proc == "sp_table_constraints_rowset") {
    params = names({"table_name", "table_schema", "table_catalog", "constraint_name", "constraint_schema",
                    "constraint_catalog", "constraint_type"});
    Opt name = arg("table_name"), schema = arg("table_schema"), constraint = arg("constraint_name"),
        constraintSchema = arg("constraint_schema"), type = arg("constraint_type");
    Opt catalogName = arg("table_catalog"), constraintCatalog = arg("constraint_catalog");
    for (const char* n : {"CONSTRAINT_CATALOG", "CONSTRAINT_SCHEMA", "CONSTRAINT_NAME", "TABLE_CATALOG",
                          "TABLE_SCHEMA", "TABLE_NAME"})
      r.Name(n);
    r.Add("CONSTRAINT_TYPE", MakeType(SqlType::NVarChar, 11), true);
    r.Add("IS_DEFERRABLE", kBit, true);
    r.Add("INITIALLY_DEFERRED", kBit, true);
    r.Add("DESCRIPTION", MakeType(SqlType::NVarChar, 1), true);
    if (!Matches(catalogName, dbName, false) || !Matches(constraintCatalog, dbName, false)) {
      SendRowset(r.columns, r.rows);
      return 0;
    }
    for (const auto& t : tables()) {
      if (!Matches(name, t.name, false) || !Matches(schema, t.schema, false) ||
          !Matches(constraintSchema, t.schema, false))
        continue;
      for (const auto& k : t.keys) {
        std::string kind = ConstraintType(k.kind);
        if (kind.empty() || !Matches(constraint, k.name, false) || !Matches(type, kind, false)) continue;
        r.rows.push_back({VStr(dbName), VStr(t.schema), VStr(k.name), VStr(dbName), VStr(t.schema), VStr(t.name),
                          VStr(kind), VInt(0), VInt(0), Value::Null()});
      }
    }
  } else if (proc == "sp_databases") {
    params = names({});
    r.Name("DATABASE_NAME");
    r.Add("DATABASE_SIZE", kInt, true);
    r.Add("REMARKS", MakeType(SqlType::VarChar, 254), true);
    auto list = shared_.registry.List();
    std::sort(list.begin(), list.end(), [](const DatabaseEntry& a, const DatabaseEntry& b) {
      return LowerName(a.name) < LowerName(b.name);
    });
    for (const auto& d : list) r.rows.push_back({VStr(d.name), VInt(0), Value::Null()});
  } else if (proc == "sp_pkeys") {
    params = names({"table_name", "table_owner", "table_qualifier"});
    std::string name = required("table_name");
    Opt owner = arg("table_owner");
    checkQualifier(arg("table_qualifier"));
    r.Name("TABLE_QUALIFIER");
    r.Name("TABLE_OWNER");
    r.Name("TABLE_NAME");
    r.Name("COLUMN_NAME");
    r.Add("KEY_SEQ", kSmallIntT, true);
    r.Name("PK_NAME");
    for (const auto& t : tables()) {
      if (!Same(name, t.name) || !Matches(owner, t.schema, false)) continue;
      if (const KeyInfo* pk = t.PrimaryKey())
        for (std::size_t i = 0; i < pk->columns.size(); ++i)
          r.rows.push_back({VStr(dbName), VStr(t.schema), VStr(t.name), VStr(pk->columns[i]),
                            VInt(static_cast<std::int64_t>(i) + 1), VStr(pk->name)});
    }
  } else if (proc == "sp_fkeys") {
    params = names({"pktable_name", "pktable_owner", "pktable_qualifier", "fktable_name", "fktable_owner",
                    "fktable_qualifier"});
    Opt pkName = arg("pktable_name"), pkOwner = arg("pktable_owner"), fkName = arg("fktable_name"),
        fkOwner = arg("fktable_owner");
    checkQualifier(arg("pktable_qualifier"));
    checkQualifier(arg("fktable_qualifier"));
    if (!pkName && !fkName)
      throw SqlError(15252, 16, "The primary key or foreign key table name must be given.");
    for (const char* n : {"PKTABLE_QUALIFIER", "PKTABLE_OWNER", "PKTABLE_NAME", "PKCOLUMN_NAME", "FKTABLE_QUALIFIER",
                          "FKTABLE_OWNER", "FKTABLE_NAME", "FKCOLUMN_NAME"})
      r.Name(n);
    r.Add("KEY_SEQ", kSmallIntT, true);
    r.Add("UPDATE_RULE", kSmallIntT, true);
    r.Add("DELETE_RULE", kSmallIntT, true);
    r.Name("FK_NAME");
    r.Name("PK_NAME");
    r.Add("DEFERRABILITY", kSmallIntT, true);
    for (const auto& fk : tables()) {
      if (!Matches(fkName, fk.name, false) || !Matches(fkOwner, fk.schema, false)) continue;
      for (const auto& k : fk.keys) {
        if (k.kind != "F") continue;
        auto pk = tableById(k.refTableId);
        if (!pk || !Matches(pkName, pk->name, false) || !Matches(pkOwner, pk->schema, false)) continue;
        // The referenced key: the primary or unique key over exactly the referenced columns.
        std::string keyName;
        for (const auto& pkKey : pk->keys)
          if ((pkKey.kind == "PK" || pkKey.kind == "UQ" || pkKey.kind == "UX") && pkKey.columns == k.refColumns)
            keyName = pkKey.name;
        for (std::size_t i = 0; i < k.columns.size() && i < k.refColumns.size(); ++i)
          r.rows.push_back({VStr(dbName), VStr(pk->schema), VStr(pk->name), VStr(k.refColumns[i]), VStr(dbName),
                            VStr(fk.schema), VStr(fk.name), VStr(k.columns[i]), VInt(static_cast<std::int64_t>(i) + 1),
                            VInt(FkRule(k.onUpdate)), VInt(FkRule(k.onDelete)), VStr(k.name),
                            keyName.empty() ? Value::Null() : VStr(keyName), VInt(7)});
      }
    }
  } else if (proc == "sp_helpindex" || proc == "sp_helptext") {
    params = proc == "sp_helptext" ? names({"objname", "columnname"}) : names({"objname"});
    std::string objname = required("objname");
    int group = 0;
    ObjectName on = SplitQuotedName(objname, group);
    if (!on.Database().empty() && !Same(on.Database(), dbName))
      throw SqlError(15250, 16, "The database name component of the object qualifier must be the name of the current database.");
    const std::string owner = on.Schema().empty() ? "dbo" : on.Schema();
    if (proc == "sp_helpindex") {
      auto t = catalog::Find(*db_, dbSchema, dbName, owner, on.Object());
      if (!t || t->type != 'U')
        throw SqlError(15009, 16, "The object '" + objname + "' does not exist in database '" + dbName +
                                      "' or is invalid for this operation.");
      r.Add("index_name", MakeType(SqlType::NVarChar, 128), false);
      r.Add("index_description", MakeType(SqlType::VarChar, 210), true);
      r.Add("index_keys", MakeType(SqlType::NVarChar, 2078), true);
      for (const auto& k : t->keys) {
        if (k.kind != "PK" && k.kind != "UQ" && k.kind != "IX" && k.kind != "UX") continue;
        std::string desc = std::string(k.kind == "PK" ? "clustered" : "nonclustered") +
                           (k.kind == "IX" ? "" : ", unique") +
                           (k.kind == "PK" ? ", primary key" : k.kind == "UQ" ? ", unique key" : "") +
                           " located on PRIMARY";
        std::string keys;
        for (const auto& c : k.columns) keys += (keys.empty() ? "" : ", ") + c;
        r.rows.push_back({VStr(k.name), VStr(desc), VStr(keys)});
      }
      if (r.rows.empty()) {
        SendMessage(15472, 10, 1, "The object '" + objname + "' does not have any indexes, or you do not have permissions.",
                    currentLine_);
        return 0;
      }
    } else {
      // The text of a procedure (every member of its group) or of a view, in lines of at most 255 characters.
      std::string text;
      for (const auto& p : procedures())
        if (Same(p.name, on.Object()) && Same(p.schema, owner) && (group == 0 || group == p.number)) text += p.definition;
      if (text.empty())
        if (auto t = catalog::Find(*db_, dbSchema, dbName, owner, on.Object()); t && t->type == 'V') text = t->definition;
      if (text.empty())
        throw SqlError(15009, 16, "The object '" + objname + "' does not exist in database '" + dbName +
                                      "' or is invalid for this operation.");
      r.Add("Text", MakeType(SqlType::NVarChar, 255), true);
      std::size_t start = 0;
      while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        if (end - start > 255) {
          end = start + 255;
          while (end > start + 1 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;  // whole characters
        }
        r.rows.push_back({VStr(text.substr(start, end - start))});
        start = end;
      }
    }
  }
  SendRowset(r.columns, r.rows);
  return 0;
}

}  // namespace vornsrv
