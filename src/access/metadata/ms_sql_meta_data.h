#pragma once
// The SQL Server catalog readers. TMSSQLMetaData has the server's kind list,
// its layouts and the kinds read with catalog queries (indexes, constraint
// columns); TTDS7MetaData reads the other kinds through the catalog stored
// procedures of servers of major version 9 and later (schema "sys"), and
// TTDS7MetaData2000 through the older procedures (schema "dbo").
//
// Ownership and threads as TKxMetaData.

#include <functional>

#include "access/metadata/kx_meta_data.h"

namespace vorn {

class TMSSQLConnection;

class TMSSQLMetaData : public TKxMetaData {
 public:
  std::vector<std::string> GetMetaDataKinds() const override;
  // The server's own kind list, numbered from 0 (databases .. tabletypecolumns).
  static const std::vector<std::string>& ServerKinds();

 protected:
  std::unique_ptr<TMemData> Dispatch(const std::string& kind, const TRestrictions& r) override;
  // Kinds of the server's list past the common ones.
  virtual std::unique_ptr<TMemData> GetExtraKind(int number, const TRestrictions& r);
  std::unique_ptr<TMemData> GetIndexes(const TRestrictions& r) override;
  std::unique_ptr<TMemData> GetConstraintColumns(const TRestrictions& r) override;

  void CreateTablesFields() override;
  void CreateColumnsFields() override;
  void CreateProceduresFields() override;
  void CreateProcedureParametersFields() override;
  void CreateIndexColumnsFields() override;
  void CreateDatabasesFields() override;

  // What the connection knows of the server (overridable for tests).
  virtual int ServerMajorVersion() const;
  virtual bool IsAzure() const;
  virtual bool IsCompact() const;
  // A name split by the naming rules is compared unquoted: "[emp]" -> "emp".
  static std::string Normalize(const std::string& name);
};

class TTDS7MetaData : public TMSSQLMetaData {
 public:
  std::unique_ptr<TKxRecordSet> CreateRecordSet() const override;

 protected:
  virtual const char* ProcedureSchema() const { return "sys"; }
  // The statements of the tables (one type item at a time) and procedures kinds.
  virtual std::string TablesSQL(const std::string& schema, const std::string& name, const std::string& type) const;
  virtual std::string ProceduresSQL(const std::string& schema, const std::string& name) const;
  // Whether those results carry creation and modification dates.
  virtual bool HasDates() const { return true; }
  std::unique_ptr<TMemData> GetExtraKind(int number, const TRestrictions& r) override;
  std::unique_ptr<TMemData> GetTables(const TRestrictions& r) override;
  std::unique_ptr<TMemData> GetColumns(const TRestrictions& r) override;
  std::unique_ptr<TMemData> GetProcedures(const TRestrictions& r) override;
  std::unique_ptr<TMemData> GetProcedureParameters(const TRestrictions& r) override;
  std::unique_ptr<TMemData> GetIndexColumns(const TRestrictions& r) override;
  std::unique_ptr<TMemData> GetConstraints(const TRestrictions& r) override;
  std::unique_ptr<TMemData> GetDatabases(const TRestrictions& r) override;
  // Copies query columns `from` (1-based) of every row into store columns `to` (0-based).
  void CopyRows(TKxRecordSet& rs, const std::vector<int>& from, const std::vector<int>& to,
                const std::function<bool(TRowItemHeader*, std::vector<Variant>&)>& adjust = nullptr);
};

class TTDS7MetaData2000 : public TTDS7MetaData {
 protected:
  const char* ProcedureSchema() const override { return "dbo"; }
  std::string TablesSQL(const std::string& schema, const std::string& name, const std::string& type) const override;
  std::string ProceduresSQL(const std::string& schema, const std::string& name) const override;
  bool HasDates() const override { return false; }
  std::unique_ptr<TMemData> GetProcedureParameters(const TRestrictions& r) override;
};

}  // namespace vorn

namespace vorn {

// The catalog reader for a connection's server: TTDS7MetaData2000 before major
// version 9, else TTDS7MetaData.
std::unique_ptr<TKxMetaData> CreateMSSQLMetaData(TKxConnection* connection);

}  // namespace vorn
