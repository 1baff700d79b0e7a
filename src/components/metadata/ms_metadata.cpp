#include "components/metadata/ms_metadata.h"

#include <charconv>

#include "access/metadata/ms_sql_meta_data.h"
#include "components/ms_connection.h"

namespace vorn {

TMSMetadata::TMSMetadata(TComponent* owner) : TRAMetaData(owner) { SetMetaDataKind(KindOf(objectType_)); }

TCustomMSConnection* TMSMetadata::Connection() const {
  return static_cast<TCustomMSConnection*>(TRAMetaData::Connection());
}

void TMSMetadata::SetConnection(TCustomMSConnection* connection) { TRAMetaData::SetConnection(connection); }

const char* TMSMetadata::KindOf(TMSObjectType type) {
  static const char* const kinds[] = {
      "databases", "tables", "constraints", "columns", "indexes", "indexcolumns", "procedures",
      "procedureparameters", "columnprivileges", "foreignkeys", "primarykeys", "linkedservers", "servertypes",
      "schemata", "statistics", "aliases", "synonyms", "views", "systemtables", "globaltemptables",
      "localtemptables", "systemviews", "aliasesinfo", "tablesinfo", "synonymsinfo", "systemtablesinfo",
      "viewsinfo", "globaltemptablesinfo", "localtemptablesinfo", "externaltablesinfo", "systemviewsinfo",
      "tableprivileges", "assemblies", "assemblydependencies", "usertypes", "xmlcollections", "checkconstraints",
      "checkconstraintsbytable", "constraintcolumnusage", "tablestatistics", "tabletypes", "tabletypeprimarykeys",
      "tabletypecolumns"};
  const auto i = static_cast<std::size_t>(type);
  return i < std::size(kinds) ? kinds[i] : "";
}

void TMSMetadata::SetObjectType(TMSObjectType value) {
  Close();
  FieldDefs().Updated = false;
  objectType_ = value;
  SetMetaDataKind(KindOf(value));
}

void TMSMetadata::SetDatabaseName(const std::string& v) {
  SetRestrictionValue("TABLE_CATALOG", v);
  SetRestrictionValue("PROCEDURE_CATALOG", v);
}

void TMSMetadata::SetSchemaName(const std::string& v) {
  SetRestrictionValue("TABLE_SCHEMA", v);
  SetRestrictionValue("PROCEDURE_SCHEMA", v);
}

int TMSMetadata::IntRestriction(const std::string& name) const {
  std::string text = RestrictionValue(name);
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() ? value : 0;
}

std::unique_ptr<TKxMetaData> TMSMetadata::CreateMetaDataObject() {
  return CreateMSSQLMetaData(Connection() ? Connection()->InternalConnection() : nullptr);
}

}  // namespace vorn
