#pragma once
// The local sort of a record store by IndexFieldNames.
//
// Sorting collects the item pointers, computes each record's key once per
// column (integers and floats as numbers, strings as collation sort keys or,
// for BIN columns, as their stored code units), sorts with a stable
// O(n log n) sort, relinks the list in one pass and renumbers. Records equal
// on every column keep their earlier relative order. Hidden records are
// sorted too, so lifting a filter shows them in order. Clearing the sort
// returns to the fetch order; records inserted meanwhile go after the fetched
// ones in their current order.
//
// Owner: the data set (or a test) that owns the store; the store must outlive
// it. Thread: the store's thread.

#include <functional>
#include <string>
#include <vector>

#include "memdata/mem_data.h"
#include "memdata/sort_columns.h"

namespace vorn {

class TLocalIndex {
 public:
  explicit TLocalIndex(TMemData& store) : store_(store) {}

  // Parses the text (an empty or blank text means no sort) and, when the
  // store is active, sorts at once. Throws "Invalid IndexFieldNames format!"
  // or "Field %s not found"; the previous order stays then.
  void SetIndexFieldNames(std::string text);
  const std::string& IndexFieldNames() const { return text_; }
  const std::vector<TSortColumn>& Columns() const { return columns_; }
  bool Sorted() const { return !columns_.empty(); }

  // The type of columns without CIS, CS or BIN (takes effect at the next parse).
  TSortType DefaultSortType = TSortType::stCaseSensitive;
  // Nulls after every value instead of before.
  bool NullsLast = false;
  // Fills the calculated area of a full record buffer (RecordSize +
  // CalcRecordSize) for the item; needed when a sort column is calculated.
  std::function<void(TRowItemHeader* item, TRecordBuffer buffer)> GetCalcFields;

  // Sorts the store by the columns, or restores the fetch order when there
  // are none. Fields are re-resolved from the text (call after the store
  // reopened with new descriptors).
  void Sort();
  void RestoreFetchOrder();
  // Moves an inserted or edited item to its place in the sort order.
  void Reposition(TRowItemHeader* item);

  // -1, 0, 1 by the sort columns (directions applied).
  int CompareRecords(TConstRecordBuffer a, TConstRecordBuffer b) const;
  int CompareItems(TRowItemHeader* a, TRowItemHeader* b) const;

 private:
  bool HasCalculatedColumn() const;
  void SortByColumns();

  TMemData& store_;
  std::string text_;
  std::vector<TSortColumn> columns_;
};

}  // namespace vorn
