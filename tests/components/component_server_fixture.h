#pragma once
// The loopback server in-process on a free port, with an administrator
// session straight into its engine (for reading what the server holds
// without going through the client), an optional fault proxy in front, and
// connections made against it.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "access/ms_sql_connection.h"
#include "components/ms_connection.h"
#include "server/app/server.h"
#include "server/engine/engine.h"
#include "server/engine/recording_sink.h"
#include "server/wire/version_profile.h"
#include "support/fault_proxy.h"

namespace vorn::testing {

class ComponentServer {
 public:
  static constexpr const char* kUser = "tester";
  static constexpr const char* kPassword = "Secret-1";

  explicit ComponentServer(const std::string& profile = "7.4") {
    vornsrv::ServerOptions o;
    o.port = 0;
    o.profile = *vornsrv::FindProfile(profile);
    vornsrv::EngineOptions e;
    e.productVersion = o.profile.productVersion;
    engine_ = vornsrv::CreateEngine(e);
    server_ = std::make_unique<vornsrv::Server>(
        o, *engine_, vornsrv::UserStore(std::map<std::string, std::string>{{kUser, kPassword}}));
    server_->Start();
    vornsrv::LoginInfo login;
    login.user = kUser;
    admin_ = engine_->OpenSession(login);
  }
  ~ComponentServer() {
    proxy_.reset();
    admin_->Close();
    admin_.reset();
    server_.reset();
  }

  int Port() const { return server_->Port(); }
  FaultProxy& Proxy() {
    if (!proxy_) proxy_ = std::make_unique<FaultProxy>(server_->Port());
    return *proxy_;
  }

  // Runs `sql` on the administrator session; answers the first column of
  // the first row as an integer (0 without one).
  std::int64_t Admin(const std::string& sql) {
    vornsrv::test::RecordingSink sink;
    admin_->ExecuteBatch(sql, sink);
    EXPECT_EQ(sink.FirstError(), nullptr) << sql << ": " << (sink.FirstError() ? sink.FirstError()->text : "");
    if (sink.results.empty() || sink.results[0].rows.empty()) return 0;
    return sink.results[0].rows[0].at(0).i;
  }

  // A connection to the server (or to the proxy in front of it).
  TComponentPtr<TMSConnection> Connection(bool viaProxy = false) {
    auto c = MakeComponent<TMSConnection>();
    c->SetServer("127.0.0.1");
    c->SetPort(viaProxy ? Proxy().Port() : Port());
    c->SetUsername(kUser);
    c->SetPassword(kPassword);
    c->SetConnectionTimeout(5);
    c->Options().SetTrustServerCertificate(true);
    return c;
  }

 private:
  std::unique_ptr<vornsrv::Engine> engine_;
  std::unique_ptr<vornsrv::Server> server_;
  std::unique_ptr<vornsrv::Session> admin_;
  std::unique_ptr<FaultProxy> proxy_;
};

// The integer a statement returns through ":Result".
inline int Scalar(TCustomMSConnection& c, const std::string& expression) {
  return c.ExecuteSQL("SET :Result = " + expression).AsInteger();
}

// True when the server's `expression` equals the text `expected`.
inline bool TextIs(TCustomMSConnection& c, const std::string& expression, const std::string& expected) {
  return Scalar(c, "CASE WHEN " + expression + " = N'" + expected + "' THEN 1 ELSE 0 END") == 1;
}

}  // namespace vorn::testing
