// TMemDataSet's local filter, sort and key lists: the data set side of the
// expression engine (condition.h, local_index.h, record_locator.h).

#include <cstring>

#include "foundation/base/exception.h"
#include "foundation/threads/application_exception.h"
#include "memdata/mem_data_set.h"
#include "platform/data/db_error.h"

namespace vorn {

namespace {

bool IsBlankText(const std::string& text) {
  return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

}  // namespace

void TMemDataSet::SetFilterText(std::string value) {
  if (Filtered() && !IsBlankText(value) && memData_ && memData_->Active()) {
    TFilter trial(*memData_);
    trial.SetTextAndParse(value);  // a bad text is refused before anything changes
  }
  TDataSet::SetFilterText(std::move(value));
  UpdateLocalFilter();
}

void TMemDataSet::SetFiltered(bool value) {
  if (value == Filtered()) return;
  TDataSet::SetFiltered(value);
  try {
    UpdateLocalFilter();
  } catch (...) {
    TDataSet::SetFiltered(!value);  // a text that does not parse leaves the data set unfiltered
    throw;
  }
}

void TMemDataSet::SetFilterOptions(TFilterOptions value) {
  TDataSet::SetFilterOptions(value);
  UpdateLocalFilter();
}

void TMemDataSet::SetOnFilterRecord(TFilterRecordEvent handler) {
  TDataSet::SetOnFilterRecord(std::move(handler));
  UpdateLocalFilter();
}

// The filter text is parsed against the store's fields (at once when the
// store is open, else when the data set opens); the predicate goes in
// through the record filter hook.
void TMemDataSet::UpdateLocalFilter() {
  const bool useText = Filtered() && !IsBlankText(Filter());
  const bool useEvent = Filtered() && static_cast<bool>(OnFilterRecord());
  if (!useText) localFilter_.reset();
  if (useText && memData_ && memData_->Active()) {
    auto filter = std::make_unique<TFilter>(*memData_);
    filter->CaseInsensitive = (FilterOptions() & foCaseInsensitive) != 0;
    filter->NoPartialCompare = (FilterOptions() & foNoPartialCompare) != 0;
    filter->SetTextAndParse(Filter());
    localFilter_ = std::move(filter);
  }
  if (!useText && !useEvent) {
    if (recordFilter_) SetRecordFilter(nullptr);
    return;
  }
  SetRecordFilter([this](TConstRecordBuffer record) { return LocalFilterAccepts(record); });
}

bool TMemDataSet::LocalFilterAccepts(TConstRecordBuffer record) {
  if (OnFilterRecord()) {
    // The event reads fields: a full buffer holding the record (and its
    // calculated fields), in the filter state.
    bool accept = true;
    filterBuffer_.assign(static_cast<std::size_t>(bufferSize_), std::byte{0});
    TRecordBuffer buffer = filterBuffer_.data();
    std::memcpy(buffer, record, static_cast<std::size_t>(data_->RecordSize()));
    try {
      TPeekScope peek(*this, buffer);
      if (HasCalcFields() && calcDescs_.empty()) CalculateFields(buffer);
      const TDataSetState saved = SetTempState(dsFilter);
      try {
        OnFilterRecord()(*this, accept);
      } catch (...) {
        RestoreState(saved);
        throw;
      }
      RestoreState(saved);
    } catch (...) {
      // The platform's rule: the error is reported and the record counts as accepted.
      HandleApplicationException(std::current_exception());
      accept = true;
    }
    if (!accept) return false;
  }
  return !localFilter_ || localFilter_->Accepts(record);
}

void TMemDataSet::OpenLocalIndex() {
  localIndex_ = std::make_unique<TLocalIndex>(*memData_);
  localIndex_->DefaultSortType = DefaultSortType;
  if (!IsBlankText(indexFieldNames_)) localIndex_->SetIndexFieldNames(indexFieldNames_);
}

void TMemDataSet::RepositionPosted() {
  if (!localIndex_ || !localIndex_->Sorted()) return;
  TRowItemHeader* item = memData_->CurrentItem();
  if (item && memData_->IsItemVisible(item)) localIndex_->Reposition(item);
}

std::vector<TFieldDesc*> TMemDataSet::KeyDescs(std::string_view keyFields, const char* role) {
  std::vector<TFieldDesc*> descs;
  for (TField* f : GetFieldList(keyFields)) {
    TFieldDesc* d = FieldDesc(*f);
    if (!d) DatabaseErrorFmt(SFieldAccessError, {f->FieldName(), role}, this);
    descs.push_back(d);
  }
  return descs;
}

}  // namespace vorn
