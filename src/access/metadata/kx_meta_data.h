#pragma once
// TKxMetaData: the provider-neutral part of reading the server's catalog.
// GetMetaData takes a kind ("tables", "columns", ...) and restriction lines
// ("TABLE_NAME=emp") and answers a record store whose columns are fixed per
// kind: either its own store, filled row by row from catalog queries, or the
// query's record set itself where the server's columns are the answer.
//
// Every restriction value reaches a statement only as a string literal with
// its quotes doubled (Literal), never as SQL text.
//
// Ownership: the answer belongs to the caller; the connection and
// transaction are borrowed for the call.
// Thread: the thread that uses the connection.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "memdata/mem_data.h"

namespace vorn {

class TKxConnection;
class TKxTransaction;
class TKxRecordSet;

inline constexpr const char* SUnsupportedMetaDataKind = "Unsupported metadata kind";
inline constexpr const char* SAzureMetaDataKind = "SQL Azure does not support this metadata kind";
inline constexpr const char* SRestrictionMustBeSet = "%s restriction must be set";

// Restriction lines "NAME=value" by upper-cased name; a missing name reads as "".
class TMetaRestrictions {
 public:
  explicit TMetaRestrictions(const std::vector<std::string>& lines);
  std::string Value(const std::string& name) const;  // trimmed
 private:
  std::map<std::string, std::string> values_;
};

class TKxMetaData {
 public:
  TKxMetaData();
  virtual ~TKxMetaData();
  TKxMetaData(const TKxMetaData&) = delete;
  TKxMetaData& operator=(const TKxMetaData&) = delete;

  // Raises ERAError SUnsupportedMetaDataKind for a kind the provider cannot answer.
  std::unique_ptr<TMemData> GetMetaData(TKxConnection* connection, TKxTransaction* transaction,
                                        const std::string& kind, const std::vector<std::string>& restrictions);
  virtual std::vector<std::string> GetMetaDataKinds() const;
  // The restriction names of `kind` (case and blanks do not matter); none for an unknown kind.
  virtual std::vector<std::string> GetRestrictions(const std::string& kind) const;

  // ---- helpers ---------------------------------------------------------------------
  // A comma-separated value as sorted, distinct, upper-cased, trimmed items;
  // an empty value gives one empty item.
  static std::vector<std::string> ParseTypes(const std::string& value);
  // The trimmed value as a Unicode string literal (quotes doubled), or NULL when empty.
  static std::string Literal(const std::string& value);
  // ASCII upper case, as catalog names are compared here.
  static std::string UpperName(std::string name);
  // Appends "column <op> literal" to `where`, joined by " AND ".
  void AddCondition(std::string& where, const std::string& column, const std::string& literal) const;

 protected:
  using TRestrictions = TMetaRestrictions;

  // Kind dispatch on the trimmed, lower-cased kind.
  virtual std::unique_ptr<TMemData> Dispatch(const std::string& kind, const TRestrictions& r);
  virtual std::unique_ptr<TMemData> GetMetaDataKindsData(const TRestrictions& r);
  virtual std::unique_ptr<TMemData> GetRestrictionsData(const TRestrictions& r);
  virtual std::unique_ptr<TMemData> GetTables(const TRestrictions& r);
  virtual std::unique_ptr<TMemData> GetColumns(const TRestrictions& r);
  virtual std::unique_ptr<TMemData> GetProcedures(const TRestrictions& r);
  virtual std::unique_ptr<TMemData> GetProcedureParameters(const TRestrictions& r);
  virtual std::unique_ptr<TMemData> GetIndexes(const TRestrictions& r);
  virtual std::unique_ptr<TMemData> GetIndexColumns(const TRestrictions& r);
  virtual std::unique_ptr<TMemData> GetConstraints(const TRestrictions& r);
  virtual std::unique_ptr<TMemData> GetConstraintColumns(const TRestrictions& r);
  virtual std::unique_ptr<TMemData> GetDatabases(const TRestrictions& r);

  // ---- layouts -------------------------------------------------------------------------
  // The base layouts (strings of 100); providers replace those they use.
  virtual void CreateMetaDataKindsFields();
  virtual void CreateRestrictionsFields();
  virtual void CreateTablesFields();
  virtual void CreateColumnsFields();
  virtual void CreateProceduresFields();
  virtual void CreateProcedureParametersFields();
  virtual void CreateIndexesFields();
  virtual void CreateIndexColumnsFields();
  virtual void CreateConstraintsFields();
  virtual void CreateConstraintColumnsFields();
  virtual void CreateDatabasesFields();
  void AddField(const std::string& name, TDataType type, int length = 0);

  // ---- the store and the query -----------------------------------------------------
  // A fresh, empty store for a layout; the Create*Fields call follows.
  void NewStore();
  // Opens the store (once its layout is added).
  TMemData& OpenStore();
  std::unique_ptr<TMemData> TakeStore();
  void AppendRow(const std::vector<Variant>& values);  // by field number, 0-based; missing ones null
  virtual std::unique_ptr<TKxRecordSet> CreateRecordSet() const = 0;
  // Runs `sql` and reads all of its rows.
  std::unique_ptr<TKxRecordSet> OpenQuery(const std::string& sql);
  // Column n (1-based) of a query row.
  static Variant QueryValue(TKxRecordSet& rs, TRowItemHeader* item, int column);

  TKxConnection* Connection() const { return connection_; }
  std::string Operator = "=";

 private:
  std::unique_ptr<TMemData> store_;
  TKxConnection* connection_ = nullptr;
  TKxTransaction* transaction_ = nullptr;
};

}  // namespace vorn
