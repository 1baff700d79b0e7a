#pragma once
// The server on the real engine, for wire tests that need the engine's
// behaviour behind the tokens: port 0, plain TDS (the test client speaks no
// TLS), one login tester/pw. Listening once constructed.

#include <map>
#include <memory>
#include <string>

#include "server/app/server.h"
#include "server/engine/engine.h"

namespace vornsrv::testing {

class EngineServer {
 public:
  EngineServer() : engine_(CreateEngine(EngineOptions{})), server_(Options(), *engine_, Users()) { server_.Start(); }
  int Port() const { return server_.Port(); }

 private:
  static ServerOptions Options() {
    ServerOptions o;
    o.port = 0;
    o.encryption = EncryptionSetting::NotSup;
    return o;
  }
  static UserStore Users() { return UserStore(std::map<std::string, std::string>{{"tester", "pw"}}); }

  std::unique_ptr<Engine> engine_;
  Server server_;
};

}  // namespace vornsrv::testing
