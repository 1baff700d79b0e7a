#pragma once
// TMSMetadata: the metadata data set of a SQL Server connection. ObjectType
// picks the kind by enumeration; the named restriction properties read and
// write lines of Restrictions.
//
// Ownership and threads as TRAMetaData.

#include "components/metadata/ra_meta_data.h"

namespace vorn {

class TCustomMSConnection;

enum class TMSObjectType {
  otDatabases, otTables, otTableConstraints, otColumns, otIndexes, otIndexColumns, otStoredProcs,
  otStoredProcParams, otColumnPrivileges, otForeignKeys, otPrimaryKeys, otLinkedServers, otServerTypes,
  otSchemata, otStatistics, otAliases, otSynonyms, otViews, otSystemTables, otGlobalTempTables,
  otLocalTempTables, otSystemViews, otAliasesInfo, otTablesInfo, otSynonymsInfo, otSystemTablesInfo, otViewsInfo,
  otGlobalTempTablesInfo, otLocalTempTablesInfo, otExternalTablesInfo, otSystemViewsInfo, otTablePrivileges,
  otAssemblies, otAssemblyDependencies, otUserTypes, otXMLCollections, otCheckConstraints,
  otCheckConstraintsByTable, otConstraintColumnUsage, otTableStatistics, otTableTypes, otTableTypePrimaryKeys,
  otTableTypeColumns
};

class TMSMetadata : public TRAMetaData {
 public:
  explicit TMSMetadata(TComponent* owner = nullptr);

  TCustomMSConnection* Connection() const;
  void SetConnection(TCustomMSConnection* connection);

  TMSObjectType ObjectType() const { return objectType_; }
  void SetObjectType(TMSObjectType value);
  // The kind name of an object type ("databases" .. "tabletypecolumns").
  static const char* KindOf(TMSObjectType type);

  // DatabaseName and SchemaName set both the table and the procedure entry and read the procedure one.
  std::string DatabaseName() const { return RestrictionValue("PROCEDURE_CATALOG"); }
  void SetDatabaseName(const std::string& v);
  std::string SchemaName() const { return RestrictionValue("PROCEDURE_SCHEMA"); }
  void SetSchemaName(const std::string& v);
  std::string TableName() const { return RestrictionValue("TABLE_NAME"); }
  void SetTableName(const std::string& v) { SetRestrictionValue("TABLE_NAME", v); }
  std::string StoredProcName() const { return RestrictionValue("PROCEDURE_NAME"); }
  void SetStoredProcName(const std::string& v) { SetRestrictionValue("PROCEDURE_NAME", v); }
  std::string ColumnName() const { return RestrictionValue("COLUMN_NAME"); }
  void SetColumnName(const std::string& v) { SetRestrictionValue("COLUMN_NAME", v); }
  std::string IndexName() const { return RestrictionValue("INDEX_NAME"); }
  void SetIndexName(const std::string& v) { SetRestrictionValue("INDEX_NAME", v); }
  std::string ConstraintName() const { return RestrictionValue("CONSTRAINT_NAME"); }
  void SetConstraintName(const std::string& v) { SetRestrictionValue("CONSTRAINT_NAME", v); }
  std::string LinkedServer() const { return RestrictionValue("LINKED_SERVER"); }
  void SetLinkedServer(const std::string& v) { SetRestrictionValue("LINKED_SERVER", v); }
  std::string AssemblyName() const { return RestrictionValue("ASSEMBLY_NAME"); }
  void SetAssemblyName(const std::string& v) { SetRestrictionValue("ASSEMBLY_NAME", v); }
  // Decimal text; a missing or non-numeric entry reads as 0.
  int AssemblyID() const { return IntRestriction("ASSEMBLY_ID"); }
  void SetAssemblyID(int v) { SetRestrictionValue("ASSEMBLY_ID", std::to_string(v)); }
  int ReferencedAssemblyID() const { return IntRestriction("REFERENCED_ASSEMBLY_ID"); }
  void SetReferencedAssemblyID(int v) { SetRestrictionValue("REFERENCED_ASSEMBLY_ID", std::to_string(v)); }
  std::string UDTName() const { return RestrictionValue("UDT_NAME"); }
  void SetUDTName(const std::string& v) { SetRestrictionValue("UDT_NAME", v); }
  std::string SchemaCollectionName() const { return RestrictionValue("SCHEMA_COLLECTION_NAME"); }
  void SetSchemaCollectionName(const std::string& v) { SetRestrictionValue("SCHEMA_COLLECTION_NAME", v); }
  std::string TargetNamespaceURI() const { return RestrictionValue("TARGET_NAMESPACE_URI"); }
  void SetTargetNamespaceURI(const std::string& v) { SetRestrictionValue("TARGET_NAMESPACE_URI", v); }
  std::string StatisticsName() const { return RestrictionValue("STATISTICS_NAME"); }
  void SetStatisticsName(const std::string& v) { SetRestrictionValue("STATISTICS_NAME", v); }
  std::string TableTypeName() const { return RestrictionValue("TABLE_TYPE_NAME"); }
  void SetTableTypeName(const std::string& v) { SetRestrictionValue("TABLE_TYPE_NAME", v); }

 protected:
  std::unique_ptr<TKxMetaData> CreateMetaDataObject() override;

 private:
  int IntRestriction(const std::string& name) const;
  TMSObjectType objectType_ = TMSObjectType::otDatabases;
};

}  // namespace vorn
