#pragma once
// An internal connection logged in to an in-process loopback server (for the
// access-layer suites; the server's own and the TDS suites do not link it).

#include <memory>
#include <string>

#include "access/command/tds_command.h"
#include "access/ms_sql_connection.h"
#include "access/prop_ids.h"
#include "support/loopback_server.h"

namespace vorn::testing {

// `port` is the server's own or that of something standing between (a fault proxy).
inline std::unique_ptr<TMSSQLConnection> ConnectLoopback(int port) {
  auto connection = std::make_unique<TMSSQLConnection>();
  connection->SetServer("127.0.0.1");
  connection->SetProp(prPort, port);
  connection->SetUsername(TdsLoopbackServer::kUser);
  connection->SetPassword(TdsLoopbackServer::kPassword);
  connection->SetProp(prTrustServerCertificate, true);
  connection->Connect();
  return connection;
}

inline std::unique_ptr<TMSSQLConnection> ConnectLoopback(const TdsLoopbackServer& server) {
  return ConnectLoopback(server.Port());
}

// A command on `connection` with `sql` set, ready to run.
inline std::unique_ptr<TTDS7Command> NewCommandOn(TMSSQLConnection& connection, const std::string& sql) {
  auto cmd = std::make_unique<TTDS7Command>();
  cmd->SetConnection(&connection);
  cmd->SetSQL(sql);
  return cmd;
}

// Runs `sql` on `connection` as a statement of its own (set-up and checks
// of the tests).
inline void ExecSql(TMSSQLConnection& connection, const std::string& sql) {
  NewCommandOn(connection, sql)->Execute();
}

}  // namespace vorn::testing
