// What the SQL monitor adds to running statements: a loop of 100,000 small
// statements (TMSConnection::ExecSQL "SELECT 1" against the loopback server in
// this process) without a monitor, and with a TMSSQLMonitor whose OnSQL
// handler is attached and whose external client sends every event to a
// receiver on 127.0.0.1 that reads and discards the bytes. Goal: at most 5 %
// more time with the monitor. Run with --benchmark_repetitions=5 and compare
// the medians.
//
//   BM_Statements/0   no monitor
//   BM_Statements/1   monitor: OnSQL + external client
//   BM_Statements/2   monitor: OnSQL alone
//   BM_Statements/3   monitor: OnSQL + external client, no receiver listening
//   BM_Report/<n>     one report pair alone: 0 no monitor, 1 OnSQL only,
//                     2 OnSQL and the external client
//
// Times are wall-clock (the server runs on its own threads in this process).
// With VORN_MONITOR_PORT set the events go to a receiver on that port of
// 127.0.0.1 instead (vornmonitor --port N > /dev/null), out of this process.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <memory>
#include <thread>

#include "components/monitor/ms_sql_monitor.h"
#include "components/monitor/scopel_client.h"
#include "components/ms_connection.h"
#include "server/app/server.h"
#include "server/engine/engine.h"

namespace {

constexpr const char* kUser = "bench";
constexpr const char* kPassword = "Bench-Pass1";
constexpr int kStatements = 100000;

// A receiver that accepts one connection at a time and drops what it reads.
class DrainReceiver {
 public:
  DrainReceiver() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 4);
    socklen_t length = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      std::vector<char> buffer(1 << 16);
      std::vector<int> peers;
      while (!stop_) {
        std::vector<pollfd> fds{{fd_, POLLIN, 0}};
        for (int p : peers) fds.push_back({p, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), 100) <= 0) continue;
        for (std::size_t i = 1; i < fds.size(); ++i)
          if (fds[i].revents) (void)::recv(fds[i].fd, buffer.data(), buffer.size(), 0);
        if (fds[0].revents) peers.push_back(::accept(fd_, nullptr, nullptr));
      }
      for (int p : peers) ::close(p);
    });
  }
  ~DrainReceiver() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  int Port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct Loopback {
  std::unique_ptr<vornsrv::Engine> engine = vornsrv::CreateEngine(vornsrv::EngineOptions{});
  std::unique_ptr<vornsrv::Server> server;
  Loopback() {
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

struct Monitored {
  DrainReceiver receiver;
  vorn::TScopel client;
  vorn::TComponentPtr<vorn::TMSSQLMonitor> monitor = vorn::MakeComponent<vorn::TMSSQLMonitor>();
  std::size_t texts = 0;
  explicit Monitored(bool external, bool receiverDown = false) {
    monitor->UseScopelClient(&client);
    // VORN_MONITOR_PORT names a receiver in another process (vornmonitor).
    const char* port = std::getenv("VORN_MONITOR_PORT");
    monitor->ScopelOptions().Port = receiverDown ? 1 : port ? std::atoi(port) : receiver.Port();
    monitor->SetOptions(external ? vorn::OptionBit(vorn::TMonitorOption::moScopel) : 0);
    monitor->SetOnSQL([this](const vorn::TObject*, const std::string& text, vorn::TTraceFlag) { texts += text.size(); });
  }
};

void BM_Statements(benchmark::State& state) {
  std::unique_ptr<Monitored> monitored;
  if (state.range(0) > 0)
    monitored = std::make_unique<Monitored>(state.range(0) != 2, state.range(0) == 3);
  auto conn = vorn::MakeComponent<vorn::TMSConnection>();
  conn->SetServer("127.0.0.1");
  conn->SetPort(Server().server->Port());
  conn->SetUsername(kUser);
  conn->SetPassword(kPassword);
  conn->Options().SetTrustServerCertificate(true);
  conn->Connect();
  for (auto _ : state) {
    for (int i = 0; i < kStatements; ++i) conn->ExecSQL("SELECT 1");
  }
  state.counters["stmt/s"] = benchmark::Counter(static_cast<double>(kStatements) * static_cast<double>(state.iterations()),
                                                benchmark::Counter::kIsRate);
  if (monitored) state.counters["dropped"] = static_cast<double>(monitored->client.Dropped());
}
BENCHMARK(BM_Statements)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Report(benchmark::State& state) {
  std::unique_ptr<Monitored> monitored;
  if (state.range(0) > 0) monitored = std::make_unique<Monitored>(state.range(0) == 2);
  vorn::TMSConnection conn;
  conn.SetName("MSConnection1");
  std::vector<vorn::TMonitorParam> params{vorn::MonitorParamOfValue("a", vorn::TMonitorParamDirection::pdInput, vorn::Variant(5))};
  for (auto _ : state) {
    if (!vorn::sqlmonitor::Active()) continue;
    std::uint32_t number = 0;
    vorn::TMonitorReport r{.Event = vorn::TMonitorEvent::meExecute, .Object = &conn,
                           .ObjectType = vorn::TMonitorObjectType::otConnection, .SQL = "SELECT :a", .Params = &params};
    vorn::sqlmonitor::Report(r, number);
    r.Before = false;
    vorn::sqlmonitor::Report(r, number);
  }
}
BENCHMARK(BM_Report)->Arg(0)->Arg(1)->Arg(2);

}  // namespace

BENCHMARK_MAIN();
