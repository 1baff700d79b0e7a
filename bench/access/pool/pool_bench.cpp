// The connection pool against the loopback server (in-process, 127.0.0.1).
//
//   BM_Connect/<pooled>   TMSConnection Connect + Disconnect; 0 = a fresh
//                         login every time, 1 = a pooled connection (taken
//                         from the pool, reset when given back).
//   BM_Loop64/<pooled>    64 threads, each: take a connection, run SELECT 1,
//                         give it back (1), or run SELECT 1 on a connection
//                         it holds open without a pool (0). Counters: the
//                         throughput in cycles per second and, for the pooled
//                         loop, the mean time a thread spends in Connect
//                         (the pool's locks and bookkeeping: an idle pooled
//                         connection needs no network on the way out).
//
// Times are wall-clock (the server runs in this process on its own threads).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "access/ms_sql_connection.h"
#include "components/ms_connection.h"
#include "server/app/server.h"
#include "server/engine/engine.h"

namespace {

constexpr const char* kUser = "bench";
constexpr const char* kPassword = "Bench-Pass1";

struct Loopback {
  std::unique_ptr<vornsrv::Engine> engine;
  std::unique_ptr<vornsrv::Server> server;
  Loopback() {
    engine = vornsrv::CreateEngine(vornsrv::EngineOptions{});
    vornsrv::ServerOptions o;
    o.port = 0;
    server = std::make_unique<vornsrv::Server>(
        o, *engine, vornsrv::UserStore(std::map<std::string, std::string>{{kUser, kPassword}}));
    server->Start();
  }
};

Loopback& Server() {
  static Loopback loopback;
  return loopback;
}

vorn::TComponentPtr<vorn::TMSConnection> MakeConnection(bool pooled) {
  auto c = vorn::MakeComponent<vorn::TMSConnection>();
  c->SetServer("127.0.0.1");
  c->SetPort(Server().server->Port());
  c->SetUsername(kUser);
  c->SetPassword(kPassword);
  c->Options().SetTrustServerCertificate(true);
  c->SetPooling(pooled);
  c->PoolingOptions().MaxPoolSize = 64;
  return c;
}

void BM_Connect(benchmark::State& state) {
  auto c = MakeConnection(state.range(0) != 0);
  for (auto _ : state) {
    c->Connect();
    c->Disconnect();
  }
}
BENCHMARK(BM_Connect)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

std::atomic<long long> gConnectNanos{0};

void BM_Loop64(benchmark::State& state) {
  const bool pooled = state.range(0) != 0;
  auto c = MakeConnection(pooled);
  if (!pooled) c->Connect();
  if (state.thread_index() == 0) gConnectNanos = 0;
  for (auto _ : state) {
    if (pooled) {
      auto start = std::chrono::steady_clock::now();
      c->Connect();
      gConnectNanos += std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
                           .count();
    }
    c->InternalConnection()->ExecSQL("SELECT 1");
    if (pooled) c->Disconnect();
  }
  c->Disconnect();
  state.counters["cycles_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  if (pooled && state.thread_index() == 0)
    state.counters["connect_us"] =
        static_cast<double>(gConnectNanos.load()) / 1000.0 / static_cast<double>(state.iterations() * state.threads());
}
// 64 threads x about 1,560 cycles = 100,000 cycles in all.
BENCHMARK(BM_Loop64)->Arg(0)->Arg(1)->Threads(64)->Iterations(1563)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
