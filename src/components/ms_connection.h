#pragma once
// The SQL Server connection components: TCustomMSConnection (database name,
// the SQL Server options, the internal connection TMSSQLConnection) and
// TMSConnection (authentication, port, connection timeout, OnInfoMessage),
// the class applications and the demo use.
//
// Provider: prAuto is served by the direct TDS client; the OLE DB providers do
// not exist on this platform and a connect with one raises a clear error.
// Thread: owner thread only.

#include <memory>
#include <string>

#include "access/connection_string_builder.h"  // EConnectionStringError
#include "components/ra_connection.h"
#include "net/vio_options.h"

namespace vorn {

class TCustomMSConnection;
class TKxConnector;
class TKxConnectionPoolManager;
class TMSConnectionParameters;
class TMSConnectionStringBuilder;
class TMSSQLConnection;
class TKxCommand;
class TTDS7Command;
struct TMSProviderChoice;

// Makes the connector of an internal connection (as access/ms_sql_connection.h
// has it): tests and tools replace the direct TDS client's.
using TConnectorFactory = std::function<std::unique_ptr<TKxConnector>(TMSSQLConnection& owner)>;

// The SQL Server options. Each setter stores a changed value and pushes it to
// a live internal connection; options marked "check" may not change while
// connected at run time ("Cannot perform this operation on an opened
// connection"); QuotedIdentifier and ForceCreateDatabase may.
class TMSConnectionOptions {
 public:
  explicit TMSConnectionOptions(TCustomMSConnection& connection) : connection_(connection) {}

  TMSProvider Provider() const { return provider_; }
  void SetProvider(TMSProvider value);
  // The provider with the client version its connection string name names.
  void SetProviderChoice(const TMSProviderChoice& choice);
  TIPVersion IPVersion() const { return ipVersion_; }
  void SetIPVersion(TIPVersion value);
  bool QuotedIdentifier() const { return quotedIdentifier_; }
  void SetQuotedIdentifier(bool value);
  bool Encrypt() const { return encrypt_; }
  void SetEncrypt(bool value);
  int DefaultLockTimeout() const { return defaultLockTimeout_; }
  void SetDefaultLockTimeout(int value);
  bool ForceCreateDatabase() const { return forceCreateDatabase_; }
  void SetForceCreateDatabase(bool value);
  const std::string& ApplicationName() const { return applicationName_; }
  void SetApplicationName(const std::string& value);
  const std::string& WorkstationID() const { return workstationID_; }
  void SetWorkstationID(const std::string& value);
  const std::string& Language() const { return language_; }
  void SetLanguage(const std::string& value);
  int PacketSize() const { return packetSize_; }
  void SetPacketSize(int value);
  bool MultipleActiveResultSets() const { return multipleActiveResultSets_; }
  void SetMultipleActiveResultSets(bool value);
  bool TrustServerCertificate() const { return trustServerCertificate_; }
  void SetTrustServerCertificate(bool value);
  TApplicationIntent ApplicationIntent() const { return applicationIntent_; }
  void SetApplicationIntent(TApplicationIntent value);
  bool MultipleConnections() const { return multipleConnections_; }
  void SetMultipleConnections(bool value);
  bool MultiSubnetFailover() const { return multiSubnetFailover_; }
  void SetMultiSubnetFailover(bool value);
  bool PersistSecurityInfo() const { return persistSecurityInfo_; }
  void SetPersistSecurityInfo(bool value);
  bool AutoTranslate() const { return autoTranslate_; }
  void SetAutoTranslate(bool value);
  const std::string& NetworkLibrary() const { return networkLibrary_; }
  void SetNetworkLibrary(const std::string& value);
  const std::string& InitialFileName() const { return initialFileName_; }
  void SetInitialFileName(const std::string& value);
  const std::string& FailoverPartner() const { return failoverPartner_; }
  void SetFailoverPartner(const std::string& value);
  const std::string& AccessToken() const { return accessToken_; }
  void SetAccessToken(const std::string& value);
  TNativeClientVersion NativeClientVersion() const { return nativeClientVersion_; }
  TMSOLEDBVersion MSOLEDBVersion() const { return msOLEDBVersion_; }
  TCompactVersion CompactVersion() const { return compactVersion_; }

 private:
  template <class T>
  void Change(T& field, const T& value, TPropId prop, bool check);

  TCustomMSConnection& connection_;
  TMSProvider provider_ = TMSProvider::prAuto;
  TIPVersion ipVersion_ = TIPVersion::ivIPv4;
  bool quotedIdentifier_ = true;
  bool encrypt_ = false;
  int defaultLockTimeout_ = 2000;
  bool forceCreateDatabase_ = true;
  std::string applicationName_;
  std::string workstationID_;
  std::string language_;
  int packetSize_ = 4096;
  bool multipleActiveResultSets_ = false;
  bool trustServerCertificate_ = false;
  TApplicationIntent applicationIntent_ = TApplicationIntent::aiReadWrite;
  bool multipleConnections_ = true;
  bool multiSubnetFailover_ = false;
  bool persistSecurityInfo_ = false;
  bool autoTranslate_ = true;
  std::string networkLibrary_;
  std::string initialFileName_;
  std::string failoverPartner_;
  std::string accessToken_;
  TNativeClientVersion nativeClientVersion_ = TNativeClientVersion::ncAuto;
  TMSOLEDBVersion msOLEDBVersion_ = TMSOLEDBVersion::oleAuto;
  TCompactVersion compactVersion_ = TCompactVersion::cvAuto;
};

class TCustomMSConnection : public TCustomRAConnection {
 public:
  explicit TCustomMSConnection(TComponent* owner = nullptr);
  ~TCustomMSConnection() override;

  const std::string& Database() const { return database_; }
  void SetDatabase(const std::string& value);
  TMSConnectionOptions& Options() { return options_; }
  const TMSConnectionOptions& Options() const { return options_; }
  TIsolationLevel IsolationLevel() const { return isolationLevel_; }
  void SetIsolationLevel(TIsolationLevel value);
  TSSLOptions& SSLOptions() { return sslOptions_; }
  THttpOptions& HttpOptions() { return httpOptions_; }
  TProxyOptions& ProxyOptions() { return proxyOptions_; }

  // The connector factory handed to every internal connection this component
  // creates (default: the direct TDS client).
  void SetConnectorFactory(TConnectorFactory factory) { connectorFactory_ = std::move(factory); }
  // The pool manager pooled connections come from (default: the
  // process-wide one); borrowed.
  void SetPoolManager(TKxConnectionPoolManager* manager) { poolManager_ = manager; }

  TMSSQLConnection* MSInternalConnection() const;

  // Runs `text` with `values` as positional parameter values (markers
  // ":name"); answers the value of the parameter named "Result", or Null.
  // Every parameter that receives a value is input/output, so output values
  // come back into it; rows the statement returns are read away.
  Variant ExecSQL(const std::string& text, const std::vector<Variant>& values = {});
  Variant ExecuteSQL(const std::string& text, const std::vector<Variant>& values = {}) {
    return ExecSQL(text, values);
  }
  // Runs `text` once as it stands and answers the rows it affected (-1 when
  // the server reported none). Parameter markers are looked for only with
  // `scanParams`; parameters found that way are sent without a value. Rows
  // the text returns are read away. Scripts run their statements this way.
  std::int64_t ExecSQLText(const std::string& text, bool scanParams);
  // The same with name, value, name, value, ...
  Variant ExecuteSQLNamed(const std::string& text, const std::vector<Variant>& namesAndValues);
  // Calls the stored procedure `name` with positional values; answers its
  // return status. Parameters without a value take the procedure's defaults.
  Variant ExecuteProc(const std::string& name, const std::vector<Variant>& values = {});
  // The same with name, value pairs (names with or without "@").
  Variant ExecuteProcNamed(const std::string& name, const std::vector<Variant>& namesAndValues);
  // The session's server process id, read once per session with
  // "SET :Result = @@SPID".
  int SPID();

  // Name lists from the server's catalog, sorted, each name quoted when it
  // needs quoting (metadata/ms_connection_names.cpp). `allTables` and
  // `allProcs` add the objects of every schema, prefixed by schema and
  // catalog; otherwise a schema other than dbo prefixes the name.
  void GetTableNames(std::vector<std::string>& list, bool allTables = false, bool onlyTables = false);
  void GetDatabaseNames(std::vector<std::string>& list);
  void GetStoredProcNames(std::vector<std::string>& list, bool allProcs = false);
  void GetFieldNames(const std::string& tableName, std::vector<std::string>& list);
  void GetKeyFieldNames(const std::string& tableName, std::vector<std::string>& list);
  void GetTableTypeNames(std::vector<std::string>& list);

 protected:
  friend class TMSConnectionOptions;
  std::unique_ptr<TKxConnection> CreateInternalConnection() override;
  // Pushes this component's settings to a new internal connection, in order.
  virtual void PushSettings(TMSSQLConnection& connection);
  // The pool key of this component's settings.
  std::unique_ptr<TMSConnectionParameters> CreatePoolKey() const;
  virtual void FillPoolKey(TMSConnectionParameters& key) const;
  void DoConnect() override;
  void PushOption(TPropId prop, const Variant& value) { PushProp(prop, value); }
  void DoDisconnect() override;

 private:
  std::string database_;
  bool databaseFromServer_ = false;  // read back after a login that named none
  TIsolationLevel isolationLevel_ = TIsolationLevel::ilReadCommitted;
  TMSConnectionOptions options_;
  TSSLOptions sslOptions_;
  TProxyOptions proxyOptions_;
  THttpOptions httpOptions_;
  TConnectorFactory connectorFactory_;
  TKxConnectionPoolManager* poolManager_ = nullptr;
  // The command behind ExecSQL/ExecuteSQL/ExecuteProc, made on first use.
  TTDS7Command& SQLCommand();
  Variant RunStatement(const std::string& text, const std::vector<Variant>& values, bool named);
  Variant RunProc(const std::string& name, const std::vector<Variant>& values, bool named);
  void ReportExecute(const TKxCommand& cmd, const std::string& text, bool before,
                     std::uint32_t& eventNumber);
  std::unique_ptr<TTDS7Command> sqlCommand_;
  int spid_ = -1;
};

inline constexpr const char* SMarsNotAvailable =
    "MultipleActiveResultSets is not available yet: the session runs one active result set at a time";

using TMSConnectionInfoMessageEvent = std::function<void(TObject& sender, const ERAError& e)>;

class TMSConnection : public TCustomMSConnection {
 public:
  explicit TMSConnection(TComponent* owner = nullptr);
  ~TMSConnection() override;

  // Every setting as one connection string; settings at their defaults are
  // left out. The passwords (login and HTTP) are written only when
  // Options.PersistSecurityInfo is True, so a string that is stored, shown or
  // logged does not carry them by accident.
  std::string ConnectString() const;
  // Applies `text` (every setting not named goes back to its default). A
  // malformed string changes nothing, the session included; a valid one that
  // differs from the current settings closes the session first.
  void SetConnectString(const std::string& text);

  TMSAuthentication Authentication() const { return authentication_; }
  void SetAuthentication(TMSAuthentication value);
  int Port() const { return port_; }
  void SetPort(int value);
  int ConnectionTimeout() const { return connectionTimeout_; }
  void SetConnectionTimeout(int value);

  TMSConnectionInfoMessageEvent OnInfoMessage;

 protected:
  void PushSettings(TMSSQLConnection& connection) override;
  void DoConnect() override;
  void InfoMessage(const ERAError& message);
  void FillPoolKey(TMSConnectionParameters& key) const override;
  void SetInternalConnection(std::unique_ptr<TKxConnection> connection) override;

 private:
  Variant GetConnectParam(int number) const;
  void SetConnectParam(int number, const Variant& value);

  TMSAuthentication authentication_ = TMSAuthentication::auServer;
  int port_ = 1433;
  int connectionTimeout_ = 15;
  std::unique_ptr<TMSConnectionStringBuilder> connectStringBuilder_;
};

}  // namespace vorn
