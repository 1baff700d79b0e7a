#include "components/ms_dump.h"

#include <ctime>

#include "access/command/sql_info.h"
#include "access/ms_sql_connection.h"
#include "access/prop_ids.h"
#include "access/recordset/ms_field_desc.h"
#include "access/recordset/tds_record_set.h"
#include "access/typemap/type_infos.h"
#include "components/dump_value.h"
#include "components/ms_script.h"
#include "foundation/sql/clause_text.h"
#include "foundation/sql/ms_parser.h"
#include "platform/database_error.h"
#include "vorn/version.h"

namespace vorn {

namespace {

const TMSSQLInfo& SqlInfo() {
  static const TMSSQLInfo info;
  return info;
}

std::string Trim(const std::string& s) {
  std::size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

std::unique_ptr<TTDS7RecordSet> OpenQuery(TCustomMSConnection& connection, const std::string& sql,
                                          bool parseParams = false) {
  auto rs = std::make_unique<TTDS7RecordSet>();
  rs->Command().SetConnection(connection.MSInternalConnection());
  rs->Command().SetProp(prSkipParamParsing, !parseParams);
  rs->SetSQL(sql);
  rs->FetchAllRows = true;
  return rs;
}

// The columns an INSERT may carry: not computed, not a row version.
bool Insertable(const TFieldDesc& f) {
  const auto* ms = dynamic_cast<const TMSFieldDesc*>(&f);
  return !f.Hidden && !(ms && (ms->IsComputed() || ms->DBType == msTimestamp));
}

Variant CellValue(TTDS7RecordSet& rs, const TFieldDesc& f, TRecordBuffer r) {
  if (rs.IsFieldNull(f, r)) return Variant::Null();
  switch (f.DataType()) {
    case dtBytes: case dtVarBytes: case dtExtBytes: case dtExtVarBytes: case dtBlob:
      return Variant(rs.GetBytes(f, r));
    default: return rs.GetFieldAsVariant(f, r);
  }
}

}  // namespace

TMSDump::TMSDump(TComponent* owner) : TComponent(owner) {}

TMSDump::~TMSDump() { BeforeDestruction(); }

void TMSDump::SetConnection(TCustomMSConnection* value) {
  if (value == connection_) return;
  if (connection_) RemoveFreeNotification(connection_);
  connection_ = value;
  if (connection_) FreeNotification(connection_);
}

void TMSDump::Notification(TComponent* component, TOperation operation) {
  if (operation == opRemove && component == connection_) connection_ = nullptr;
  TComponent::Notification(component, operation);
}

void TMSDump::SetTableNames(const std::string& value) {
  tableNames_.clear();
  for (const std::string& n : SqlInfo().NamesFromList(value, false)) {
    // Each part unquoted; the parts are kept apart so "a.b" stays schema and table.
    TObjectNameParts parts = SqlInfo().SplitObjectName(n);
    std::string joined;
    if (!parts.catalog.empty()) joined += SqlInfo().Unquote(parts.catalog) + "\x1f";
    if (!parts.schema.empty() || !parts.catalog.empty()) joined += SqlInfo().Unquote(parts.schema) + "\x1f";
    joined += SqlInfo().Unquote(parts.name);
    if (!joined.empty()) tableNames_.push_back(joined);
  }
}

std::string TMSDump::NormalisedTableName(const std::string& stored) const {
  std::string out;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t sep = stored.find('\x1f', pos);
    const std::string part = stored.substr(pos, sep == std::string::npos ? std::string::npos : sep - pos);
    if (!out.empty() || pos > 0) out += ".";
    if (!part.empty()) out += QuoteName(part);
    if (sep == std::string::npos) break;
    pos = sep + 1;
  }
  return out;
}

std::string TMSDump::TableNames() const {
  std::string out;
  for (const auto& n : tableNames_) {
    if (!out.empty()) out += ",";
    out += NormalisedTableName(n);
  }
  return out;
}

std::string TMSDump::QuoteName(const std::string& name) const {
  return options_.QuoteNames ? SqlInfo().Quote(name) : SqlInfo().QuoteObjectName(name);
}

void TMSDump::Write(const std::string& text) {
  sql_ += text;
  sql_ += "\r\n";
}

void TMSDump::CheckConnection() const {
  if (connection_ == nullptr) DatabaseError("Connection is not defined", this);
}

void TMSDump::Backup() { BackupData(""); }

void TMSDump::BackupQuery(const std::string& query) {
  if (Trim(query).empty()) DatabaseError("No SQL statement provided", this);
  std::vector<std::string> saved;
  saved.swap(tableNames_);
  struct RestoreNames {
    std::vector<std::string>& names;
    std::vector<std::string>& saved;
    ~RestoreNames() { names.swap(saved); }
  } restore{tableNames_, saved};
  BackupData(Trim(query));
}

void TMSDump::BackupData(const std::string& query) {
  CheckConnection();
  TConnectionUse use(*connection_);
  sql_.clear();
  keyAdds_.clear();
  keysDropped_ = false;
  if (options_.GenerateHeader) {
    char date[32];
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&now, &tm);
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &tm);
    sql_ += "-- Vorn version: " VORN_VERSION_STRING "\r\n";
    sql_ += "-- SQL Server server version: " + connection_->ServerVersion() + "\r\n";
    sql_ += "-- SQL Server client version: " + connection_->ClientVersion() + "\r\n";
    sql_ += std::string("-- Script date ") + date + "\r\n";
    sql_ += "-- " + std::string(70, '-') + " \r\n";
    sql_ += "-- Server: " + connection_->Server() + "\r\n";
    sql_ += "-- Database: " + connection_->Database() + "\r\n\r\n";
  }
  if (options_.AddDateTimeFormat) Write("SET DATEFORMAT ymd;");
  if (!query.empty()) {
    if (OnBackupProgress) OnBackupProgress(*this, "", 0, 1, 0);
    DumpTable("", query, 0, 1);
    Write("");
    return;
  }
  std::vector<std::string> names;
  std::vector<std::pair<std::string, std::string>> schemaAndTable;
  if (tableNames_.empty()) {
    auto rs = OpenQuery(*connection_,
                        "SELECT TABLE_SCHEMA, TABLE_NAME FROM INFORMATION_SCHEMA.TABLES"
                        " WHERE TABLE_TYPE = 'BASE TABLE' ORDER BY TABLE_NAME");
    rs->OpenRecordSet();
    rs->FetchAll();
    for (TRowItemHeader* i = rs->FirstItem(); i; i = i->Next) {
      const std::string schema = VarToStr(rs->GetFieldAsVariant(rs->Fields()[0], i->Record()));
      const std::string table = VarToStr(rs->GetFieldAsVariant(rs->Fields()[1], i->Record()));
      names.push_back(QuoteName(table));
      schemaAndTable.emplace_back(schema, table);
    }
  } else {
    for (const auto& n : tableNames_) {
      names.push_back(NormalisedTableName(n));
      const auto sep = n.rfind('\x1f');
      std::string schema = sep == std::string::npos ? "" : n.substr(0, sep);
      if (const auto s2 = schema.rfind('\x1f'); s2 != std::string::npos) schema = schema.substr(s2 + 1);
      schemaAndTable.emplace_back(schema, sep == std::string::npos ? n : n.substr(sep + 1));
    }
  }
  if (options_.DisableConstraints)
    for (auto& [schema, table] : schemaAndTable) DropForeignKeys(schema.empty() ? "dbo" : schema, table);
  const int count = static_cast<int>(names.size());
  for (int i = 0; i < count; ++i) {
    if (OnBackupProgress) OnBackupProgress(*this, names[static_cast<std::size_t>(i)], i, count, 0);
    DumpTable(names[static_cast<std::size_t>(i)], "", i, count);
    Write("");
  }
  if (keysDropped_) {
    if (options_.GenerateHeader) sql_ += "-- \r\n-- Adding tables constraints\r\n-- \r\n\r\n";
    for (const auto& add : keyAdds_) {
      Write(add);
      Write("");
    }
  }
}

void TMSDump::DumpTable(const std::string& givenName, const std::string& query, int index, int count) {
  std::string name = givenName;
  const std::string select = query.empty() ? "SELECT * FROM " + name : query;
  // The columns, from an empty result of the same SELECT.
  std::vector<std::string> columns;
  std::vector<int> fieldIndex;  // record set field per column, in order
  {
    auto rs = OpenQuery(*connection_, AddWhereCondition(select, "0=1", kMSParserClass));
    rs->OpenRecordSet();
    if (name.empty()) {
      // The first table the query reads from.
      if (rs->TablesInfo().Count() == 0) DatabaseError("No table found in the query", this);
      const TObjectNameParts parts = SqlInfo().SplitObjectName(rs->TablesInfo()[0].TableName);
      for (const std::string* p : {&parts.catalog, &parts.schema})
        if (!p->empty()) name += QuoteName(SqlInfo().Unquote(*p)) + ".";
      name += QuoteName(SqlInfo().Unquote(parts.name));
    }
    int identity = -1;
    for (int i = 0; i < rs->FieldCount(); ++i)
      if (rs->Fields()[i].IsAutoIncrement()) identity = i;
    if (identity >= 0 && options_.IdentityInsert) {
      columns.push_back(QuoteName(rs->Fields()[identity].Name));
      fieldIndex.push_back(identity);
    }
    // Every other column once; identity columns only as above.
    for (int i = 0; i < rs->FieldCount(); ++i) {
      const TFieldDesc& f = rs->Fields()[i];
      if (f.IsAutoIncrement() || !Insertable(f)) continue;
      columns.push_back(QuoteName(f.Name));
      fieldIndex.push_back(i);
    }
    rs->CloseRecordSet();
  }
  if (options_.GenerateHeader) sql_ += "-- \r\n-- Dumping data for table " + name + "\r\n-- \r\n\r\n";
  if (options_.AddDrop) Write("TRUNCATE TABLE " + name + ";");
  long long rows = 0;
  {
    auto rs = OpenQuery(*connection_, "SELECT COUNT(*) FROM " + name);
    rs->OpenRecordSet();
    rs->FetchAll();
    if (TRowItemHeader* i = rs->FirstItem()) rows = rs->GetFieldAsVariant(rs->Fields()[0], i->Record()).AsInt64();
  }
  if (OnBackupProgress) OnBackupProgress(*this, name, index, count, 0);
  bool identityOn = false;
  if (rows > 0) {
    std::string head = "INSERT INTO " + name;
    if (!columns.empty()) {
      head += "(";
      for (std::size_t i = 0; i < columns.size(); ++i) head += (i ? ", " : "") + columns[i];
      head += ")";
    }
    head += " VALUES (";
    auto rs = OpenQuery(*connection_, select);
    rs->OpenRecordSet();
    rs->FetchAll();
    bool hasIdentity = false;
    for (int i = 0; i < rs->FieldCount(); ++i) hasIdentity = hasIdentity || rs->Fields()[i].IsAutoIncrement();
    if (options_.IdentityInsert && hasIdentity) {
      Write("SET IDENTITY_INSERT " + name + " ON;");
      identityOn = true;
    }
    long long recNo = 0;
    for (TRowItemHeader* item = rs->FirstItem(); item; item = item->Next) {
      TRecordBuffer r = item->Record();
      std::string line = head;
      for (std::size_t k = 0; k < fieldIndex.size(); ++k) {
        const TFieldDesc& f = rs->Fields()[fieldIndex[k]];
        if (k) line += ", ";
        line += DumpValueText(f.DataType(), CellValue(*rs, f, r));
      }
      Write(line + ");");
      ++recNo;
      if (OnBackupProgress)
        OnBackupProgress(*this, name, index, count, static_cast<int>(std::min<long long>(recNo * 100 / rows, 99)));
    }
    rs->CloseRecordSet();
  }
  if (identityOn) Write("SET IDENTITY_INSERT " + name + " OFF;");
  if (OnBackupProgress) OnBackupProgress(*this, name, index, count, 100);
}

void TMSDump::DropForeignKeys(const std::string& schema, const std::string& table) {
  static const char* kLines[] = {
      "SELECT RC.CONSTRAINT_NAME, RC.UPDATE_RULE, RC.DELETE_RULE,",
      "  FK.TABLE_SCHEMA FK_TABLE_SCHEMA, FK.TABLE_NAME FK_TABLE_NAME, FK.COLUMN_NAME FK_COLUMN_NAME,",
      "  RK.TABLE_SCHEMA RK_TABLE_SCHEMA, RK.TABLE_NAME RK_TABLE_NAME, RK.COLUMN_NAME RK_COLUMN_NAME,",
      "  sys_fk.is_not_for_replication",
      "FROM INFORMATION_SCHEMA.REFERENTIAL_CONSTRAINTS RC LEFT JOIN",
      "  INFORMATION_SCHEMA.KEY_COLUMN_USAGE FK ON RC.CONSTRAINT_NAME = FK.CONSTRAINT_NAME LEFT JOIN",
      "  INFORMATION_SCHEMA.KEY_COLUMN_USAGE RK ON (RC.UNIQUE_CONSTRAINT_NAME = RK.CONSTRAINT_NAME AND "
      "FK.ORDINAL_POSITION = RK.ORDINAL_POSITION) LEFT JOIN",
      "  sys.foreign_keys sys_fk ON RC.CONSTRAINT_NAME = sys_fk.name",
      "WHERE FK.TABLE_SCHEMA = :Table_Schema",
      "  AND FK.TABLE_NAME = :Table_Name",
      "ORDER BY RC.CONSTRAINT_NAME, FK.ORDINAL_POSITION"};
  std::string text;
  for (const char* l : kLines) text += std::string(text.empty() ? "" : "\r") + l;
  auto rs = OpenQuery(*connection_, text, true);
  TParamDescs& params = rs->Command().Params();
  for (std::size_t i = 0; i < params.Count(); ++i) {
    params[i].SetDataType(dtWideString);
    params[i].SetParamType(TParamType::ptInput);
    params[i].SetValue(Variant(params[i].GetName() == "Table_Schema" ? schema : table));
  }
  rs->OpenRecordSet();
  rs->FetchAll();
  auto text_of = [&](TRowItemHeader* i, const char* field) {
    return VarToStr(rs->GetFieldAsVariant(rs->FieldByName(field), i->Record()));
  };
  for (TRowItemHeader* item = rs->FirstItem(); item;) {
    const std::string key = text_of(item, "CONSTRAINT_NAME");
    const std::string update = text_of(item, "UPDATE_RULE");
    const std::string del = text_of(item, "DELETE_RULE");
    const std::string ref = QuoteName(text_of(item, "RK_TABLE_SCHEMA")) + "." + QuoteName(text_of(item, "RK_TABLE_NAME"));
    Variant nfr = rs->GetFieldAsVariant(rs->FieldByName("is_not_for_replication"), item->Record());
    const bool notForReplication = !nfr.IsClear() && nfr.AsBoolean();
    std::string fkCols, rkCols;
    for (; item && text_of(item, "CONSTRAINT_NAME") == key; item = item->Next) {
      fkCols += (fkCols.empty() ? "" : ", ") + QuoteName(text_of(item, "FK_COLUMN_NAME"));
      rkCols += (rkCols.empty() ? "" : ", ") + QuoteName(text_of(item, "RK_COLUMN_NAME"));
    }
    if (options_.GenerateHeader && !keysDropped_) sql_ += "-- \r\n-- Droping tables constraints\r\n-- \r\n\r\n";
    keysDropped_ = true;
    const std::string target = QuoteName(schema) + "." + QuoteName(table);
    Write("ALTER TABLE " + target + " DROP CONSTRAINT " + QuoteName(key) + ";");
    Write("");
    std::string add = "ALTER TABLE " + target + " WITH CHECK ADD CONSTRAINT " + QuoteName(key) + " FOREIGN KEY(" +
                      fkCols + ")\r\nREFERENCES " + ref + " (" + rkCols + ")";
    if (update != "NO ACTION" || del != "NO ACTION") add += "\r\nON UPDATE " + update + " ON DELETE " + del;
    add += notForReplication ? " NOT FOR REPLICATION;" : ";";
    keyAdds_.push_back(add);
  }
}

void TMSDump::Restore() {
  CheckConnection();
  // Held for the whole script: IDENTITY_INSERT and SET DATEFORMAT are
  // session settings that the following statements rely on.
  TConnectionUse use(*connection_);
  auto script = MakeComponent<TMSScript>();
  script->SetConnection(connection_);
  script->SetDebug(Debug);
  script->SetScanParams(false);
  script->SetSQL(sql_);
  script->OnError = OnError;
  const double length = static_cast<double>(sql_.size());
  while (script->RunNext()) {
    if (OnRestoreProgress && length > 0)
      OnRestoreProgress(*this, static_cast<int>(static_cast<double>(script->StartPos()) / length * 100));
  }
}

}  // namespace vorn
