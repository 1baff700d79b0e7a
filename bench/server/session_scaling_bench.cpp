// Throughput of the loopback server as sessions are added: FreeTDS db-lib client threads, one
// session each, run a statement in a loop for a fixed time; the program prints queries per second
// for 1, 8, 50 and 200 sessions and the ratio of each to one session, for two loads:
//   read   SELECT of a 10-row table;
//   mixed  a short transaction per loop: INSERT of a row, UPDATE of the session's own row, COMMIT.
// The server runs in this process on its own threads, on a temporary data folder.
//
// Environment: VORN_BENCH_SECONDS (per point, default 5), VORN_BENCH_SESSIONS (a comma list,
// default 1,8,50,200), VORN_BENCH_LOADS ("read", "mixed" or "read,mixed", the default).
// A query that fails is counted; a run with failures exits with status 1.
#include <sybdb.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "server/app/server.h"
#include "server/engine/engine.h"

namespace {

constexpr const char* kUser = "bench";
constexpr const char* kPassword = "Bench-Pass1";

// Owns the data folder, engine and server, and points db-lib at that server. Construction order
// matters: the port is known only once the server has started, and it must be in the configuration
// file before a session is opened.
struct Loopback {
  std::filesystem::path dir;
  std::unique_ptr<vornsrv::Engine> engine;
  std::unique_ptr<vornsrv::Server> server;

  Loopback() {
    char pattern[] = "/tmp/vorn-scaling-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir = pattern;
    vornsrv::EngineOptions eo;
    eo.dataDir = (dir / "data").string();
    std::filesystem::create_directories(eo.dataDir);
    engine = vornsrv::CreateEngine(eo);
    vornsrv::ServerOptions o;
    // Port 0 lets the system pick a free port, read back below through Port().
    o.port = 0;
    // Measure holds all its sessions open at once, so both limits sit above the default maximum of
    // 200.
    o.maxConnections = 1024;
    o.maxUnauthenticated = 512;
    server = std::make_unique<vornsrv::Server>(
        o, *engine, vornsrv::UserStore(std::map<std::string, std::string>{{kUser, kPassword}}));
    server->Start();
    std::ofstream conf(dir / "freetds.conf");
    conf << "[vorn]\n  host = 127.0.0.1\n  port = " << server->Port()
         << "\n  tds version = 7.4\n  encryption = request\n";
    // Closing flushes the text to disk before db-lib reads the file.
    conf.close();
    ::setenv("FREETDSCONF", (dir / "freetds.conf").c_str(), 1);
    if (dbinit() == FAIL) throw std::runtime_error("dbinit failed");
  }
  // Runs in reverse of construction: db-lib ends first, then the server, which was built on a
  // reference to the engine, then the engine, and last the folder that held its data.
  ~Loopback() {
    dbexit();
    server->Stop();
    server.reset();
    engine.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

// INT_CANCEL makes the failing db-lib call return FAIL, so Run can report it and the loop in
// Measure can count it.
int QuietErrors(DBPROCESS*, int, int, int, char*, char*) { return INT_CANCEL; }
int QuietMessages(DBPROCESS*, DBINT, int, int, char*, char*, char*, int) { return 0; }

// "vorn" is the section Loopback wrote to freetds.conf, so a Loopback must exist first. Returns
// null when the connection fails; otherwise the caller closes the result with dbclose.
DBPROCESS* Open() {
  LOGINREC* login = dblogin();
  DBSETLUSER(login, kUser);
  DBSETLPWD(login, kPassword);
  DBSETLAPP(login, "scaling_bench");
  DBPROCESS* db = dbopen(login, "vorn");
  dbloginfree(login);
  return db;
}

// Runs `sql` and reads every row; false on any failure.
bool Run(DBPROCESS* db, const std::string& sql) {
  // dbcmd only puts the text in the command buffer; dbsqlexec sends it and waits for the first
  // answer.
  if (dbcmd(db, sql.c_str()) == FAIL || dbsqlexec(db) == FAIL) return false;
  RETCODE rc;
  // A batch gives a result per statement, and all of them must be read before the connection takes
  // the next command. A failed statement ends the loop with FAIL instead of NO_MORE_RESULTS, which
  // gives false.
  while ((rc = dbresults(db)) == SUCCEED) {
    while (dbnextrow(db) != NO_MORE_ROWS) {
    }
  }
  return rc == NO_MORE_RESULTS;
}

struct Point {
  double qps = 0;
  long failures = 0;
};

// Opens every session before any thread starts, so login time stays out of the figure. Each thread
// then uses its own DBPROCESS, waits for `go`, and repeats one batch until `stop`. A mixed batch
// counts as one query, although it holds a whole transaction.
Point Measure(int sessions, double seconds, bool mixed) {
  std::vector<DBPROCESS*> dbs;
  for (int i = 0; i < sessions; ++i) {
    DBPROCESS* db = Open();
    if (db == nullptr) throw std::runtime_error("dbopen failed at session " + std::to_string(i + 1));
    dbs.push_back(db);
  }
  std::atomic<bool> go{false}, stop{false};
  std::atomic<long> done{0}, failed{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < sessions; ++i) {
    threads.emplace_back([&, i] {
      DBPROCESS* db = dbs[static_cast<std::size_t>(i)];
      // Ids start at 1 to match the counters rows made by Setup, so two sessions do not update the
      // same row.
      const std::string id = std::to_string(i + 1);
      const std::string sql =
          mixed ? "BEGIN TRANSACTION; INSERT INTO log_rows(session_id, note) VALUES (" + id +
                      ", 'written by a bench session'); UPDATE counters SET hits = hits + 1 WHERE id = " + id +
                      "; COMMIT TRANSACTION"
                : std::string("SELECT id, name, amount FROM ten_rows");
      while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
      // Counted in locals and added to the shared totals once at the end, so the threads do not
      // contend for the atomics while being timed.
      long n = 0, bad = 0;
      while (!stop.load(std::memory_order_relaxed)) {
        if (Run(db, sql)) {
          ++n;
        } else {
          ++bad;
          // Discards what is left of the failed batch so that the connection can take the next
          // one.
          dbcancel(db);
        }
      }
      done += n;
      failed += bad;
    });
  }
  auto start = std::chrono::steady_clock::now();
  go = true;
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (auto& t : threads) t.join();
  // Taken after the joins, because batches still running at `stop` are counted too: 1040 queries
  // that finish in 5.2 s give 200 per second, not 208.
  double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  for (DBPROCESS* db : dbs) dbclose(db);
  return {static_cast<double>(done.load()) / elapsed, failed.load()};
}

// Runs once for all points, so maxSessions must be the largest session count: an UPDATE for an id
// without a counters row would change nothing and still succeed.
void Setup(int maxSessions) {
  DBPROCESS* db = Open();
  if (db == nullptr) throw std::runtime_error("dbopen failed");
  std::ostringstream sql;
  sql << "CREATE TABLE ten_rows(id int PRIMARY KEY, name varchar(40), amount decimal(18,4));";
  for (int i = 1; i <= 10; ++i) sql << "INSERT INTO ten_rows VALUES (" << i << ", 'row " << i << "', " << i * 1.25 << ");";
  sql << "CREATE TABLE log_rows(id int IDENTITY PRIMARY KEY, session_id int, note varchar(60));"
         "CREATE TABLE counters(id int PRIMARY KEY, hits int NOT NULL);";
  if (!Run(db, sql.str())) throw std::runtime_error("table setup failed");
  for (int i = 1; i <= maxSessions; ++i)
    if (!Run(db, "INSERT INTO counters VALUES (" + std::to_string(i) + ", 0)"))
      throw std::runtime_error("counter setup failed");
  dbclose(db);
}

std::vector<int> SessionCounts() {
  std::vector<int> out;
  const char* env = std::getenv("VORN_BENCH_SESSIONS");
  std::stringstream list(env ? env : "1,8,50,200");
  for (std::string item; std::getline(list, item, ',');) {
    // atoi gives 0 for text that is not a number, so "1,x,8" yields 1 and 8. The order of the list
    // is kept, and main measures in that order.
    int n = std::atoi(item.c_str());
    if (n > 0) out.push_back(n);
  }
  return out;
}

}  // namespace

int main() {
  const char* secondsEnv = std::getenv("VORN_BENCH_SECONDS");
  const double seconds = secondsEnv ? std::atof(secondsEnv) : 5.0;
  const char* loadsEnv = std::getenv("VORN_BENCH_LOADS");
  const std::string loads = loadsEnv ? loadsEnv : "read,mixed";
  std::vector<int> counts = SessionCounts();
  if (counts.empty() || seconds <= 0) {
    std::fprintf(stderr, "nothing to measure\n");
    return 2;
  }
  long failures = 0;
  try {
    Loopback lb;
    // The handlers go in after Loopback has called dbinit and before Setup opens the first
    // session.
    dberrhandle(QuietErrors);
    dbmsghandle(QuietMessages);
    int most = 0;
    for (int n : counts) most = n > most ? n : most;
    Setup(most);
    for (const char* load : {"read", "mixed"}) {
      if (loads.find(load) == std::string::npos) continue;
      const bool mixed = load[0] == 'm';
      // Reset for each load, so a ratio compares points of the same load. Points measured before
      // the one with a single session print "-": with "8,1,50" only 1 and 50 get a ratio.
      double single = 0;
      std::printf("%-6s %8s %12s %10s %9s\n", "load", "sessions", "queries/s", "vs 1", "failures");
      for (int n : counts) {
        Point p = Measure(n, seconds, mixed);
        if (n == 1) single = p.qps;
        failures += p.failures;
        if (single > 0)
          std::printf("%-6s %8d %12.0f %10.2f %9ld\n", load, n, p.qps, p.qps / single, p.failures);
        else
          std::printf("%-6s %8d %12.0f %10s %9ld\n", load, n, p.qps, "-", p.failures);
        // A point takes seconds, so each line is pushed out at once even when the output goes to a
        // pipe.
        std::fflush(stdout);
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "error: %s\n", e.what());
    return 1;
  }
  return failures == 0 ? 0 : 1;
}
