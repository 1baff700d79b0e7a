// TMemDataSet's local filter, sort and key lists: the data set side of the
// expression engine (condition.h, local_index.h, record_locator.h).

#include <cstring>

#include "foundation/base/exception.h"
#include "foundation/threads/application_exception.h"
#include "memdata/aggregate_value.h"
#include "memdata/mem_data_set.h"
#include "platform/data/db_error.h"

namespace vorn {

namespace {

bool IsBlankText(const std::string& text) {
  return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

// A filter of the data set: a name that is not a stored column but one of
// the data set's own calculated or lookup fields gets an error that says so
// (those values exist only in the data set's buffers, never in the store;
// calculated fields kept in the store with CacheCalcFields resolve as columns).
class TDataSetFilter : public TFilter {
 public:
  TDataSetFilter(TData& data, TDataSet& dataSet) : TFilter(data), dataSet_(dataSet) {}

 protected:
  TFieldDesc* ResolveField(const std::string& name) override {
    if (TFieldDesc* d = data_.FindField(name)) return d;
    if (TField* f = dataSet_.FindField(name); f && f->IsCalcOrLookup())
      throw Exception("Field " + name +
                      " is calculated by the data set and cannot be used in a filter expression; "
                      "keep it in the store (CacheCalcFields) or test it in OnFilterRecord");
    return TFilter::ResolveField(name);
  }

 private:
  TDataSet& dataSet_;
};

}  // namespace

void TMemDataSet::SetFilterText(std::string value) {
  if (Filtered() && !IsBlankText(value) && memData_ && memData_->Active()) {
    TDataSetFilter trial(*memData_, *this);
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
    auto filter = std::make_unique<TDataSetFilter>(*memData_, *this);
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

void TMemDataSet::PrepareLocalExpressions() {
  recordConstraints_.reset();
  internalCalcs_.clear();
  bool any = false;
  for (const TCheckConstraint& c : Constraints()) any = any || !IsBlankText(c.CustomConstraint);
  for (const auto& f : Fields()) any = any || (!IsBlankText(f->CustomConstraint) && FieldDesc(*f));
  if (any) {
    // An empty error message would raise an exception that says nothing.
    auto message = [](const std::string& text) {
      return text.empty() ? std::string(SConstraintFailed) : text;
    };
    auto constraints = std::make_unique<TRecordConstraints>(*data_);
    for (const TCheckConstraint& c : Constraints())
      if (!IsBlankText(c.CustomConstraint)) constraints->AddConstraint(c.CustomConstraint, message(c.ErrorMessage));
    for (const auto& f : Fields()) {
      TFieldDesc* d = FieldDesc(*f);
      if (d && !IsBlankText(f->CustomConstraint))
        constraints->AddFieldConstraint(*d, f->CustomConstraint, message(f->ConstraintErrorMessage));
    }
    constraints->Prepare();
    recordConstraints_ = std::move(constraints);
  }
  for (const auto& f : Fields()) {
    if (f->FieldKind() != fkInternalCalc || IsBlankText(f->DefaultExpression)) continue;
    TFieldDesc* d = FieldDesc(*f);
    if (!d) continue;
    auto expression = std::make_unique<TInternalCalcExpression>(*data_);
    expression->SetTextAndParse(f->DefaultExpression);
    internalCalcs_.push_back({d, std::move(expression)});
  }
}

void TMemDataSet::ComputeInternalCalcFields(TRecordBuffer record) {
  for (TInternalCalc& c : internalCalcs_) {
    const Variant value = c.expression->Evaluate(record);
    data_->SetFieldAsVariant(*c.desc, record, value);
  }
}

void TMemDataSet::CheckRecordConstraints() {
  if (recordConstraints_) recordConstraints_->CheckRecord(CurrentRecordBuffer());
}

Variant TMemDataSet::AggregateValue(std::string_view expression) {
  const TAggregateSpec spec = ParseAggregateExpression(expression);
  if (!Active() || !memData_) return Variant::Null();
  return EvaluateAggregate(*memData_, spec);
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
