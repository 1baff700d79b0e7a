// Record store on 1,000,000 records: appending fetched blocks (the path the
// TDS reader uses), appending through the record API, walking, going to a
// record number and to a bookmark. Allocations are counted process-wide and
// reported per row.

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "alloc_counter.h"
#include "memdata/local_index.h"
#include "memdata/mem_data.h"
#include "memdata/record_locator.h"
#include "memdata/record_visibility.h"

namespace vorn {
namespace {

constexpr int kRows = 1000000;

struct MixedLayout {
  TFieldDesc* id;
  TFieldDesc* name;
  TFieldDesc* qty;
  TFieldDesc* price;
  TFieldDesc* amount;
  TFieldDesc* created;
  TFieldDesc* active;
  TFieldDesc* code;
  TFieldDesc* big;
  TFieldDesc* note;
};

// Allocations are counted through malloc/operator new plus the slabs the block
// manager maps from the system.

// Ten columns: int, varchar(20), smallint, float, money, datetime, bit,
// char(8), bigint, and a heap string (every fourth row null).
std::unique_ptr<TMemData> MakeMixed(MixedLayout& l) {
  auto s = std::make_unique<TMemData>();
  s->AutoInitFields = false;
  l.id = &s->AddField("Id", dtInt32);
  l.name = &s->AddField("Name", dtString, 20);
  l.qty = &s->AddField("Qty", dtInt16);
  l.price = &s->AddField("Price", dtFloat);
  l.amount = &s->AddField("Amount", dtCurrency);
  l.created = &s->AddField("Created", dtDateTime);
  l.active = &s->AddField("Active", dtBoolean);
  l.code = &s->AddField("Code", dtString, 8);
  l.big = &s->AddField("Big", dtInt64);
  l.note = &s->AddField("Note", dtExtString, 40);
  s->Open();
  return s;
}

const std::vector<std::string>& Names() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> v;
    for (int i = 0; i < 1024; ++i) v.push_back("Customer " + std::to_string(i * 7919 % 100000));
    return v;
  }();
  return names;
}

template <class T>
void Put(const TFieldDesc& f, TRecordBuffer r, T v) {
  std::memcpy(TData::FieldData(f, r), &v, sizeof v);
}

void PutText(const TFieldDesc& f, TRecordBuffer r, const std::string& text) {
  const auto n = static_cast<std::uint16_t>(text.size());
  std::memcpy(r + f.Offset, &n, 2);
  std::memcpy(r + f.DataOffset, text.data(), n);
}

// What a row decoder does: values straight into the zeroed item, null marks set
// only for nulls.
void DecodeMixedRow(TMemData& s, const MixedLayout& l, TRecordBuffer r, int i) {
  const std::string& name = Names()[static_cast<std::size_t>(i) & 1023];
  Put<std::int32_t>(*l.id, r, i);
  PutText(*l.name, r, name);
  Put<std::int16_t>(*l.qty, r, static_cast<std::int16_t>(i % 1000));
  Put<double>(*l.price, r, i * 0.25);
  Put<std::int64_t>(*l.amount, r, static_cast<std::int64_t>(i) * 125);
  Put<double>(*l.created, r, 45000.0 + i / 86400.0);
  Put<std::int16_t>(*l.active, r, static_cast<std::int16_t>((i & 1) ? -1 : 0));
  PutText(*l.code, r, name.substr(0, 8));
  Put<std::int64_t>(*l.big, r, static_cast<std::int64_t>(i) << 20);
  if (i % 4 == 0) {
    r[s.NullMarkOffset(*l.note)] = std::byte{1};
  } else {
    char* text = s.StringHeap().AllocStr(name.data(), static_cast<int>(name.size()));
    std::memcpy(r + l.note->DataOffset, &text, sizeof text);
    const auto n = static_cast<std::uint16_t>(name.size());
    std::memcpy(r + l.note->Offset, &n, 2);
  }
}

void FillMixed(TMemData& s, const MixedLayout& l, std::uint32_t blockRows, int rows = kRows) {
  for (int done = 0; done < rows;) {
    const auto n = static_cast<std::uint32_t>(std::min<int>(static_cast<int>(blockRows), rows - done));
    TRowBlockHeader* block = s.AllocFetchBlock(n);
    for (std::uint32_t k = 0; k < n; ++k) DecodeMixedRow(s, l, s.FetchRecord(block, k), done + static_cast<int>(k));
    s.AppendFetchedBlock(block, n);
    done += static_cast<int>(n);
  }
}

void Report(benchmark::State& state, std::uint64_t allocations, std::uint64_t rows) {
  state.SetItemsProcessed(static_cast<std::int64_t>(rows));
  state.counters["allocs_per_row"] =
      benchmark::Counter(static_cast<double>(allocations) / static_cast<double>(rows));
}

void BM_AppendFetchedMixed(benchmark::State& state) {
  const auto blockRows = static_cast<std::uint32_t>(state.range(0));
  std::uint64_t allocations = 0;
  std::uint64_t rows = 0;
  for (auto _ : state) {
    state.PauseTiming();
    MixedLayout l{};
    auto s = MakeMixed(l);
    state.ResumeTiming();
    const std::uint64_t before = bench::AllocationCount();
    FillMixed(*s, l, blockRows);
    allocations += bench::AllocationCount() - before + static_cast<std::uint64_t>(s->Blocks().SlabsMapped());
    rows += kRows;
    state.PauseTiming();
    s.reset();
    state.ResumeTiming();
  }
  Report(state, allocations, rows);
}
BENCHMARK(BM_AppendFetchedMixed)->Arg(25)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_AppendFetchedSimple(benchmark::State& state) {
  const auto blockRows = static_cast<std::uint32_t>(state.range(0));
  std::uint64_t allocations = 0;
  std::uint64_t rows = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto s = std::make_unique<TMemData>();
    s->AutoInitFields = false;
    TFieldDesc& id = s->AddField("Id", dtInt32);
    TFieldDesc& value = s->AddField("Value", dtInt64);
    s->Open();
    state.ResumeTiming();
    const std::uint64_t before = bench::AllocationCount();
    for (int done = 0; done < kRows;) {
      const auto n = static_cast<std::uint32_t>(std::min<int>(static_cast<int>(blockRows), kRows - done));
      TRowBlockHeader* block = s->AllocFetchBlock(n);
      for (std::uint32_t k = 0; k < n; ++k) {
        TRecordBuffer r = s->FetchRecord(block, k);
        Put<std::int32_t>(id, r, done + static_cast<int>(k));
        Put<std::int64_t>(value, r, static_cast<std::int64_t>(k) * 3);
      }
      s->AppendFetchedBlock(block, n);
      done += static_cast<int>(n);
    }
    allocations += bench::AllocationCount() - before + static_cast<std::uint64_t>(s->Blocks().SlabsMapped());
    rows += kRows;
    state.PauseTiming();
    s.reset();
    state.ResumeTiming();
  }
  Report(state, allocations, rows);
}
BENCHMARK(BM_AppendFetchedSimple)->Arg(25)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(3);

// Through the record API, as an application (or the comparison program) does:
// a record buffer filled by field, then appended.
void FillThroughRecordApi(TMemData& s, const MixedLayout& l) {
  TRecordBuffer r = s.AllocRecordBuffer();
  for (int i = 0; i < kRows; ++i) {
    const std::string& name = Names()[static_cast<std::size_t>(i) & 1023];
    s.InitRecordBuffer(r);
    s.SetInteger(*l.id, r, i);
    s.SetString(*l.name, r, name);
    s.SetInteger(*l.qty, r, i % 1000);
    s.SetFloat(*l.price, r, i * 0.25, true);
    s.SetFloat(*l.amount, r, i * 0.0125, true);
    s.SetDateTime(*l.created, r, 45000.0 + i / 86400.0);
    s.SetInteger(*l.active, r, i & 1);
    s.SetString(*l.code, r, std::string_view(name).substr(0, 8));
    s.SetInteger(*l.big, r, static_cast<std::int64_t>(i) << 20);
    if (i % 4 != 0) s.SetString(*l.note, r, name);
    s.AppendRecord(r);
    s.FreeComplexFields(r, true);
  }
  s.FreeRecordBuffer(r);
}

void BM_AppendRecordsMixed(benchmark::State& state) {
  std::uint64_t allocations = 0;
  std::uint64_t rows = 0;
  for (auto _ : state) {
    state.PauseTiming();
    MixedLayout l{};
    auto s = MakeMixed(l);
    state.ResumeTiming();
    const std::uint64_t before = bench::AllocationCount();
    FillThroughRecordApi(*s, l);
    allocations += bench::AllocationCount() - before + static_cast<std::uint64_t>(s->Blocks().SlabsMapped());
    rows += kRows;
    state.PauseTiming();
    s.reset();
    state.ResumeTiming();
  }
  Report(state, allocations, rows);
}
BENCHMARK(BM_AppendRecordsMixed)->Unit(benchmark::kMillisecond)->Iterations(3);

struct Shared {
  MixedLayout layout{};
  std::unique_ptr<TMemData> store;
};

Shared& Filled() {
  static Shared shared = [] {
    Shared s;
    s.store = MakeMixed(s.layout);
    FillMixed(*s.store, s.layout, 25);
    return s;
  }();
  return shared;
}

void BM_WalkAll(benchmark::State& state) {
  Shared& f = Filled();
  TMemData& s = *f.store;
  for (auto _ : state) {
    std::int64_t sum = 0;
    double total = 0;
    s.MoveFirst();
    while (s.MoveNext()) {
      const TRecordBuffer r = s.CurrentItem()->Record();
      sum += s.GetInteger(*f.layout.id, r);
      total += s.GetFloat(*f.layout.price, r);
    }
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kRows);
}
BENCHMARK(BM_WalkAll)->Unit(benchmark::kMillisecond);

// The walk the data set bridge does: each record copied out, then read.
void BM_WalkGetRecord(benchmark::State& state) {
  Shared& f = Filled();
  TMemData& s = *f.store;
  TRecordBuffer r = s.AllocRecordBuffer();
  for (auto _ : state) {
    std::int64_t sum = 0;
    std::size_t chars = 0;
    s.MoveFirst();
    while (s.MoveNext()) {
      s.GetRecord(r);
      sum += s.GetInteger(*f.layout.id, r);
      chars += s.GetString(*f.layout.name, r).size();
    }
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(chars);
  }
  s.FreeRecordBuffer(r);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kRows);
}
BENCHMARK(BM_WalkGetRecord)->Unit(benchmark::kMillisecond);

// Random record numbers; arg 1 builds the record-number cache first.
void BM_GotoRecNo(benchmark::State& state) {
  Shared& f = Filled();
  TMemData& s = *f.store;
  if (state.range(0)) s.BuildRecNoCache();
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> pick(1, kRows);
  for (auto _ : state) {
    if (!s.SetRecNo(pick(rng))) state.SkipWithError("record number not found");
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  if (state.range(0)) s.RenumberItems(nullptr, TRenumberKind::Full);  // drops the cache again
}
BENCHMARK(BM_GotoRecNo)->Arg(0)->Arg(1);

void BM_GotoBookmark(benchmark::State& state) {
  Shared& f = Filled();
  TMemData& s = *f.store;
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> pick(1, kRows);
  std::vector<TRecBookmark> bookmarks;
  for (int i = 0; i < 4096; ++i) {
    s.SetRecNo(pick(rng));
    bookmarks.push_back(s.GetBookmark());
  }
  std::size_t i = 0;
  for (auto _ : state) {
    if (!s.GotoBookmark(bookmarks[i++ & 4095])) state.SkipWithError("bookmark not found");
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_GotoBookmark);

// ---- local sort, filter and locate (the same rows as bufdataset_order_compare.pas) ----
// The argument is the row count, so growth from 100,000 to 1,000,000 shows.

void SortBench(benchmark::State& state, const char* indexFieldNames, bool allEqualQty) {
  const int rows = static_cast<int>(state.range(0));
  MixedLayout l{};
  auto s = MakeMixed(l);
  FillMixed(*s, l, 1000, rows);
  if (allEqualQty)
    for (TRowItemHeader* it = s->FirstItem(); it; it = it->Next) Put<std::int16_t>(*l.qty, it->Record(), 7);
  TLocalIndex index(*s);
  for (auto _ : state) {
    state.PauseTiming();
    index.SetIndexFieldNames("");  // back to the fetch order
    state.ResumeTiming();
    index.SetIndexFieldNames(indexFieldNames);
  }
  state.SetItemsProcessed(state.iterations() * rows);
}

void BM_SortByInteger(benchmark::State& state) { SortBench(state, "Qty", false); }
void BM_SortByStringCI(benchmark::State& state) { SortBench(state, "Name CIS", false); }
void BM_SortByTwoColumns(benchmark::State& state) { SortBench(state, "Qty DESC; Name", false); }
void BM_SortSortedInput(benchmark::State& state) { SortBench(state, "Id", false); }
void BM_SortAllEqual(benchmark::State& state) { SortBench(state, "Qty", true); }
BENCHMARK(BM_SortByInteger)->Arg(100000)->Arg(kRows)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SortByStringCI)->Arg(100000)->Arg(kRows)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SortByTwoColumns)->Arg(100000)->Arg(kRows)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SortSortedInput)->Arg(100000)->Arg(kRows)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SortAllEqual)->Arg(100000)->Arg(kRows)->Unit(benchmark::kMillisecond)->Iterations(3);

// A comparison and a LIKE: the filter switched on (visibility of every row
// evaluated) and the visible rows walked once.
void BM_FilterCompareLike(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  MixedLayout l{};
  auto s = MakeMixed(l);
  FillMixed(*s, l, 1000, rows);
  TRecordVisibility visibility(*s);
  visibility.SetFilterText("Qty > 500 AND Name LIKE 'Customer 1%'");
  int visible = 0;
  for (auto _ : state) {
    state.PauseTiming();
    visibility.Filtered = false;
    visibility.Refresh();
    state.ResumeTiming();
    visibility.Filtered = true;
    visibility.Refresh();
    visible = 0;
    for (s->MoveFirst(); s->MoveNext();) ++visible;
  }
  state.counters["visible"] = visible;
  state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(BM_FilterCompareLike)->Arg(100000)->Arg(kRows)->Unit(benchmark::kMillisecond)->Iterations(3);

// 1,000 Locates of random Id keys; with argument 1 the set is sorted by Id
// (a local index, so the search is narrowed), with 0 it is not.
void BM_Locate1000(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  const bool sorted = state.range(1) != 0;
  MixedLayout l{};
  auto s = MakeMixed(l);
  FillMixed(*s, l, 1000, rows);
  TLocalIndex index(*s);
  if (sorted) index.SetIndexFieldNames("Id");
  TRecordLocator locator(*s, &index);
  std::mt19937 rng(42);
  int found = 0;
  for (auto _ : state) {
    for (int k = 0; k < 1000; ++k)
      found += locator.Locate("Id", Variant(static_cast<std::int32_t>(rng() % static_cast<unsigned>(rows))), 0);
  }
  state.counters["found"] = found;
}
BENCHMARK(BM_Locate1000)
    ->Args({100000, 1})->Args({kRows, 1})->Args({100000, 0})->Args({kRows, 0})
    ->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace vorn

BENCHMARK_MAIN();
