#include "access/recordset/kx_record_set.h"

#include <cstring>

#include "access/recordset/ms_field_desc.h"
#include "foundation/base/exception.h"

namespace vorn {

namespace {
std::string Trim(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return std::string(s.substr(b, e - b));
}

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
    ExecFetch(false);
  } catch (...) {
    try {
      if (!wasPrepared && command_->GetPrepared()) command_->Unprepare();
    } catch (...) {
    }
    if (CursorState() > csExecuting) SetCursorState(wasPrepared ? csPrepared : csInactive);
    try {
      Close();
    } catch (...) {
    }
    throw;
  }
}

void TKxRecordSet::ExecFetch(bool keepFields) {
  ExecuteCommand();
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
    if (FetchAllRows)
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
  if (UniDirectional && FirstItem()) ClearRecords();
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
  TMemData::InternalClose();
  identityField_ = nullptr;
  keyFields_.clear();
  keysCached_ = false;
}

void TKxRecordSet::ReopenRecordSet() {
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
  std::string text = Unquote(Trim(updatingTable_));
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
  if (!Trim(KeyFieldsText).empty()) {
    std::string_view rest = KeyFieldsText;
    while (true) {
      auto semi = rest.find(';');
      std::string name = Unquote(Trim(rest.substr(0, semi)));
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

}  // namespace vorn
