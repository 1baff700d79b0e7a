#include "components/ms_connection.h"

#include "access/command/tds_command.h"
#include "access/ms_connection_pool.h"
#include "access/ms_connection_string_builder.h"
#include "access/ms_sql_connection.h"
#include "components/ra_transaction.h"
#include "foundation/base/suppressed_error.h"

namespace vorn {

template <class T>
void TMSConnectionOptions::Change(T& field, const T& value, TPropId prop, bool check) {
  if (field == value) return;
  if (check) connection_.CheckInactive();
  field = value;
  if constexpr (std::is_enum_v<T>)
    connection_.PushOption(prop, static_cast<int>(value));
  else
    connection_.PushOption(prop, value);
}

void TMSConnectionOptions::SetProvider(TMSProvider v) { Change(provider_, v, prProvider, true); }
void TMSConnectionOptions::SetProviderChoice(const TMSProviderChoice& choice) {
  SetProvider(choice.Provider);
  Change(nativeClientVersion_, choice.NativeClientVersion, prNativeClientVersion, true);
  Change(msOLEDBVersion_, choice.MSOLEDBVersion, prMSOLEDBVersion, true);
  Change(compactVersion_, choice.CompactVersion, prCompactVersion, true);
}
void TMSConnectionOptions::SetIPVersion(TIPVersion v) { Change(ipVersion_, v, prIPVersion, true); }
void TMSConnectionOptions::SetQuotedIdentifier(bool v) {
  Change(quotedIdentifier_, v, prQuotedIdentifier, false);
}
void TMSConnectionOptions::SetEncrypt(bool v) { Change(encrypt_, v, prEncrypt, true); }
void TMSConnectionOptions::SetDefaultLockTimeout(int v) {
  if (v == defaultLockTimeout_) return;
  connection_.CheckInactive();
  defaultLockTimeout_ = v;
  connection_.PushOption(prSetLockTimeout, v > 0);
  if (v > 0) connection_.PushOption(prDefaultLockTimeout, v);
}
void TMSConnectionOptions::SetForceCreateDatabase(bool v) {
  Change(forceCreateDatabase_, v, prForceCreateDatabase, false);
}
void TMSConnectionOptions::SetApplicationName(const std::string& v) {
  Change(applicationName_, v, prApplicationName, true);
}
void TMSConnectionOptions::SetWorkstationID(const std::string& v) {
  Change(workstationID_, v, prWorkstationID, true);
}
void TMSConnectionOptions::SetLanguage(const std::string& v) { Change(language_, v, prLanguage, true); }
void TMSConnectionOptions::SetPacketSize(int v) { Change(packetSize_, v, prPacketSize, true); }
void TMSConnectionOptions::SetMultipleActiveResultSets(bool v) {
  Change(multipleActiveResultSets_, v, prMultipleActiveResultSets, true);
}
void TMSConnectionOptions::SetTrustServerCertificate(bool v) {
  Change(trustServerCertificate_, v, prTrustServerCertificate, true);
}
void TMSConnectionOptions::SetApplicationIntent(TApplicationIntent v) {
  Change(applicationIntent_, v, prApplicationIntent, true);
}
void TMSConnectionOptions::SetMultipleConnections(bool v) {
  Change(multipleConnections_, v, prMultipleConnections, true);
}
void TMSConnectionOptions::SetMultiSubnetFailover(bool v) {
  Change(multiSubnetFailover_, v, prMultiSubnetFailover, true);
}
void TMSConnectionOptions::SetPersistSecurityInfo(bool v) {
  Change(persistSecurityInfo_, v, prPersistSecurityInfo, true);
}
void TMSConnectionOptions::SetAutoTranslate(bool v) {
  Change(autoTranslate_, v, prAutoTranslate, true);
}
void TMSConnectionOptions::SetNetworkLibrary(const std::string& v) {
  Change(networkLibrary_, v, prNetworkLibrary, true);
}
void TMSConnectionOptions::SetInitialFileName(const std::string& v) {
  Change(initialFileName_, v, prInitialFileName, true);
}
void TMSConnectionOptions::SetFailoverPartner(const std::string& v) {
  Change(failoverPartner_, v, prFailoverPartner, true);
}
void TMSConnectionOptions::SetAccessToken(const std::string& v) {
  Change(accessToken_, v, prAccessToken, true);
}

TCustomMSConnection::TCustomMSConnection(TComponent* owner)
    : TCustomRAConnection(owner), options_(*this) {
  httpOptions_.ProxyOptions = &proxyOptions_;
}

TMSSQLConnection* TCustomMSConnection::MSInternalConnection() const {
  return static_cast<TMSSQLConnection*>(InternalConnection());
}

TCustomMSConnection::~TCustomMSConnection() {
  // Disconnect while this class's overrides still exist.
  BeforeDestruction();
  try {
    Disconnect();
  } catch (...) {
    ReportSuppressedError("TCustomMSConnection::~TCustomMSConnection");
  }
}

void TCustomMSConnection::SetDatabase(const std::string& value) {
  if (value == database_) return;
  databaseFromServer_ = false;
  if (options_.Provider() == TMSProvider::prCompact) Disconnect();
  if (InternalConnection() != nullptr) InternalConnection()->SetProp(prDatabase, value);
  database_ = value;
}

void TCustomMSConnection::SetIsolationLevel(TIsolationLevel value) {
  InternalTransaction().SetIsolationLevel(value);
  if (InternalConnection() != nullptr) PushProp(prIsolationLevel, static_cast<int>(value));
  isolationLevel_ = value;
}

std::unique_ptr<TKxConnection> TCustomMSConnection::CreateInternalConnection() {
  std::unique_ptr<TKxConnection> connection;
  if (Pooling()) {
    std::unique_ptr<TMSConnectionParameters> key = CreatePoolKey();
    TKxConnectionPoolManager& manager = poolManager_ ? *poolManager_ : TMSConnectionPoolManager::Instance();
    // The requester's own error callback goes with the request: a shared
    // key would hand one component's login errors to another.
    connection = manager.GetConnection(*key, ErrorCallback());
  } else {
    auto ms = std::make_unique<TMSSQLConnection>();
    if (connectorFactory_) ms->SetConnectorFactory(connectorFactory_);
    ms->SetUsername(Username());
    ms->SetPassword(Password());
    ms->SetServer(Server());
    PushSettings(*ms);
    connection = std::move(ms);
  }
  const TRAConnectionOptions& ra = RAOptions();
  connection->SetProp(prDisconnectedMode, ra.DisconnectedMode);
  connection->SetProp(prEnableBCD, ra.EnableBCD);
  connection->SetProp(prEnableFMTBCD, ra.EnableFMTBCD);
  connection->SetProp(prUuidWithBraces, ra.UuidWithBraces);
  connection->SetProp(prAutoCommit, AutoCommit());
  return connection;
}

std::unique_ptr<TMSConnectionParameters> TCustomMSConnection::CreatePoolKey() const {
  auto key = std::make_unique<TMSConnectionParameters>();
  key->Pooling = PoolingOptions();
  key->Username = Username();
  key->Password = Password();
  key->Server = Server();
  key->SSLOptions = sslOptions_;
  key->HttpOptions = httpOptions_;
  key->HttpOptions.ProxyOptions = nullptr;
  key->ProxyOptions = proxyOptions_;
  key->Database = databaseFromServer_ ? std::string() : database_;
  key->IsolationLevel = isolationLevel_;
  key->Provider = options_.Provider();
  key->IPVersion = options_.IPVersion();
  key->CompactVersion = options_.CompactVersion();
  key->MSOLEDBVersion = options_.MSOLEDBVersion();
  key->NativeClientVersion = options_.NativeClientVersion();
  key->QuotedIdentifier = options_.QuotedIdentifier();
  key->Encrypt = options_.Encrypt();
  key->ForceCreateDatabase = options_.ForceCreateDatabase();
  key->SetLockTimeout = options_.DefaultLockTimeout() > 0;
  key->DefaultLockTimeout = options_.DefaultLockTimeout();
  key->ConnectorFactory = connectorFactory_;
  FillPoolKey(*key);
  return key;
}

void TCustomMSConnection::FillPoolKey(TMSConnectionParameters&) const {}

void TCustomMSConnection::PushSettings(TMSSQLConnection& c) {
  PushTransportSettings(c, sslOptions_, httpOptions_, proxyOptions_);
  c.SetProp(prDatabase, database_);
  c.SetProp(prQuotedIdentifier, options_.QuotedIdentifier());
  c.SetProp(prEncrypt, options_.Encrypt());
  c.SetProp(prProvider, static_cast<int>(options_.Provider()));
  c.SetProp(prIPVersion, static_cast<int>(options_.IPVersion()));
  c.SetProp(prCompactVersion, static_cast<int>(options_.CompactVersion()));
  c.SetProp(prMSOLEDBVersion, static_cast<int>(options_.MSOLEDBVersion()));
  c.SetProp(prNativeClientVersion, static_cast<int>(options_.NativeClientVersion()));
  if (options_.DefaultLockTimeout() <= 0) {
    c.SetProp(prSetLockTimeout, false);
  } else {
    c.SetProp(prSetLockTimeout, true);
    c.SetProp(prDefaultLockTimeout, options_.DefaultLockTimeout());
  }
  c.SetProp(prForceCreateDatabase, options_.ForceCreateDatabase());
  c.SetProp(prIsolationLevel, static_cast<int>(isolationLevel_));
}

void TCustomMSConnection::DoConnect() {
  TCustomRAConnection::DoConnect();
  if (database_.empty()) {
    Variant current;
    InternalConnection()->GetProp(prDatabase, current);
    database_ = current.IsClear() ? std::string() : current.AsString();
    // Still "the login's default" for the pool key: the next connect asks
    // for the same sessions.
    databaseFromServer_ = true;
  }
}

TMSConnection::TMSConnection(TComponent* owner)
    : TCustomMSConnection(owner),
      connectStringBuilder_(std::make_unique<TMSConnectionStringBuilder>(
          [this](int number) { return GetConnectParam(number); },
          [this](int number, const Variant& value) { SetConnectParam(number, value); })) {}

TMSConnection::~TMSConnection() = default;

namespace {

constexpr const char* SConnectParamUnknown = "Connection parameter is unknown";

template <class E>
E Ordinal(const Variant& v) {
  return static_cast<E>(v.AsInteger());
}

}  // namespace

std::string TMSConnection::ConnectString() const { return connectStringBuilder_->GetConnectionString(); }

void TMSConnection::SetConnectString(const std::string& text) {
  if (text == ConnectString()) return;
  // A malformed string must leave the session as it is: check it whole first.
  connectStringBuilder_->Validate(text);
  Disconnect();
  connectStringBuilder_->SetConnectionString(text);
}

Variant TMSConnection::GetConnectParam(int number) const {
  const TMSConnectionOptions& o = Options();
  const TPoolingOptions& po = PoolingOptions();
  bool withSecrets = o.PersistSecurityInfo();
  auto& self = const_cast<TMSConnection&>(*this);
  switch (number) {
    case cpLoginPrompt: return LoginPrompt();
    case cpPooling: return Pooling();
    case cpPoolId: return po.PoolId;
    case cpMinPoolSize: return po.MinPoolSize;
    case cpMaxPoolSize: return po.MaxPoolSize;
    case cpConnectionLifetime: return po.ConnectionLifetime;
    case cpValidateConnection: return po.Validate;
    case prServer: return Server();
    case prDatabase: return Database();
    case prForceCreateDatabase: return o.ForceCreateDatabase();
    case prProvider:
      return ProviderConnStrName({o.Provider(), o.NativeClientVersion(), o.MSOLEDBVersion(), o.CompactVersion()});
    case prPort: return port_;
    case prUsername: return Username();
    case prPassword: return withSecrets ? Password() : std::string();
    case prConnectionTimeout: return connectionTimeout_;
    case prIPVersion: return static_cast<int>(o.IPVersion());
    case prAuthentication: return static_cast<int>(authentication_);
    case prApplicationIntent: return static_cast<int>(o.ApplicationIntent());
    case prAutoTranslate: return o.AutoTranslate();
    case prMultipleConnections: return o.MultipleConnections();
    case prApplicationName: return o.ApplicationName();
    case prPacketSize: return o.PacketSize();
    case prMultipleActiveResultSets: return o.MultipleActiveResultSets();
    case prUseHttp: return self.HttpOptions().Enabled;
    case prHttpUrl: return self.HttpOptions().Url;
    case prHttpUsername: return self.HttpOptions().Username;
    case prHttpPassword: return withSecrets ? self.HttpOptions().Password : std::string();
    case prHttpTrustServerCertificate: return self.HttpOptions().TrustServerCertificate;
    case prLanguage: return o.Language();
    case prPersistSecurityInfo: return o.PersistSecurityInfo();
    case prNetworkLibrary: return o.NetworkLibrary();
    case prWorkstationID: return o.WorkstationID();
    case prInitialFileName: return o.InitialFileName();
    case prFailoverPartner: return o.FailoverPartner();
    case prMultiSubnetFailover: return o.MultiSubnetFailover();
    case prTrustServerCertificate: return o.TrustServerCertificate();
    case prEncrypt: return o.Encrypt();
    default: throw ERAError(SConnectParamUnknown);
  }
}

void TMSConnection::SetConnectParam(int number, const Variant& v) {
  TMSConnectionOptions& o = Options();
  TPoolingOptions& po = PoolingOptions();
  switch (number) {
    case cpLoginPrompt: SetLoginPrompt(v.AsBoolean()); return;
    case cpPooling: SetPooling(v.AsBoolean()); return;
    case cpPoolId: po.PoolId = v.AsInteger(); return;
    case cpMinPoolSize: po.MinPoolSize = v.AsInteger(); return;
    case cpMaxPoolSize: po.MaxPoolSize = v.AsInteger(); return;
    case cpConnectionLifetime: po.ConnectionLifetime = v.AsInteger(); return;
    case cpValidateConnection: po.Validate = v.AsBoolean(); return;
    case prServer: SetServer(v.AsString()); return;
    case prDatabase: SetDatabase(v.AsString()); return;
    case prForceCreateDatabase: o.SetForceCreateDatabase(v.AsBoolean()); return;
    case prProvider: {
      TMSProviderChoice choice;
      if (!ParseProviderConnStrName(v.AsString(), choice)) throw ERAError(SConnectParamUnknown);
      o.SetProviderChoice(choice);
      return;
    }
    case prPort: SetPort(v.AsInteger()); return;
    case prUsername: SetUsername(v.AsString()); return;
    case prPassword: SetPassword(v.AsString()); return;
    case prConnectionTimeout: SetConnectionTimeout(v.AsInteger()); return;
    case prIPVersion: o.SetIPVersion(Ordinal<TIPVersion>(v)); return;
    case prAuthentication: SetAuthentication(Ordinal<TMSAuthentication>(v)); return;
    case prApplicationIntent: o.SetApplicationIntent(Ordinal<TApplicationIntent>(v)); return;
    case prAutoTranslate: o.SetAutoTranslate(v.AsBoolean()); return;
    case prMultipleConnections: o.SetMultipleConnections(v.AsBoolean()); return;
    case prApplicationName: o.SetApplicationName(v.AsString()); return;
    case prPacketSize: o.SetPacketSize(v.AsInteger()); return;
    case prMultipleActiveResultSets: o.SetMultipleActiveResultSets(v.AsBoolean()); return;
    case prUseHttp: HttpOptions().Enabled = v.AsBoolean(); PushProp(prUseHttp, v.AsBoolean()); return;
    case prHttpUrl: HttpOptions().Url = v.AsString(); PushProp(prHttpUrl, v); return;
    case prHttpUsername: HttpOptions().Username = v.AsString(); PushProp(prHttpUsername, v); return;
    case prHttpPassword: HttpOptions().Password = v.AsString(); PushProp(prHttpPassword, v); return;
    case prHttpTrustServerCertificate:
      HttpOptions().TrustServerCertificate = v.AsBoolean();
      PushProp(prHttpTrustServerCertificate, v.AsBoolean());
      return;
    case prLanguage: o.SetLanguage(v.AsString()); return;
    case prPersistSecurityInfo: o.SetPersistSecurityInfo(v.AsBoolean()); return;
    case prNetworkLibrary: o.SetNetworkLibrary(v.AsString()); return;
    case prWorkstationID: o.SetWorkstationID(v.AsString()); return;
    case prInitialFileName: o.SetInitialFileName(v.AsString()); return;
    case prFailoverPartner: o.SetFailoverPartner(v.AsString()); return;
    case prMultiSubnetFailover: o.SetMultiSubnetFailover(v.AsBoolean()); return;
    case prTrustServerCertificate: o.SetTrustServerCertificate(v.AsBoolean()); return;
    case prEncrypt: o.SetEncrypt(v.AsBoolean()); return;
    default: throw ERAError(SConnectParamUnknown);
  }
}

void TMSConnection::SetAuthentication(TMSAuthentication value) {
  if (value == authentication_) return;
  Disconnect();
  authentication_ = value;
  PushProp(prAuthentication, static_cast<int>(value));
}

void TMSConnection::SetPort(int value) {
  if (value == port_) return;
  Disconnect();
  port_ = value;
  PushProp(prPort, value);
}

void TMSConnection::SetConnectionTimeout(int value) {
  connectionTimeout_ = value;
  PushProp(prConnectionTimeout, value);
}

void TMSConnection::DoConnect() {
  TCustomMSConnection::DoConnect();
  // Accepted, so connection strings that ask for it still connect, and said
  // once per session instead of silently ignored.
  if (Options().MultipleActiveResultSets()) InfoMessage(ERAError(SMarsNotAvailable));
}

void TMSConnection::InfoMessage(const ERAError& message) {
  // Informational: reported, never raised.
  if (sqlmonitor::Active()) {
    sqlmonitor::Report({.Event = TMonitorEvent::meInfoMessage,
                        .Object = this,
                        .ObjectType = TMonitorObjectType::otConnection,
                        .User = Username(),
                        .Server = Server(),
                        .Message = message.what()});
  }
  if (OnInfoMessage) OnInfoMessage(*this, message);
}

void TMSConnection::FillPoolKey(TMSConnectionParameters& key) const {
  const TMSConnectionOptions& o = Options();
  key.Port = port_;
  key.Language = o.Language();
  key.PersistSecurityInfo = o.PersistSecurityInfo();
  key.AutoTranslate = o.AutoTranslate();
  key.NetworkLibrary = o.NetworkLibrary();
  key.ApplicationName = o.ApplicationName();
  key.WorkstationID = o.WorkstationID();
  key.PacketSize = o.PacketSize();
  key.TrustServerCertificate = o.TrustServerCertificate();
  key.MultipleConnections = o.MultipleConnections();
  key.ApplicationIntent = o.ApplicationIntent();
  key.MultiSubnetFailover = o.MultiSubnetFailover();
  key.AccessToken = o.AccessToken();
  key.Authentication = authentication_;
  key.ConnectionTimeout = connectionTimeout_;
}

void TMSConnection::PushSettings(TMSSQLConnection& c) {
  TCustomMSConnection::PushSettings(c);
  const TMSConnectionOptions& o = Options();
  c.SetProp(prAccessToken, o.AccessToken());
  c.SetProp(prAuthentication, static_cast<int>(authentication_));
  c.SetProp(prPort, port_);
  c.SetProp(prConnectionTimeout, connectionTimeout_);
  c.SetProp(prLanguage, o.Language());
  c.SetProp(prPersistSecurityInfo, o.PersistSecurityInfo());
  c.SetProp(prAutoTranslate, o.AutoTranslate());
  c.SetProp(prNetworkLibrary, o.NetworkLibrary());
  c.SetProp(prApplicationName, o.ApplicationName());
  c.SetProp(prWorkstationID, o.WorkstationID());
  c.SetProp(prPacketSize, o.PacketSize());
  c.SetProp(prInitialFileName, o.InitialFileName());
  c.SetProp(prMultipleActiveResultSets, o.MultipleActiveResultSets());
  c.SetProp(prFailoverPartner, o.FailoverPartner());
  c.SetProp(prTrustServerCertificate, o.TrustServerCertificate());
  c.SetProp(prApplicationIntent, static_cast<int>(o.ApplicationIntent()));
  c.SetProp(prMultipleConnections, o.MultipleConnections());
  c.SetProp(prMultiSubnetFailover, o.MultiSubnetFailover());
}

void TMSConnection::SetInternalConnection(std::unique_ptr<TKxConnection> connection) {
  TCustomMSConnection::SetInternalConnection(std::move(connection));
  if (InternalConnection() == nullptr) return;
  InternalConnection()->OnInfoMessage = [this](const ERAError& message) { InfoMessage(message); };
}

}  // namespace vorn

namespace vorn {

namespace {

constexpr const char* SInvalidParamsArray =
    "Invalid Params array. Valid format: <Name1>,<Value1>[,<Name2>,<Value2>[...]]";

bool IsSmallInteger(const Variant& v) {
  return v.TryGet<std::int16_t>() || v.TryGet<std::int32_t>() || v.TryGet<std::int8_t>() ||
         v.TryGet<std::uint8_t>() || v.TryGet<std::uint16_t>() || v.TryGet<std::uint32_t>();
}

// The name/value pairs of a named call; a single Null item means none.
std::vector<std::pair<std::string, Variant>> NamedPairs(const std::vector<Variant>& items) {
  std::vector<std::pair<std::string, Variant>> pairs;
  if (items.size() == 1 && items[0].IsNull()) return pairs;
  if (items.size() % 2 != 0) throw ERAError(SInvalidParamsArray);
  for (std::size_t i = 0; i < items.size(); i += 2) {
    if (!items[i].IsStr()) throw ERAError(SInvalidParamsArray);
    pairs.emplace_back(items[i].AsString(), items[i + 1]);
  }
  return pairs;
}

TParamDesc& ParamByName(TKxCommand& cmd, const std::string& name) {
  TParamDesc* p = cmd.Params().FindParam(name);
  if (!p) throw ERAError("Parameter '" + name + "' not found");
  return *p;
}

void AssignValue(TParamDesc& p, const Variant& value) {
  // Small integer kinds travel as int (the server's own parameter type).
  p.SetValue(IsSmallInteger(value) ? Variant(value.AsInteger()) : value);
}

}  // namespace

TTDS7Command& TCustomMSConnection::SQLCommand() {
  if (!sqlCommand_) {
    sqlCommand_ = std::make_unique<TTDS7Command>();
    sqlCommand_->SetComponent(this);
  }
  sqlCommand_->SetConnection(InternalConnection());
  return *sqlCommand_;
}

void TCustomMSConnection::DoDisconnect() {
  if (sqlCommand_) {
    try {
      sqlCommand_->Close();
      sqlCommand_->Unprepare();
    } catch (...) {
      ReportSuppressedError("TCustomMSConnection::DoDisconnect");
    }
    sqlCommand_->SetConnection(nullptr);
  }
  spid_ = -1;
  TCustomRAConnection::DoDisconnect();
}

Variant TCustomMSConnection::RunStatement(const std::string& text, const std::vector<Variant>& values,
                                          bool named) {
  auto pairs = named ? NamedPairs(values) : std::vector<std::pair<std::string, Variant>>{};
  Variant result = Variant::Null();
  ExecuteOperation(TConnLostCause::clExecute, false, [&] {
    TTDS7Command& cmd = SQLCommand();
    cmd.SetProp(prIsStoredProc, false);
    cmd.SetSQL("");
    cmd.SetSQL(text);
    if (named) {
      for (auto& [name, value] : pairs) {
        TParamDesc& p = ParamByName(cmd, name);
        p.SetParamType(TParamType::ptInputOutput);
        AssignValue(p, value);
      }
    } else {
      for (std::size_t i = 0; i < cmd.Params().Count() && i < values.size(); ++i) {
        TParamDesc& p = cmd.Params()[i];
        p.SetParamType(TParamType::ptInputOutput);
        AssignValue(p, values[i]);
      }
    }
    TParamDesc* res = cmd.Params().FindParam("Result");
    if (res) {
      res->SetParamType(TParamType::ptInputOutput);
      if (res->GetDataType() == dtUnknown) res->SetDataType(dtInt32);
    }
    std::uint32_t monitorEvent = 0;
    ReportExecute(cmd, text, true, monitorEvent);
    cmd.Execute();
    if (cmd.HasResultSet()) cmd.FinishResults();
    ReportExecute(cmd, text, false, monitorEvent);
    result = res && !res->GetNull() ? res->GetValue() : Variant::Null();
  });
  return result;
}

void TCustomMSConnection::ReportExecute(const TKxCommand& cmd, const std::string& text, bool before,
                                        std::uint32_t& eventNumber) {
  if (!sqlmonitor::Active()) return;
  std::vector<TMonitorParam> params;
  for (std::size_t i = 0; i < cmd.Params().Count(); ++i) {
    const TParamDesc& p = cmd.Params()[i];
    auto direction = static_cast<TMonitorParamDirection>(static_cast<int>(p.GetParamType()));
    params.push_back(MonitorParamOfValue(p.GetName(), direction,
                                         p.GetNull() ? Variant::Null() : p.GetValue()));
  }
  sqlmonitor::Report({.Event = TMonitorEvent::meExecute,
                      .Before = before,
                      .Object = this,
                      .ObjectType = TMonitorObjectType::otConnection,
                      .SQL = text,
                      .Params = &params,
                      .RowsAffected = before ? -1 : cmd.GetRowsAffected()},
                     eventNumber);
}

Variant TCustomMSConnection::ExecSQL(const std::string& text, const std::vector<Variant>& values) {
  return RunStatement(text, values, false);
}

std::int64_t TCustomMSConnection::ExecSQLText(const std::string& text, bool scanParams) {
  std::int64_t rows = -1;
  ExecuteOperation(TConnLostCause::clExecute, false, [&] {
    TTDS7Command& cmd = SQLCommand();
    cmd.SetProp(prIsStoredProc, false);
    cmd.SetSQL("");
    cmd.SetProp(prSkipParamParsing, !scanParams);
    struct Restore {
      TTDS7Command& c;
      ~Restore() { c.SetProp(prSkipParamParsing, false); }
    } restore{cmd};
    cmd.SetSQL(text);
    std::uint32_t monitorEvent = 0;
    ReportExecute(cmd, text, true, monitorEvent);
    cmd.Execute();
    if (cmd.HasResultSet()) cmd.FinishResults();
    rows = cmd.GetRowsAffected();
    ReportExecute(cmd, text, false, monitorEvent);
  });
  return rows;
}

Variant TCustomMSConnection::ExecuteSQLNamed(const std::string& text,
                                             const std::vector<Variant>& namesAndValues) {
  return RunStatement(text, namesAndValues, true);
}

Variant TCustomMSConnection::RunProc(const std::string& name, const std::vector<Variant>& values,
                                     bool named) {
  auto pairs = named ? NamedPairs(values) : std::vector<std::pair<std::string, Variant>>{};
  Variant result = Variant::Null();
  ExecuteOperation(TConnLostCause::clExecute, false, [&] {
    TTDS7Command& cmd = SQLCommand();
    cmd.SetSQL("");
    cmd.Params().Clear();
    // The return status first; the values follow by position or by name.
    TParamDesc* ret = cmd.AddParamDesc();
    ret->SetName("RETURN_VALUE");
    ret->SetParamType(TParamType::ptResult);
    ret->SetDataType(dtInt32);
    if (named) {
      for (auto& [pname, value] : pairs) {
        TParamDesc* p = cmd.AddParamDesc();
        p->SetName(!pname.empty() && pname[0] == '@' ? pname.substr(1) : pname);
        p->SetParamType(TParamType::ptInput);
        AssignValue(*p, value);
      }
    } else {
      for (const auto& value : values) {
        TParamDesc* p = cmd.AddParamDesc();
        p->SetParamType(TParamType::ptInput);
        AssignValue(*p, value);
      }
    }
    cmd.SetStoredProcName(name);
    cmd.SetProp(prIsStoredProc, true);
    cmd.Execute();
    if (cmd.HasResultSet()) cmd.FinishResults();
    cmd.SetProp(prIsStoredProc, false);
    result = ret->GetNull() ? Variant::Null() : ret->GetValue();
  });
  return result;
}

Variant TCustomMSConnection::ExecuteProc(const std::string& name, const std::vector<Variant>& values) {
  return RunProc(name, values, false);
}

Variant TCustomMSConnection::ExecuteProcNamed(const std::string& name,
                                              const std::vector<Variant>& namesAndValues) {
  return RunProc(name, namesAndValues, true);
}

int TCustomMSConnection::SPID() {
  if (spid_ < 0 || !GetConnected()) {
    Variant v = ExecuteSQL("SET :Result = @@SPID");
    spid_ = v.IsClear() ? 0 : v.AsInteger();
  }
  return spid_;
}

}  // namespace vorn
