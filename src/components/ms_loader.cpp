#include "components/ms_loader.h"

#include <algorithm>
#include <cctype>

#include "access/command/sql_info.h"
#include "access/ms_sql_connection.h"
#include "access/command/tds_command.h"
#include "access/prop_ids.h"
#include "access/recordset/ms_field_desc.h"
#include "access/recordset/tds_record_set.h"
#include "access/typemap/type_infos.h"
#include "platform/database_error.h"

namespace vorn {

namespace {

bool SameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
         });
}

bool HasSize(TFieldType t) {
  switch (t) {
    case ftUnknown: case ftString: case ftBytes: case ftVarBytes: case ftBlob: case ftMemo:
    case ftFixedChar: case ftWideString: case ftVariant:
      return true;
    default: return false;
  }
}

TFieldType FieldTypeOf(TDataType t) {
  switch (t) {
    case dtString: case dtExtString: return ftString;
    case dtWideString: case dtExtWideString: return ftWideString;
    case dtInt8: case dtInt16: case dtUInt8: return ftSmallint;
    case dtInt32: case dtUInt16: return ftInteger;
    case dtInt64: case dtUInt32: return ftLargeint;
    case dtFloat: case dtSingle: return ftFloat;
    case dtCurrency: return ftCurrency;
    case dtBCD: return ftBCD;
    case dtFMTBCD: return ftFMTBcd;
    case dtBoolean: return ftBoolean;
    case dtDate: return ftDate;
    case dtTime: return ftTime;
    case dtDateTime: return ftDateTime;
    case dtSQLTimeStamp: return ftTimeStamp;
    case dtBytes: return ftBytes;
    case dtVarBytes: case dtExtVarBytes: return ftVarBytes;
    case dtBlob: return ftBlob;
    case dtMemo: return ftMemo;
    case dtWideMemo: return ftMemo;
    case dtGuid: return ftGuid;
    case dtVariant: return ftVariant;
    default: return ftUnknown;
  }
}

const TMSSQLInfo& SqlInfo() {
  static const TMSSQLInfo info;
  return info;
}

// A record set on `connection` opened on `sql` (no rows wanted).
std::unique_ptr<TTDS7RecordSet> OpenEmpty(TCustomMSConnection& connection, const std::string& sql) {
  auto rs = std::make_unique<TTDS7RecordSet>();
  rs->Command().SetConnection(connection.MSInternalConnection());
  rs->Command().SetProp(prSkipParamParsing, true);
  rs->SetSQL(sql);
  rs->FetchAllRows = true;
  rs->OpenRecordSet();
  return rs;
}

}  // namespace

void TMSColumn::SetFieldType(TFieldType value) {
  fieldType_ = value;
  switch (value) {
    case ftString: case ftFixedChar: case ftWideString: size_ = 20; break;
    case ftBytes: case ftVarBytes: size_ = 16; break;
    default: size_ = 0; break;
  }
}

int TMSColumn::Size() const { return HasSize(fieldType_) ? size_ : 0; }

void TMSColumn::SetSize(int value) {
  if (value > 0 && HasSize(fieldType_)) size_ = value;
}

TMSLoader::TMSLoader(TComponent* owner) : TComponent(owner) {}

TMSLoader::~TMSLoader() {
  BeforeDestruction();
  try {
    Reset();
  } catch (...) {
  }
}

void TMSLoader::SetConnection(TCustomMSConnection* value) {
  if (value == connection_) return;
  if (connection_) RemoveFreeNotification(connection_);
  connection_ = value;
  if (connection_) FreeNotification(connection_);
}

void TMSLoader::Notification(TComponent* component, TOperation operation) {
  if (operation == opRemove && component == connection_) connection_ = nullptr;
  TComponent::Notification(component, operation);
}

void TMSLoader::SetColumns(std::vector<TMSColumn> columns) {
  columns_ = std::move(columns);
  userChangedColumns_ = true;
}

void TMSLoader::AddColumn(TMSColumn column) {
  columns_.push_back(std::move(column));
  userChangedColumns_ = true;
}

void TMSLoader::SetTableName(const std::string& value) {
  if (value == tableName_) return;
  tableName_ = value;
  if (prepared_) return;
  if (value.empty()) {
    columns_.clear();
    userChangedColumns_ = false;
    return;
  }
  if (connection_ && connection_->GetConnected() && !userChangedColumns_) {
    // The old table's columns never survive a failed refill.
    columns_.clear();
    CreateColumns();
  }
}

std::string TMSLoader::FullTableName() const {
  std::string trimmed = tableName_;
  trimmed.erase(0, trimmed.find_first_not_of(" \t\r\n"));
  trimmed.erase(trimmed.find_last_not_of(" \t\r\n") + 1);
  if (trimmed.empty()) DatabaseError("TableName must be defined", this);
  // Each part is quoted when it is not a plain identifier, "]" doubled, so a
  // name can never change what the statement does.
  const TMSSQLInfo& info = SqlInfo();
  TObjectNameParts parts = info.SplitObjectName(trimmed);
  auto part = [&](const std::string& p) { return info.QuoteObjectName(info.Unquote(p)); };
  std::string full;
  if (!parts.catalog.empty() && connection_ && !SameName(info.Unquote(parts.catalog), connection_->Database()))
    full = part(parts.catalog) + "." + (parts.schema.empty() ? "" : part(parts.schema)) + ".";
  else if (!parts.schema.empty())
    full = part(parts.schema) + ".";
  return full + part(parts.name);
}

void TMSLoader::CreateColumns() {
  if (connection_ == nullptr) DatabaseError("Connection is not defined", this);
  const std::string full = FullTableName();
  TConnectionUse use(*connection_);
  auto rs = OpenEmpty(*connection_, "SELECT * FROM " + full + " WHERE 1=0");
  std::vector<TMSColumn> columns;
  for (int i = 0; i < rs->FieldCount(); ++i) {
    const TFieldDesc& f = rs->Fields()[i];
    if (f.Hidden) continue;
    TMSColumn c;
    c.Name = f.Name;
    c.SetFieldType(FieldTypeOf(f.DataType()));
    c.SetSize(f.Length);
    if (f.DataType() == dtBCD || f.DataType() == dtFMTBCD) {
      c.Precision = f.Length;
      c.Scale = f.Scale;
    }
    c.National = f.DataType() == dtWideString || f.DataType() == dtWideMemo;
    columns.push_back(std::move(c));
  }
  rs->CloseRecordSet();
  columns_ = std::move(columns);
  userChangedColumns_ = false;
}

void TMSLoader::Prepare() {
  fullName_ = FullTableName();
  lastRow_ = -1;
  loadedRows_ = 0;
  rowPending_ = false;
  batchSize_ = options_.RowsPerBatch > 0 ? options_.RowsPerBatch : 1000;
  auto rs = OpenEmpty(*connection_, "select top 0 * from " + fullName_);
  int visible = 0;
  for (int i = 0; i < rs->FieldCount(); ++i)
    if (!rs->Fields()[i].Hidden) ++visible;
  if (visible < static_cast<int>(columns_.size())) DatabaseError("Table fields count < Columns.Count", this);
  bool hasIdentity = false;
  std::vector<const TFieldDesc*> fields;
  for (const TMSColumn& c : columns_) {
    const TFieldDesc* found = nullptr;
    for (int i = 0; i < rs->FieldCount() && !found; ++i)
      if (SameName(rs->Fields()[i].Name, c.Name)) found = &rs->Fields()[i];
    if (!found) DatabaseError("Column " + c.Name + " not found", this);
    fields.push_back(found);
  }
  for (int i = 0; i < rs->FieldCount(); ++i)
    if (rs->Fields()[i].IsAutoIncrement()) hasIdentity = true;

  std::string names;
  std::string markers;
  std::vector<int> inserted;
  types_.assign(columns_.size(), dtUnknown);
  std::vector<int> sizes(columns_.size(), 0);
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    const auto& f = static_cast<const TMSFieldDesc&>(*fields[i]);
    const bool skip = (f.IsAutoIncrement() && !options_.KeepIdentity) || f.DBType == msTimestamp ||
                      f.IsComputed();
    types_[i] = f.DataType();
    sizes[i] = f.Length;
    if (skip) continue;
    if (!names.empty()) {
      names += ", ";
      markers += ", ";
    }
    names += options_.QuoteNames ? SqlInfo().Quote(f.Name) : SqlInfo().QuoteObjectName(f.Name);
    markers += ":p" + std::to_string(i + 1);
    inserted.push_back(static_cast<int>(i));
  }
  fields.clear();
  rs->CloseRecordSet();

  insert_ = std::make_unique<TTDS7Command>();
  insert_->SetComponent(this);
  insert_->SetConnection(connection_->MSInternalConnection());
  // A table whose every column is filled by the server gets one
  // DEFAULT VALUES insert per row instead of an INSERT with no columns.
  insert_->SetSQL(inserted.empty() ? "INSERT INTO " + fullName_ + " DEFAULT VALUES"
                                   : "INSERT INTO " + fullName_ + " (" + names + ") VALUES (" + markers + ")");
  params_.assign(columns_.size(), nullptr);
  for (std::size_t k = 0; k < inserted.size(); ++k) {
    const int i = inserted[k];
    TParamDesc* p = insert_->Params().FindParam("p" + std::to_string(i + 1));
    if (!p) DatabaseError("Invalid column number", this);
    p->SetDataType(types_[i]);
    p->SetParamType(TParamType::ptInput);
    p->SetSize(sizes[i]);
    p->SetNational(types_[i] == dtWideString || types_[i] == dtWideMemo);
    p->SetArraySize(batchSize_);
    params_[i] = p;
  }
  row_.assign(columns_.size(), Variant());
  if (hasIdentity && options_.KeepIdentity) {
    connection_->ExecSQLText("SET IDENTITY_INSERT " + fullName_ + " ON", false);
    identityInsertOn_ = true;
  }
  prepared_ = true;
}

void TMSLoader::PutColumnData(int column, int row, const Variant& value) {
  // Every check comes before anything is stored or sent.
  if (column < 0 || column >= static_cast<int>(columns_.size())) DatabaseError("Invalid column number", this);
  if (row < 1 || row < lastRow_ + 1 || row > lastRow_ + 2) DatabaseError("Invalid row number", this);
  if (!prepared_) DatabaseError("The PutColumnData method must be called from the OnPutData event only", this);
  if (lastRow_ != -1 && row == lastRow_ + 2) {
    StoreRow(static_cast<int>(lastRow_ - loadedRows_));
    if (lastRow_ - loadedRows_ + 1 >= batchSize_) SendBatch();
  }
  lastRow_ = row - 1;
  row_[static_cast<std::size_t>(column)] = value;
  rowPending_ = true;
}

void TMSLoader::PutColumnData(const std::string& column, int row, const Variant& value) {
  for (std::size_t i = 0; i < columns_.size(); ++i)
    if (SameName(columns_[i].Name, column)) return PutColumnData(static_cast<int>(i), row, value);
  DatabaseError("Column " + column + " not found", this);
}

void TMSLoader::StoreRow(int index) {
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    Variant& v = row_[i];
    if (TParamDesc* p = params_[i]) {
      const bool emptyBlob = types_[i] == dtBlob && v.IsStr() && v.AsString().empty();
      if (v.IsClear() || emptyBlob) {
        p->SetNull(true, index);
      } else {
        p->SetValue(v, index);
      }
    }
    if (options_.UseBlankValues) v = Variant();
  }
  rowPending_ = false;
}

void TMSLoader::SendBatch() {
  const std::int64_t rows = lastRow_ - loadedRows_ + 1;
  if (rows <= 0) return;
  const bool noColumns = std::none_of(params_.begin(), params_.end(), [](TParamDesc* p) { return p != nullptr; });
  if (noColumns) {
    for (std::int64_t i = 0; i < rows; ++i) insert_->Execute();
  } else if (rows == 1) {
    insert_->ExecuteBatch(1);
  } else {
    insert_->ExecuteBatch(static_cast<int>(rows));
  }
  loadedRows_ = lastRow_ + 1;
}

void TMSLoader::Finish() {
  if (rowPending_ && lastRow_ >= loadedRows_) StoreRow(static_cast<int>(lastRow_ - loadedRows_));
  SendBatch();
}

void TMSLoader::Reset() {
  if (identityInsertOn_ && connection_ && connection_->GetConnected()) {
    identityInsertOn_ = false;
    try {
      connection_->ExecSQLText("SET IDENTITY_INSERT " + fullName_ + " OFF", false);
    } catch (...) {
      // The load's own error matters more; the session keeps the switch.
    }
  }
  identityInsertOn_ = false;
  if (insert_) {
    try {
      insert_->Close();
    } catch (...) {
    }
  }
  insert_.reset();
  params_.clear();
  row_.clear();
  prepared_ = false;
  lastRow_ = -1;
  rowPending_ = false;
}

void TMSLoader::DefaultLoop() {
  for (int r = 1;; ++r) {
    for (std::size_t c = 0; c < columns_.size(); ++c) {
      Variant value;
      // Without blank values a cell starts with the previous row's value.
      if (!options_.UseBlankValues) value = row_[c];
      bool eof = false;
      OnGetColumnData(*this, columns_[c], r, value, eof);
      if (eof) {
        if (c > 0) {
          // Row r is incomplete: drop its cells only; row r-1 is already stored.
          lastRow_ = r - 2;
          rowPending_ = false;
          for (auto& v : row_) v = Variant();
        }
        return;
      }
      PutColumnData(static_cast<int>(c), r, value);
    }
  }
}

void TMSLoader::Load() {
  if (connection_ == nullptr) DatabaseError("Connection is not defined", this);
  FullTableName();  // "TableName must be defined"
  TConnectionUse use(*connection_);
  if (columns_.empty()) CreateColumns();
  if (!OnPutData && !OnGetColumnData) return;
  Prepare();
  try {
    if (OnPutData)
      OnPutData(*this);
    else
      DefaultLoop();
    Finish();
  } catch (...) {
    Reset();
    throw;
  }
  Reset();
}

}  // namespace vorn
