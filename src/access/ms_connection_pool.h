#pragma once
// The SQL Server pool: its key (TMSConnectionParameters: the base key plus
// every SQL Server login setting), the local pool that makes TMSSQLConnection
// objects from it, and the process-wide manager of those pools.
//
// Thread: any (see kx_connection_pool.h).

#include <memory>
#include <string>

#include "access/kx_connection_pool.h"
#include "access/ms_sql_connection.h"

namespace vorn {

class TMSConnectionParameters : public TKxConnectionParameters {
 public:
  TMSConnectionParameters() = default;
  std::unique_ptr<TKxConnectionParameters> Clone() const override {
    return std::unique_ptr<TKxConnectionParameters>(new TMSConnectionParameters(*this));
  }
  // The base comparison, then every SQL Server setting (names in any case,
  // the access token exactly) and the provider's own client version.
  bool Equals(const TKxConnectionParameters& other) const override;
  bool SetProp(TPropId prop, const Variant& value) override;
  std::string GetConnectionText() const override;

  std::string Database;
  int Port = 1433;
  TIsolationLevel IsolationLevel = TIsolationLevel::ilReadCommitted;
  TMSProvider Provider = TMSProvider::prAuto;
  TIPVersion IPVersion = TIPVersion::ivIPv4;
  TMSAuthentication Authentication = TMSAuthentication::auServer;
  TCompactVersion CompactVersion = TCompactVersion::cvAuto;
  TNativeClientVersion NativeClientVersion = TNativeClientVersion::ncAuto;
  TMSOLEDBVersion MSOLEDBVersion = TMSOLEDBVersion::oleAuto;
  bool QuotedIdentifier = true;
  std::string Language;
  bool Encrypt = false;
  bool PersistSecurityInfo = false;
  bool AutoTranslate = true;
  bool MultipleConnections = true;
  std::string NetworkLibrary;
  std::string ApplicationName;
  std::string WorkstationID;
  int PacketSize = 4096;
  bool TrustServerCertificate = false;
  bool ForceCreateDatabase = true;
  TApplicationIntent ApplicationIntent = TApplicationIntent::aiReadWrite;
  bool MultiSubnetFailover = false;
  std::string AccessToken;
  // Not part of the identity of a pool, but of how its sessions are made.
  int ConnectionTimeout = 15;
  bool SetLockTimeout = true;
  int DefaultLockTimeout = 2000;
  TConnectorFactory ConnectorFactory;

 private:
  TMSConnectionParameters(const TMSConnectionParameters&) = default;
};

class TMSLocalConnectionPool : public TKxLocalConnectionPool {
 public:
  using TKxLocalConnectionPool::TKxLocalConnectionPool;

 protected:
  std::unique_ptr<TKxConnection> CreateNewConnection() override;
  // Pushes the key into `connection` in the internal connection's order.
  void InitNewConnection(TMSSQLConnection& connection) const;
};

class TMSConnectionPoolManager : public TKxConnectionPoolManager {
 public:
  using TKxConnectionPoolManager::TKxConnectionPoolManager;
  ~TMSConnectionPoolManager() override;

  // The process-wide manager, made on first use.
  static TMSConnectionPoolManager& Instance();
  // Stops the process-wide manager's thread and frees its pools (call before
  // the program's last static objects go).
  static void ShutdownInstance();

 protected:
  std::shared_ptr<TKxConnectionPool> CreateConnectionPool(const TKxConnectionParameters& key) override;
};

}  // namespace vorn
