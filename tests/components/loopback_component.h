#pragma once
// A TMSConnection logged in to an in-process loopback server (the tool
// component suites).

#include "components/ms_connection.h"
#include "support/loopback_server.h"

namespace vorn::testing {

inline TComponentPtr<TMSConnection> ConnectComponent(const TdsLoopbackServer& server) {
  auto conn = MakeComponent<TMSConnection>();
  conn->SetServer("127.0.0.1");
  conn->SetPort(server.Port());
  conn->SetUsername(TdsLoopbackServer::kUser);
  conn->SetPassword(TdsLoopbackServer::kPassword);
  conn->Options().SetTrustServerCertificate(true);
  conn->Connect();
  return conn;
}

}  // namespace vorn::testing
