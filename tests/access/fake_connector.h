#pragma once
// A scripted connector for tests of the internal connection and the
// connection component: a tiny "server" that records the statements it ran,
// answers the edition query, and fails logins or statements on demand. A
// fatal failure drops the session, as a broken TCP connection would.

#include <memory>
#include <string>
#include <vector>

#include "access/kx_connection.h"
#include "access/kx_connector.h"
#include "access/ms_sql_connection.h"

namespace vorn::testing {

// An error with a chosen fatality (the TDS error decides it from the class).
class FakeError : public ERAError {
 public:
  FakeError(const std::string& message, int code, bool fatal, TComponent* component = nullptr)
      : ERAError(message, code, component), fatal_(fatal) {}
  bool IsFatalError() const override { return fatal_; }
  std::exception_ptr Clone() const override { return std::make_exception_ptr(*this); }

 private:
  bool fatal_;
};

struct FakeServer {
  // Everything the server executed, in order (batches and queries).
  std::vector<std::string> executed;
  int connectAttempts = 0;
  int disconnects = 0;
  // The next this many logins fail (-1: all of them).
  int failLogins = 0;
  bool loginErrorFatal = true;
  int loginErrorCode = 0;
  // The next this many executions of `failText` fail before they run.
  std::string failText;
  int failTimes = 0;
  bool failFatal = true;
  TComponent* errorComponent = nullptr;
  // Answers of the edition query; an empty edition answers no row.
  std::string edition = "Developer Edition (64-bit)";
  int engineEdition = 3;
  std::string loginDatabase = "master";
  std::vector<std::string> refusedDatabases;
  std::vector<std::string> infoOnConnect;
  // Disconnect throws (the session is gone all the same).
  bool disconnectThrows = false;
  // Connection timeouts the owner had at each Disconnect.
  std::vector<int> timeoutAtDisconnect;

  int Count(const std::string& text) const {
    int n = 0;
    for (const auto& e : executed) n += e == text ? 1 : 0;
    return n;
  }
};

class FakeConnector : public TKxConnector {
 public:
  FakeConnector(TKxConnection& owner, std::shared_ptr<FakeServer> server)
      : TKxConnector(owner), server_(std::move(server)) {}

  void Connect() override {
    ++server_->connectAttempts;
    if (server_->failLogins != 0) {
      if (server_->failLogins > 0) --server_->failLogins;
      throw FakeError("Login failed", server_->loginErrorCode, server_->loginErrorFatal);
    }
    connected_ = true;
    database_ = pendingDatabase_.empty() ? server_->loginDatabase : pendingDatabase_;
    SetServerInfo("Fake Server", "16.00.1000", 16, 0);
    for (const auto& text : server_->infoOnConnect) Owner().DoInfoMessage(ERAError(text, 5701));
  }
  void Disconnect() override {
    ++server_->disconnects;
    server_->timeoutAtDisconnect.push_back(Owner().ConnectionTimeout());
    connected_ = false;
    if (server_->disconnectThrows) throw FakeError("socket closed", 0, true);
  }
  bool Connected() const override { return connected_; }
  void SetDatabase(const std::string& name) override {
    if (!connected_) {
      pendingDatabase_ = name;
      return;
    }
    for (const auto& refused : server_->refusedDatabases)
      if (refused == name) throw FakeError("Database '" + name + "' does not exist", 911, false);
    server_->executed.push_back("USE [" + name + "]");
    database_ = name;
  }
  std::string CurrentDatabase() const override { return connected_ ? database_ : std::string(); }
  void ExecuteBatch(const std::string& sql) override { Run(sql); }
  std::vector<Variant> QueryFirstRow(const std::string& sql) override {
    Run(sql);
    if (sql == SEditionQuery) {
      if (server_->edition.empty()) return {};
      return {Variant(server_->edition), Variant(server_->engineEdition)};
    }
    if (sql == "SELECT @@IDENTITY") return {Variant(std::int64_t{9007199254740993})};
    return {};
  }

 private:
  void Run(const std::string& sql) {
    if (!connected_) throw FakeError("Connection is broken", 0, true, server_->errorComponent);
    if (sql == server_->failText && server_->failTimes > 0) {
      --server_->failTimes;
      if (server_->failFatal) connected_ = false;
      throw FakeError("Statement failed", server_->failFatal ? 0 : 208, server_->failFatal,
                      server_->errorComponent);
    }
    server_->executed.push_back(sql);
  }

  std::shared_ptr<FakeServer> server_;
  bool connected_ = false;
  std::string database_;
  std::string pendingDatabase_;
};

inline TConnectorFactory FakeFactory(std::shared_ptr<FakeServer> server) {
  return [server](TMSSQLConnection& owner) { return std::make_unique<FakeConnector>(owner, server); };
}

}  // namespace vorn::testing
