#include "access/metadata/ms_sql_meta_data.h"

#include <algorithm>

#include "access/command/sql_info.h"
#include "access/ms_sql_connection.h"
#include "access/recordset/tds_record_set.h"
#include "platform/database_error.h"

namespace vorn {
namespace {

std::string Upper(const std::string& s) { return TKxMetaData::UpperName(s); }

bool SameName(const std::string& a, const std::string& b) { return Upper(a) == Upper(b); }

std::string Format(const char* pattern, const std::string& arg) {
  std::string s = pattern;
  std::size_t p = s.find("%s");
  if (p != std::string::npos) s.replace(p, 2, arg);
  return s;
}

// "name;2" -> ("name", 2); no ";" gives group 1.
std::pair<std::string, int> SplitGroup(const std::string& name) {
  std::size_t semi = name.find(';');
  if (semi == std::string::npos) return {name, 1};
  int group = 1;
  try {
    group = std::stoi(name.substr(semi + 1));
  } catch (const std::exception&) {
    group = 1;
  }
  return {name.substr(0, semi), group};
}

// OLE DB's parameter types (DBPARAMTYPE_*) as a direction.
std::string Direction(const Variant& type) {
  if (type.IsClear()) return std::string();
  std::string t = VarToStr(type);
  if (t == "1") return "IN";
  if (t == "2") return "IN/OUT";
  if (t == "3") return "OUT";
  if (t == "4") return "RETURN";
  return std::string();
}

}  // namespace

// ---- TMSSQLMetaData -----------------------------------------------------------------------

const std::vector<std::string>& TMSSQLMetaData::ServerKinds() {
  static const std::vector<std::string> kinds = {
      "databases", "tables", "constraints", "columns", "indexes", "indexcolumns", "procedures",
      "procedureparameters", "columnprivileges", "foreignkeys", "primarykeys", "linkedservers", "servertypes",
      "schemata", "statistics", "aliases", "synonyms", "views", "systemtables", "globaltemptables",
      "localtemptables", "systemviews", "aliasesinfo", "tablesinfo", "synonymsinfo", "systemtablesinfo", "viewsinfo",
      "globaltemptablesinfo", "localtemptablesinfo", "externaltablesinfo", "systemviewsinfo", "tableprivileges",
      "assemblies", "assemblydependencies", "usertypes", "xmlcollections", "checkconstraints",
      "checkconstraintsbytable", "constraintcolumnusage", "tablestatistics", "tabletypes", "tabletypeprimarykeys",
      "tabletypecolumns"};
  return kinds;
}

std::vector<std::string> TMSSQLMetaData::GetMetaDataKinds() const {
  std::vector<std::string> kinds = TKxMetaData::GetMetaDataKinds();
  kinds.emplace_back("Databases");
  return kinds;
}

std::unique_ptr<TMemData> TMSSQLMetaData::Dispatch(const std::string& kind, const TRestrictions& r) {
  const auto& kinds = ServerKinds();
  auto it = std::find(kinds.begin(), kinds.end(), kind);
  if (it != kinds.end()) {
    const int number = static_cast<int>(it - kinds.begin());
    if (IsAzure() && ((number >= 8 && number <= 14) || number >= 22)) throw ERAError(SAzureMetaDataKind);
    if (number > 7) return GetExtraKind(number, r);
  }
  return TKxMetaData::Dispatch(kind, r);
}

std::unique_ptr<TMemData> TMSSQLMetaData::GetExtraKind(int, const TRestrictions&) {
  throw ERAError(SUnsupportedMetaDataKind);
}

int TMSSQLMetaData::ServerMajorVersion() const {
  return Connection() ? Connection()->GetServerMajorVersion() : 0;
}

bool TMSSQLMetaData::IsAzure() const {
  auto* ms = dynamic_cast<TMSSQLConnection*>(Connection());
  return ms && ms->ServerEdition() == "sql azure";
}

bool TMSSQLMetaData::IsCompact() const {
  auto* ms = dynamic_cast<TMSSQLConnection*>(Connection());
  return ms && ms->ServerEditionText() == "compact edition";
}

std::string TMSSQLMetaData::Normalize(const std::string& name) {
  static const TMSSQLInfo info;
  return info.Unquote(name);
}

std::unique_ptr<TMemData> TMSSQLMetaData::GetIndexes(const TRestrictions& r) {
  const bool azure = IsAzure();
  const std::string schemaFn = azure || ServerMajorVersion() >= 9 ? "schema_name" : "user_name";
  std::string where;
  auto condition = [&](const std::string& column, const char* restriction) {
    std::string v = Normalize(r.Value(restriction));
    if (!v.empty()) AddCondition(where, column, Literal(v));
  };
  condition(schemaFn + "(o.uid)", "TABLE_SCHEMA");
  condition("o.name", "TABLE_NAME");
  condition("x.name", "INDEX_NAME");
  const std::string conditions = where.empty() ? std::string() : " AND " + where;
  std::string sql;
  if (azure) {
    sql = "SELECT \r\n  CAST(db_name() AS VARCHAR(128)) AS TABLE_CATALOG,\r\n"
          "  CAST(schema_name(o.uid) AS VARCHAR(128)) AS TABLE_SCHEMA,\r\n"
          "  CAST(o.name AS VARCHAR(128)) AS TABLE_NAME,\r\n"
          "  CAST(db_name() AS VARCHAR(128)) AS INDEX_CATALOG,\r\n"
          "  CAST(schema_name(o.uid) AS VARCHAR(128)) AS INDEX_SCHEMA,\r\n"
          "  CAST(x.name AS VARCHAR(128)) AS INDEX_NAME,\r\n"
          "  CASE x.is_unique \r\n    WHEN 0 THEN 0 ELSE 1 \r\n  END AS [UNIQUE] \r\n"
          "FROM sysobjects o, sys.indexes x \r\nWHERE \r\n  o.id = x.object_id \r\n  AND o.xtype <> 'S' \r\n"
          "  AND LEFT(x.name, 8/*_WA_Sys_*/) <> '_WA_Sys_'\r\n  " + conditions + " \r\nORDER BY o.uid, o.name, x.name";
  } else {
    const std::string catalog = Normalize(r.Value("TABLE_CATALOG"));
    const std::string catalogExpr = catalog.empty() ? "CAST(db_name() AS VARCHAR(128))" : Literal(catalog);
    // The catalog names a database: quoted as an identifier, never spliced as written.
    static const TMSSQLInfo info;
    const std::string db = catalog.empty() ? std::string() : info.Quote(catalog) + "..";
    sql = "SELECT \r\n  " + catalogExpr + " AS TABLE_CATALOG,\r\n  CAST(" + schemaFn +
          "(o.uid) AS VARCHAR(128)) AS TABLE_SCHEMA,\r\n  CAST(o.name AS VARCHAR(128)) AS TABLE_NAME,\r\n  " +
          catalogExpr + " AS INDEX_CATALOG,\r\n  CAST(" + schemaFn +
          "(o.uid) AS VARCHAR(128)) AS INDEX_SCHEMA,\r\n  CAST(x.name AS VARCHAR(128)) AS INDEX_NAME,\r\n"
          "  (CASE WHEN x.status & 0x2 <> 0 THEN 1 ELSE 0 END) AS [UNIQUE] \r\nFROM " + db + "sysobjects o, " + db +
          "sysindexes x \r\nWHERE \r\n  o.id = x.id \r\n  AND o.xtype <> 'S' \r\n"
          "  AND LEFT(x.name, 8/*_WA_Sys_*/) <> '_WA_Sys_'\r\n  " + conditions + " \r\nORDER BY o.uid, o.name, x.name";
  }
  return OpenQuery(sql);
}

std::unique_ptr<TMemData> TMSSQLMetaData::GetConstraintColumns(const TRestrictions& r) {
  // information_schema.KEY_COLUMN_USAGE is there from major version 8 on; only
  // older servers answer with the empty layout.
  if (ServerMajorVersion() < 8 && !IsCompact()) return TKxMetaData::GetConstraintColumns(r);
  std::string where;
  for (const char* name : {"TABLE_SCHEMA", "TABLE_NAME", "CONSTRAINT_NAME", "COLUMN_NAME"}) {
    std::string v = Normalize(r.Value(name));
    if (!v.empty()) AddCondition(where, name, Literal(v));
  }
  if (!where.empty()) where = "WHERE " + where;
  return OpenQuery(
      "SELECT   TABLE_CATALOG AS TABLE_CATALOG,   TABLE_SCHEMA AS TABLE_SCHEMA,   TABLE_NAME AS TABLE_NAME,   "
      "CONSTRAINT_NAME AS CONSTRAINT_NAME,   COLUMN_NAME AS COLUMN_NAME,   ORDINAL_POSITION AS COLUMN_POSITION "
      "FROM information_schema.KEY_COLUMN_USAGE " + where + " ORDER BY   TABLE_SCHEMA,   TABLE_NAME,   CONSTRAINT_NAME ");
}

void TMSSQLMetaData::CreateTablesFields() {
  for (const char* n : {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME"}) AddField(n, dtString, 128);
  AddField("TABLE_TYPE", dtString, 20);
  AddField("DATE_CREATED", dtDateTime);
  AddField("DATE_MODIFIED", dtDateTime);
}

void TMSSQLMetaData::CreateColumnsFields() {
  for (const char* n : {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "COLUMN_NAME"}) AddField(n, dtString, 128);
  for (const char* n : {"POSITION", "DATA_TYPE", "DATA_LENGTH", "DATA_PRECISION", "DATA_SCALE", "NULLABLE"})
    AddField(n, dtInt32);
  AddField("DEFAULT_VALUE", dtMemo);
}

void TMSSQLMetaData::CreateProceduresFields() {
  for (const char* n : {"PROCEDURE_CATALOG", "PROCEDURE_SCHEMA", "PROCEDURE_NAME"}) AddField(n, dtString, 128);
  // Room for the type text written into it ("PROCEDURE").
  AddField("PROCEDURE_TYPE", dtString, 20);
  AddField("DATE_CREATED", dtDateTime);
  AddField("DATE_MODIFIED", dtDateTime);
  AddField("OVERLOAD", dtInt32);
}

void TMSSQLMetaData::CreateProcedureParametersFields() {
  for (const char* n : {"PROCEDURE_CATALOG", "PROCEDURE_SCHEMA", "PROCEDURE_NAME", "PARAMETER_NAME"})
    AddField(n, dtString, 128);
  AddField("POSITION", dtInt32);
  AddField("DIRECTION", dtString, 10);
  for (const char* n : {"DATA_TYPE", "DATA_LENGTH", "DATA_PRECISION", "DATA_SCALE"}) AddField(n, dtInt32);
}

void TMSSQLMetaData::CreateIndexColumnsFields() {
  for (const char* n : {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "INDEX_CATALOG", "INDEX_SCHEMA", "INDEX_NAME",
                        "COLUMN_NAME"})
    AddField(n, dtString, 128);
  AddField("COLUMN_POSITION", dtInt32);
  AddField("SORT_ORDER", dtString, 4);
}

void TMSSQLMetaData::CreateDatabasesFields() { AddField("DATABASE_NAME", dtString, 128); }

// ---- TTDS7MetaData ------------------------------------------------------------------------

std::unique_ptr<TKxRecordSet> TTDS7MetaData::CreateRecordSet() const { return std::make_unique<TTDS7RecordSet>(); }

std::unique_ptr<TMemData> TTDS7MetaData::GetExtraKind(int, const TRestrictions&) {
  throw ERAError(SUnsupportedMetaDataKind);
}

void TTDS7MetaData::CopyRows(TKxRecordSet& rs, const std::vector<int>& from, const std::vector<int>& to,
                             const std::function<bool(TRowItemHeader*, std::vector<Variant>&)>& adjust) {
  const int fields = OpenStore().FieldCount();
  for (TRowItemHeader* item = rs.FirstItem(); item; item = item->Next) {
    std::vector<Variant> row(static_cast<std::size_t>(fields), Variant::Null());
    for (std::size_t i = 0; i < from.size() && i < to.size(); ++i)
      row[static_cast<std::size_t>(to[i])] = QueryValue(rs, item, from[i]);
    if (adjust && !adjust(item, row)) continue;
    AppendRow(row);
  }
}

std::unique_ptr<TMemData> TTDS7MetaData::GetTables(const TRestrictions& r) {
  const std::string schema = Normalize(r.Value("TABLE_SCHEMA"));
  const std::string name = Normalize(r.Value("TABLE_NAME"));
  std::string types = r.Value("TABLE_TYPE");
  if (types.empty() && Upper(r.Value("SCOPE")) == "LOCAL") types = "TABLE,VIEW";
  NewStore();
  CreateTablesFields();
  OpenStore();
  for (const auto& item : ParseTypes(types)) {
    auto rs = OpenQuery(TablesSQL(schema, name, item));
    // The rowset procedure takes no table name: that restriction narrows the rows here.
    auto keep = [&](TRowItemHeader*, std::vector<Variant>& row) {
      return name.empty() || SameName(VarToStr(row[2]), name);
    };
    if (HasDates()) CopyRows(*rs, {1, 2, 3, 4, 8, 9}, {0, 1, 2, 3, 4, 5}, keep);
    else CopyRows(*rs, {1, 2, 3, 4}, {0, 1, 2, 3}, keep);
  }
  return TakeStore();
}

std::string TTDS7MetaData::TablesSQL(const std::string& schema, const std::string&, const std::string& type) const {
  std::string sql = Format("exec sys.sp_tables_rowset2 %s", Literal(schema));
  if (!type.empty()) sql += ", " + Literal(type);
  return sql;
}

std::string TTDS7MetaData::ProceduresSQL(const std::string& schema, const std::string&) const {
  return Format("exec sys.sp_procedures_rowset2 %s", Literal(schema));
}

std::unique_ptr<TMemData> TTDS7MetaData::GetColumns(const TRestrictions& r) {
  std::string sql = std::string("exec ") + ProcedureSchema() + ".sp_columns_rowset " +
                    Literal(Normalize(r.Value("TABLE_NAME"))) + ", " + Literal(Normalize(r.Value("TABLE_SCHEMA"))) +
                    ", " + Literal(Normalize(r.Value("COLUMN_NAME")));
  auto rs = OpenQuery(sql);
  NewStore();
  CreateColumnsFields();
  CopyRows(*rs, {1, 2, 3, 4, 7, 12, 14, 16, 17, 9}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 10},
           [&](TRowItemHeader* item, std::vector<Variant>& row) {
             Variant nullable = QueryValue(*rs, item, 11);
             const std::string n = nullable.IsClear() ? std::string() : VarToStr(nullable);
             row[9] = Variant(static_cast<std::int32_t>(n == "1" || n == "True" || n == "true" ? 1 : 0));
             return true;
           });
  return TakeStore();
}

std::unique_ptr<TMemData> TTDS7MetaData::GetProcedures(const TRestrictions& r) {
  std::string schema = Normalize(r.Value("PROCEDURE_SCHEMA"));
  if (schema.empty()) schema = Normalize(r.Value("TABLE_SCHEMA"));
  const std::string name = SplitGroup(Normalize(r.Value("PROCEDURE_NAME"))).first;
  const bool local = Upper(r.Value("SCOPE")) == "LOCAL";
  auto rs = OpenQuery(ProceduresSQL(schema, name));
  NewStore();
  CreateProceduresFields();
  auto adjust = [&](TRowItemHeader* item, std::vector<Variant>& row) {
    if (local && SameName(VarToStr(row[1]), "sys")) return false;
    auto [procName, group] = SplitGroup(VarToStr(QueryValue(*rs, item, 3)));
    if (!name.empty() && !SameName(procName, name)) return false;
    row[2] = Variant(procName);
    row[3] = Variant("PROCEDURE");
    row[6] = Variant(static_cast<std::int32_t>(group));
    return true;
  };
  if (HasDates()) CopyRows(*rs, {1, 2, 7, 8}, {0, 1, 4, 5}, adjust);
  else CopyRows(*rs, {1, 2}, {0, 1}, adjust);
  return TakeStore();
}

std::unique_ptr<TMemData> TTDS7MetaData::GetProcedureParameters(const TRestrictions& r) {
  const std::string schema = Normalize(r.Value("PROCEDURE_SCHEMA"));
  const std::string name = SplitGroup(Normalize(r.Value("PROCEDURE_NAME"))).first;
  const std::string param = r.Value("PARAMETER_NAME");
  std::string sql = name.empty()
                        ? "exec sys.sp_procedure_params_100_rowset2 " + Literal(schema) + ", " + Literal(param)
                        : "exec sys.sp_procedure_params_managed " + Literal(name) + ", NULL, " + Literal(schema) +
                              ", " + Literal(param);
  auto rs = OpenQuery(sql);
  NewStore();
  CreateProcedureParametersFields();
  CopyRows(*rs, {1, 2, 3, 4, 5, 10, 12, 13, 14}, {0, 1, 2, 3, 4, 6, 7, 8, 9},
           [&](TRowItemHeader* item, std::vector<Variant>& row) {
             if (row[3].IsClear()) return false;
             row[2] = Variant(SplitGroup(VarToStr(row[2])).first);
             row[5] = Variant(Direction(QueryValue(*rs, item, 6)));
             return true;
           });
  return TakeStore();
}

std::unique_ptr<TMemData> TTDS7MetaData::GetIndexColumns(const TRestrictions& r) {
  const std::string table = Normalize(r.Value("TABLE_NAME"));
  if (table.empty()) throw ERAError(Format(SRestrictionMustBeSet, "TABLE_NAME"));
  auto rs = OpenQuery(std::string("exec ") + ProcedureSchema() + ".sp_indexes_rowset " + Literal(table) + ", " +
                      Literal(Normalize(r.Value("INDEX_NAME"))) + ", " + Literal(Normalize(r.Value("TABLE_SCHEMA"))));
  NewStore();
  CreateIndexColumnsFields();
  CopyRows(*rs, {1, 2, 3, 1, 2, 6, 18, 17}, {0, 1, 2, 3, 4, 5, 6, 7},
           [&](TRowItemHeader* item, std::vector<Variant>& row) {
             if (row[5].IsClear()) return false;
             Variant collation = QueryValue(*rs, item, 21);
             row[8] = Variant(!collation.IsClear() && VarToStr(collation) == "1" ? "ASC" : "DESC");
             return true;
           });
  return TakeStore();
}

std::unique_ptr<TMemData> TTDS7MetaData::GetConstraints(const TRestrictions& r) {
  std::string type = Upper(r.Value("CONSTRAINT_TYPE"));
  std::replace(type.begin(), type.end(), ',', ' ');
  return OpenQuery(std::string("exec ") + ProcedureSchema() + ".sp_table_constraints_rowset " +
                   Literal(Normalize(r.Value("TABLE_NAME"))) + ", " + Literal(Normalize(r.Value("TABLE_SCHEMA"))) +
                   ", " + Literal(Normalize(r.Value("TABLE_CATALOG"))) + ", " +
                   Literal(Normalize(r.Value("CONSTRAINT_NAME"))) + ", NULL, NULL, " + Literal(type));
}

std::unique_ptr<TMemData> TTDS7MetaData::GetDatabases(const TRestrictions&) {
  return OpenQuery(std::string("EXEC ") + ProcedureSchema() + ".sp_databases");
}

// ---- TTDS7MetaData2000 --------------------------------------------------------------------

std::string TTDS7MetaData2000::TablesSQL(const std::string& schema, const std::string& name,
                                         const std::string& type) const {
  std::string sql = "exec dbo.sp_tables " + Literal(name) + ", " + Literal(schema);
  // sp_tables takes its type list as quoted items inside one string.
  if (!type.empty()) sql += ", null, " + Literal("'" + type + "'");
  return sql;
}

std::string TTDS7MetaData2000::ProceduresSQL(const std::string& schema, const std::string& name) const {
  return "exec dbo.sp_stored_procedures " + Literal(name) + ", " + Literal(schema);
}

std::unique_ptr<TMemData> TTDS7MetaData2000::GetProcedureParameters(const TRestrictions& r) {
  const std::string schema = Normalize(r.Value("PROCEDURE_SCHEMA"));
  const std::string name = SplitGroup(Normalize(r.Value("PROCEDURE_NAME"))).first;
  auto rs = OpenQuery("exec dbo.sp_sproc_columns " + Literal(name) + ", " + Literal(schema) + ", NULL, " +
                      Literal(r.Value("PARAMETER_NAME")));
  NewStore();
  CreateProcedureParametersFields();
  // sp_sproc_columns: ORDINAL_POSITION is column 18 and DATA_TYPE column 6;
  // COLUMN_TYPE (5) gives the direction.
  CopyRows(*rs, {1, 2, 3, 4, 18, 6, 9, 8, 10}, {0, 1, 2, 3, 4, 6, 7, 8, 9},
           [&](TRowItemHeader* item, std::vector<Variant>& row) {
             if (row[3].IsClear()) return false;
             row[2] = Variant(SplitGroup(VarToStr(row[2])).first);
             const std::string type = VarToStr(QueryValue(*rs, item, 5));
             row[5] = Variant(type == "1" ? "IN" : type == "2" ? "IN/OUT" : type == "4" ? "OUT" : type == "5" ? "RETURN" : "");
             return true;
           });
  return TakeStore();
}

}  // namespace vorn

namespace vorn {

std::unique_ptr<TKxMetaData> CreateMSSQLMetaData(TKxConnection* connection) {
  if (connection && connection->GetServerMajorVersion() > 0 && connection->GetServerMajorVersion() < 9)
    return std::make_unique<TTDS7MetaData2000>();
  return std::make_unique<TTDS7MetaData>();
}

}  // namespace vorn
