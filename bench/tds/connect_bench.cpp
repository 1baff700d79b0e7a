// Connect, log in and disconnect against the loopback server (in-process, on
// 127.0.0.1), side by side with FreeTDS db-lib doing the same, in one run.
//
//   BM_Vorn_Login/<tls>     the TDS session alone: PRELOGIN, TLS, LOGIN7,
//                           LOGINACK, close. The same work as db-lib's dbopen.
//   BM_Vorn_Connection/<tls> TMSConnection Connect + Disconnect: the login
//                           plus the session set-up (edition query, SET batch).
//   BM_DbLib_Login/<tls>    dblogin + dbopen + dbclose.
//
// <tls>: 0 = TLS for the login record only (our client never sends a login
// in clear; db-lib "encryption = request"), 1 = the whole session encrypted
// (Encrypt / "encryption = require"). BM_DbLib_Login_NoTls is db-lib with no
// TLS at all ("encryption = off"), for reference only: our client has no such
// mode.
//
// Times are wall-clock per cycle (the server runs in this process on its own
// threads, so process CPU would count both sides).
#include <benchmark/benchmark.h>
#include <sybdb.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "access/ms_sql_connection.h"
#include "components/ms_connection.h"
#include "server/app/server.h"
#include "server/engine/engine.h"
#include "tds/tds_connector.h"

namespace {

constexpr const char* kUser = "bench";
constexpr const char* kPassword = "Bench-Pass1";

// The loopback server and a FreeTDS configuration naming it, made once.
struct Loopback {
  std::unique_ptr<vornsrv::Engine> engine;
  std::unique_ptr<vornsrv::Server> server;
  std::filesystem::path confDir;

  Loopback() {
    engine = vornsrv::CreateEngine(vornsrv::EngineOptions{});
    vornsrv::ServerOptions o;
    o.port = 0;
    server = std::make_unique<vornsrv::Server>(
        o, *engine, vornsrv::UserStore(std::map<std::string, std::string>{{kUser, kPassword}}));
    server->Start();
    char pattern[] = "/tmp/vorn-connect-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    confDir = pattern;
    std::ofstream conf(confDir / "freetds.conf");
    for (const char* mode : {"off", "request", "require"}) {
      conf << "[vorn_" << mode << "]\n"
           << "  host = 127.0.0.1\n  port = " << server->Port() << "\n"
           << "  tds version = 7.4\n  encryption = " << mode << "\n";
    }
    conf.close();
    ::setenv("FREETDSCONF", (confDir / "freetds.conf").c_str(), 1);
    if (dbinit() == FAIL) throw std::runtime_error("dbinit failed");
  }
  ~Loopback() {
    dbexit();
    std::error_code ignored;
    std::filesystem::remove_all(confDir, ignored);
  }
};

Loopback& Server() {
  static Loopback loopback;
  return loopback;
}

// A connector used on its own: the settings are its owner's fields.
struct BenchOwner : vorn::TTDSConnectorOwner {};

void BM_Vorn_Login(benchmark::State& state) {
  Loopback& lb = Server();
  BenchOwner owner;
  owner.server = "127.0.0.1";
  owner.port = lb.server->Port();
  owner.userName = kUser;
  owner.password = kPassword;
  owner.encrypt = state.range(0) != 0;
  owner.trustServerCertificate = true;  // the loopback server's certificate is self-signed
  owner.connectionTimeout = 5;
  vorn::TTDS7Connector connector(owner);
  for (auto _ : state) {
    connector.PrepareLoginInfo();
    connector.Connect();
    connector.Disconnect();
  }
}
BENCHMARK(BM_Vorn_Login)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Vorn_Connection(benchmark::State& state) {
  Loopback& lb = Server();
  auto conn = vorn::MakeComponent<vorn::TMSConnection>();
  conn->SetServer("127.0.0.1");
  conn->SetPort(lb.server->Port());
  conn->SetUsername(kUser);
  conn->SetPassword(kPassword);
  conn->SetLoginPrompt(false);
  conn->Options().SetEncrypt(state.range(0) != 0);
  conn->Options().SetTrustServerCertificate(true);
  for (auto _ : state) {
    conn->Connect();
    conn->Disconnect();
  }
}
BENCHMARK(BM_Vorn_Connection)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void DbLibCycles(benchmark::State& state, const char* serverName) {
  Server();
  for (auto _ : state) {
    LOGINREC* login = dblogin();
    DBSETLUSER(login, kUser);
    DBSETLPWD(login, kPassword);
    DBSETLAPP(login, "connect_bench");
    DBPROCESS* db = dbopen(login, serverName);
    dbloginfree(login);
    if (db == nullptr) {
      state.SkipWithError("dbopen failed");
      break;
    }
    dbclose(db);
  }
}

void BM_DbLib_Login(benchmark::State& state) {
  DbLibCycles(state, state.range(0) != 0 ? "vorn_require" : "vorn_request");
}
BENCHMARK(BM_DbLib_Login)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_DbLib_Login_NoTls(benchmark::State& state) { DbLibCycles(state, "vorn_off"); }
BENCHMARK(BM_DbLib_Login_NoTls)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
