/*
 * Builds a repeatable table: row values derive from the row index and a fixed list of names, so
 * two runs with the same row count hold equal data. Define comes first, then the caller opens the
 * data set, and Fill looks its fields up by the names Define gave them.
 */
#pragma once
// The ten-column mixed schema and rows the data set benchmarks share (the
// Free Pascal programs beside them build the same rows): Define adds the
// column definitions, Fill appends and posts `rows` rows through the fields.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "memdata/mem_data_set.h"

namespace vorn {

inline std::vector<std::string> MixedRowNames() {
  std::vector<std::string> names;
  // The multiplier shares no factor with 100000, so the 1024 names all differ: i = 13 gives 102947
  // % 100000, "Customer 2947".
  for (int i = 0; i < 1024; ++i) names.push_back("Customer " + std::to_string(static_cast<long long>(i) * 7919 % 100000));
  return names;
}

inline void Define(TMemDataSet& ds) {
  ds.FieldDefs().Add("Id", ftInteger);
  ds.FieldDefs().Add("Name", ftString, 20);
  ds.FieldDefs().Add("Qty", ftSmallint);
  ds.FieldDefs().Add("Price", ftFloat);
  ds.FieldDefs().Add("Amount", ftCurrency);
  ds.FieldDefs().Add("Created", ftDateTime);
  ds.FieldDefs().Add("Active", ftBoolean);
  ds.FieldDefs().Add("Code", ftString, 8);
  ds.FieldDefs().Add("Big", ftLargeint);
  ds.FieldDefs().Add("Note", ftString, 40);
}

inline void Fill(TMemDataSet& ds, int rows, const std::vector<std::string>& names) {
  TField& id = ds.FieldByName("Id");
  TField& name = ds.FieldByName("Name");
  TField& qty = ds.FieldByName("Qty");
  TField& price = ds.FieldByName("Price");
  TField& amount = ds.FieldByName("Amount");
  TField& created = ds.FieldByName("Created");
  TField& active = ds.FieldByName("Active");
  TField& code = ds.FieldByName("Code");
  TField& big = ds.FieldByName("Big");
  TField& note = ds.FieldByName("Note");
  ds.DisableControls();
  for (int i = 0; i < rows; ++i) {
    // The mask wraps the index, so row 1024 takes names[0] again; the list must hold at least 1024
    // entries.
    const std::string& n = names[static_cast<std::size_t>(i) & 1023];
    ds.Append();
    id.SetAsInteger(i);
    name.SetAsString(n);
    qty.SetAsInteger(i % 1000);
    price.SetAsFloat(i * 0.25);
    // Widened before multiplying, as 125 * i leaves the int range above row 17,179,869.
    amount.SetAsCurrency(Currency::FromScaled(std::int64_t{i} * 125));
    // Each row is one second later, since a day counts as 1.0: row 86400 gets 45001.0.
    created.SetAsDateTime(45000.0 + i / 86400.0);
    active.SetAsBoolean((i & 1) != 0);
    code.SetAsString(std::string_view(n).substr(0, 8));
    big.SetAsLargeInt(std::int64_t{i} << 20);
    // Rows 0, 4, 8 and so on post without a Note value.
    if (i % 4 != 0) note.SetAsString(n);
    ds.Post();
  }
  ds.EnableControls();
}

}  // namespace vorn
