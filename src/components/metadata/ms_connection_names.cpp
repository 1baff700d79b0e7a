// The name lists of TCustomMSConnection, read through the catalog reader of
// its internal connection (access/metadata).

#include <algorithm>

#include "access/command/sql_info.h"
#include "access/metadata/ms_sql_meta_data.h"
#include "components/ms_connection.h"

namespace vorn {
namespace {

constexpr const char* kDefaultSchema = "dbo";

std::string Upper(const std::string& s) { return TKxMetaData::UpperName(s); }

const TMSSQLInfo& Info() {
  static const TMSSQLInfo info;
  return info;
}

std::string Quoted(const std::string& name) { return Info().QuoteIfNeeded(name); }

// The rows of one kind as text, by column name; a column the layout lacks reads as "".
struct TNameRows {
  std::unique_ptr<TMemData> data;
  std::string Text(TRowItemHeader* item, const char* column) const {
    const TFieldDesc* f = data->FindField(column);
    if (!f) return std::string();
    Variant v = data->GetFieldAsVariant(*f, item->Record());
    return v.IsClear() ? std::string() : VarToStr(v);
  }
};

void SortNames(std::vector<std::string>& list) {
  std::stable_sort(list.begin(), list.end(),
                   [](const std::string& a, const std::string& b) { return Upper(a) < Upper(b); });
}

// A name with its schema and catalog in front (all objects), or with its
// schema only when that is not the default one.
std::string Qualified(const std::string& catalog, const std::string& schema, const std::string& name, bool all) {
  std::string out = Quoted(name);
  if (all) {
    if (!schema.empty()) out = Quoted(schema) + "." + out;
    if (!catalog.empty()) out = Quoted(catalog) + "." + out;
  } else if (!schema.empty() && Upper(schema) != Upper(kDefaultSchema)) {
    out = Quoted(schema) + "." + out;
  }
  return out;
}

// A table name as restrictions: split by the naming rules, each part unquoted.
std::vector<std::string> TableRestrictions(const std::string& tableName) {
  TObjectNameParts parts = Info().SplitObjectName(tableName);
  std::vector<std::string> out{"SCOPE=LOCAL", "TABLE_NAME=" + Info().Unquote(parts.name)};
  if (!parts.schema.empty()) out.push_back("TABLE_SCHEMA=" + Info().Unquote(parts.schema));
  if (!parts.catalog.empty()) out.push_back("TABLE_CATALOG=" + Info().Unquote(parts.catalog));
  return out;
}

TNameRows ReadKind(TCustomMSConnection& connection, const std::string& kind,
                   const std::vector<std::string>& restrictions) {
  TNameRows rows;
  connection.ExecuteOperation(TConnLostCause::clOpen, true, [&] {
    auto meta = CreateMSSQLMetaData(connection.InternalConnection());
    rows.data = meta->GetMetaData(connection.InternalConnection(), nullptr, kind, restrictions);
  });
  return rows;
}

}  // namespace

void TCustomMSConnection::GetTableNames(std::vector<std::string>& list, bool allTables, bool onlyTables) {
  std::vector<std::string> restrictions;
  if (!allTables) restrictions.push_back("SCOPE=LOCAL");
  if (onlyTables) restrictions.push_back("TABLE_TYPE=TABLE");
  TNameRows rows = ReadKind(*this, "tables", restrictions);
  list.clear();
  for (TRowItemHeader* item = rows.data->FirstItem(); item; item = item->Next)
    list.push_back(Qualified(rows.Text(item, "TABLE_CATALOG"), rows.Text(item, "TABLE_SCHEMA"),
                             rows.Text(item, "TABLE_NAME"), allTables));
  SortNames(list);
}

void TCustomMSConnection::GetDatabaseNames(std::vector<std::string>& list) {
  TNameRows rows = ReadKind(*this, "Databases", {});
  list.clear();
  for (TRowItemHeader* item = rows.data->FirstItem(); item; item = item->Next)
    list.push_back(rows.Text(item, "DATABASE_NAME"));
  SortNames(list);
}

void TCustomMSConnection::GetStoredProcNames(std::vector<std::string>& list, bool allProcs) {
  std::vector<std::string> restrictions;
  if (!allProcs) restrictions.push_back("SCOPE=LOCAL");
  TNameRows rows = ReadKind(*this, "procedures", restrictions);
  list.clear();
  for (TRowItemHeader* item = rows.data->FirstItem(); item; item = item->Next) {
    std::string name = Quoted(rows.Text(item, "PROCEDURE_NAME"));
    const std::string package = rows.Text(item, "PROCEDURE_PACKAGE");
    if (!package.empty()) name = Quoted(package) + "." + name;
    std::string full = name;
    const std::string schema = rows.Text(item, "PROCEDURE_SCHEMA");
    const std::string catalog = rows.Text(item, "PROCEDURE_CATALOG");
    if (allProcs) {
      if (!schema.empty()) full = Quoted(schema) + "." + full;
      if (!catalog.empty()) full = Quoted(catalog) + "." + full;
    } else if (!schema.empty() && Upper(schema) != Upper(kDefaultSchema)) {
      full = Quoted(schema) + "." + full;
    }
    const std::string overload = rows.Text(item, "OVERLOAD");
    // Group 1 is the procedure itself; further members of a group keep their number.
    if (!overload.empty() && overload != "1") full += Info().ProcedureNumberSeparator() + overload;
    list.push_back(full);
  }
  SortNames(list);
}

void TCustomMSConnection::GetFieldNames(const std::string& tableName, std::vector<std::string>& list) {
  TNameRows rows = ReadKind(*this, "columns", TableRestrictions(tableName));
  list.clear();
  for (TRowItemHeader* item = rows.data->FirstItem(); item; item = item->Next)
    list.push_back(Quoted(rows.Text(item, "COLUMN_NAME")));
}

void TCustomMSConnection::GetKeyFieldNames(const std::string& tableName, std::vector<std::string>& list) {
  list.clear();
  const std::vector<std::string> table = TableRestrictions(tableName);
  TNameRows constraints = ReadKind(*this, "Constraints", table);
  std::string key;
  for (TRowItemHeader* item = constraints.data->FirstItem(); item && key.empty(); item = item->Next)
    if (constraints.Text(item, "CONSTRAINT_TYPE") == "PRIMARY KEY") key = constraints.Text(item, "CONSTRAINT_NAME");
  if (key.empty()) return;
  // The key's name goes as a restriction value (a literal), not into a filter text.
  std::vector<std::string> restrictions = table;
  restrictions.push_back("CONSTRAINT_NAME=" + key);
  TNameRows columns = ReadKind(*this, "ConstraintColumns", restrictions);
  for (TRowItemHeader* item = columns.data->FirstItem(); item; item = item->Next)
    list.push_back(Quoted(columns.Text(item, "COLUMN_NAME")));
}

void TCustomMSConnection::GetTableTypeNames(std::vector<std::string>& list) {
  TNameRows rows = ReadKind(*this, "tabletypes", {});
  list.clear();
  for (TRowItemHeader* item = rows.data->FirstItem(); item; item = item->Next) {
    const std::string schema = Info().Unquote(rows.Text(item, "TYPE_SCHEMA"));
    const std::string name = Info().Unquote(rows.Text(item, "TYPE_NAME"));
    list.push_back(schema.empty() ? name : schema + "." + name);
  }
}

}  // namespace vorn
