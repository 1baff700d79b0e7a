// The catalog views clients read (sys.*, INFORMATION_SCHEMA.*, the old
// compatibility views), as SQLite queries over a database's catalog tables.
#include <functional>

#include "server/engine/session_impl.h"

namespace vornsrv {

namespace {

struct ViewColumn {
  const char* name;
  TypeDesc type;
  bool nullable;
  std::string expr;
};

TypeDesc SysName() { return MakeType(SqlType::NVarChar, 128); }
TypeDesc T(SqlType t, std::int32_t len = 0) { return MakeType(t, len); }

VirtualTable BuildRaw(const std::vector<ViewColumn>& cols, const std::string& from) {
  VirtualTable v;
  std::string list;
  for (std::size_t i = 0; i < cols.size(); ++i) {
    list += (i ? ", " : "") + cols[i].expr + " AS " + QuoteIdent("column" + std::to_string(i + 1));
    OutColumn oc;
    oc.name = cols[i].name;
    oc.type = cols[i].type;
    oc.nullable = cols[i].nullable;
    v.columns.push_back(oc);
  }
  v.sql = "SELECT " + list + (from.empty() ? "" : " FROM " + from);
  return v;
}

std::string Replace(std::string s, const std::string& from, const std::string& to) {
  std::size_t p = 0;
  while ((p = s.find(from, p)) != std::string::npos) {
    s.replace(p, from.size(), to);
    p += to.size();
  }
  return s;
}

std::string Lit(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

const char* kTypeDesc =
    "CASE o.type WHEN 'U' THEN 'USER_TABLE' WHEN 'V' THEN 'VIEW' WHEN 'PK' THEN 'PRIMARY_KEY_CONSTRAINT' "
    "WHEN 'UQ' THEN 'UNIQUE_CONSTRAINT' WHEN 'F' THEN 'FOREIGN_KEY_CONSTRAINT' WHEN 'C' THEN 'CHECK_CONSTRAINT' "
    "WHEN 'D' THEN 'DEFAULT_CONSTRAINT' WHEN 'P' THEN 'SQL_STORED_PROCEDURE' WHEN 'TT' THEN 'TYPE_TABLE' ELSE 'USER_TABLE' END";

std::string Padded2(const std::string& e) { return "substr(" + e + " || '  ', 1, 2)"; }
const char* kSchemaId = "CASE lower(o.schema_name) WHEN 'dbo' THEN 1 ELSE 5 END";

std::vector<ViewColumn> ObjectColumns() {
  return {
      {"name", SysName(), false, "o.name"},
      {"object_id", T(SqlType::Int), false, "o.id"},
      {"principal_id", T(SqlType::Int), true, "NULL"},
      {"schema_id", T(SqlType::Int), false, kSchemaId},
      {"parent_object_id", T(SqlType::Int), false, "o.parent_id"},
      {"type", T(SqlType::Char, 2), true, Padded2("o.type")},
      {"type_desc", T(SqlType::NVarChar, 60), true, kTypeDesc},
      {"create_date", T(SqlType::DateTime), false, "o.created"},
      {"modify_date", T(SqlType::DateTime), false, "coalesce(o.modified, o.created)"},
      {"is_ms_shipped", T(SqlType::Bit), false, "0"},
      {"is_published", T(SqlType::Bit), false, "0"},
      {"is_schema_published", T(SqlType::Bit), false, "0"},
  };
}

}  // namespace

VirtualTable SessionsView(const std::vector<SessionRow>& rows) {
  std::string values;
  for (const auto& r : rows)
    values += std::string(values.empty() ? "" : " UNION ALL ") + "SELECT " + std::to_string(r.spid) + " AS s, " +
              Lit(r.login) + " AS l, " + Lit(r.host) + " AS h, " + Lit(r.program) + " AS p, " +
              std::to_string(r.databaseId) + " AS d, " + std::to_string(r.isolation) + " AS i, " + Lit(r.language) +
              " AS g, " + std::to_string(r.lockTimeout) + " AS t, " + (r.quotedIdentifier ? "1" : "0") + " AS q, " +
              (r.ansiNulls ? "1" : "0") + " AS a";
  // With no row the source still needs its columns.
  if (values.empty()) values = "SELECT 0 AS s, '' AS l, '' AS h, '' AS p, 0 AS d, 0 AS i, '' AS g, 0 AS t, 0 AS q, 0 AS a WHERE 0";
  return BuildRaw({{"session_id", T(SqlType::SmallInt), false, "s"},
                   {"login_name", SysName(), false, "l"},
                   {"host_name", SysName(), true, "h"},
                   {"program_name", SysName(), true, "p"},
                   {"database_id", T(SqlType::SmallInt), false, "d"},
                   {"transaction_isolation_level", T(SqlType::SmallInt), false, "i"},
                   {"language", SysName(), true, "g"},
                   {"lock_timeout", T(SqlType::Int), false, "t"},
                   {"quoted_identifier", T(SqlType::Bit), false, "q"},
                   {"ansi_nulls", T(SqlType::Bit), false, "a"},
                   {"is_user_process", T(SqlType::Bit), false, "1"}},
                  "(" + values + ")");
}

std::optional<VirtualTable> CatalogView(const ObjectName& name, const std::string& dbSchema, const std::string& dbName,
                                        const std::vector<DatabaseEntry>& databases) {
  std::string schema = LowerName(name.Schema());
  std::string obj = LowerName(name.Object());
  const std::string S = QuoteIdent(dbSchema) + ".";
  auto from = [&](const std::string& f) { return Replace(f, "{S}", S); };
  auto Build = [&](const std::vector<ViewColumn>& cols, const std::string& f) {
    VirtualTable v = BuildRaw(cols, f);
    v.sql = Replace(v.sql, "{S}", S);
    return v;
  };
  bool sys = schema == "sys";
  bool info = schema == "information_schema";
  bool compat = schema.empty() || schema == "dbo" || schema == "sys";

  if ((sys && obj == "objects") || (sys && obj == "all_objects")) return Build(ObjectColumns(), from("{S}__vorn_objects o"));
  if (sys && obj == "tables") {
    auto cols = ObjectColumns();
    cols.push_back({"lob_data_space_id", T(SqlType::Int), false, "0"});
    cols.push_back({"uses_ansi_nulls", T(SqlType::Bit), true, "1"});
    cols.push_back({"is_replicated", T(SqlType::Bit), true, "0"});
    cols.push_back({"temporal_type", T(SqlType::TinyInt), true, "0"});
    return Build(cols, from("{S}__vorn_objects o WHERE o.type = 'U'"));
  }
  if (sys && obj == "views") return Build(ObjectColumns(), from("{S}__vorn_objects o WHERE o.type = 'V'"));
  if (sys && obj == "procedures") return Build(ObjectColumns(), from("{S}__vorn_objects o WHERE o.type = 'P'"));
  if (sys && (obj == "columns" || obj == "all_columns")) {
    return Build({{"object_id", T(SqlType::Int), false, "c.object_id"},
                  {"name", SysName(), true, "c.name"},
                  {"column_id", T(SqlType::Int), false, "c.column_id"},
                  {"system_type_id", T(SqlType::TinyInt), false, "vtypeinfo(c.type_code, 0)"},
                  {"user_type_id", T(SqlType::Int), false, "CASE WHEN (c.type_code & 255) = 4 AND ((c.type_code >> 24) - 1) = 128 THEN 256 ELSE vtypeinfo(c.type_code, 0) END"},
                  {"max_length", T(SqlType::SmallInt), false, "vtypeinfo(c.type_code, 1)"},
                  {"precision", T(SqlType::TinyInt), false, "vtypeinfo(c.type_code, 2)"},
                  {"scale", T(SqlType::TinyInt), false, "vtypeinfo(c.type_code, 3)"},
                  {"collation_name", SysName(), true,
                   "CASE WHEN vtypeinfo(c.type_code, 5) IS NOT NULL AND (c.type_code & 255) NOT IN (17, 18, 19, 29) THEN 'SQL_Latin1_General_CP1_CI_AS' END"},
                  {"is_nullable", T(SqlType::Bit), true, "c.nullable"},
                  {"is_ansi_padded", T(SqlType::Bit), false, "1"},
                  {"is_rowguidcol", T(SqlType::Bit), false, "c.is_rowguid"},
                  {"is_identity", T(SqlType::Bit), false, "c.is_identity"},
                  {"is_computed", T(SqlType::Bit), false, "c.computed_sql IS NOT NULL"},
                  {"default_object_id", T(SqlType::Int), false,
                   "coalesce((SELECT d.id FROM {S}__vorn_objects d WHERE d.type = 'D' AND d.parent_id = c.object_id AND d.name = c.default_name), 0)"}},
                 from("{S}__vorn_columns c"));
  }
  if (sys && obj == "identity_columns") {
    return Build({{"object_id", T(SqlType::Int), false, "c.object_id"},
                  {"name", SysName(), true, "c.name"},
                  {"column_id", T(SqlType::Int), false, "c.column_id"},
                  {"seed_value", T(SqlType::SqlVariant), true, "o.ident_seed"},
                  {"increment_value", T(SqlType::SqlVariant), true, "o.ident_step"},
                  {"last_value", T(SqlType::SqlVariant), true, "o.ident_last"}},
                 from("{S}__vorn_columns c JOIN {S}__vorn_objects o ON o.id = c.object_id WHERE c.is_identity = 1"));
  }
  if (sys && (obj == "types" || obj == "table_types")) {
    static const struct {
      const char* n;
      SqlType t;
      std::int32_t len;
      int p, s;
    } kTypes[] = {{"image", SqlType::Image, -1, 0, 0}, {"text", SqlType::Text, -1, 0, 0},
                  {"uniqueidentifier", SqlType::UniqueIdentifier, 0, 0, 0}, {"date", SqlType::Date, 0, 0, 0},
                  {"time", SqlType::Time, 0, 0, 7}, {"datetime2", SqlType::DateTime2, 0, 0, 7},
                  {"datetimeoffset", SqlType::DateTimeOffset, 0, 0, 7}, {"tinyint", SqlType::TinyInt, 0, 0, 0},
                  {"smallint", SqlType::SmallInt, 0, 0, 0}, {"int", SqlType::Int, 0, 0, 0},
                  {"smalldatetime", SqlType::SmallDateTime, 0, 0, 0}, {"real", SqlType::Real, 0, 0, 0},
                  {"money", SqlType::Money, 0, 0, 0}, {"datetime", SqlType::DateTime, 0, 0, 0},
                  {"float", SqlType::Float, 0, 0, 0}, {"sql_variant", SqlType::SqlVariant, 0, 0, 0},
                  {"ntext", SqlType::NText, -1, 0, 0}, {"bit", SqlType::Bit, 0, 0, 0},
                  {"decimal", SqlType::Decimal, 0, 38, 38}, {"numeric", SqlType::Numeric, 0, 38, 38},
                  {"smallmoney", SqlType::SmallMoney, 0, 0, 0}, {"bigint", SqlType::BigInt, 0, 0, 0},
                  {"varbinary", SqlType::VarBinary, 8000, 0, 0}, {"varchar", SqlType::VarChar, 8000, 0, 0},
                  {"binary", SqlType::Binary, 8000, 0, 0}, {"char", SqlType::Char, 8000, 0, 0},
                  {"timestamp", SqlType::Timestamp, 8, 0, 0}, {"nvarchar", SqlType::NVarChar, 4000, 0, 0},
                  {"nchar", SqlType::NChar, 4000, 0, 0}, {"xml", SqlType::Xml, -1, 0, 0},
                  {"sysname", SqlType::NVarChar, 128, 0, 0}};
    std::string values;
    for (const auto& t : kTypes) {
      TypeDesc d = MakeType(t.t, t.len, t.p, t.s);
      std::int64_t code = TypeCode(d);
      bool sysname = std::string(t.n) == "sysname";
      values += std::string(values.empty() ? "" : " UNION ALL ") + "SELECT " + Lit(t.n) + " AS n, " + std::to_string(code) +
                " AS code, " + (sysname ? "256" : "NULL") + " AS uid, 0 AS tt, NULL AS oid, 4 AS sid";
    }
    // User-defined table types (CREATE TYPE ... AS TABLE) follow the system types.
    values += " UNION ALL SELECT name, NULL, user_type_id, 1, object_id, CASE lower(schema_name) WHEN 'dbo' THEN 1 ELSE 5 END "
              "FROM {S}__vorn_types";
    std::vector<ViewColumn> cols = {
        {"name", SysName(), false, "n"},
        {"system_type_id", T(SqlType::TinyInt), false, "CASE WHEN tt = 1 THEN 243 ELSE vtypeinfo(code, 0) END"},
        {"user_type_id", T(SqlType::Int), false, "coalesce(uid, vtypeinfo(code, 0))"},
        {"schema_id", T(SqlType::Int), false, "sid"},
        {"principal_id", T(SqlType::Int), true, "NULL"},
        {"max_length", T(SqlType::SmallInt), false, "CASE WHEN tt = 1 THEN -1 ELSE vtypeinfo(code, 1) END"},
        {"precision", T(SqlType::TinyInt), false, "CASE WHEN tt = 1 THEN 0 ELSE vtypeinfo(code, 2) END"},
        {"scale", T(SqlType::TinyInt), false, "CASE WHEN tt = 1 THEN 0 ELSE vtypeinfo(code, 3) END"},
        {"collation_name", SysName(), true, "CASE WHEN tt = 0 AND vtypeinfo(code, 5) IS NOT NULL AND (code & 255) NOT IN (17, 18, 19, 29) THEN 'SQL_Latin1_General_CP1_CI_AS' END"},
        {"is_nullable", T(SqlType::Bit), true, "uid IS NULL"},
        {"is_user_defined", T(SqlType::Bit), false, "tt"},
        {"is_assembly_type", T(SqlType::Bit), false, "0"},
        {"default_object_id", T(SqlType::Int), false, "0"},
        {"rule_object_id", T(SqlType::Int), false, "0"},
        {"is_table_type", T(SqlType::Bit), false, "tt"}};
    if (obj == "types") return Build(cols, "(" + values + ")");
    cols.push_back({"type_table_object_id", T(SqlType::Int), false, "oid"});
    cols.push_back({"is_memory_optimized", T(SqlType::Bit), false, "0"});
    return Build(cols, "(" + values + ") WHERE tt = 1");
  }
  if (sys && obj == "schemas") {
    return Build({{"name", SysName(), false, "n"}, {"schema_id", T(SqlType::Int), false, "i"}, {"principal_id", T(SqlType::Int), true, "p"}},
                 "(SELECT 'dbo' AS n, 1 AS i, 1 AS p UNION ALL SELECT 'guest', 2, 2 UNION ALL SELECT 'INFORMATION_SCHEMA', 3, 3 "
                 "UNION ALL SELECT 'sys', 4, 4)");
  }
  if ((sys && obj == "databases") || (compat && obj == "sysdatabases")) {
    std::string values;
    for (const auto& d : databases)
      values += std::string(values.empty() ? "" : " UNION ALL ") + "SELECT " + Lit(d.name) + " AS n, " + std::to_string(d.id) +
                " AS i, " + Lit(d.created) + " AS c, " + Lit(d.path) + " AS f";
    if (obj == "sysdatabases")
      return Build({{"name", SysName(), true, "n"}, {"dbid", T(SqlType::SmallInt), true, "i"},
                    {"sid", T(SqlType::VarBinary, 85), true, "X'01'"}, {"mode", T(SqlType::SmallInt), true, "0"},
                    {"status", T(SqlType::Int), true, "65544"}, {"status2", T(SqlType::Int), true, "1090520064"},
                    {"crdate", T(SqlType::DateTime), false, "c"}, {"reserved", T(SqlType::DateTime), false, "c"},
                    {"category", T(SqlType::Int), true, "0"}, {"cmptlevel", T(SqlType::TinyInt), false, "160"},
                    {"filename", T(SqlType::NVarChar, 260), true, "f"}, {"version", T(SqlType::SmallInt), true, "957"}},
                   "(" + values + ")");
    return Build({{"name", SysName(), true, "n"}, {"database_id", T(SqlType::Int), false, "i"},
                  {"source_database_id", T(SqlType::Int), true, "NULL"}, {"owner_sid", T(SqlType::VarBinary, 85), true, "X'01'"},
                  {"create_date", T(SqlType::DateTime), false, "c"}, {"compatibility_level", T(SqlType::TinyInt), false, "160"},
                  {"collation_name", SysName(), true, "'SQL_Latin1_General_CP1_CI_AS'"},
                  {"user_access", T(SqlType::TinyInt), true, "0"}, {"user_access_desc", T(SqlType::NVarChar, 60), true, "'MULTI_USER'"},
                  {"is_read_only", T(SqlType::Bit), true, "0"}, {"state", T(SqlType::TinyInt), true, "0"},
                  {"state_desc", T(SqlType::NVarChar, 60), true, "'ONLINE'"},
                  {"is_broker_enabled", T(SqlType::Bit), false, "0"}},
                 "(" + values + ")");
  }
  if (sys && (obj == "indexes" || obj == "key_constraints")) {
    if (obj == "key_constraints")
      return Build(ObjectColumns(), from("{S}__vorn_objects o WHERE o.type IN ('PK', 'UQ')"));
    return Build({{"object_id", T(SqlType::Int), false, "k.table_id"}, {"name", SysName(), true, "k.name"},
                  {"index_id", T(SqlType::Int), false, "CASE WHEN k.kind = 'PK' THEN 1 ELSE k.id - k.table_id + 1 END"},
                  {"type", T(SqlType::TinyInt), false, "CASE WHEN k.kind = 'PK' THEN 1 ELSE 2 END"},
                  {"type_desc", T(SqlType::NVarChar, 60), true, "CASE WHEN k.kind = 'PK' THEN 'CLUSTERED' ELSE 'NONCLUSTERED' END"},
                  {"is_unique", T(SqlType::Bit), true, "k.kind IN ('PK', 'UQ', 'UX')"},
                  {"data_space_id", T(SqlType::Int), true, "1"}, {"ignore_dup_key", T(SqlType::Bit), true, "0"},
                  {"is_primary_key", T(SqlType::Bit), true, "k.kind = 'PK'"},
                  {"is_unique_constraint", T(SqlType::Bit), true, "k.kind = 'UQ'"},
                  {"fill_factor", T(SqlType::TinyInt), false, "0"}, {"is_padded", T(SqlType::Bit), true, "0"},
                  {"is_disabled", T(SqlType::Bit), true, "0"}, {"is_hypothetical", T(SqlType::Bit), true, "0"},
                  {"allow_row_locks", T(SqlType::Bit), true, "1"}, {"allow_page_locks", T(SqlType::Bit), true, "1"},
                  {"has_filter", T(SqlType::Bit), true, "0"}, {"filter_definition", T(SqlType::NVarChar, kMaxLength), true, "NULL"}},
                 from("{S}__vorn_keys k WHERE k.kind IN ('PK', 'UQ', 'IX', 'UX')"));
  }
  if (sys && obj == "foreign_keys") {
    auto cols = ObjectColumns();
    cols.push_back({"referenced_object_id", T(SqlType::Int), true, "(SELECT k.ref_table_id FROM {S}__vorn_keys k WHERE k.id = o.id)"});
    cols.push_back({"delete_referential_action", T(SqlType::TinyInt), true, "CASE (SELECT k.on_delete FROM {S}__vorn_keys k WHERE k.id = o.id) WHEN 'CASCADE' THEN 1 WHEN 'SET NULL' THEN 2 ELSE 0 END"});
    cols.push_back({"update_referential_action", T(SqlType::TinyInt), true, "0"});
    for (auto& c : cols) c.expr = Replace(c.expr, "{S}", S);
    return Build(cols, from("{S}__vorn_objects o WHERE o.type = 'F'"));
  }
  if (compat && obj == "sysobjects") {
    std::string xtype = Padded2("o.type");
    return Build({{"name", SysName(), false, "o.name"}, {"id", T(SqlType::Int), false, "o.id"},
                  {"xtype", T(SqlType::Char, 2), false, xtype}, {"uid", T(SqlType::SmallInt), true, "1"},
                  {"info", T(SqlType::SmallInt), true, "0"}, {"status", T(SqlType::Int), true, "0"},
                  {"base_schema_ver", T(SqlType::Int), true, "0"}, {"replinfo", T(SqlType::Int), true, "0"},
                  {"parent_obj", T(SqlType::Int), false, "o.parent_id"}, {"crdate", T(SqlType::DateTime), false, "o.created"},
                  {"ftcatid", T(SqlType::SmallInt), true, "0"}, {"schema_ver", T(SqlType::Int), true, "0"},
                  {"stats_schema_ver", T(SqlType::Int), true, "0"}, {"type", T(SqlType::Char, 2), true, xtype},
                  {"userstat", T(SqlType::SmallInt), true, "CASE WHEN o.type = 'U' THEN 1 ELSE 0 END"},
                  {"sysstat", T(SqlType::SmallInt), true, "0"}, {"indexdel", T(SqlType::SmallInt), true, "0"},
                  {"refdate", T(SqlType::DateTime), false, "o.created"}, {"version", T(SqlType::Int), true, "0"},
                  {"deltrig", T(SqlType::Int), true, "0"}, {"instrig", T(SqlType::Int), true, "0"},
                  {"updtrig", T(SqlType::Int), true, "0"}, {"seltrig", T(SqlType::Int), true, "0"},
                  {"category", T(SqlType::Int), true, "0"}, {"cache", T(SqlType::SmallInt), true, "0"}},
                 from("{S}__vorn_objects o"));
  }
  if (compat && obj == "syscolumns") {
    return Build({{"name", SysName(), true, "c.name"}, {"id", T(SqlType::Int), false, "c.object_id"},
                  {"xtype", T(SqlType::TinyInt), false, "vtypeinfo(c.type_code, 0)"}, {"typestat", T(SqlType::TinyInt), true, "0"},
                  {"xusertype", T(SqlType::SmallInt), true, "vtypeinfo(c.type_code, 0)"},
                  {"length", T(SqlType::SmallInt), false, "vtypeinfo(c.type_code, 1)"},
                  {"colid", T(SqlType::SmallInt), true, "c.column_id"},
                  {"prec", T(SqlType::SmallInt), true, "vtypeinfo(c.type_code, 2)"},
                  {"scale", T(SqlType::Int), true, "vtypeinfo(c.type_code, 3)"},
                  {"isnullable", T(SqlType::Int), true, "c.nullable"},
                  {"iscomputed", T(SqlType::Int), true, "c.computed_sql IS NOT NULL"},
                  {"colstat", T(SqlType::SmallInt), true, "CASE WHEN c.is_identity = 1 THEN 1 ELSE 0 END"},
                  {"status", T(SqlType::TinyInt), true, "CASE WHEN c.is_identity = 1 THEN 128 ELSE 0 END + CASE WHEN c.nullable = 1 THEN 8 ELSE 0 END"}},
                 from("{S}__vorn_columns c"));
  }
  if (compat && obj == "sysindexes") {
    return Build({{"id", T(SqlType::Int), false, "k.table_id"},
                  {"status", T(SqlType::Int), true, "CASE WHEN k.kind IN ('PK', 'UQ', 'UX') THEN 2 ELSE 0 END + CASE k.kind WHEN 'PK' THEN 2048 WHEN 'UQ' THEN 4096 ELSE 0 END"},
                  {"indid", T(SqlType::SmallInt), true, "CASE WHEN k.kind = 'PK' THEN 1 ELSE k.id - k.table_id + 1 END"},
                  {"name", SysName(), true, "k.name"}},
                 from("{S}__vorn_keys k WHERE k.kind IN ('PK', 'UQ', 'IX', 'UX')"));
  }
  if (info && obj == "tables") {
    return Build({{"TABLE_CATALOG", T(SqlType::NVarChar, 128), true, Lit(dbName)},
                  {"TABLE_SCHEMA", T(SqlType::NVarChar, 128), true, "o.schema_name"},
                  {"TABLE_NAME", SysName(), false, "o.name"},
                  {"TABLE_TYPE", T(SqlType::VarChar, 10), true, "CASE o.type WHEN 'V' THEN 'VIEW' ELSE 'BASE TABLE' END"}},
                 from("{S}__vorn_objects o WHERE o.type IN ('U', 'V')"));
  }
  if (info && obj == "columns") {
    return Build({{"TABLE_CATALOG", T(SqlType::NVarChar, 128), true, Lit(dbName)},
                  {"TABLE_SCHEMA", T(SqlType::NVarChar, 128), true, "o.schema_name"},
                  {"TABLE_NAME", SysName(), false, "o.name"},
                  {"COLUMN_NAME", SysName(), true, "c.name"},
                  {"ORDINAL_POSITION", T(SqlType::Int), true, "c.column_id"},
                  {"COLUMN_DEFAULT", T(SqlType::NVarChar, 4000), true, "c.default_sql"},
                  {"IS_NULLABLE", T(SqlType::VarChar, 3), true, "CASE WHEN c.nullable = 1 THEN 'YES' ELSE 'NO' END"},
                  {"DATA_TYPE", T(SqlType::NVarChar, 128), true, "vtypeinfo(c.type_code, 4)"},
                  {"CHARACTER_MAXIMUM_LENGTH", T(SqlType::Int), true, "vtypeinfo(c.type_code, 5)"},
                  {"CHARACTER_OCTET_LENGTH", T(SqlType::Int), true, "vtypeinfo(c.type_code, 6)"},
                  {"NUMERIC_PRECISION", T(SqlType::TinyInt), true, "vtypeinfo(c.type_code, 7)"},
                  {"NUMERIC_PRECISION_RADIX", T(SqlType::SmallInt), true, "vtypeinfo(c.type_code, 10)"},
                  {"NUMERIC_SCALE", T(SqlType::Int), true, "vtypeinfo(c.type_code, 8)"},
                  {"DATETIME_PRECISION", T(SqlType::SmallInt), true, "vtypeinfo(c.type_code, 9)"},
                  {"CHARACTER_SET_CATALOG", SysName(), true, "NULL"},
                  {"CHARACTER_SET_SCHEMA", SysName(), true, "NULL"},
                  {"CHARACTER_SET_NAME", SysName(), true,
                   "CASE WHEN vtypeinfo(c.type_code, 5) IS NOT NULL AND (c.type_code & 255) IN (11, 12, 15) THEN 'iso_1' "
                   "WHEN vtypeinfo(c.type_code, 5) IS NOT NULL AND (c.type_code & 255) IN (13, 14, 16) THEN 'UNICODE' END"},
                  {"COLLATION_CATALOG", SysName(), true, "NULL"},
                  {"COLLATION_SCHEMA", SysName(), true, "NULL"},
                  {"COLLATION_NAME", SysName(), true,
                   "CASE WHEN vtypeinfo(c.type_code, 5) IS NOT NULL AND (c.type_code & 255) BETWEEN 11 AND 16 THEN 'SQL_Latin1_General_CP1_CI_AS' END"},
                  {"DOMAIN_CATALOG", SysName(), true, "NULL"},
                  {"DOMAIN_SCHEMA", SysName(), true, "NULL"},
                  {"DOMAIN_NAME", SysName(), true, "NULL"}},
                 from("{S}__vorn_columns c JOIN {S}__vorn_objects o ON o.id = c.object_id WHERE o.type IN ('U', 'V')"));
  }
  if (info && obj == "key_column_usage") {
    // The key's column list (separated by char(31)) one column a row, numbered from 1.
    return Build({{"CONSTRAINT_CATALOG", T(SqlType::NVarChar, 128), true, Lit(dbName)},
                  {"CONSTRAINT_SCHEMA", T(SqlType::NVarChar, 128), true, "o.schema_name"},
                  {"CONSTRAINT_NAME", SysName(), false, "u.name"},
                  {"TABLE_CATALOG", T(SqlType::NVarChar, 128), true, Lit(dbName)},
                  {"TABLE_SCHEMA", T(SqlType::NVarChar, 128), true, "o.schema_name"},
                  {"TABLE_NAME", SysName(), false, "o.name"},
                  {"COLUMN_NAME", SysName(), true, "u.col"},
                  {"ORDINAL_POSITION", T(SqlType::Int), false, "u.pos"}},
                 from("(WITH RECURSIVE s(tid, name, rest, col, pos) AS (SELECT k.table_id, k.name, "
                      "coalesce(k.columns, '') || char(31), '', 0 FROM {S}__vorn_keys k WHERE k.kind IN ('PK', 'UQ', 'F') "
                      "UNION ALL SELECT tid, name, substr(rest, instr(rest, char(31)) + 1), "
                      "substr(rest, 1, instr(rest, char(31)) - 1), pos + 1 FROM s WHERE rest <> '') "
                      "SELECT tid, name, col, pos FROM s WHERE pos > 0) u JOIN {S}__vorn_objects o ON o.id = u.tid"));
  }
  return std::nullopt;
}

}  // namespace vornsrv
