#pragma once
// A TMSConnection logged in to an in-process loopback server.

#include "components/ms_connection.h"
#include "support/loopback_server.h"

namespace vorn::testing {

inline TComponentPtr<TMSConnection> ConnectComponent(const TdsLoopbackServer& server) {
  auto c = MakeComponent<TMSConnection>();
  c->SetServer("127.0.0.1");
  c->SetPort(server.Port());
  c->SetUsername(TdsLoopbackServer::kUser);
  c->SetPassword(TdsLoopbackServer::kPassword);
  c->Options().SetTrustServerCertificate(true);
  c->Connect();
  return c;
}

}  // namespace vorn::testing
