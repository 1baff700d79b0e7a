#pragma once
// The loopback server in-process (shared by the test suites) on 127.0.0.1 and a free port, with one login
// (tester / Secret-1) and an in-memory engine; stopped on destruction.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "server/app/server.h"
#include "server/app/user_store.h"
#include "server/engine/engine.h"

namespace vorn::testing {

class TdsLoopbackServer {
 public:
  static constexpr const char* kUser = "tester";
  static constexpr const char* kPassword = "Secret-1";

  explicit TdsLoopbackServer(const std::string& profile = "7.4",
                             vornsrv::EncryptionSetting encryption = vornsrv::EncryptionSetting::Off) {
    vornsrv::ServerOptions options;
    options.port = 0;
    options.profile = *vornsrv::FindProfile(profile);
    options.encryption = encryption;
    vornsrv::EngineOptions engineOptions;
    engineOptions.productVersion = options.profile.productVersion;
    engine_ = vornsrv::CreateEngine(engineOptions);
    server_ = std::make_unique<vornsrv::Server>(options, *engine_,
                                                vornsrv::UserStore(std::map<std::string, std::string>{{kUser, kPassword}}));
    server_->Start();
  }
  int Port() const { return server_->Port(); }

 private:
  std::unique_ptr<vornsrv::Engine> engine_;
  std::unique_ptr<vornsrv::Server> server_;
};

// Test names for suites run once per TDS profile: "7.3B" becomes "TDS73B".
inline std::string ProfileName(const ::testing::TestParamInfo<const char*>& info) {
  std::string name = "TDS";
  for (const char* p = info.param; *p; ++p)
    if (*p != '.') name += *p;
  return name;
}

}  // namespace vorn::testing
