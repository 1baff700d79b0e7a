// How fast the loopback server streams a 1,000,000-row table to a client that
// discards the rows, against SQLite's own speed reading the same table.
//   BM_StreamRowsToClient: server CPU per row (process CPU minus the client
//     thread's), wall time per full result.
//   BM_SqliteReadSameTable: sqlite3_step plus reading every column, per row.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "server/app/server.h"
#include "server/engine/engine.h"
#include "tests/server/wire/tds_test_client.h"

namespace {

using namespace vornsrv;
// VORN_BENCH_ROWS (a multiple of 1000) shrinks the table, e.g. to profile under callgrind.
const int kRows = [] {
  const char* env = std::getenv("VORN_BENCH_ROWS");
  int n = env ? std::atoi(env) : 0;
  return n >= 1000 ? n / 1000 * 1000 : 1000000;
}();

double CpuSeconds(int who) {
  rusage u{};
  ::getrusage(who, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

class FailOnError : public ResultSink {
 public:
  void Columns(std::span<const ColumnDesc>, std::span<const std::uint16_t>) override {}
  void Row(std::span<const Value>) override {}
  void Done(const DoneInfo&) override {}
  void Message(const ServerMessage& m) override {
    if (m.severity > 10) throw std::runtime_error("setup failed: " + m.text);
  }
  void DatabaseChanged(const std::string&, const std::string&) override {}
  void TransactionBegun(std::uint64_t) override {}
  void TransactionCommitted(std::uint64_t) override {}
  void TransactionRolledBack(std::uint64_t) override {}
  bool Cancelled() const override { return false; }
  bool SleepUnlessCancelled(std::chrono::milliseconds) override { return true; }
};

struct Fixture {
  std::filesystem::path dir;
  std::unique_ptr<Engine> engine;
  std::unique_ptr<Server> server;

  Fixture() {
    dir = std::filesystem::temp_directory_path() / ("vorn-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    EngineOptions eo;
    eo.dataDir = dir.string();
    engine = CreateEngine(eo);
    LoginInfo li;
    li.user = "bench";
    auto session = engine->OpenSession(li);
    FailOnError sink;
    session->ExecuteBatch(
        "CREATE TABLE bench_rows (id int NOT NULL PRIMARY KEY, b bigint, v varchar(40), n nvarchar(40), f float, "
        "t datetime2(7), d decimal(18,4))",
        sink);
    // Each batch commits on its own: a long transaction is replayed before
    // every batch it spans, which would make the load quadratic.
    for (int base = 0; base < kRows; base += 1000) {
      std::string sql = "INSERT INTO bench_rows VALUES ";
      for (int i = base; i < base + 1000; ++i) {
        if (i != base) sql += ",";
        sql += "(" + std::to_string(i) + "," + std::to_string(i * 7919LL) + ",'varchar value " + std::to_string(i) +
               "',N'nvarchar value " + std::to_string(i) + "'," + std::to_string(i) + ".25,'2024-05-0" +
               std::to_string(1 + i % 9) + "T12:34:56.1234567'," + std::to_string(i) + ".1234)";
      }
      session->ExecuteBatch(sql, sink);
    }
    session->Close();
    ServerOptions so;
    so.port = 0;
    so.encryption = EncryptionSetting::NotSup;
    server = std::make_unique<Server>(so, *engine, UserStore(std::map<std::string, std::string>{{"bench", "pw"}}));
    server->Start();
  }
  ~Fixture() {
    server.reset();
    engine.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

Fixture& Shared() {
  static Fixture f;
  return f;
}

void BM_StreamRowsToClient(benchmark::State& state) {
  Fixture& f = Shared();
  testing::TdsTestClient client(f.server->Port());
  client.Login("bench", "pw");
  double serverCpu = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    double all0 = CpuSeconds(RUSAGE_SELF), me0 = CpuSeconds(RUSAGE_THREAD);
    client.SendBatch("SELECT * FROM bench_rows");
    for (;;) {
      auto p = client.ReadPacket(std::chrono::seconds(120));
      if (!p) throw std::runtime_error("server stopped answering");
      bytes += p->second.size() + 8;
      if (p->first & 1) break;
    }
    serverCpu += (CpuSeconds(RUSAGE_SELF) - all0) - (CpuSeconds(RUSAGE_THREAD) - me0);
  }
  double rows = static_cast<double>(state.iterations()) * kRows;
  state.counters["server_cpu_ns_per_row"] = serverCpu * 1e9 / rows;
  state.counters["rows_per_s"] = benchmark::Counter(rows, benchmark::Counter::kIsRate);
  state.counters["wire_bytes_per_row"] = static_cast<double>(bytes) / rows;
}
BENCHMARK(BM_StreamRowsToClient)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_SqliteReadSameTable(benchmark::State& state) {
  Fixture& f = Shared();
  // Find the SQLite file and table the engine stored the rows in.
  std::string file, table;
  for (const auto& e : std::filesystem::directory_iterator(f.dir)) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(e.path().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* st = nullptr;
      if (sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type='table' AND name LIKE '%bench_rows%'", -1,
                             &st, nullptr) == SQLITE_OK &&
          sqlite3_step(st) == SQLITE_ROW) {
        file = e.path().string();
        table = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
      }
      sqlite3_finalize(st);
    }
    sqlite3_close(db);
    if (!file.empty()) break;
  }
  if (file.empty()) {
    state.SkipWithError("the engine's table was not found in its data directory");
    return;
  }
  sqlite3* db = nullptr;
  sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  std::string sql = "SELECT * FROM \"" + table + "\"";
  long long rows = 0, sink = 0;
  double cpu0 = CpuSeconds(RUSAGE_THREAD);
  for (auto _ : state) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
    int n = sqlite3_column_count(st);
    while (sqlite3_step(st) == SQLITE_ROW) {
      for (int c = 0; c < n; ++c) {
        switch (sqlite3_column_type(st, c)) {
          case SQLITE_INTEGER: sink += sqlite3_column_int64(st, c); break;
          case SQLITE_FLOAT: sink += static_cast<long long>(sqlite3_column_double(st, c)); break;
          case SQLITE_TEXT: sink += sqlite3_column_bytes(st, c); break;
          case SQLITE_BLOB: sink += sqlite3_column_bytes(st, c); break;
          default: break;
        }
      }
      ++rows;
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  benchmark::DoNotOptimize(sink);
  state.counters["sqlite_cpu_ns_per_row"] = (CpuSeconds(RUSAGE_THREAD) - cpu0) * 1e9 / static_cast<double>(rows);
  state.counters["rows_per_s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SqliteReadSameTable)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
