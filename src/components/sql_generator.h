#pragma once
// TRASQLGenerator and TCustomMSSQLGenerator: the statements a data set runs to
// write an edited row back, lock it, refresh it or count its rows, generated
// from the updating table, its key fields, the field descriptors and the
// row's old and new values when the application gave no text of its own.
//
// The generator asks everything it needs of a TSQLGeneratorService (the data
// set's service object in the component layer, a small fake in tests), so the
// texts can be produced and checked without a server.
//
// Names: table and field names are written quoted when QuoteNames is set or
// when they need it (closing brackets doubled); parameter names are always
// plain identifiers (blanks become "_", a name that would still need quoting
// becomes prefix + field number), so every marker is a valid @name on the wire.
//
// Thread: the data set's owner thread; one generation at a time.

#include <cstdint>
#include <string>
#include <vector>

#include "access/command/sql_info.h"
#include "access/command/tds_command.h"
#include "access/recordset/smart_fetch.h"
#include "memdata/field_desc.h"
#include "platform/variant.h"

namespace vorn {

inline constexpr const char* SBadStatementType = "Bad statement type";
inline constexpr const char* STableInfoNameMissing = "TableInfo name must be provided";
inline constexpr const char* STimestampFieldRequired = "Timestamp field required";
inline constexpr const char* SNoSQLStatementProvided = "No SQL statement provided";

enum TStatementType : int {
  stQuery = 0,
  stInsert,
  stUpdate,
  stDelete,
  stLock,
  stRefresh,
  stCustom,
  stRefreshQuick,
  stRefreshCheckDeleted,
  stBatchUpdate,
  stRecCount
};
// The name without its "st" prefix ("Insert", "RefreshQuick").
std::string StatementTypeName(TStatementType type);

enum TIdentityValueFunction : int { vfScopeIdentity = 0, vfIdentCurrent = 1, vfIdentity = 2 };

enum class TGenParamType { ptInput, ptInputOutput };

// One parameter of a generated statement: what it stands for and where its
// marker is in the text (byte offsets of ":" + name, end exclusive).
struct TSQLGenParam {
  const TFieldDesc* Field = nullptr;
  bool Old = false;
  std::string Name;
  TGenParamType ParamType = TGenParamType::ptInput;
  std::size_t Start = 0;
  std::size_t End = 0;
  int Builder = 0;  // which of the six parts held it while the text was built
};
using TSQLGenParams = std::vector<TSQLGenParam>;

// A table the data set's result reads: its name as stored (quoted where it
// needs it) and its alias.
struct TSQLGenTable {
  std::string Name;
  std::string Alias;
};

// What the generator asks of the data set.
class TSQLGeneratorService {
 public:
  virtual ~TSQLGeneratorService() = default;
  // -1 when the record set has no updating table.
  virtual int UpdatingTableIndex() const = 0;
  virtual std::vector<TSQLGenTable> Tables() const = 0;
  // The table a field belongs to (an index into Tables()), -1 for none.
  virtual int FieldTableIndex(const TFieldDesc& field) const = 0;
  // The data fields in record set order (calculated and lookup fields left out).
  virtual std::vector<const TFieldDesc*> Fields() const = 0;
  virtual std::vector<const TFieldDesc*> KeyFields() const = 0;
  virtual const TFieldDesc* IdentityField() const = 0;
  virtual const TFieldDesc* TimestampField() const = 0;
  virtual Variant OldValue(const TFieldDesc& field) const = 0;
  virtual Variant NewValue(const TFieldDesc& field) const = 0;
  // A blob whose value was written in the edit.
  virtual bool BlobChanged(const TFieldDesc& field) const {
    (void)field;
    return false;
  }
  // The data set's own text (macros expanded) and its final text.
  virtual std::string SQLText() const = 0;
  virtual std::string FinalSQL() const { return SQLText(); }
  // True when the data set's own text has a parameter of that name.
  virtual bool HasParam(const std::string& name) const {
    (void)name;
    return false;
  }
  // Fields whose values the client decrypts (their refresh aliases are listed).
  virtual bool IsEncrypted(const TFieldDesc& field) const {
    (void)field;
    return false;
  }
  // The highest row version seen of the updating table (quick refresh).
  virtual std::uint64_t MaxTimestamp() const { return 0; }
};

class TRASQLGenerator : public TSmartFetchSQLGenerator {
 public:
  explicit TRASQLGenerator(TSQLGeneratorService& service);
  ~TRASQLGenerator() override;

  // ---- settings (the data set's service pushes them) ---------------------------
  bool QueryIdentity = true;                                   // 101
  TIdentityValueFunction LastIdentityValueFunction = vfScopeIdentity;  // 107
  bool CheckRowVersion = false;                                // 102
  int LockType = 0;                                            // 103: 0 update lock, 1 exclusive
  int LockObject = 0;                                          // 104: 0 row, 1 table
  bool DMLRefresh = false;
  bool DesignMode = false;
  bool SubstituteParamNames = false;  // markers written "?"
  bool QuoteNames = false;
  TMSCursorType CursorType = TMSCursorType::ctDefaultResultSet;
  bool FullRefresh = false;  // prFullRefresh
  bool ReadOnly = false;     // prReadOnly
  bool IsStoredProc = false; // prIsStoredProc
  bool CachedUpdates = false;
  bool InCacheProcessing = false;  // a cached update is being applied
  int ServerMajorVersion = 16;     // 3 and 4: the compact edition
  bool CompactProvider = false;    // prCompact

  // Builds the statement of `type` into `sql` (empty when there is nothing
  // to do) and its parameters into `params` (cleared first). `batchIndex` >= 0
  // names every parameter "P_" + index + "_" + name. Raises SBadStatementType
  // for a type the generator does not build.
  void Generate(TSQLGenParams& params, TStatementType type, std::string& sql, int batchIndex = -1,
                bool modifiedFieldsOnly = true);
  std::string Generate(TStatementType type, int batchIndex = -1, bool modifiedFieldsOnly = true);
  const TSQLGenParams& Params() const { return params_; }
  // Aliases of the last refresh's columns the client post-processes (";").
  const std::string& RefreshFieldAliases() const { return refreshAliases_; }
  // The record count text came back as SET :PCOUNT = (...).
  bool RecCountInParam() const { return recCountInParam_; }

  // ---- further texts -------------------------------------------------------------
  std::string TableSQL(const std::string& tableName, const std::string& orderFields) const;
  virtual std::string EmptyTableSQL(const std::string& tableName) const;
  std::string SelectSQL(const std::string& text) const { return "SELECT " + text; }
  static std::string QuotedIdentifierSQL(bool on) {
    return on ? "SET QUOTED_IDENTIFIER ON" : "SET QUOTED_IDENTIFIER OFF";
  }
  static std::string LockTimeoutSQL(int milliseconds) {
    return "SET LOCK_TIMEOUT " + std::to_string(milliseconds);
  }
  // The record count of `text` (see GenerateRecCount).
  virtual std::string RecCountSQL(const std::string& text);

  // ---- smart fetch ------------------------------------------------------------------
  std::string MetadataSQL(const std::string& userSQL) override;
  std::string KeyValuesSQL(const std::string& userSQL, const std::vector<const TFieldDesc*>& keyFields,
                           const std::vector<const TFieldDesc*>& prefetchedFields) override;
  std::string DataByKeySQL(const std::string& userSQL, const std::vector<const TFieldDesc*>& keyFields,
                           const std::vector<std::vector<Variant>>& keyValues,
                           std::vector<TSmartFetchParam>& params) override;

 protected:
  enum Part { kHeader = 0, kFieldList, kMiddle, kParamList, kCondition, kFooter, kPartCount };

  virtual void GenerateInsert(bool modifiedOnly);
  virtual void GenerateUpdate(bool modifiedOnly);
  virtual void GenerateDelete();
  virtual void GenerateLock() {}
  virtual void GenerateRefresh();
  virtual void GenerateRefreshQuick();
  virtual void GenerateRefreshCheckDeleted();
  virtual void GenerateRecCount();
  // The key condition: terms of `fields` for `type` into part `part`.
  void AddKeyCondition(Part part, TStatementType type);
  void AddConditionTerms(Part part, TStatementType type, const std::vector<const TFieldDesc*>& fields,
                         bool useOldValues);
  // Fields of the key condition: the key fields, else the identity field,
  // else every non-blob data field; raises SKeyFieldsNotFound for none.
  virtual std::vector<const TFieldDesc*> ConditionFields(TStatementType type);
  // A term replaced by an expression (the new row's identity); empty: none.
  virtual std::string TermExpression(const TFieldDesc& field, TStatementType type) const;
  bool UseOldValuesInCondition(TStatementType type) const;

  // Writes a marker for `field` into `part` and records it.
  void AddParam(Part part, const TFieldDesc& field, bool old, bool output = false);
  std::string ParamName(const TFieldDesc& field, bool old) const;

  std::string TableName() const;        // the updating table, quoted as asked
  std::string TableAlias() const;
  std::string FieldName(const TFieldDesc& field, bool qualify) const;  // qualified when asked
  std::string ActualName(const TFieldDesc& field) const;
  bool MultiTable() const { return service_.Tables().size() > 1; }
  std::vector<const TFieldDesc*> TableFields() const;  // data fields of the updating table
  bool IsNewValueSet(const TFieldDesc& field) const;

  TSQLGeneratorService& service_;
  TMSSQLInfo info_;
  std::string parts_[kPartCount];
  TSQLGenParams params_;
  std::string refreshAliases_;
  std::string recCountText_;
  bool recCountInParam_ = false;
  TStatementType type_ = stQuery;
  int batchIndex_ = -1;
  int clashNumber_ = -1;
};

class TCustomMSSQLGenerator : public TRASQLGenerator {
 public:
  using TRASQLGenerator::TRASQLGenerator;
  std::string EmptyTableSQL(const std::string& tableName) const override;
  std::string RecCountSQL(const std::string& text) override;
  // The identity expression of the server and settings (" = " left out).
  std::string IdentityExpression() const;

 protected:
  void GenerateInsert(bool modifiedOnly) override;
  void GenerateUpdate(bool modifiedOnly) override;
  void GenerateLock() override;
  void GenerateRefresh() override;
  void GenerateRefreshQuick() override;
  void GenerateRecCount() override;
  std::vector<const TFieldDesc*> ConditionFields(TStatementType type) override;
  std::string TermExpression(const TFieldDesc& field, TStatementType type) const override;

 private:
  bool RowsetCursor() const {
    return CursorType == TMSCursorType::ctDefaultResultSet || CursorType == TMSCursorType::ctBaseTable;
  }
  bool CompactEdition() const { return ServerMajorVersion == 3 || ServerMajorVersion == 4; }
  // Appends SELECT :F = F, ... FROM T WHERE <condition for `type`>.
  void AddDMLRefresh(TStatementType type);
  bool buildingRefreshSelect_ = false;
  TFieldDesc pcountField_;  // stands for the record count, which belongs to no field
};

}  // namespace vorn
