#include "memdata/record_visibility.h"

#include <cstring>

#include "foundation/threads/application_exception.h"

namespace vorn {

TRecordVisibility::TRecordVisibility(TMemData& store) : store_(store), filter_(store) {}

TRecordVisibility::~TRecordVisibility() {
  store_.FilterFunc = nullptr;
  // Records this filter hid become visible again.
  if (store_.Active()) {
    try {
      store_.FilterUpdated();
    } catch (...) {  // a cached-updates status filter cannot throw; nothing else is asked
    }
  }
  if (scratch_) store_.FreeRecordBuffer(scratch_);
}

void TRecordVisibility::SetFilterText(std::string text) {
  if (store_.Active()) {
    TFilter trial(store_);
    trial.CaseInsensitive = filter_.CaseInsensitive;
    trial.NoPartialCompare = filter_.NoPartialCompare;
    trial.SetTextAndParse(text);  // throws before anything changes
  }
  filter_.SetText(std::move(text));
  if (store_.Active()) filter_.Parse();
}

void TRecordVisibility::SetFilterOptions(bool caseInsensitive, bool noPartialCompare) {
  filter_.CaseInsensitive = caseInsensitive;
  filter_.NoPartialCompare = noPartialCompare;
}

void TRecordVisibility::Prepare() {
  if (!filter_.Parsed()) filter_.Parse();
}

bool TRecordVisibility::FilterActive() const { return Filtered && !filter_.Empty(); }

void TRecordVisibility::Install() {
  const bool any = (Filtered && OnFilterRecord) || (MasterDetail && MasterDetail->Linked()) ||
                   FilterActive() || RangeHook;
  if (any) store_.FilterFunc = [this](TConstRecordBuffer record) { return Accepts(record); };
  else store_.FilterFunc = nullptr;
}

void TRecordVisibility::Refresh() {
  if (store_.Active()) Prepare();
  if (scratch_) {
    store_.FreeRecordBuffer(scratch_);
    scratch_ = nullptr;
  }
  Install();
  if (store_.Active()) store_.FilterUpdated();
}

bool TRecordVisibility::Accepts(TConstRecordBuffer record) {
  if (Filtered && OnFilterRecord) {
    bool accept = true;
    try {
      accept = OnFilterRecord(record);
    } catch (...) {
      HandleApplicationException(std::current_exception());
      accept = true;
    }
    if (!accept) return false;
  }
  if (MasterDetail && !MasterDetail->Accepts(record)) return false;
  if (FilterActive()) {
    TConstRecordBuffer subject = record;
    if (filter_.UsesCalculatedFields()) {
      if (!scratch_) scratch_ = store_.AllocRecordBuffer();
      std::memset(scratch_, 0, static_cast<std::size_t>(store_.RecordSize() + store_.CalcRecordSize()));
      std::memcpy(scratch_, record, static_cast<std::size_t>(store_.RecordSize()));
      if (GetCachedBuffer) GetCachedBuffer(scratch_);
      subject = scratch_;
    }
    if (!filter_.Accepts(subject)) return false;
  }
  if (RangeHook && !RangeHook(record)) return false;
  return true;
}

}  // namespace vorn
