// The cost of a long transaction: N single-row INSERT batches, each its own
// request, inside one transaction, then COMMIT, straight against the engine (no
// wire). The time per insert should not grow with N.
//   BM_InsertBatchesInOneTransaction/N: wall time for the whole transaction;
//     counter per_insert_us.
//   BM_InsertBatchesWithAReader/N: the same while a second session reads the
//     table after every 100th batch (readers never need the writer gate).
//   BM_InsertBatchesSharingTheGate/N: the same while a second session commits
//     a row of its own after every 100th batch, taking the writer gate back
//     from the long transaction each time.
#include <benchmark/benchmark.h>

#include <stdexcept>
#include <string>

#include "bench/server/fail_on_error_sink.h"
#include "server/engine/engine.h"

namespace {

using namespace vornsrv;

void Run(Session& s, const std::string& sql) {
  FailOnError sink;
  s.ExecuteBatch(sql, sink);
}

enum class Other { None, Reader, Writer };

void LongTransaction(benchmark::State& state, Other other) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    auto engine = CreateEngine(EngineOptions{});
    LoginInfo login;
    login.user = "bench";
    auto a = engine->OpenSession(login);
    auto b = engine->OpenSession(login);
    Run(*a, "CREATE TABLE t (id int PRIMARY KEY, name varchar(40) NOT NULL, amount decimal(12,2))");
    Run(*a, "CREATE TABLE side (id int PRIMARY KEY)");
    state.ResumeTiming();
    Run(*a, "BEGIN TRAN");
    for (int i = 1; i <= n; ++i) {
      Run(*a, "INSERT INTO t VALUES (" + std::to_string(i) + ", 'name " + std::to_string(i) + "', " +
                  std::to_string(i) + ".25)");
      if (i % 100 != 0) continue;
      if (other == Other::Reader) Run(*b, "SELECT COUNT(*) FROM t");
      if (other == Other::Writer) Run(*b, "INSERT INTO side VALUES (" + std::to_string(i) + ")");
    }
    Run(*a, "COMMIT");
    state.PauseTiming();
    a.reset();
    b.reset();
    engine.reset();
    state.ResumeTiming();
  }
  state.counters["per_insert_us"] = benchmark::Counter(static_cast<double>(n) * 1e-6,
                                                       benchmark::Counter::kIsIterationInvariantRate |
                                                           benchmark::Counter::kInvert);
}

void BM_InsertBatchesInOneTransaction(benchmark::State& state) { LongTransaction(state, Other::None); }
void BM_InsertBatchesWithAReader(benchmark::State& state) { LongTransaction(state, Other::Reader); }
void BM_InsertBatchesSharingTheGate(benchmark::State& state) { LongTransaction(state, Other::Writer); }

BENCHMARK(BM_InsertBatchesInOneTransaction)->Arg(1000)->Arg(2500)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_InsertBatchesWithAReader)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_InsertBatchesSharingTheGate)->Arg(1000)->Arg(2500)->Arg(5000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
