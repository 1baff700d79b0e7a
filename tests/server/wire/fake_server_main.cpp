// A loopback server on the scripted engine, for trying clients by hand:
//   vornserver_fake PORT [7.1|...|7.4] [off|on|required|notsup] [packet size|0] [cert.pem key.pem]
// Login: user "tester", password "Secret1!".
#include <csignal>
#include <cstdio>
#include <string>

#include "server/app/log.h"
#include "server/app/server.h"
#include "server/wire/fake_engine.h"

int main(int argc, char** argv) {
  using namespace vornsrv;
  ServerOptions o;
  o.port = argc > 1 ? std::stoi(argv[1]) : 0;
  if (argc > 2) o.profile = *FindProfile(argv[2]);
  if (argc > 3) {
    std::string e = argv[3];
    o.encryption = e == "on" ? EncryptionSetting::On
                   : e == "required" ? EncryptionSetting::Required
                   : e == "notsup"   ? EncryptionSetting::NotSup
                                     : EncryptionSetting::Off;
  }
  if (argc > 4) o.forcedPacketSize = std::stoul(argv[4]);
  if (argc > 6) o.tls = TlsContext::FromFiles(argv[5], argv[6]);
  SetLogLevel(LogLevel::Debug);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  testing::FakeEngine engine;
  Server server(o, engine, UserStore(std::map<std::string, std::string>{{"tester", "Secret1!"}}));
  server.Start();
  std::printf("listening on %s\n", server.ListenAddress().c_str());
  std::fflush(stdout);
  int sig;
  sigwait(&set, &sig);
  server.Stop();
}
