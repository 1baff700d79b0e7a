/*
 * Builds the insert, update, delete, lock, refresh and row-count statements for a query's updating
 * table, along with a list of their parameters and marker positions. Generate clears the state,
 * lets one virtual method fill separate text parts, then joins them and turns the positions into
 * offsets in the joined text. Tables, fields and values come from the service. Key conditions pass
 * through ConditionFields and TermExpression, which the SQL Server class overrides; that class
 * also appends statements that read identity and column values back. KeyValuesSQL, DataByKeySQL
 * and MetadataSQL stand apart from this path and rewrite a query text passed in.
 */
#include "components/sql_generator.h"

#include <algorithm>
#include <cstdio>

#include "foundation/base/exception.h"
#include "foundation/sql/clause_text.h"
#include "foundation/sql/ms_parser.h"

namespace vorn {

namespace {

constexpr const char* kCRLF = "\r\n";

bool SameField(const TFieldDesc* a, const TFieldDesc* b) { return a == b; }

bool Contains(const std::vector<const TFieldDesc*>& list, const TFieldDesc* field) {
  return std::find(list.begin(), list.end(), field) != list.end();
}

// A name inside a T-SQL string literal: quotes doubled, N prefix for text
// beyond ASCII.
std::string StringLiteral(const std::string& text) {
  // O'Brien becomes 'O''Brien'. Without the N prefix the server would convert the literal to a
  // code page and could lose characters.
  bool wide = false;
  std::string out = "'";
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) wide = true;
    out += c;
    if (c == '\'') out += '\'';
  }
  out += '\'';
  return wide ? "N" + out : out;
}

}  // namespace

std::string StatementTypeName(TStatementType type) {
  static const char* const kNames[] = {"Query",   "Insert",        "Update",           "Delete",
                                       "Lock",    "Refresh",       "Custom",           "RefreshQuick",
                                       "RefreshCheckDeleted", "BatchUpdate", "RecCount"};
  auto index = static_cast<std::size_t>(type);
  return index < std::size(kNames) ? kNames[index] : std::string();
}

TRASQLGenerator::TRASQLGenerator(TSQLGeneratorService& service) : service_(service), info_(kMSParserClass) {}
TRASQLGenerator::~TRASQLGenerator() = default;

// ---- names -------------------------------------------------------------------------------

std::string TRASQLGenerator::TableName() const {
  // An index outside the table list gives an empty name. With QuoteNames the name is split first,
  // so db.dbo.t is quoted part by part and not as one identifier.
  int index = service_.UpdatingTableIndex();
  auto tables = service_.Tables();
  if (index < 0 || index >= static_cast<int>(tables.size())) return {};
  const std::string& name = tables[static_cast<std::size_t>(index)].Name;
  if (!QuoteNames) return name;
  TObjectNameParts parts = info_.SplitObjectName(name);
  std::string out;
  for (const std::string* part : {&parts.catalog, &parts.schema}) {
    if (!part->empty()) out += info_.Quote(*part) + ".";
  }
  return out + info_.Quote(parts.name);
}

std::string TRASQLGenerator::TableAlias() const {
  int index = service_.UpdatingTableIndex();
  auto tables = service_.Tables();
  if (index < 0 || index >= static_cast<int>(tables.size())) return {};
  return tables[static_cast<std::size_t>(index)].Alias;
}

std::string TRASQLGenerator::ActualName(const TFieldDesc& field) const {
  const std::string& name = field.ActualName.empty() ? field.Name : field.ActualName;
  return QuoteNames ? info_.Quote(name) : info_.QuoteIfNeeded(name);
}

// Qualifies with the alias when the table has one, because SQL Server no longer accepts the table
// name once an alias is given. A field without a known table stays unqualified.
std::string TRASQLGenerator::FieldName(const TFieldDesc& field, bool qualify) const {
  std::string name = ActualName(field);
  if (!qualify) return name;
  auto tables = service_.Tables();
  int index = service_.FieldTableIndex(field);
  if (index < 0 || index >= static_cast<int>(tables.size())) return name;
  const TSQLGenTable& table = tables[static_cast<std::size_t>(index)];
  std::string qualifier = table.Alias.empty() ? table.Name : info_.QuoteIfNeeded(table.Alias);
  return qualifier + "." + name;
}

std::vector<const TFieldDesc*> TRASQLGenerator::TableFields() const {
  std::vector<const TFieldDesc*> out;
  int table = service_.UpdatingTableIndex();
  for (const TFieldDesc* field : service_.Fields())
    if (service_.FieldTableIndex(*field) == table) out.push_back(field);
  return out;
}

bool TRASQLGenerator::IsNewValueSet(const TFieldDesc& field) const {
  // A changed blob counts as set even if its new value is clear.
  if (field.IsBlob()) return service_.BlobChanged(field) || !service_.NewValue(field).IsClear();
  return !service_.NewValue(field).IsClear();
}

std::string TRASQLGenerator::ParamName(const TFieldDesc& field, bool old) const {
  // In batch row 3 the field "Unit Price" gives P_3_Old_Unit_Price for the old value and
  // P_3_Unit_Price for the new one, so rows of a batch do not share names. The batch index takes
  // precedence over the clash number.
  std::string base = field.Name;
  std::replace(base.begin(), base.end(), ' ', '_');
  std::string prefix = old ? "Old_" : "";
  int number = batchIndex_ >= 0 ? batchIndex_ : clashNumber_;
  if (number >= 0) prefix = "P_" + std::to_string(number) + "_" + prefix;
  // Parameter names are never quoted: a name that would need it is replaced
  // by the field's number.
  if (info_.NeedsQuoting(base) || base.front() == '@' || base.front() == '#')
    return prefix + std::to_string(field.FieldNo);
  return prefix + base;
}

void TRASQLGenerator::AddParam(Part part, const TFieldDesc& field, bool old, bool output) {
  std::string name = ParamName(field, old);
  std::string& text = parts_[part];
  std::size_t start = text.size();
  text += SubstituteParamNames ? std::string("?") : ":" + name;
  TGenParamType type = output ? TGenParamType::ptInputOutput : TGenParamType::ptInput;
  // A named marker can stand for one parameter in several places, so a new value already recorded
  // is reused and at most raised to input/output, as when an inserted value is read back in the
  // footer. Question marks are matched by position, so each needs its own entry.
  if (!old && !SubstituteParamNames) {
    for (TSQLGenParam& p : params_) {
      if (!p.Old && SameField(p.Field, &field) && p.Name == name) {
        if (output) p.ParamType = TGenParamType::ptInputOutput;
        return;  // the marker names the recorded parameter again
      }
    }
  }
  params_.push_back({&field, old, name, type, start, text.size(), part});
}

// ---- key condition ------------------------------------------------------------------------

std::vector<const TFieldDesc*> TRASQLGenerator::ConditionFields(TStatementType type) {
  (void)type;
  // Falls back in steps: the key fields, then the identity field, then the non-blob fields of the
  // updating table. If that leaves nothing it raises, as a statement without a condition would
  // reach the whole table.
  std::vector<const TFieldDesc*> keys = service_.KeyFields();
  if (keys.empty() && service_.IdentityField() != nullptr) keys.push_back(service_.IdentityField());
  if (keys.empty()) {
    for (const TFieldDesc* field : TableFields())
      if (!field->IsBlob()) keys.push_back(field);
  }
  if (keys.empty()) throw Exception(SKeyFieldsNotFound);
  return keys;
}

std::string TRASQLGenerator::TermExpression(const TFieldDesc& field, TStatementType type) const {
  (void)field;
  (void)type;
  return {};
}

bool TRASQLGenerator::UseOldValuesInCondition(TStatementType type) const {
  switch (type) {
    case stRefresh:
      // With cached updates the server still holds the old key until the changes are applied, so a
      // refresh outside cache processing looks for that one.
      return CachedUpdates && !InCacheProcessing;
    case stInsert:
      // A new row has no old values: its key is what was just written.
      return false;
    default:
      return true;
  }
}

void TRASQLGenerator::AddConditionTerms(Part part, TStatementType type,
                                        const std::vector<const TFieldDesc*>& fields, bool useOldValues) {
  bool qualify = type == stRefresh && MultiTable();
  bool first = true;
  for (const TFieldDesc* field : fields) {
    if (!first) parts_[part] += " AND ";
    first = false;
    parts_[part] += FieldName(*field, qualify);
    std::string expression = TermExpression(*field, type);
    if (!expression.empty()) {
      parts_[part] += " = " + expression;
      continue;
    }
    Variant value = useOldValues ? service_.OldValue(*field) : service_.NewValue(*field);
    // A comparison with NULL is not true in SQL, so a null key is tested with IS NULL and gets no
    // parameter. An Id of 5 and a null Code give "Id = :Old_Id AND Code IS NULL". In design mode
    // the marker is written whatever the value.
    if (!DesignMode && value.IsClear()) {
      parts_[part] += " IS NULL";
      continue;
    }
    parts_[part] += " = ";
    AddParam(part, *field, useOldValues);
  }
}

void TRASQLGenerator::AddKeyCondition(Part part, TStatementType type) {
  AddConditionTerms(part, type, ConditionFields(type), UseOldValuesInCondition(type));
}

// ---- generation ------------------------------------------------------------------------------

void TRASQLGenerator::Generate(TSQLGenParams& params, TStatementType type, std::string& sql, int batchIndex,
                               bool modifiedFieldsOnly) {
  // Cleared first, so the list is empty and not stale if generation raises; `sql` keeps its old
  // text in that case.
  params.clear();
  sql = Generate(type, batchIndex, modifiedFieldsOnly);
  params = params_;
}

std::string TRASQLGenerator::Generate(TStatementType type, int batchIndex, bool modifiedFieldsOnly) {
  for (std::string& part : parts_) part.clear();
  params_.clear();
  refreshAliases_.clear();
  recCountInParam_ = false;
  type_ = type;
  batchIndex_ = batchIndex;
  clashNumber_ = -1;
  switch (type) {
    case stInsert:
    case stUpdate:
    case stDelete:
    case stLock:
    case stRefresh:
    case stRefreshQuick:
    case stRefreshCheckDeleted:
    case stRecCount:
      break;
    default:
      throw Exception(SBadStatementType);
  }
  if (type == stRecCount) {
    recCountText_ = service_.SQLText();
    GenerateRecCount();
  } else {
    // Having no updating table is not an error: the result is an empty text.
    if (service_.UpdatingTableIndex() < 0) return {};
    if (TableName().empty()) throw Exception(STableInfoNameMissing);
    switch (type) {
      case stInsert: GenerateInsert(modifiedFieldsOnly); break;
      case stUpdate: GenerateUpdate(modifiedFieldsOnly); break;
      case stDelete: GenerateDelete(); break;
      case stLock: GenerateLock(); break;
      case stRefresh: GenerateRefresh(); break;
      case stRefreshQuick: GenerateRefreshQuick(); break;
      default: GenerateRefreshCheckDeleted(); break;
    }
  }
  // Positions become offsets into the whole text.
  std::size_t offsets[kPartCount];
  // Parts are joined in index order, whatever order they were filled in. If 30 bytes stand before
  // a part, a marker at 3 within it ends up at 33.
  std::size_t total = 0;
  for (int i = 0; i < kPartCount; ++i) {
    offsets[i] = total;
    total += parts_[i].size();
  }
  for (TSQLGenParam& p : params_) {
    p.Start += offsets[p.Builder];
    p.End += offsets[p.Builder];
  }
  std::string sql;
  sql.reserve(total);
  for (const std::string& part : parts_) sql += part;
  return sql;
}

// The header is written last and only if a field was listed; an empty one tells the SQL Server
// override that there is no value to insert. Fields Id and Name give "(Id, Name)" and "(:Id,
// :Name)".
void TRASQLGenerator::GenerateInsert(bool modifiedOnly) {
  bool first = true;
  for (const TFieldDesc* field : TableFields()) {
    if (field->ReadOnly) continue;
    if (modifiedOnly && !IsNewValueSet(*field)) continue;
    if (!first) {
      parts_[kFieldList] += ", ";
      parts_[kParamList] += ", ";
    }
    first = false;
    parts_[kFieldList] += ActualName(*field);
    AddParam(kParamList, *field, false);
  }
  if (first) return;
  parts_[kHeader] = "INSERT INTO " + TableName() + kCRLF + "  (";
  parts_[kMiddle] = std::string(")") + kCRLF + "VALUES" + kCRLF + "  (";
  parts_[kParamList] += ")";
}

// With modifiedOnly a field is written when its old and new values differ; for a blob the
// service's change flag is asked instead. The WHERE condition is added only when at least one
// field is set.
void TRASQLGenerator::GenerateUpdate(bool modifiedOnly) {
  bool first = true;
  for (const TFieldDesc* field : TableFields()) {
    if (field->ReadOnly) continue;
    if (modifiedOnly) {
      bool changed = field->IsBlob() ? service_.BlobChanged(*field)
                                     : service_.OldValue(*field) != service_.NewValue(*field);
      if (!changed) continue;
    }
    if (!first) parts_[kFieldList] += ", ";
    first = false;
    parts_[kFieldList] += ActualName(*field) + " = ";
    AddParam(kFieldList, *field, false);
  }
  if (first) return;  // nothing changed: no statement
  parts_[kHeader] = "UPDATE " + TableName() + kCRLF + "SET" + kCRLF + "  ";
  parts_[kMiddle] = std::string(kCRLF) + "WHERE" + kCRLF + "  ";
  AddKeyCondition(kCondition, stUpdate);
}

void TRASQLGenerator::GenerateDelete() {
  parts_[kHeader] = "DELETE FROM " + TableName() + kCRLF + "WHERE" + kCRLF + "  ";
  AddKeyCondition(kCondition, stDelete);
}

void TRASQLGenerator::GenerateRefresh() {
  // If the query already uses a key parameter's name, clash number 1 renames the new ones: Id
  // becomes P_1_Id. This must happen before the markers are written, as ParamName reads the
  // number.
  for (const TFieldDesc* field : ConditionFields(stRefresh))
    if (service_.HasParam(ParamName(*field, UseOldValuesInCondition(stRefresh)))) clashNumber_ = 1;
  if (FullRefresh || ReadOnly) {
    AddKeyCondition(kCondition, stRefresh);
    std::string condition = std::string(kCRLF) + "  " + parts_[kCondition];
    std::string text = AddWhereCondition(service_.SQLText(), condition, kMSParserClass);
    // The markers moved with the condition into the query's text.
    std::size_t base = text.rfind(parts_[kCondition]);
    // A marker at 5 in a condition found at 40 moves to 45. The parameters are reassigned to the
    // header, the part that now holds the text, so that Generate shifts them by the right offset.
    for (TSQLGenParam& p : params_) {
      if (base != std::string::npos) {
        p.Start += base;
        p.End += base;
      }
      p.Builder = kHeader;
    }
    parts_[kCondition].clear();
    parts_[kHeader] = text;
    return;
  }
  bool qualify = MultiTable();
  bool first = true;
  const TFieldDesc* timestamp = service_.TimestampField();
  auto fields = service_.Fields();
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const TFieldDesc* field = fields[i];
    if (service_.FieldTableIndex(*field) != service_.UpdatingTableIndex()) continue;
    if (!first) parts_[kFieldList] += ", ";
    first = false;
    // The alias carries the field's index in the service's full list, not its place in this
    // select: skipping a field at index 1 gives _0, _2.
    std::string alias = "_" + std::to_string(i);
    parts_[kFieldList] += FieldName(*field, qualify) + " AS " + alias;
    if (service_.IsEncrypted(*field) || field == timestamp) {
      if (!refreshAliases_.empty()) refreshAliases_ += ";";
      refreshAliases_ += alias;
    }
  }
  std::string alias = TableAlias();
  parts_[kHeader] = "SELECT ";
  parts_[kMiddle] = " FROM " + TableName() + (alias.empty() ? "" : " " + alias) + kCRLF + "WHERE" + kCRLF + "  ";
  AddKeyCondition(kCondition, stRefresh);
}

void TRASQLGenerator::GenerateRefreshQuick() { throw Exception(STimestampFieldRequired); }

void TRASQLGenerator::GenerateRefreshCheckDeleted() {
  // Takes over just the FROM and WHERE of the final query and selects the key fields, sorted by
  // those same fields. The result lists the keys of the rows the query still finds.
  std::string text = service_.FinalSQL();
  std::string list;
  for (const TFieldDesc* field : ConditionFields(stRefreshCheckDeleted)) {
    if (!list.empty()) list += ", ";
    list += FieldName(*field, MultiTable());
    if (!field->ActualName.empty() && field->ActualName != field->Name)
      list += " AS " + info_.QuoteIfNeeded(field->Name);
  }
  std::string from = ExtractFromText(text, kMSParserClass);
  std::string where = ExtractWhereText(text, kMSParserClass);
  std::string order;
  for (const TFieldDesc* field : ConditionFields(stRefreshCheckDeleted)) {
    if (!order.empty()) order += ", ";
    order += FieldName(*field, MultiTable());
  }
  parts_[kHeader] = "SELECT " + list + " FROM " + from;
  if (!where.empty()) parts_[kCondition] = " WHERE " + where;
  parts_[kFooter] = " ORDER BY " + order;
}

void TRASQLGenerator::GenerateRecCount() { parts_[kHeader] = RecCountSQL(recCountText_); }

std::string TRASQLGenerator::RecCountSQL(const std::string& text) {
  if (text.empty()) throw Exception(SNoSQLStatementProvided);
  return "SELECT COUNT(*) FROM (" + text + ")";
}

// ---- further texts ---------------------------------------------------------------------------

std::string TRASQLGenerator::TableSQL(const std::string& tableName, const std::string& orderFields) const {
  std::string sql = "SELECT * FROM " + tableName + kCRLF;
  if (!orderFields.empty()) sql += "ORDER BY " + orderFields + kCRLF;
  return sql;
}

std::string TRASQLGenerator::EmptyTableSQL(const std::string& tableName) const { return "DELETE FROM " + tableName; }

std::string TRASQLGenerator::MetadataSQL(const std::string& userSQL) {
  // The condition is false for every row, so the query describes its columns without returning
  // data.
  return AddWhereCondition(userSQL, "1=0", kMSParserClass);
}

std::string TRASQLGenerator::KeyValuesSQL(const std::string& userSQL,
                                          const std::vector<const TFieldDesc*>& keyFields,
                                          const std::vector<const TFieldDesc*>& prefetchedFields) {
  if (keyFields.empty()) throw Exception(SKeyFieldsNotFound);
  // The select list of the main SELECT is replaced; what precedes it (WITH,
  // the keyword) and the text from FROM on are kept.
  TMSParser parser(userSQL);
  parser.SetSkipComments(true);
  int code = parser.SkipToAny({lxSELECT}, false);
  if (code != lxSELECT) return {};
  // LexemeIndex counts from 1. In "SELECT a, b FROM t" the list starts at offset 6 and FROM at 12,
  // so the key Id gives "SELECT Id FROM t".
  std::int64_t listStart = parser.LexemeIndex() - 1 + parser.LexemeLength();
  code = parser.SkipToAny({lxFROM}, false);
  if (code != lxFROM) return {};
  std::int64_t fromStart = parser.LexemeIndex() - 1;
  std::string list;
  auto add = [&](const TFieldDesc* field) {
    if (!list.empty()) list += ", ";
    list += FieldName(*field, MultiTable());
    if (!field->ActualName.empty() && field->ActualName != field->Name)
      list += " AS " + info_.QuoteIfNeeded(field->Name);
  };
  for (const TFieldDesc* field : keyFields) add(field);
  for (const TFieldDesc* field : prefetchedFields)
    if (!Contains(keyFields, field)) add(field);
  return userSQL.substr(0, static_cast<std::size_t>(listStart)) + " " + list + " " +
         userSQL.substr(static_cast<std::size_t>(fromStart));
}

std::string TRASQLGenerator::DataByKeySQL(const std::string& userSQL,
                                          const std::vector<const TFieldDesc*>& keyFields,
                                          const std::vector<std::vector<Variant>>& keyValues,
                                          std::vector<TSmartFetchParam>& params) {
  params.clear();
  TMSParser parser(userSQL);
  if (parser.SkipToAny({lxSELECT}, false) != lxSELECT) return {};
  // Rows are joined with OR and the keys of a row with AND: one key with the values 5 and null
  // gives "(((Id=:SF_0_0)) OR ((Id IS NULL))) ". There must be at least one row and one key, or
  // bare parentheses remain.
  std::string condition = "(";
  for (std::size_t row = 0; row < keyValues.size(); ++row) {
    if (row > 0) condition += " OR ";
    condition += "(";
    for (std::size_t k = 0; k < keyFields.size(); ++k) {
      if (k > 0) condition += " AND ";
      condition += "(" + FieldName(*keyFields[k], MultiTable());
      if (k < keyValues[row].size() && !keyValues[row][k].IsClear()) {
        // The numbers are the row and key positions, and underscores are added until the query has
        // no parameter of that name. The same positions go into `params`, so the value to bind can
        // be looked up in keyValues.
        std::string name = "SF_" + std::to_string(row) + "_" + std::to_string(k);
        while (service_.HasParam(name)) name += "_";
        condition += "=:" + name;
        params.push_back({name, row, k});
      } else {
        condition += " IS NULL";
      }
      condition += ")";
    }
    condition += ")";
  }
  condition += ") ";
  return AddWhereCondition(userSQL, condition, kMSParserClass);
}

// ---- SQL Server ---------------------------------------------------------------------------------

std::string TCustomMSSQLGenerator::EmptyTableSQL(const std::string& tableName) const {
  return "TRUNCATE TABLE " + tableName;
}

std::string TCustomMSSQLGenerator::IdentityExpression() const {
  // SCOPE_IDENTITY and IDENT_CURRENT exist from version 8 on. @@Identity also sees identities made
  // by triggers in the session, IDENT_CURRENT sees those other sessions made for the table, and
  // SCOPE_IDENTITY stays within the current scope.
  if (ServerMajorVersion < 8) return "@@Identity";
  switch (LastIdentityValueFunction) {
    case vfIdentCurrent: {
      int index = service_.UpdatingTableIndex();
      auto tables = service_.Tables();
      std::string name = index >= 0 && index < static_cast<int>(tables.size())
                             ? tables[static_cast<std::size_t>(index)].Name
                             : std::string();
      return "IDENT_CURRENT(" + StringLiteral(name) + ")";
    }
    case vfIdentity:
      return "@@Identity";
    default:
      return "SCOPE_IDENTITY()";
  }
}

std::string TCustomMSSQLGenerator::TermExpression(const TFieldDesc& field, TStatementType type) const {
  // The key the server gave a new row is not known to the client yet, so the condition reads "Id =
  // SCOPE_IDENTITY()" in place of a parameter.
  if (type == stInsert && &field == service_.IdentityField() && QueryIdentity && !CompactEdition())
    return IdentityExpression();
  return {};
}

std::vector<const TFieldDesc*> TCustomMSSQLGenerator::ConditionFields(TStatementType type) {
  // While AddDMLRefresh builds its select, buildingRefreshSelect_ turns this check off and the
  // plain key is used.
  bool rowVersion = (type == stInsert || type == stUpdate) && DMLRefresh && CheckRowVersion && RowsetCursor() &&
                    !buildingRefreshSelect_;
  if (!rowVersion) return TRASQLGenerator::ConditionFields(type);
  const TFieldDesc* timestamp = service_.TimestampField();
  // The server changes a row version with each update of the row, so the old one alone both finds
  // the row and shows it unchanged. Without it the key is widened by the other non-blob fields,
  // and a value changed meanwhile makes the update match no row.
  if (timestamp != nullptr && type == stUpdate && !service_.OldValue(*timestamp).IsClear()) return {timestamp};
  std::vector<const TFieldDesc*> fields = TRASQLGenerator::ConditionFields(type);
  for (const TFieldDesc* field : TableFields())
    if (!field->IsBlob() && !Contains(fields, field) && field != timestamp) fields.push_back(field);
  return fields;
}

// Appends a select that assigns columns to output parameters, such as "SELECT :Name = Name, :Ver =
// Ver FROM t". AddParam turns values already sent into input/output parameters. The identity field
// is left out; on an insert with QueryIdentity, GenerateInsert returns it by SET.
void TCustomMSSQLGenerator::AddDMLRefresh(TStatementType type) {
  const TFieldDesc* timestamp = service_.TimestampField();
  bool first = true;
  for (const TFieldDesc* field : TableFields()) {
    if (field->IsBlob() || field == service_.IdentityField()) continue;
    // The row version is read-only but must come back, or the next check
    // against it fails.
    if (field->ReadOnly && field != timestamp) continue;
    parts_[kFooter] += first ? std::string(kCRLF) + "SELECT " : std::string(", ");
    first = false;
    AddParam(kFooter, *field, false, true);
    parts_[kFooter] += " = " + ActualName(*field);
  }
  if (first) return;
  parts_[kFooter] += " FROM " + TableName() + kCRLF + "WHERE" + kCRLF + "  ";
  // The row is found again by its key: after an UPDATE its row version has
  // changed, so the row-version condition would find nothing.
  buildingRefreshSelect_ = true;
  try {
    AddKeyCondition(kFooter, type);
  } catch (...) {
    // Cleared on this way out as well, or later updates would go without the row-version check.
    buildingRefreshSelect_ = false;
    throw;
  }
  buildingRefreshSelect_ = false;
}

void TCustomMSSQLGenerator::GenerateInsert(bool modifiedOnly) {
  TRASQLGenerator::GenerateInsert(modifiedOnly);
  // No field was listed, yet a row of defaults is still inserted. The Compact Edition gets its
  // writable fields by name, as in "(Id, Name)" with "(DEFAULT, DEFAULT)"; other servers take the
  // DEFAULT VALUES form.
  if (parts_[kHeader].empty()) {
    if (CompactEdition()) {
      std::string names;
      std::string values;
      for (const TFieldDesc* field : TableFields()) {
        if (field->ReadOnly) continue;
        names += (names.empty() ? "" : ", ") + ActualName(*field);
        values += values.empty() ? "DEFAULT" : ", DEFAULT";
      }
      parts_[kHeader] = "INSERT INTO " + TableName() + kCRLF + "  (" + names + ")" + kCRLF + "VALUES" + kCRLF +
                        "  (" + values + ")";
    } else {
      parts_[kHeader] = "INSERT INTO " + TableName() + " DEFAULT VALUES";
    }
  }
  if (!RowsetCursor()) return;
  const TFieldDesc* identity = service_.IdentityField();
  if (QueryIdentity && !CompactEdition() && identity != nullptr) {
    // Gives "SET :Id = SCOPE_IDENTITY()". It belongs to the same text as the insert, because the
    // function answers for the current scope.
    parts_[kFooter] += std::string(kCRLF) + "SET ";
    AddParam(kFooter, *identity, false, true);
    parts_[kFooter] += " = " + IdentityExpression();
  }
  if (DMLRefresh) AddDMLRefresh(stInsert);
}

void TCustomMSSQLGenerator::GenerateUpdate(bool modifiedOnly) {
  TRASQLGenerator::GenerateUpdate(modifiedOnly);
  if (parts_[kHeader].empty()) return;
  if (RowsetCursor() && DMLRefresh) AddDMLRefresh(stUpdate);
}

void TCustomMSSQLGenerator::GenerateLock() {
  static const char* const kHints[2][2] = {
      {"WITH (UPDLOCK, ROWLOCK, HOLDLOCK)", "WITH (UPDLOCK, TABLOCK, HOLDLOCK)"},
      {"WITH (ROWLOCK, XLOCK)", "WITH (TABLOCKX, HOLDLOCK)"}};
  // The first index of the hints is the lock type, 1 for exclusive and otherwise update; the
  // second is the object, 1 for the whole table and otherwise the row. Other values count as 0, so
  // the table is not read out of range.
  int type = LockType == 1 ? 1 : 0;
  int object = LockObject == 1 ? 1 : 0;
  parts_[kHeader] =
      "SELECT * FROM " + TableName() + kCRLF + kHints[type][object] + kCRLF + "WHERE" + kCRLF + "  ";
  // A table lock names no row, so no key condition is built, and 1 = 0 keeps rows from being sent
  // back.
  if (object == 1)
    parts_[kCondition] = "1 = 0";
  else
    AddKeyCondition(kCondition, stLock);
}

void TCustomMSSQLGenerator::GenerateRefresh() {
  // A procedure's result has no text to add a condition to: the row is read
  // from the updating table by its key. A full refresh of a query adds the key
  // condition to the query's own text. Either way the row is found by its
  // key, never by a bare cross join of the tables.
  if (IsStoredProc) {
    // Both settings are turned off so that the base method takes its table-and-key branch. They
    // are put back on either way out, since they belong to the generator and not to this one
    // statement.
    bool full = FullRefresh;
    bool readOnly = ReadOnly;
    FullRefresh = ReadOnly = false;
    try {
      TRASQLGenerator::GenerateRefresh();
    } catch (...) {
      FullRefresh = full;
      ReadOnly = readOnly;
      throw;
    }
    FullRefresh = full;
    ReadOnly = readOnly;
  } else {
    TRASQLGenerator::GenerateRefresh();
  }
  const TFieldDesc* timestamp = service_.TimestampField();
  // The full-refresh branch of the base method returns before it collects aliases, so the row
  // version is entered here under the same index rule: index 3 gives "_3".
  if (timestamp != nullptr && refreshAliases_.empty()) {
    auto fields = service_.Fields();
    auto it = std::find(fields.begin(), fields.end(), timestamp);
    if (it != fields.end()) refreshAliases_ = "_" + std::to_string(it - fields.begin());
  }
}

void TCustomMSSQLGenerator::GenerateRefreshQuick() {
  const TFieldDesc* timestamp = service_.TimestampField();
  if (timestamp == nullptr) throw Exception(STimestampFieldRequired);
  // Sixteen digits and the closing zero. A value of 2001 becomes 0x00000000000007D1; the padding
  // fills the eight bytes of a row version, so values of equal width are compared.
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llX", static_cast<unsigned long long>(service_.MaxTimestamp()));
  parts_[kHeader] = AddWhereCondition(service_.FinalSQL(), FieldName(*timestamp, MultiTable()) + " > 0x" + hex,
                                      kMSParserClass);
}

void TCustomMSSQLGenerator::GenerateRecCount() {
  // Sets recCountInParam_ as a side effect, so it has to run before the flag is tested.
  parts_[kHeader] = RecCountSQL(recCountText_);
  if (recCountInParam_) {
    std::size_t at = parts_[kHeader].find(":PCOUNT");
    if (at != std::string::npos) {
      pcountField_.Name = "PCOUNT";
      // The marker is seven bytes long, hence at + 7. The parameter points to a member field,
      // which outlives this call.
      params_.push_back({&pcountField_, false, "PCOUNT", TGenParamType::ptInputOutput, at, at + 7, kHeader});
    }
  }
}

std::string TCustomMSSQLGenerator::RecCountSQL(const std::string& source) {
  recCountInParam_ = false;
  if (source.empty()) return {};
  // Removed because SQL Server rejects ORDER BY in a derived table without TOP, and the query may
  // be wrapped in one below.
  std::string text = SetOrderByText(source, "", kMSParserClass);
  TMSParser parser(text);
  parser.SetSkipComments(true);
  auto endOf = [&] { return static_cast<std::size_t>(parser.LexemeIndex() - 1 + parser.LexemeLength()); };
  auto startOf = [&] { return static_cast<std::size_t>(parser.LexemeIndex() - 1); };

  int code = parser.SkipToAny({lxWITH, lxSELECT}, false);
  bool withClause = code == lxWITH;
  if (withClause) code = parser.SkipToAny({lxSELECT}, false);
  if (code != lxSELECT) return text;
  std::size_t selectStart = startOf();
  std::size_t selectEnd = endOf();
  bool subquery = false;
  std::size_t fromPos = std::string::npos;
  for (;;) {
    code = parser.SkipToAny({lxALL, lxDISTINCT, lxTOP, lxSELECT, lxFROM}, false);
    if (code == lxEnd) break;
    if (code == lxFROM) {
      fromPos = startOf();
      break;
    }
    if (code == lxSELECT) {
      selectStart = startOf();
      selectEnd = endOf();
    } else {
      // ALL, DISTINCT and TOP belong to the select list, so COUNT(*) cannot simply replace it; the
      // whole query is counted from outside.
      subquery = true;
    }
  }
  std::size_t mainEnd = text.size();
  if (fromPos != std::string::npos) {
    for (;;) {
      // UNION and GROUP BY change how many rows the query gives, so they also call for counting
      // from outside. A semicolon ends the text to be counted.
      code = parser.SkipToAny({lxSemicolon, lxUNION, lxGROUP}, false);
      if (code == lxEnd) break;
      if (code == lxSemicolon) {
        mainEnd = startOf();
        break;
      }
      subquery = true;
    }
  }
  std::string head = text.substr(0, selectEnd);
  if (fromPos == std::string::npos || subquery) {
    // "SELECT DISTINCT a FROM t" becomes "SELECT COUNT(*) AS FCOUNT FROM (SELECT  DISTINCT a FROM
    // t) q". For "SELECT 1" the inner part is "(SELECT  1 f) q", where f names the column, as a
    // derived table requires.
    std::string rest = text.substr(selectEnd, mainEnd - selectEnd);
    return head + " COUNT(*) AS FCOUNT FROM (SELECT " + rest + (subquery ? ") q" : " f) q");
  }
  std::string from = text.substr(fromPos, mainEnd - fromPos);
  // Here the count comes back as a column. A WITH clause has to be followed by a query, so the SET
  // form below cannot be used with it.
  if (CompactProvider || withClause) return head + " COUNT(*) AS FCOUNT " + from;
  recCountInParam_ = true;
  // "SELECT a FROM t" becomes "SET :PCOUNT = (SELECT COUNT(*) FROM t)", and the count comes back
  // in the parameter that GenerateRecCount records.
  return text.substr(0, selectStart) + "SET :PCOUNT = (SELECT COUNT(*) " + from + ")";
}

}  // namespace vorn
