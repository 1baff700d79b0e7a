#include "access/recordset/kx_record_set.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "access/recordset/ms_field_desc.h"
#include "foundation/base/exception.h"
#include "foundation/base/trim.h"

#include "foundation/base/suppressed_error.h"
namespace vorn {

namespace {
// "[name]" -> "name" (a doubled "]]" inside stands for one "]").
std::string Unquote(const std::string& s) {
  if (s.size() >= 2 && s.front() == '[' && s.back() == ']') {
    std::string out;
    for (std::size_t i = 1; i + 1 < s.size(); ++i) {
      out += s[i];
      if (s[i] == ']' && i + 2 < s.size() && s[i + 1] == ']') ++i;
    }
    return out;
  }
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') return s.substr(1, s.size() - 2);
  return s;
}

std::string Format1(const char* pattern, const std::string& arg) {
  std::string s(pattern);
  auto at = s.find("%s");
  if (at != std::string::npos) s.replace(at, 2, arg);
  return s;
}

int TableOf(const TFieldDesc& f) {
  const auto* kx = dynamic_cast<const TKxFieldDesc*>(&f);
  return kx ? kx->TableIndex : -1;
}
}  // namespace

TKxRecordSet::TKxRecordSet(const TDataTypeRules& rules) : TMemData(rules) {}

TKxRecordSet::~TKxRecordSet() = default;

void TKxRecordSet::SetCommand(std::unique_ptr<TKxCommand> command) {
  command_ = std::move(command);
}

void TKxRecordSet::SetFetchRows(int rows) {
  if (rows < 1 || rows > 65535) throw ArgumentException(SFetchRowsRange);
  fetchRows_ = rows;
}

void TKxRecordSet::OpenRecordSet() {
  const bool wasPrepared = command_->GetPrepared();
  waitForFetchBreak_ = false;
  fetchingDone_ = false;
  lastBlockRows_ = 0;
  try {
    if (smartFetchState_ == sfNone) {
      SetRecordTrailerSize(0);
      ExecFetch(false);
    } else {
      OpenSmartFetch();
    }
  } catch (...) {
    try {
      if (!wasPrepared && command_->GetPrepared()) command_->Unprepare();
    } catch (...) {
      ReportSuppressedError("TKxRecordSet::OpenRecordSet");
    }
    if (CursorState() > csExecuting) SetCursorState(wasPrepared ? csPrepared : csInactive);
    try {
      Close();
    } catch (...) {
      ReportSuppressedError("TKxRecordSet::OpenRecordSet");
    }
    throw;
  }
}

void TKxRecordSet::ExecCommand(int iterations, int offset) {
  // A result of an earlier run that no open read goes: this run replaces it
  // (the next open reads only a result the last run left).
  if (!Active() && CursorState() == csExecuted) command_->Close();
  command_->SetProp(prBatchIters, iterations);
  command_->SetProp(prBatchOffset, offset);
  RunStatement();
}

void TKxRecordSet::RunStatement() {
  Variant iterations, offset;
  command_->GetProp(prBatchIters, iterations);
  command_->GetProp(prBatchOffset, offset);
  const int n = iterations.IsClear() ? 1 : iterations.AsInteger();
  const int from = offset.IsClear() ? 0 : offset.AsInteger();
  const TParamDescs& params = command_->Params();
  if (n != 1 || from != 0 || (!params.Empty() && params[0].GetArraySize() > 1)) {
    command_->ExecuteBatch(n, from);
    return;
  }
  ExecuteCommand();
}

void TKxRecordSet::Prepare() {
  if (command_->GetPrepared()) return;
  const TSQLStatementKind kind = command_->GetParsedSQLType();
  Variant storedProc;
  const bool call = command_->GetProp(prIsStoredProc, storedProc) && storedProc.AsBoolean();
  // An unknown statement may be an EXEC that gives rows.
  const bool rows = call || kind == qtSelect || kind == qtSelectLight || kind == qtCursor || kind == qtUnknown;
  if (!rows) return;
  try {
    command_->Prepare();
    DescribePrepared();
  } catch (...) {
    try {
      if (command_->GetPrepared()) command_->Unprepare();
    } catch (...) {
      ReportSuppressedError("TKxRecordSet::Prepare");
    }
    throw;
  }
}

void TKxRecordSet::Unprepare() {
  if (Active()) CloseRecordSet();
  if (command_->GetPrepared()) command_->Unprepare();
}

void TKxRecordSet::ExecFetch(bool keepFields) {
  RunStatement();
  waitForFetchBreak_ = false;
  if (!Active()) {
    // Opening the store lays out whatever InitFields described.
    AutoInitFields = !keepFields || FieldCount() == 0;
    Open();
  } else if (!keepFields || FieldCount() == 0) {
    InitFields();
    InitLayout();
  }
  UpdateTablesAndIdentity();
  try {
    if (FetchAllRows || smartFetchState_ != sfNone)
      FetchAll();
    else
      Fetch(false);
  } catch (...) {
    if (AfterExecFetch) AfterExecFetch(false);
    throw;
  }
  if (AfterExecFetch) AfterExecFetch(true);
}

bool TKxRecordSet::IsFetchAll() const {
  TCursorState s = CursorState();
  return s == csInactive || s == csFetched;
}

bool TKxRecordSet::Fetch(bool backwards) {
  if (IsFetchAll()) return false;
  if (waitForFetchBreak_) throw Exception(SFetchCanceled);
  if (BeforeFetch) {
    bool cancel = false;
    BeforeFetch(cancel);
    TCursorState s = CursorState();
    if (cancel && (s == csFetching || s == csFetchingAll)) {
      SetCursorState(csFetched);
      EndOfFetch(backwards);
      return false;
    }
  }
  bool gotRows = false;
  try {
    gotRows = FetchBlock(backwards);
  } catch (...) {
    if (AfterFetch) AfterFetch();
    throw;
  }
  if (AfterFetch) AfterFetch();
  if (CursorState() == csFetched && NeedFreeAfterFetched()) command_->Unprepare();
  return gotRows;
}

void TKxRecordSet::DiscardBlock(TRowBlockHeader* block, std::uint32_t rows) {
  if (HasComplexFields())
    for (std::uint32_t i = 0; i < rows; ++i) FreeComplexFields(FetchRecord(block, i), true);
  AppendFetchedBlock(block, 0);  // frees the block
}

bool TKxRecordSet::FetchBlock(bool backwards) {
  if (CursorState() < csFetching) SetCursorState(csFetching);
  if (!CanFetchBackwards(backwards)) return false;
  // Smart fetch keeps every key row, whatever UniDirectional says.
  if (UniDirectional && FirstItem() && smartFetchState_ == sfNone) ClearRecords();
  const auto capacity = static_cast<std::uint32_t>(fetchRows_);
  TRowBlockHeader* block = AllocFetchBlock(capacity);
  std::uint32_t rows = 0;
  try {
    rows = ReadFetchBlock(block, backwards);
  } catch (...) {
    // The items the reader wrote (the faulty one included) are not linked.
    DiscardBlock(block, capacity);
    if (!HandleFetchError(std::current_exception())) throw;
    return false;
  }
  lastBlockRows_ = rows;
  if (smartFetchState_ == sfKey && RecordTrailerSize() > 0)
    for (std::uint32_t i = 0; i < rows; ++i)
      FetchRecord(block, i)[RecordTrailerOffset()] = std::byte{rfKeyOnly};
  if (backwards) {
    // Rows before the first ones fetched go in front; a short block means the
    // start was reached, not the end of the result.
    if (rows == 0) {
      AppendFetchedBlock(block, 0);
      return false;
    }
    PrependFetchedBlock(block, rows);
    AfterFetchBlock(true);
    return true;
  }
  if (rows == 0) {
    AppendFetchedBlock(block, 0);
    fetchingDone_ = true;
    SetCursorState(csFetched);
    EndOfFetch(backwards);
    return false;
  }
  AppendFetchedBlock(block, rows);
  AfterFetchBlock(backwards);
  if (rows < capacity) {
    fetchingDone_ = true;
    SetCursorState(csFetched);
    EndOfFetch(backwards);
  }
  return true;
}

void TKxRecordSet::FetchAll() {
  if (CursorState() >= csFetchingAll && CursorState() != csFetched) return;
  if (IsFetchAll()) return;
  SetCursorState(csFetchingAll);
  while (Fetch(false)) {
  }
  if (AfterFetchAll) AfterFetchAll(true);
}

void TKxRecordSet::BreakFetch() { waitForFetchBreak_ = true; }

bool TKxRecordSet::FetchMoreRows() {
  if (IsFetchAll() || !command_) return false;
  return Fetch(false);
}

void TKxRecordSet::CloseRecordSet() {
  Close();
  command_->Close();
  if (CursorState() > csPrepared)
    SetCursorState(command_->GetPrepared() ? csPrepared : csInactive);
}

void TKxRecordSet::InternalClose() {
  FreeSmartFetchBlock();
  if (smartFetchState_ != sfNone) {
    // Closing puts the user's statement back; the next open starts over.
    RestoreUserSQL();
    if (smartFetchState_ == sfKey || smartFetchState_ == sfDataByKey) smartFetchState_ = sfMetaInfo;
    smartFetchInfo_.KeyFields.clear();
    smartFetchInfo_.Params.clear();
    smartFetchInfo_.GeneratedByKey = false;
    prefetched_.clear();
  }
  TMemData::InternalClose();
  identityField_ = nullptr;
  keyFields_.clear();
  keysCached_ = false;
}

void TKxRecordSet::FreeData() {
  FreeSmartFetchBlock();
  TMemData::FreeData();
}

void TKxRecordSet::ResetData() {
  // Its memory returns with every other block.
  smartBlock_ = nullptr;
  smartBlockItems_ = 0;
  TMemData::ResetData();
}

void TKxRecordSet::ReopenRecordSet() {
  if (smartFetchState_ != sfNone) {
    // The keys are read again from the start.
    CloseRecordSet();
    if (OnReopen) OnReopen();
    OpenRecordSet();
    return;
  }
  if (CursorState() > csPrepared) SetCursorState(csPrepared);
  const bool keep = AutoInitFields;
  AutoInitFields = false;  // keep the descriptors
  Close();
  AutoInitFields = keep;
  command_->Close();
  if (OnReopen) OnReopen();
  waitForFetchBreak_ = false;
  fetchingDone_ = false;
  ExecFetch(true);
}

void TKxRecordSet::SetUpdatingTable(const std::string& name) {
  updatingTable_ = name;
  keysCached_ = false;
  if (Active()) UpdateTablesAndIdentity();
}

void TKxRecordSet::UpdateTablesAndIdentity() {
  std::string text = Unquote(std::string(Trim(updatingTable_, kSpaceAndTab)));
  if (artificialUpdatingTable_) {
    tablesInfo_.Clear();
    artificialUpdatingTable_ = false;
  }
  updatingTableIndex_ = -1;
  if (!tablesInfo_.Empty()) {
    if (text.empty()) {
      updatingTableIndex_ = 0;
    } else {
      int i = tablesInfo_.IndexByName(text);
      if (i < 0) i = tablesInfo_.IndexByAlias(text);
      if (i < 0) i = tablesInfo_.IndexByPlainName(text);
      if (i < 0) throw Exception(Format1(SWrongUpdatingTable, text));
      updatingTableIndex_ = i;
    }
  } else if (!text.empty()) {
    tablesInfo_.Add(text);
    artificialUpdatingTable_ = true;
    updatingTableIndex_ = 0;
  }
  identityField_ = nullptr;
  keysCached_ = false;
  if (updatingTableIndex_ < 0) return;
  for (const auto& f : Fields()) {
    if (f->FieldDescKind != fdkData || f->IsObject() || !f->IsAutoIncrement()) continue;
    const int table = TableOf(*f);
    // A column the server did not place belongs to the only table there is.
    if (table == updatingTableIndex_ || (table < 0 && tablesInfo_.Count() == 1)) {
      identityField_ = f.get();
      break;
    }
  }
}

const std::vector<TFieldDesc*>& TKxRecordSet::KeyFields() {
  if (keysCached_) return keyFields_;
  keyFields_.clear();
  if (!Trim(KeyFieldsText, kSpaceAndTab).empty()) {
    std::string_view rest = KeyFieldsText;
    while (true) {
      auto semi = rest.find(';');
      std::string name = Unquote(std::string(Trim(rest.substr(0, semi), kSpaceAndTab)));
      if (!name.empty()) keyFields_.push_back(&FieldByName(name));
      if (semi == std::string_view::npos) break;
      rest.remove_prefix(semi + 1);
    }
  } else if (identityField_) {
    keyFields_.push_back(identityField_);
  } else {
    const TFieldDesc* last = nullptr;
    for (const auto& f : Fields()) {
      if (f->FieldDescKind != fdkData) continue;
      if (!f->IsKey && !f->IsAutoIncrement()) continue;
      const int table = TableOf(*f);
      if (updatingTableIndex_ >= 0 && table >= 0 && table != updatingTableIndex_) continue;
      if (last && last->ActualName == f->ActualName && TableOf(*last) == table) continue;
      keyFields_.push_back(f.get());
      last = f.get();
    }
  }
  keysCached_ = true;
  return keyFields_;
}

// ---- settings by identifier ------------------------------------------------------

// ---- smart fetch -----------------------------------------------------------------

std::vector<const TFieldDesc*> TKxRecordSet::FieldList(const std::string& names) const {
  std::vector<const TFieldDesc*> out;
  std::string_view rest = names;
  while (true) {
    auto semi = rest.find(';');
    std::string name = Unquote(std::string(Trim(rest.substr(0, semi), kSpaceAndTab)));
    if (!name.empty()) out.push_back(&FieldByName(name));
    if (semi == std::string_view::npos) break;
    rest.remove_prefix(semi + 1);
  }
  return out;
}

void TKxRecordSet::SaveUserSQL() {
  userSQL_ = command_->UserSQL();
  TParamDescs& params = command_->Params();
  userParamCount_ = params.Count();
  userParams_.Clear();
  for (std::size_t i = 0; i < params.Count(); ++i) {
    auto copy = command_->CreateParamDesc();
    copy->Assign(params[i]);
    // The value as stored (an object parameter's object is its value).
    if (!params[i].GetNull()) copy->SetValue(params[i].GetValue());
    userParams_.Add(std::move(copy));
  }
  userSQLSaved_ = true;
}

namespace {
void CopyParam(const TParamDesc& from, TParamDesc& to) {
  to.Assign(from);
  if (!from.GetNull()) to.SetValue(from.GetValue());
}

bool ParamCheck(const TKxCommand& command) {
  Variant check;
  return !command.GetProp(prParamCheck, check) || check.AsBoolean();
}
}  // namespace

void TKxRecordSet::SetSmartFetchSQL(const std::string& sql, const std::vector<TSmartFetchParam>& params,
                                    const std::vector<std::vector<Variant>>& keyValues) {
  TParamDescs& descs = command_->Params();
  auto keyValue = [&](const TSmartFetchParam& p, TParamDesc& desc) {
    const TFieldDesc* key = smartFetchInfo_.KeyFields.at(p.Key);
    desc.SetParamType(TParamType::ptInput);
    desc.SetDataType(key->DataType());
    desc.SetValue(keyValues.at(p.Row).at(p.Key));
  };
  if (ParamCheck(*command_)) {
    // The markers of the text make the parameters anew: the user's get their
    // values back by name, the generator's their key values.
    command_->SetSQL(sql);
    for (std::size_t i = 0; i < descs.Count(); ++i) {
      TParamDesc& desc = descs[i];
      auto key = std::find_if(params.begin(), params.end(), [&](const TSmartFetchParam& p) {
        return p.Name == desc.GetName();
      });
      if (key != params.end()) keyValue(*key, desc);
      else if (const TParamDesc* user = userParams_.FindParam(desc.GetName())) CopyParam(*user, desc);
    }
  } else {
    // The markers bind to the parameters there are: the user's, then the
    // generator's, added here.
    descs.Truncate(userParamCount_);
    for (const TSmartFetchParam& p : params) {
      TParamDesc* desc = command_->AddParamDesc();
      desc->SetName(p.Name);
      keyValue(p, *desc);
    }
    command_->SetSQL(sql);
  }
}

void TKxRecordSet::PutUserSQLBack() {
  command_->Params().Truncate(userParamCount_);
  SetSmartFetchSQL(userSQL_, {}, {});
}

void TKxRecordSet::RestoreUserSQL() {
  if (!userSQLSaved_) return;
  userSQLSaved_ = false;
  PutUserSQLBack();
  userParams_.Clear();
}

void TKxRecordSet::OpenSmartFetch() {
  if (smartFetchState_ < sfMetaInfo || smartFetchState_ > sfDataByKey)
    throw Exception(SUnknownSmartFetchMode);
  if (command_->GetPrepared()) throw Exception(Format1(SSmartFetchPrepared, "Prepare"));
  TSmartFetchSQLGenerator* generator = smartFetchInfo_.Generator;
  if (!generator) throw Exception(SSmartFetchNoGenerator);
  auto checked = [](std::string sql) {
    if (Trim(sql, kSpaceAndTab).empty()) throw Exception(SOnlySelectAllowed);
    return sql;
  };
  SaveUserSQL();
  try {
    // 1: the fields, from a statement that has the user's columns and no rows.
    smartFetchState_ = sfMetaInfo;
    SetSmartFetchSQL(checked(generator->MetadataSQL(userSQL_)), {}, {});
    ExecuteCommand();
    SetRecordTrailerSize(1);
    AutoInitFields = true;
    Open();
    UpdateTablesAndIdentity();
    command_->Close();
    smartFetchInfo_.KeyFields.assign(KeyFields().begin(), KeyFields().end());
    if (smartFetchInfo_.KeyFields.empty()) throw Exception(SKeyFieldsNotFound);
    // Prefetched fields besides the keys, each once.
    prefetched_.clear();
    for (const TFieldDesc* f : FieldList(PrefetchedFields)) {
      const auto& keys = smartFetchInfo_.KeyFields;
      if (std::find(keys.begin(), keys.end(), f) == keys.end() &&
          std::find(prefetched_.begin(), prefetched_.end(), f) == prefetched_.end())
        prefetched_.push_back(f);
    }

    // 2: every row's key and prefetched fields.
    smartFetchState_ = sfKey;
    std::string keySQL = GetKeyValuesSQL ? GetKeyValuesSQL() : std::string();
    if (Trim(keySQL, kSpaceAndTab).empty())
      keySQL = checked(generator->KeyValuesSQL(userSQL_, smartFetchInfo_.KeyFields, prefetched_));
    SetSmartFetchSQL(keySQL, {}, {});
    ExecFetch(true);

    // 3: full rows are read by key from now on.
    smartFetchState_ = sfDataByKey;
    PutUserSQLBack();
  } catch (...) {
    RestoreUserSQL();
    throw;
  }
}

bool TKxRecordSet::IsKeyOnly(const TRowItemHeader* item) const {
  return RecordTrailerSize() > 0 && item &&
         item->Record()[RecordTrailerOffset()] == std::byte{rfKeyOnly};
}

TRowBlockHeader* TKxRecordSet::SmartFetchBlock() {
  const auto need = static_cast<std::uint32_t>(fetchRows_);
  if (smartBlock_ && smartBlockItems_ < need) FreeSmartFetchBlock();
  if (!smartBlock_) {
    smartBlock_ = AllocFetchBlock(need);
    smartBlockItems_ = need;
  }
  return smartBlock_;
}

void TKxRecordSet::FreeSmartFetchBlock() {
  if (!smartBlock_) return;
  if (HasComplexFields())
    for (std::uint32_t i = 0; i < smartBlockItems_; ++i) FreeComplexFields(FetchRecord(smartBlock_, i), true);
  AppendFetchedBlock(smartBlock_, 0);  // frees the block
  smartBlock_ = nullptr;
  smartBlockItems_ = 0;
}

int TKxRecordSet::FetchDataByKey(const std::vector<TRowItemHeader*>& items) {
  if (smartFetchState_ != sfDataByKey) throw Exception(SUnknownSmartFetchMode);
  if (items.empty()) throw Exception(SNoDataToFetch);
  if (smartFetchInfo_.KeyFields.empty()) throw Exception(SKeyFieldsNotFound);
  std::vector<TRowItemHeader*> wanted;
  for (TRowItemHeader* item : items)
    if (IsKeyOnly(item) && std::find(wanted.begin(), wanted.end(), item) == wanted.end())
      wanted.push_back(item);
  int filled = 0;
  const auto chunk = static_cast<std::size_t>(fetchRows_);
  for (std::size_t at = 0; at < wanted.size(); at += chunk) {
    std::vector<TRowItemHeader*> part(wanted.begin() + static_cast<std::ptrdiff_t>(at),
                                      wanted.begin() + static_cast<std::ptrdiff_t>(std::min(wanted.size(), at + chunk)));
    filled += FetchChunkByKey(part);
  }
  return filled;
}

int TKxRecordSet::FetchChunkByKey(const std::vector<TRowItemHeader*>& items) {
  const auto& keys = smartFetchInfo_.KeyFields;
  std::vector<std::vector<Variant>> values;
  for (TRowItemHeader* item : items) {
    std::vector<Variant> row;
    for (const TFieldDesc* key : keys) row.push_back(GetFieldAsVariant(*key, item->Record()));
    values.push_back(std::move(row));
  }
  std::vector<TSmartFetchParam> params;
  std::string sql = smartFetchInfo_.Generator->DataByKeySQL(userSQL_, keys, values, params);
  if (Trim(sql, kSpaceAndTab).empty()) throw Exception(SOnlySelectAllowed);
  for (const TSmartFetchParam& p : params)
    if (p.Row >= values.size() || p.Key >= keys.size())
      throw ArgumentException("Smart fetch parameter " + p.Name + " names no key value");

  const TCursorState state = CursorState();
  TRowBlockHeader* block = SmartFetchBlock();
  std::uint32_t rows = 0;
  int filled = 0;
  smartFetchInfo_.GeneratedByKey = true;
  smartFetchInfo_.Params = params;
  try {
    SetSmartFetchSQL(sql, params, values);
    ExecuteCommand();
    rows = ReadFetchBlock(block, false);
    // Keys are unique, so a full block means the rows ended or duplicates
    // follow: those are cancelled with the rest of the response.
    if (rows < static_cast<std::uint32_t>(fetchRows_)) EndOfFetch(false);
    command_->Close();
    // The key-only rows by the text of their key values; a candidate found
    // that way must then equal the fetched row's key exactly.
    auto keyText = [](const std::vector<Variant>& row) {
      std::string text;
      for (const Variant& v : row) text += v.IsNull() ? std::string("\x01") : "\x02" + VarToStr(v);
      return text;
    };
    std::unordered_multimap<std::string, std::size_t> byKey;
    for (std::size_t i = 0; i < items.size(); ++i) byKey.emplace(keyText(values[i]), i);
    std::vector<bool> done(items.size(), false);
    const auto size = static_cast<std::size_t>(RecordSize());
    std::vector<Variant> fetchedKey(keys.size());
    for (std::uint32_t r = 0; r < rows; ++r) {
      TRecordBuffer fetched = FetchRecord(block, r);
      for (std::size_t k = 0; k < keys.size(); ++k) fetchedKey[k] = GetFieldAsVariant(*keys[k], fetched);
      std::size_t match = items.size();
      auto [from, to] = byKey.equal_range(keyText(fetchedKey));
      for (auto it = from; it != to && match == items.size(); ++it)
        if (!done[it->second] && values[it->second] == fetchedKey) match = it->second;
      if (match < items.size()) {
        // The full row takes the key-only row's place (the values move over).
        TRecordBuffer record = items[match]->Record();
        if (HasComplexFields()) FreeComplexFields(record, true);
        std::memcpy(record, fetched, size);
        record[RecordTrailerOffset()] = std::byte{rfFull};
        done[match] = true;
        ++filled;
      } else if (HasComplexFields()) {
        FreeComplexFields(fetched, true);
      }
      std::memset(fetched, 0, size);
    }
  } catch (...) {
    // The block's values are released; the key-only rows stay as they were.
    smartFetchInfo_.GeneratedByKey = false;
    FreeSmartFetchBlock();
    try {
      command_->Close();
    } catch (...) {
      ReportSuppressedError("TKxRecordSet::FetchChunkByKey");
    }
    SetCursorState(state);
    PutUserSQLBack();
    throw;
  }
  SetCursorState(state);
  PutUserSQLBack();
  return filled;
}

void TKxRecordSet::ReleaseData(TRowItemHeader* item) {
  if (smartFetchState_ != sfDataByKey || !item || IsKeyOnly(item)) return;
  TRecordBuffer record = item->Record();
  for (const auto& f : Fields()) {
    if (f->FieldDescKind == fdkCalculated || f->HasParent()) continue;
    const TFieldDesc* field = f.get();
    if (std::find(smartFetchInfo_.KeyFields.begin(), smartFetchInfo_.KeyFields.end(), field) !=
            smartFetchInfo_.KeyFields.end() ||
        std::find(prefetched_.begin(), prefetched_.end(), field) != prefetched_.end())
      continue;
    if (field->IsComplex()) ReleaseSlot(*field, record);
    SetFieldNull(*field, record, true);
  }
  record[RecordTrailerOffset()] = std::byte{rfKeyOnly};
}

}  // namespace vorn
