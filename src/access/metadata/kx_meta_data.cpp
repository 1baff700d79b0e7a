#include "access/metadata/kx_meta_data.h"

#include <algorithm>
#include <set>

#include "access/recordset/kx_record_set.h"
#include "platform/database_error.h"

namespace vorn {
namespace {

std::string Trim(const std::string& s) {
  std::size_t b = s.find_first_not_of(" \t\r\n"), e = s.find_last_not_of(" \t\r\n");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string Upper(std::string s) { return TKxMetaData::UpperName(std::move(s)); }

struct TKindRestrictions {
  const char* kind;
  std::vector<const char*> names;
};

const std::vector<TKindRestrictions>& KindRestrictions() {
  static const std::vector<TKindRestrictions> kinds = {
      {"MetaDataKinds", {}},
      {"Restrictions", {"METADATA_NAME"}},
      {"Tables", {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "TABLE_TYPE"}},
      {"Columns", {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "COLUMN_NAME"}},
      {"Procedures", {"PROCEDURE_CATALOG", "PROCEDURE_SCHEMA", "PROCEDURE_NAME", "PROCEDURE_TYPE"}},
      {"ProcedureParameters", {"PROCEDURE_CATALOG", "PROCEDURE_SCHEMA", "PROCEDURE_NAME", "PARAMETER_NAME"}},
      {"Indexes", {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "INDEX_NAME"}},
      {"IndexColumns", {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "INDEX_NAME"}},
      {"Constraints", {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "CONSTRAINT_NAME", "CONSTRAINT_TYPE"}},
      {"ConstraintColumns", {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "CONSTRAINT_NAME", "COLUMN_NAME"}},
      {"Databases", {}},
  };
  return kinds;
}

}  // namespace

TMetaRestrictions::TMetaRestrictions(const std::vector<std::string>& lines) {
  for (const auto& line : lines) {
    std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    values_[Upper(Trim(line.substr(0, eq)))] = Trim(line.substr(eq + 1));
  }
}

std::string TMetaRestrictions::Value(const std::string& name) const {
  auto it = values_.find(Upper(name));
  return it == values_.end() ? std::string() : it->second;
}

TKxMetaData::TKxMetaData() = default;
TKxMetaData::~TKxMetaData() = default;

std::unique_ptr<TMemData> TKxMetaData::GetMetaData(TKxConnection* connection, TKxTransaction* transaction,
                                                   const std::string& kind,
                                                   const std::vector<std::string>& restrictions) {
  store_.reset();
  connection_ = connection;
  transaction_ = transaction;
  TRestrictions r(restrictions);
  return Dispatch(Lower(Trim(kind)), r);
}

std::unique_ptr<TMemData> TKxMetaData::Dispatch(const std::string& kind, const TRestrictions& r) {
  if (kind.empty() || kind == "metadatakinds") return GetMetaDataKindsData(r);
  if (kind == "restrictions") return GetRestrictionsData(r);
  if (kind == "tables") return GetTables(r);
  if (kind == "columns") return GetColumns(r);
  if (kind == "procedures") return GetProcedures(r);
  if (kind == "procedureparameters") return GetProcedureParameters(r);
  if (kind == "indexes") return GetIndexes(r);
  if (kind == "indexcolumns") return GetIndexColumns(r);
  if (kind == "constraints") return GetConstraints(r);
  if (kind == "constraintcolumns") return GetConstraintColumns(r);
  if (kind == "databases") return GetDatabases(r);
  throw ERAError(SUnsupportedMetaDataKind);
}

std::vector<std::string> TKxMetaData::GetMetaDataKinds() const {
  std::vector<std::string> kinds;
  for (const auto& k : KindRestrictions())
    if (std::string(k.kind) != "Databases") kinds.emplace_back(k.kind);
  return kinds;
}

std::vector<std::string> TKxMetaData::GetRestrictions(const std::string& kind) const {
  std::string want = Lower(Trim(kind));
  for (const auto& k : KindRestrictions())
    if (Lower(k.kind) == want) return {k.names.begin(), k.names.end()};
  return {};
}

std::unique_ptr<TMemData> TKxMetaData::GetMetaDataKindsData(const TRestrictions&) {
  NewStore();
  CreateMetaDataKindsFields();
  OpenStore();
  std::vector<std::string> kinds = GetMetaDataKinds();
  std::sort(kinds.begin(), kinds.end());
  for (const auto& k : kinds) AppendRow({Variant(k)});
  return TakeStore();
}

std::unique_ptr<TMemData> TKxMetaData::GetRestrictionsData(const TRestrictions& r) {
  NewStore();
  CreateRestrictionsFields();
  OpenStore();
  std::string name = r.Value("METADATA_NAME");
  if (name.empty()) name = r.Value("METAINFO_NAME");
  std::vector<std::string> kinds = name.empty() ? GetMetaDataKinds() : std::vector<std::string>{Lower(name)};
  for (const auto& kind : kinds)
    for (const auto& restriction : GetRestrictions(kind)) AppendRow({Variant(kind), Variant(restriction)});
  return TakeStore();
}

std::unique_ptr<TMemData> TKxMetaData::GetTables(const TRestrictions&) { throw ERAError(SUnsupportedMetaDataKind); }
std::unique_ptr<TMemData> TKxMetaData::GetColumns(const TRestrictions&) { throw ERAError(SUnsupportedMetaDataKind); }
std::unique_ptr<TMemData> TKxMetaData::GetProcedures(const TRestrictions&) { throw ERAError(SUnsupportedMetaDataKind); }
std::unique_ptr<TMemData> TKxMetaData::GetProcedureParameters(const TRestrictions&) {
  throw ERAError(SUnsupportedMetaDataKind);
}
std::unique_ptr<TMemData> TKxMetaData::GetIndexes(const TRestrictions&) { throw ERAError(SUnsupportedMetaDataKind); }
std::unique_ptr<TMemData> TKxMetaData::GetIndexColumns(const TRestrictions&) {
  throw ERAError(SUnsupportedMetaDataKind);
}
std::unique_ptr<TMemData> TKxMetaData::GetConstraints(const TRestrictions&) {
  throw ERAError(SUnsupportedMetaDataKind);
}
std::unique_ptr<TMemData> TKxMetaData::GetConstraintColumns(const TRestrictions&) {
  NewStore();
  CreateConstraintColumnsFields();
  OpenStore();
  return TakeStore();
}
std::unique_ptr<TMemData> TKxMetaData::GetDatabases(const TRestrictions&) { throw ERAError(SUnsupportedMetaDataKind); }

// ---- layouts ---------------------------------------------------------------------------

void TKxMetaData::AddField(const std::string& name, TDataType type, int length) {
  store_->AddField(name, type, length);
}

void TKxMetaData::CreateMetaDataKindsFields() { AddField("METADATA_NAME", dtString, 50); }

void TKxMetaData::CreateRestrictionsFields() {
  AddField("METADATA_NAME", dtString, 50);
  AddField("RESTRICTION_NAME", dtString, 50);
}

void TKxMetaData::CreateTablesFields() {
  for (const char* n : {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME"}) AddField(n, dtString, 100);
  AddField("TABLE_TYPE", dtString, 50);
}

void TKxMetaData::CreateColumnsFields() {
  for (const char* n : {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "COLUMN_NAME"}) AddField(n, dtString, 100);
  AddField("POSITION", dtInt32);
  AddField("DATA_TYPE", dtString, 50);
  for (const char* n : {"DATA_LENGTH", "DATA_PRECISION", "DATA_SCALE", "NULLABLE"}) AddField(n, dtInt32);
  AddField("DEFAULT_VALUE", dtMemo);
}

void TKxMetaData::CreateProceduresFields() {
  for (const char* n : {"PROCEDURE_CATALOG", "PROCEDURE_SCHEMA", "PROCEDURE_NAME"}) AddField(n, dtString, 100);
  AddField("PROCEDURE_TYPE", dtString, 50);
}

void TKxMetaData::CreateProcedureParametersFields() {
  for (const char* n : {"PROCEDURE_CATALOG", "PROCEDURE_SCHEMA", "PROCEDURE_NAME", "PARAMETER_NAME"})
    AddField(n, dtString, 100);
  AddField("POSITION", dtInt32);
  AddField("DIRECTION", dtString, 10);
  AddField("DATA_TYPE", dtString, 50);
  for (const char* n : {"DATA_LENGTH", "DATA_PRECISION", "DATA_SCALE"}) AddField(n, dtInt32);
}

void TKxMetaData::CreateIndexesFields() {
  for (const char* n : {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "INDEX_CATALOG", "INDEX_SCHEMA", "INDEX_NAME"})
    AddField(n, dtString, 100);
  AddField("UNIQUE", dtInt32);
}

void TKxMetaData::CreateIndexColumnsFields() {
  for (const char* n : {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "INDEX_CATALOG", "INDEX_SCHEMA", "INDEX_NAME",
                        "COLUMN_NAME"})
    AddField(n, dtString, 100);
  AddField("COLUMN_POSITION", dtInt32);
  AddField("SORT_ORDER", dtString, 4);
}

void TKxMetaData::CreateConstraintsFields() {
  for (const char* n : {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "CONSTRAINT_NAME", "CONSTRAINT_TYPE",
                        "INDEX_CATALOG", "INDEX_SCHEMA", "INDEX_NAME"})
    AddField(n, dtString, 100);
}

void TKxMetaData::CreateConstraintColumnsFields() {
  for (const char* n : {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "CONSTRAINT_NAME", "COLUMN_NAME"})
    AddField(n, dtString, 100);
  AddField("COLUMN_POSITION", dtInt32);
}

void TKxMetaData::CreateDatabasesFields() { AddField("DATABASE_NAME", dtString, 100); }

// ---- helpers -----------------------------------------------------------------------------

std::string TKxMetaData::UpperName(std::string name) {
  for (char& c : name)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return name;
}

std::vector<std::string> TKxMetaData::ParseTypes(const std::string& value) {
  std::set<std::string> items;
  std::size_t start = 0;
  while (true) {
    std::size_t comma = value.find(',', start);
    items.insert(Upper(Trim(value.substr(start, comma == std::string::npos ? std::string::npos : comma - start))));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return {items.begin(), items.end()};
}

std::string TKxMetaData::Literal(const std::string& value) {
  std::string v = Trim(value);
  if (v.empty()) return "NULL";
  std::string out = "N'";
  for (char c : v) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

void TKxMetaData::AddCondition(std::string& where, const std::string& column, const std::string& literal) const {
  if (!where.empty()) where += " AND ";
  where += column + " " + Operator + " " + literal;
}

// ---- the store and the query -------------------------------------------------------------

void TKxMetaData::NewStore() {
  store_ = std::make_unique<TMemData>();
  store_->AutoInitFields = false;
}

TMemData& TKxMetaData::OpenStore() {
  if (!store_->Active()) store_->Open();
  return *store_;
}

std::unique_ptr<TMemData> TKxMetaData::TakeStore() { return std::move(store_); }

void TKxMetaData::AppendRow(const std::vector<Variant>& values) {
  TMemData& s = *store_;
  TRecordBuffer record = s.AllocRecordBuffer();
  struct Free {
    TMemData& s;
    TRecordBuffer r;
    ~Free() { s.FreeRecordBuffer(r); }
  } release{s, record};
  s.InitRecordBuffer(record);
  s.CreateComplexFields(record, true);
  for (int i = 0; i < s.FieldCount(); ++i) {
    const Variant& v = static_cast<std::size_t>(i) < values.size() ? values[static_cast<std::size_t>(i)] : Variant::Null();
    s.SetFieldAsVariant(s.Fields()[i], record, v);
  }
  s.AppendRecord(record);
  s.FreeComplexFields(record, true);
}

std::unique_ptr<TKxRecordSet> TKxMetaData::OpenQuery(const std::string& sql) {
  std::unique_ptr<TKxRecordSet> rs = CreateRecordSet();
  rs->Command().SetConnection(connection_);
  rs->FetchAllRows = true;
  rs->SetSQL(sql);
  rs->OpenRecordSet();
  rs->FetchAll();
  return rs;
}

Variant TKxMetaData::QueryValue(TKxRecordSet& rs, TRowItemHeader* item, int column) {
  if (column < 1 || column > rs.FieldCount()) return Variant::Null();
  return rs.GetFieldAsVariant(rs.Fields()[column - 1], item->Record());
}

}  // namespace vorn
