#pragma once
// The local sort order of a record store: the IndexFieldNames text and the
// sort columns it names.
//
// Text: entries separated by ";" or ","; an entry is a field name (plain, in
// single or double quotes with doubled quotes inside, or in square brackets)
// followed by modifiers in any order and any case: at most one of ASC and
// DESC, at most one of CIS, CS and BIN.
// Thread: whatever thread owns the store.

#include <string>
#include <string_view>
#include <vector>

#include "memdata/data.h"
#include "memdata/sort_type.h"

namespace vorn {


inline constexpr std::string_view SInvalidIndexFieldNames = "Invalid IndexFieldNames format!";

struct TSortColumn {
  TFieldDesc* Field = nullptr;  // borrowed from the store
  bool Descending = false;
  TSortType SortType = TSortType::stCaseSensitive;
};

struct TSortEntry {
  std::string FieldName;
  bool Descending = false;
  bool HasSortType = false;
  TSortType SortType = TSortType::stCaseSensitive;
};

// Cuts the text into entries. Throws Exception "Invalid IndexFieldNames
// format!" for a repeated or conflicting modifier, an unknown word after a
// name, a missing name, an unclosed quote or bracket. A blank text gives none.
std::vector<TSortEntry> ParseIndexFieldNames(std::string_view text);

// Resolves the entries against the store's fields; a column without a sort
// type gets `defaultSortType`. Throws Exception "Field %s not found".
std::vector<TSortColumn> ResolveSortColumns(const TData& data, std::string_view text,
                                            TSortType defaultSortType);

// The comparison options of a column (coCaseInsensitive or coBinary).
unsigned SortCompareOptions(const TSortColumn& column);

}  // namespace vorn
