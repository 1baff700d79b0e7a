#pragma once
// TMSSQLConnection: the SQL Server internal connection. It creates its
// connector by provider (prDirect, and prAuto, which means prDirect here: the
// TDS client; the OLE DB providers do not exist on this platform and raise at
// connect), sets the session up after login (one batch of SET statements),
// detects the server edition, and switches databases.
//
// Ownership: owns its connector while it owns the session; a connection made
// by AssignConnect shares the source's connector (shared ownership, so a
// second handle that outlives its source sees "not connected", never a freed
// object) and never closes it.
// Thread: owner thread only.

#include <functional>
#include <memory>
#include <string>

#include "access/kx_connection.h"
#include "access/kx_connector.h"

namespace vorn {

inline constexpr const char* SChangeDatabaseToDefault =
    "Changing database name to default value is not allowed";
inline constexpr const char* SProviderNotAvailable =
    "The OLE DB providers are not available on this platform; use the direct provider";
inline constexpr const char* SDirectClientMissing = "The direct TDS client is not available";

// "SELECT ...,       CAST(...)": seven blanks after the comma, as servers log it.
inline constexpr const char* SEditionQuery =
    "SELECT CAST(SERVERPROPERTY('EDITION') AS VARCHAR(128)),       "
    "CAST(SERVERPROPERTY('ENGINEEDITION') AS INT)";

class TMSSQLConnection;
using TConnectorFactory = std::function<std::unique_ptr<TKxConnector>(TMSSQLConnection& owner)>;

// The factory of direct-path connectors used when a connection has none of its
// own; the TDS layer's adapter is installed here.
void SetDefaultDirectConnectorFactory(TConnectorFactory factory);

// The SQL Server options block, copied as a whole by Assign.
struct TMSSQLOptions {
  std::string AccessToken;
  TApplicationIntent ApplicationIntent = TApplicationIntent::aiReadWrite;
  std::string ApplicationName;
  TMSAuthentication Authentication = TMSAuthentication::auServer;
  bool AutoTranslate = true;
  TCompactVersion CompactVersion = TCompactVersion::cvAuto;
  int DefaultLockTimeout = 2000;
  bool Encrypt = false;
  std::string FailoverPartner;
  bool ForceCreateDatabase = true;
  std::string InitialFileName;
  std::string Language;
  int LocaleIdentifier = 1033;
  TMSOLEDBVersion MSOLEDBVersion = TMSOLEDBVersion::oleAuto;
  bool MultipleActiveResultSets = false;
  bool MultipleConnections = true;
  TNativeClientVersion NativeClientVersion = TNativeClientVersion::ncAuto;
  std::string NetworkLibrary;
  int PacketSize = 4096;
  bool PersistSecurityInfo = false;
  bool QuotedIdentifier = true;
  bool SetLockTimeout = false;
  bool TrustServerCertificate = false;
  bool MultiSubnetFailover = false;
  // The largest value one column or output parameter may bring, in bytes
  // (at most 2^31 - 1, the large types' own limit). A longer value ends the
  // session with a clear error instead of filling the memory.
  std::int64_t MaxValueSize = std::int64_t{256} << 20;
  // How soon a server that vanished without a word is noticed.
  TKeepAliveOptions KeepAlive;
};

class TMSSQLConnection : public TKxConnection {
 public:
  TMSSQLConnection();
  ~TMSSQLConnection() override;

  // Replaces the connector factory of this connection (the default is the
  // process-wide direct factory). Takes effect at the next connector creation.
  void SetConnectorFactory(TConnectorFactory factory);

  void Connect() override;
  void Disconnect() override;
  void ExecSQL(const std::string& text) override;
  // Resets the session (RESETCONNECTION on a batch that runs the session
  // set-up again), so it is as a new login left it, in the login's database.
  bool ResetSession() override;

  bool SetProp(TPropId prop, const Variant& value) override;
  bool GetProp(TPropId prop, Variant& value) const override;
  void Assign(const TKxConnection& source) override;
  // Makes this object a second handle on `source`'s live session (null: just
  // disconnect).
  void AssignConnect(TMSSQLConnection* source);

  void SetServer(const std::string& value) override;
  void SetIsolationLevel(TIsolationLevel level) override;
  void SetDatabase(const std::string& name);
  void SetQuotedIdentifier(bool value);
  void SetProvider(TMSProvider provider);

  std::string GetServerVersion() const override;
  std::string GetServerVersionFull() const override;
  std::string GetClientVersion() const override;
  int GetServerMajorVersion() const override;
  TKxConnector* GetConnector() const override { return connector_.get(); }

  // The server's edition text and engine edition; the first read after a
  // connect queries the server.
  const std::string& ServerEdition();
  int EngineEdition();
  std::int64_t GetLastInsertId();

  // Runs `action` on this connection's session; a server or transport error
  // goes through ProcessError (and may come back as EFailOver).
  void RunGuarded(const std::function<void()>& action) { Guarded(action); }

  // The edition text as last read, without querying.
  const std::string& ServerEditionText() const { return serverEdition_; }
  // Runs the session set-up again (a connector that had to log in anew).
  void RunSessionSetup() { SetupSession(); }
  // The set-up statements the last SetupSession ran; extra sessions run the
  // same after their login.
  const std::string& SessionSetupSQL() const { return sessionSetupSql_; }
  bool UuidWithBraces() const { return uuidWithBraces_; }

  const std::string& Host() const { return host_; }
  const std::string& InstanceName() const { return instanceName_; }
  int Port() const { return port_; }
  TMSProvider Provider() const { return provider_; }
  TIPVersion IPVersion() const { return ipVersion_; }
  const std::string& Database() const { return database_; }
  const TMSSQLOptions& Options() const { return options_; }
  const std::string& WorkstationID() const { return workstationID_; }

 protected:
  std::unique_ptr<TKxTransaction> CreateTransaction() override;
  // The session set-up batch, built and sent right after login.
  virtual void SetupSession();
  std::string IsolationLevelSQL(TIsolationLevel level) const;

 private:
  void CreateConnector();
  void DetectServerEdition();
  std::vector<Variant> QueryFirstRow(const std::string& sql);
  // Runs `action` on the connector; a server error goes through ProcessError.
  template <class F>
  void Guarded(F&& action);

  std::shared_ptr<TKxConnector> connector_;
  TConnectorFactory connectorFactory_;
  TMSProvider provider_ = TMSProvider::prAuto;
  TIPVersion ipVersion_ = TIPVersion::ivIPv4;
  std::string host_;
  std::string instanceName_;
  int port_ = 1433;
  std::string serverEdition_;
  std::string sessionSetupSql_;
  std::string loginDatabase_;    // the database asked for at the last login
  std::string sessionDatabase_;  // the one the server put the session in
  int engineEdition_ = 0;
  bool detectingEdition_ = false;
  TMSSQLOptions options_;
  std::string workstationID_;
};

}  // namespace vorn
