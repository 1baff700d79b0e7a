/*
 * Turns a posted insert, edit or delete into one SQL statement and runs it on the data set's
 * connection. PerformAppend, PerformUpdate and PerformDelete all go through PerformSQL, which
 * picks the text, binds the parameters, executes, checks the row count and copies returned values
 * into the fields. When the text has to be generated, the generator calls back into this object
 * for tables, fields and values. Lock sends its own statement through PerformSQL as well, so a
 * lock and the write after it share one command and one generator, and the lock must finish before
 * the write is built.
 */
#include "components/ms_data_set_updater.h"

#include "access/recordset/ms_field_desc.h"
#include "access/typemap/type_infos.h"
#include "components/ms_update_sql.h"
#include "components/update_rules.h"
#include "platform/data/field.h"
#include "platform/sql_monitor_hook.h"

namespace vorn {

// The row lock's transaction steps on the data set's connection.
class TMSDataSetUpdater::ConnectionTransaction : public TLockTransaction {
 public:
  explicit ConnectionTransaction(TCustomMSDataSet& dataSet) : dataSet_(dataSet) {}
  bool Active() const override { return Connection().InTransaction(); }
  void Start() override { Connection().StartTransaction(); }
  void Commit() override { Connection().Commit(); }
  void Rollback() override { Connection().Rollback(); }
  void Savepoint(const std::string& name) override { Connection().Savepoint(name); }
  void RollbackToSavepoint(const std::string& name) override { Connection().RollbackToSavepoint(name); }

 private:
  // Looked up on each call rather than stored, so the lock steps follow the data set when it is
  // given another connection. With no connection every step throws, Active included.
  TCustomRAConnection& Connection() const {
    if (!dataSet_.Connection()) throw EDatabaseError(SConnectionNotDefined);
    return *dataSet_.Connection();
  }
  TCustomMSDataSet& dataSet_;
};

// The generator and the row lock keep working against objects made here: the generator gets this
// updater as its service, the row lock gets the transaction adapter. lockTransaction_ must stay
// declared before rowLock_, because it has to exist when rowLock_ is built and outlive it on
// destruction.
TMSDataSetUpdater::TMSDataSetUpdater(TDataSetService& service, TCustomMSDataSet& dataSet)
    : TDataSetUpdater(service),
      dataSet_(dataSet),
      generator_(*this),
      lockTransaction_(std::make_unique<ConnectionTransaction>(dataSet)),
      rowLock_(*lockTransaction_) {}

// Defined here because the header only forward-declares ConnectionTransaction, and unique_ptr
// needs the complete type to delete it.
TMSDataSetUpdater::~TMSDataSetUpdater() = default;

// ---- the data set as the generator sees it ----------------------------------------------

int TMSDataSetUpdater::UpdatingTableIndex() const { return dataSet_.RecordSet().UpdatingTableIndex(); }

// Keeps the recordset's order, so a position in the result is also the table's index in
// TablesInfo.
std::vector<TSQLGenTable> TMSDataSetUpdater::Tables() const {
  std::vector<TSQLGenTable> out;
  TKxTablesInfo& info = dataSet_.RecordSet().TablesInfo();
  for (int i = 0; i < info.Count(); ++i) out.push_back({info[i].TableName, info[i].TableAlias});
  return out;
}

// Answers -1 for a descriptor that is not a TKxFieldDesc and so carries no table index.
int TMSDataSetUpdater::FieldTableIndex(const TFieldDesc& field) const {
  auto* kx = dynamic_cast<const TKxFieldDesc*>(&field);
  return kx ? kx->TableIndex : -1;
}

// Leaves out fields of other kinds and the children of structured fields. The pointers are
// borrowed from the recordset.
std::vector<const TFieldDesc*> TMSDataSetUpdater::Fields() const {
  std::vector<const TFieldDesc*> out;
  for (const auto& desc : dataSet_.RecordSet().Fields())
    if (desc->FieldDescKind == fdkData && !desc->HasParent()) out.push_back(desc.get());
  return out;
}

std::vector<const TFieldDesc*> TMSDataSetUpdater::KeyFields() const {
  const auto& keys = dataSet_.RecordSet().KeyFields();
  return {keys.begin(), keys.end()};
}

const TFieldDesc* TMSDataSetUpdater::IdentityField() const { return dataSet_.RecordSet().IdentityField(); }

// The table check matters in a join: a timestamp column of another table is passed over, and null
// is returned if the updating table has none.
const TFieldDesc* TMSDataSetUpdater::TimestampField() const {
  for (const TFieldDesc* desc : Fields()) {
    auto* kx = dynamic_cast<const TKxFieldDesc*>(desc);
    if (kx && kx->DBType == msTimestamp && kx->TableIndex == UpdatingTableIndex()) return desc;
  }
  return nullptr;
}

// Matches by descriptor address, not by name, so the descriptor must come from this data set. Null
// when no field object stands for that column; OldValue and NewValue then answer Null.
TField* TMSDataSetUpdater::FieldOf(const TFieldDesc& desc) const {
  for (const auto& field : dataSet_.Fields())
    if (dataSet_.FieldDesc(*field) == &desc) return field.get();
  return nullptr;
}

Variant TMSDataSetUpdater::OldValue(const TFieldDesc& desc) const {
  TField* field = FieldOf(desc);
  return field ? field->OldValue() : Variant::Null();
}

Variant TMSDataSetUpdater::NewValue(const TFieldDesc& desc) const {
  TField* field = FieldOf(desc);
  return field ? field->AsVariant() : Variant::Null();
}

std::string TMSDataSetUpdater::SQLText() const { return dataSet_.SQL(); }
std::string TMSDataSetUpdater::FinalSQL() const { return dataSet_.FinalSQL(); }
bool TMSDataSetUpdater::HasParam(const std::string& name) const { return dataSet_.FindParam(name) != nullptr; }

// ---- applying --------------------------------------------------------------------------------

void TMSDataSetUpdater::Report(TStatementType type, const std::string& sql, bool before, std::int64_t rows,
                               std::uint32_t& event) {
  if (!sqlmonitor::Active()) return;
  std::string operation = StatementTypeName(type);
  sqlmonitor::Report({.Event = TMonitorEvent::meExecute,
                      .Before = before,
                      .Object = &dataSet_,
                      .ObjectType = TMonitorObjectType::otDataSet,
                      .Parent = dataSet_.Connection(),
                      .ParentType = TMonitorObjectType::otConnection,
                      .SQL = sql,
                      .Operation = operation,
                      .RowsAffected = rows},
                     event);
}

TField* TMSDataSetUpdater::FieldNamed(const std::string& name) const {
  return dataSet_.Fields().FindField(name);
}

// Handles texts the application wrote, where a parameter's name alone decides its source. The
// returned pairs point into cmd's parameters, so they must be used before the command gets another
// text.
std::vector<std::pair<TParamDesc*, TField*>> TMSDataSetUpdater::BindUserText(TTDS7Command& cmd,
                                                                             TStatementType type) {
  TParamLookup lookup;
  lookup.HasField = [this](const std::string& n) { return FieldNamed(n) != nullptr; };
  lookup.FieldByNumber = [this](int n) {
    TField* f = dataSet_.Fields().FieldByNumber(n);
    return f ? f->FieldName() : std::string();
  };
  lookup.HasDataSetParam = [this](const std::string& n) { return dataSet_.FindParam(n) != nullptr; };
  std::vector<std::pair<TParamDesc*, TField*>> back;
  bool writes = type == stInsert || type == stUpdate;
  for (std::size_t i = 0; i < cmd.Params().Count(); ++i) {
    TParamDesc& desc = cmd.Params()[i];
    TParamBinding b = BindUserParam(desc.GetName(), lookup);
    switch (b.Source) {
      case TParamSource::psField:
      case TParamSource::psOldField: {
        TField* field = FieldNamed(b.Name);
        TFieldDesc* fd = dataSet_.FieldDesc(*field);
        // Without a descriptor the type and size stay as they were, and the value is still bound.
        if (fd) {
          desc.SetDataType(fd->DataType());
          // Length wins when it is set: Length 20 gives 20, while Length 0 with Size 4 gives 4.
          desc.SetSize(fd->Length > 0 ? fd->Length : fd->Size);
        }
        Variant value = b.Source == TParamSource::psOldField ? field->OldValue() : field->AsVariant();
        if (value.IsClear())
          desc.SetNull(true);
        else
          desc.SetValue(value);
        // A written row's new values may come back (SET :ID = SCOPE_IDENTITY()).
        if (writes && b.Source == TParamSource::psField) {
          desc.SetParamType(TParamType::ptInputOutput);
          back.emplace_back(&desc, field);
        } else {
          desc.SetParamType(TParamType::ptInput);
        }
        break;
      }
      case TParamSource::psDataSetParam: {
        TRAParam* p = dataSet_.FindParam(b.Name);
        desc.SetParamType(TParamType::ptInput);
        if (p->IsNull())
          desc.SetNull(true);
        else
          desc.SetValue(p->Value());
        break;
      }
      case TParamSource::psOutput:
        desc.SetParamType(TParamType::ptInputOutput);
        // No input value is bound here that could supply a type, so an undeclared one becomes a
        // 32-bit integer.
        if (desc.GetDataType() == dtUnknown) desc.SetDataType(dtInt32);
        break;
      case TParamSource::psResult:
        desc.SetParamType(TParamType::ptResult);
        if (desc.GetDataType() == dtUnknown) desc.SetDataType(dtInt32);
        break;
      case TParamSource::psMasterField:
        break;
    }
  }
  return back;
}

// The result tells whether a statement was sent, not whether rows changed; a failure comes out as
// an exception.
bool TMSDataSetUpdater::PerformSQL(TStatementType type) {
  generator_.QuoteNames = dataSet_.Options().QuoteNames;
  generator_.CursorType = dataSet_.CursorType();
  auto own = [&]() -> std::string {
    switch (type) {
      case stInsert: return SQLInsert;
      case stUpdate: return SQLUpdate;
      case stDelete: return SQLDelete;
      case stLock: return SQLLock;
      case stRefresh: return SQLRefresh;
      default: return {};
    }
  };
  TUpdateTextSources sources;
  if (UpdateObject) sources.ObjectSQL = UpdateObject->TextFor(type);
  sources.DataSetSQL = own();
  sources.FinalSQL = dataSet_.FinalSQL();
  // Passed as a callable, so the generator runs only if ChooseUpdateText asks for it.
  // generator_.Params() therefore belongs to this statement only when the text is not the user's,
  // which is why the binding below splits on UserText.
  sources.Generated = [&] { return generator_.Generate(type); };
  TUpdateText text = ChooseUpdateText(type, sources);
  std::string sql = text.SQL;
  // Comes before the connection check, so a write with nothing to send succeeds even without a
  // connection.
  if (sql.empty()) return false;
  if (!dataSet_.Connection()) throw EDatabaseError(SConnectionNotDefined);
  if (!command_) command_ = std::make_unique<TTDS7Command>();
  TTDS7Command& cmd = *command_;
  // The command is kept between runs, so the connection is set again each time in case the
  // internal one has changed.
  cmd.SetConnection(dataSet_.Connection()->InternalConnection());
  cmd.SetSQL("");
  cmd.SetSQL(sql);
  // The parameters whose values come back, with the fields they go to.
  std::vector<std::pair<TParamDesc*, TField*>> back;
  if (text.UserText) {
    back = BindUserText(cmd, type);
  } else {
    for (const TSQLGenParam& p : generator_.Params()) {
      TParamDesc* desc = cmd.Params().FindParam(p.Name);
      // A generated parameter that the command did not find in the text is skipped.
      if (!desc) continue;
      desc->SetDataType(p.Field->DataType());
      desc->SetSize(p.Field->Length > 0 ? p.Field->Length : p.Field->Size);
      bool output = p.ParamType == TGenParamType::ptInputOutput;
      desc->SetParamType(output ? TParamType::ptInputOutput : TParamType::ptInput);
      Variant value = p.Old ? OldValue(*p.Field) : NewValue(*p.Field);
      if (value.IsClear())
        desc->SetNull(true);
      else
        desc->SetValue(value);
      if (TField* field = output ? FieldOf(*p.Field) : nullptr) back.emplace_back(desc, field);
    }
  }
  std::uint32_t event = 0;
  Report(type, sql, true, -1, event);
  cmd.Execute();
  // Result rows are read to the end first, because SQL Server sends output parameter values after
  // them.
  if (cmd.HasResultSet()) cmd.FinishResults();
  std::int64_t rows = cmd.GetRowsAffected();
  Report(type, sql, false, rows, event);
  // Runs before the copy back, so a failed check leaves the row's fields untouched.
  CheckRowsAffected(type, rows, StrictUpdate);
  // Values the server gave back go into the row; a read-only field (the
  // identity) is writable for the assignment only.
  Variant canRead;
  if (!cmd.GetProp(prCanReadParams, canRead) || !canRead.AsBoolean()) return true;
  for (auto& [desc, field] : back) {
    Variant value = desc->GetNull() ? Variant::Null() : desc->GetValue();
    // Fields that already hold the returned value are not assigned again.
    if (value == field->AsVariant()) continue;
    bool readOnly = field->ReadOnly;
    field->ReadOnly = false;
    try {
      field->SetAsVariant(value);
    } catch (...) {
      // The read-only flag is restored on the error path too, before the exception goes on.
      field->ReadOnly = readOnly;
      throw;
    }
    field->ReadOnly = readOnly;
  }
  return true;
}

void TMSDataSetUpdater::Lock() {
  // Makes a second call harmless: an edit that already holds the lock does not start another.
  if (rowLock_.Locked()) return;
  rowLock_.Begin(dataSet_.Name(), false);
  try {
    PerformSQL(stLock);
  } catch (...) {
    // Undoes the savepoint or transaction that Begin opened, then lets the original error through.
    rowLock_.ReleaseQuietly();
    throw;
  }
}

void TMSDataSetUpdater::LockPosted() { rowLock_.Posted(); }

void TMSDataSetUpdater::Unlock() { rowLock_.Release(); }

bool TMSDataSetUpdater::PerformAppend() {
  // An insert with no text counts as 0 affected rows under StrictUpdate; otherwise it passes
  // silently.
  if (!PerformSQL(stInsert) && StrictUpdate) CheckRowsAffected(stInsert, 0, true);
  return true;
}

bool TMSDataSetUpdater::PerformUpdate() {
  // A lock already held belongs to whoever took it, so it is neither released nor posted here.
  // Pessimistic mode takes no lock at this point, as its lock dates from the start of the edit.
  bool ownLock = LockMode == TLockMode::lmOptimistic && !rowLock_.Locked();
  if (ownLock) Lock();
  try {
    PerformSQL(stUpdate);  // nothing changed: nothing sent
  } catch (...) {
    if (ownLock) rowLock_.ReleaseQuietly();
    throw;
  }
  if (ownLock) rowLock_.Posted();
  return true;
}

bool TMSDataSetUpdater::PerformDelete() {
  // Differs from PerformUpdate: a delete has no edit phase that could have locked the row, so
  // pessimistic mode locks here too. With lmPessimistic and no lock held, ownLock is true and the
  // lock lasts just for this delete.
  bool ownLock = LockMode != TLockMode::lmNone && !rowLock_.Locked();
  if (ownLock) Lock();
  try {
    PerformSQL(stDelete);
  } catch (...) {
    if (ownLock) rowLock_.ReleaseQuietly();
    throw;
  }
  if (ownLock) rowLock_.Posted();
  return true;
}

}  // namespace vorn
