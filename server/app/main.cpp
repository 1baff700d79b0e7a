// vornserver: the loopback TDS server on SQLite.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include "server/app/browser_responder.h"
#include "server/app/log.h"
#include "server/app/server.h"

using namespace vornsrv;

namespace {

const char* const kUsage =
    "usage: vornserver [options]\n"
    "  --port N            TCP port (default 14330; 0 picks a free port)\n"
    "  --bind ADDR         address to listen on (default 127.0.0.1; ::1 for IPv6)\n"
    "  --data DIR          keep databases as SQLite files in DIR\n"
    "  --memory            keep databases in memory (the default without --data)\n"
    "  --users FILE        logins, one 'user:password' per line; the file must be\n"
    "                      readable by its owner only. Without it, the login 'sa'\n"
    "                      with the password in VORN_SERVER_PASSWORD is the only one.\n"
    "  --tls-cert FILE     PEM certificate chain (default: a self-signed one made at start)\n"
    "  --tls-key FILE      PEM private key for --tls-cert\n"
    "  --tds-version V     7.1, 7.2, 7.3A, 7.3B or 7.4 (default 7.4)\n"
    "  --encryption MODE   off (TLS for the login only), on, required or notsup (default off)\n"
    "  --packet-size N     force every session to N-byte packets (512..32767)\n"
    "  --nbcrow WHEN       auto (default: rows holding a NULL), always or never: when to send NBCROW from 7.3B\n"
    "  --browser-port N    also answer server browser requests on UDP port N (the\n"
    "                      standard one is 1434; 0 picks a free port)\n"
    "  --instance NAME     the instance name the browser reports (default MSSQLSERVER)\n"
    "  --log LEVEL         error, warn (default), info or debug\n"
    "  --help              this text\n";

int Fail(const std::string& message) {
  std::cerr << "vornserver: " << message << "\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  ServerOptions opts;
  EngineOptions engineOptions;
  std::string usersFile, certFile, keyFile;
  bool memory = false;
  int browserPort = -1;
  std::string instanceName = "MSSQLSERVER";
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw std::invalid_argument(a + " needs a value");
      return argv[++i];
    };
    try {
      if (a == "--help" || a == "-h") {
        std::cout << kUsage;
        return 0;
      } else if (a == "--port") {
        int p = std::stoi(value());
        if (p < 0 || p > 65535) return Fail("--port must be 0..65535");
        opts.port = p;
      } else if (a == "--bind") {
        opts.bindAddress = value();
      } else if (a == "--data") {
        engineOptions.dataDir = value();
      } else if (a == "--memory") {
        memory = true;
      } else if (a == "--users") {
        usersFile = value();
      } else if (a == "--tls-cert") {
        certFile = value();
      } else if (a == "--tls-key") {
        keyFile = value();
      } else if (a == "--tds-version") {
        std::string v = value();
        auto p = FindProfile(v);
        if (!p) return Fail("unknown --tds-version " + v + " (7.1, 7.2, 7.3A, 7.3B, 7.4)");
        opts.profile = *p;
      } else if (a == "--encryption") {
        std::string v = value();
        if (v == "off") opts.encryption = EncryptionSetting::Off;
        else if (v == "on") opts.encryption = EncryptionSetting::On;
        else if (v == "required") opts.encryption = EncryptionSetting::Required;
        else if (v == "notsup") opts.encryption = EncryptionSetting::NotSup;
        else return Fail("unknown --encryption " + v + " (off, on, required, notsup)");
      } else if (a == "--packet-size") {
        int n = std::stoi(value());
        if (n < 512 || n > 32767) return Fail("--packet-size must be 512..32767");
        opts.forcedPacketSize = static_cast<std::size_t>(n);
      } else if (a == "--nbcrow") {
        std::string v = value();
        if (v == "auto" || v == "nulls") opts.nbcRow = NbcRowPolicy::WhenNulls;
        else if (v == "always") opts.nbcRow = NbcRowPolicy::Always;
        else if (v == "never") opts.nbcRow = NbcRowPolicy::Never;
        else return Fail("unknown --nbcrow " + v + " (auto, always, never)");
      } else if (a == "--browser-port") {
        int p = std::stoi(value());
        if (p < 0 || p > 65535) return Fail("--browser-port must be 0..65535");
        browserPort = p;
      } else if (a == "--instance") {
        instanceName = value();
        if (instanceName.empty() || instanceName.size() > 32 ||
            instanceName.find_first_of(";\\") != std::string::npos)
          return Fail("--instance needs a name of 1..32 characters without ';' or '\\'");
      } else if (a == "--log") {
        LogLevel level;
        std::string v = value();
        if (!ParseLogLevel(v, level)) return Fail("unknown --log " + v + " (error, warn, info, debug)");
        SetLogLevel(level);
      } else {
        std::cerr << kUsage;
        return Fail("unknown option " + a);
      }
    } catch (const std::invalid_argument& e) {
      return Fail(std::string(e.what()).find("needs") != std::string::npos ? e.what() : "bad number for " + a);
    } catch (const std::out_of_range&) {
      return Fail("bad number for " + a);
    }
  }
  if (memory && !engineOptions.dataDir.empty()) return Fail("--memory and --data exclude each other");
  if (certFile.empty() != keyFile.empty()) return Fail("--tls-cert and --tls-key go together");

  // Signals are taken by sigwait below; block them before any thread starts.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  try {
    UserStore users = usersFile.empty() ? UserStore::FromEnvironment() : UserStore::FromFile(usersFile);
    if (!certFile.empty()) opts.tls = TlsContext::FromFiles(certFile, keyFile);
    engineOptions.productVersion = opts.profile.productVersion;
    std::unique_ptr<Engine> engine = CreateEngine(engineOptions);
    Server server(opts, *engine, std::move(users));
    server.Start();
    std::printf("listening on %s\n", server.ListenAddress().c_str());
    std::unique_ptr<BrowserResponder> browser;
    if (browserPort >= 0) {
      BrowserOptions bo;
      bo.bindAddress = opts.bindAddress;
      bo.udpPort = browserPort;
      bo.serverName = opts.bindAddress;
      bo.instanceName = instanceName;
      bo.tcpPort = server.Port();
      browser = std::make_unique<BrowserResponder>(bo);
      browser->Start();
      std::printf("browser on %s udp %d\n", opts.bindAddress.c_str(), browser->Port());
    }
    std::fflush(stdout);
    int sig = 0;
    sigwait(&stopSignals, &sig);
    Log(LogLevel::Info, "stopping");
    if (browser) browser->Stop();
    server.Stop();
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
  return 0;
}
