// The data set API on 1,000,000 rows of the ten-column mixed schema, the same
// steps as data_set_compare.pas does with TBufDataset: append and post;
// walk reading two fields (FieldByName resolved once, then AsInteger and
// AsString); edit and post every row; a cached-updates round (edit every
// 10th row, ApplyUpdates to a counting updater, CommitUpdates). Prints the
// process CPU time and wall time of each step, the resident memory the rows
// added, and the allocations per row of the walk.
// Usage: vorn_memdata_data_set_compare [rows] [--cp1252] [--walk-only]

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "alloc_counter.h"
#include "mixed_rows.h"
#include "foundation/encoding/encoding.h"
#include "memdata/mem_data_set.h"

namespace vorn {
namespace {

double CpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

double WallMs() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

long RssKb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

struct Clock {
  double cpu = CpuMs(), wall = WallMs();
  void Print(const char* name) const {
    std::printf("%s_ms=%.1f\n%s_cpu_ms=%.1f\n", name, WallMs() - wall, name, CpuMs() - cpu);
  }
};

class CountingUpdater : public TDataSetUpdater {
 public:
  using TDataSetUpdater::TDataSetUpdater;
  bool PerformUpdate() override { return ++updates, true; }
  bool PerformAppend() override { return ++inserts, true; }
  bool PerformDelete() override { return true; }
  long updates = 0, inserts = 0;
};

int Run(int rows, bool walkOnly) {
  const std::vector<std::string> names = MixedRowNames();

  const long rss0 = RssKb();
  auto ds = std::make_unique<TMemDataSet>();
  Define(*ds);
  ds->Open();
  {
    Clock c;
    Fill(*ds, rows, names);
    c.Print("append");
  }
  const long rss1 = RssKb();
  std::printf("bytes_per_row=%.1f\n", (rss1 - rss0) * 1024.0 / rows);

  TField& id = ds->FieldByName("Id");
  TField& name = ds->FieldByName("Name");
  std::int64_t sum = 0, chars = 0;
  {
    const std::uint64_t a0 = bench::AllocationCount();
    Clock c;
    for (ds->First(); !ds->Eof(); ds->Next()) {
      sum += id.AsInteger();
      chars += static_cast<std::int64_t>(name.AsString().size());
    }
    c.Print("walk");
    std::printf("walk_allocs_per_row=%.3f\n", static_cast<double>(bench::AllocationCount() - a0) / rows);
  }
  if (walkOnly) {
    for (int pass = 0; pass < 20; ++pass)
      for (ds->First(); !ds->Eof(); ds->Next()) sum += id.AsInteger() + static_cast<std::int64_t>(name.AsString().size());
    std::printf("sum=%lld\n", static_cast<long long>(sum));
    return 0;
  }
  {
    TField& qty = ds->FieldByName("Qty");
    Clock c;
    int i = 0;
    for (ds->First(); !ds->Eof(); ds->Next(), ++i) {
      ds->Edit();
      qty.SetAsInteger(i % 777);
      ds->Post();
    }
    c.Print("edit");
  }
  std::printf("records=%d sum=%lld chars=%lld\n", ds->RecordCount(), static_cast<long long>(sum),
              static_cast<long long>(chars));
  ds.reset();

  // The cached-updates round on committed rows.
  auto cached = std::make_unique<TMemDataSet>();
  Define(*cached);
  cached->SetCachedUpdates(true);
  cached->Open();
  auto updater = std::make_unique<CountingUpdater>(cached->Service());
  CountingUpdater& counter = *updater;
  cached->Service().SetUpdater(std::move(updater));
  Fill(*cached, rows, names);
  cached->CommitUpdates();
  counter.inserts = 0;
  {
    TField& qty = cached->FieldByName("Qty");
    Clock c;
    cached->DisableControls();
    cached->First();
    int i = 0;
    while (!cached->Eof()) {
      cached->Edit();
      qty.SetAsInteger(i % 555);
      cached->Post();
      cached->MoveBy(10);
      i += 10;
    }
    cached->ApplyUpdates();
    cached->CommitUpdates();
    cached->EnableControls();
    c.Print("cached");
  }
  std::printf("cached_updates_sent=%ld\n", counter.updates);
  return 0;
}

}  // namespace
}  // namespace vorn

int main(int argc, char** argv) {
  int rows = 1000000;
  bool walkOnly = false;  // --walk-only: twenty more walks and nothing else (for profiling)
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--cp1252") == 0) vorn::SetAnsiCodePage(1252);
    else if (std::strcmp(argv[i], "--walk-only") == 0) walkOnly = true;
    else rows = std::atoi(argv[i]);
  }
  return vorn::Run(rows, walkOnly);
}
