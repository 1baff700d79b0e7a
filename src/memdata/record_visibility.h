#pragma once
// Which stored records are visible: the OnFilterRecord hook, the local
// master/detail condition, the filter expression and a range hook for
// descendants, asked in this order (the status filter of cached updates is
// the store's own). Installs itself as the store's record filter.
//
// A filter that reads calculated fields runs on a full scratch buffer whose
// calculated area GetCachedBuffer fills, never on the bare stored record.
//
// Owner: the data set (or a test); the store outlives it, and it removes
// itself from the store when destroyed (the records it hid show again). Thread: the store's thread.

#include <functional>
#include <string>

#include "memdata/condition.h"
#include "memdata/local_md_condition.h"
#include "memdata/mem_data.h"

namespace vorn {

using TRecordPredicate = std::function<bool(TConstRecordBuffer record)>;

class TRecordVisibility {
 public:
  explicit TRecordVisibility(TMemData& store);
  ~TRecordVisibility();
  TRecordVisibility(const TRecordVisibility&) = delete;
  TRecordVisibility& operator=(const TRecordVisibility&) = delete;

  // ---- settings; call Refresh after changing them on an open store ----------
  // The Filtered switch: the filter text and OnFilterRecord apply only while on.
  bool Filtered = false;
  // OnFilterRecord as the data set calls it (its state switch included). An
  // exception from it goes to the application's exception handler and the
  // record counts as accepted.
  TRecordPredicate OnFilterRecord;
  // The local master/detail condition; borrowed, nullptr for none.
  TLocalMDCondition* MasterDetail = nullptr;
  // Reserved for descendants: a further condition asked last.
  TRecordPredicate RangeHook;
  // Fills the calculated area of `scratch` (a full buffer holding a copy of a
  // stored record).
  std::function<void(TRecordBuffer scratch)> GetCachedBuffer;

  // The filter text: parsed at once when the store is active (else at Open
  // through Prepare). Throws the parse error and keeps the old text then.
  void SetFilterText(std::string text);
  const std::string& FilterText() const { return filter_.Text(); }
  TFilter& Filter() { return filter_; }
  // FilterOptions: foCaseInsensitive and foNoPartialCompare.
  void SetFilterOptions(bool caseInsensitive, bool noPartialCompare);

  // Parses a text that is not parsed yet (the store opened with new fields).
  void Prepare();
  // Installs the predicate (or none when nothing applies), re-evaluates every
  // record's visibility and renumbers.
  void Refresh();

  bool Accepts(TConstRecordBuffer record);

 private:
  bool FilterActive() const;
  void Install();

  TMemData& store_;
  TFilter filter_;
  TRecordBuffer scratch_ = nullptr;
};

}  // namespace vorn
