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
#include "bench/server/fail_on_error_sink.h"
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

// Set when a run read a different number of rows than it should: the figures
// of such a run mean nothing, and the program exits with a failure.
bool gWrongCount = false;

void Fail(benchmark::State& state, const std::string& why) {
  gWrongCount = true;
  state.SkipWithError(why.c_str());
}

double CpuSeconds(int who) {
  rusage u{};
  ::getrusage(who, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Fixture {
  std::filesystem::path dir;
  std::unique_ptr<Engine> engine;
  std::unique_ptr<Server> server;

  Fixture() {
    // A folder of its own for every run: nothing left over from an earlier
    // run can be mistaken for this run's table.
    std::string tmpl = (std::filesystem::temp_directory_path() / "vorn-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("cannot create a temporary data folder");
    dir = tmpl;
    EngineOptions eo;
    eo.dataDir = dir.string();
    engine = CreateEngine(eo);
    LoginInfo li;
    li.user = "bench";
    auto session = engine->OpenSession(li);
    FailOnError sink("setup");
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
        const std::string n = std::to_string(i);
        sql.append("(").append(n).append(",").append(std::to_string(i * 7919LL));
        sql.append(",'varchar value ").append(n).append("',N'nvarchar value ").append(n).append("',");
        sql.append(n).append(".25,'2024-05-0").append(std::to_string(1 + i % 9)).append("T12:34:56.1234567',");
        sql.append(n).append(".1234)");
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
  // The default database of a login is master; its tables live in this file
  // under their own names.
  std::string MasterFile() const { return (dir / "master.sqlite").string(); }
};

Fixture& Shared() {
  static Fixture f;
  return f;
}

// The row count of the DONE that ends a response (TDS 7.2 and later: token,
// status, command, 8-byte count), or -1 unless it ends with one that carries
// a count.
std::int64_t FinalDoneCount(const testing::Buf& lastPayload) {
  const std::size_t n = lastPayload.size();
  if (n < 13 || lastPayload[n - 13] != 0xFD || !(testing::Get16(lastPayload, n - 12) & 0x10)) return -1;
  return static_cast<std::int64_t>(testing::Get64(lastPayload, n - 8));
}

void BM_StreamRowsToClient(benchmark::State& state) {
  Fixture& f = Shared();
  testing::TdsTestClient client(f.server->Port());
  client.Login("bench", "pw");
  double serverCpu = 0;
  std::size_t bytes = 0;
  bool failed = false;
  for (auto _ : state) {
    double all0 = CpuSeconds(RUSAGE_SELF), me0 = CpuSeconds(RUSAGE_THREAD);
    client.SendBatch("SELECT * FROM bench_rows");
    testing::Buf last;
    for (;;) {
      auto p = client.ReadPacket(std::chrono::seconds(120));
      if (!p) throw std::runtime_error("server stopped answering");
      bytes += p->second.size() + 8;
      if (p->first & 1) {
        last = std::move(p->second);
        break;
      }
    }
    serverCpu += (CpuSeconds(RUSAGE_SELF) - all0) - (CpuSeconds(RUSAGE_THREAD) - me0);
    std::int64_t streamed = FinalDoneCount(last);
    if (streamed != kRows) {
      Fail(state, streamed < 0 ? std::string("the response did not end with a counted DONE")
                               : "the server streamed " + std::to_string(streamed) + " rows, not " +
                                     std::to_string(kRows));
      failed = true;
      break;
    }
  }
  if (failed) return;
  double rows = static_cast<double>(state.iterations()) * kRows;
  state.counters["server_cpu_ns_per_row"] = serverCpu * 1e9 / rows;
  state.counters["rows_per_s"] = benchmark::Counter(rows, benchmark::Counter::kIsRate);
  state.counters["wire_bytes_per_row"] = static_cast<double>(bytes) / rows;
}
BENCHMARK(BM_StreamRowsToClient)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_SqliteReadSameTable(benchmark::State& state) {
  Fixture& f = Shared();
  const std::string file = f.MasterFile();
  const std::string table = "bench_rows";
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    Fail(state, "cannot open " + file);
    return;
  }
  std::string sql = "SELECT * FROM \"" + table + "\"";
  long long rows = 0, sink = 0;
  double cpu = 0;
  bool failed = false;
  for (auto _ : state) {
    double cpu0 = CpuSeconds(RUSAGE_THREAD);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
      Fail(state, "cannot read " + table + " in " + file + ": " + sqlite3_errmsg(db));
      failed = true;
      break;
    }
    int n = sqlite3_column_count(st);
    long long read = 0;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      for (int c = 0; c < n; ++c) {
        switch (sqlite3_column_type(st, c)) {
          case SQLITE_INTEGER: sink += sqlite3_column_int64(st, c); break;
          case SQLITE_FLOAT: sink += static_cast<long long>(sqlite3_column_double(st, c)); break;
          case SQLITE_TEXT: sink += sqlite3_column_bytes(st, c); break;
          case SQLITE_BLOB: sink += sqlite3_column_bytes(st, c); break;
          default: break;
        }
      }
      ++read;
    }
    sqlite3_finalize(st);
    cpu += CpuSeconds(RUSAGE_THREAD) - cpu0;
    // A short read would make SQLite look faster than it is.
    if (rc != SQLITE_DONE || read != kRows) {
      Fail(state, "SQLite read " + std::to_string(read) + " rows of " + table + " in " + file + ", not " +
                      std::to_string(kRows) + (rc != SQLITE_DONE ? " (stopped by an error)" : ""));
      failed = true;
      break;
    }
    rows += read;
  }
  sqlite3_close(db);
  if (failed) return;
  benchmark::DoNotOptimize(sink);
  state.counters["sqlite_cpu_ns_per_row"] = cpu * 1e9 / static_cast<double>(rows);
  state.counters["rows_per_s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SqliteReadSameTable)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return gWrongCount ? 1 : 0;
}
