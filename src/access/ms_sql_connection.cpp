#include "access/ms_sql_connection.h"

#include <mutex>

#include "access/fail_over.h"
#include "access/ms_direct_connector.h"
#include "tds/tds7_transaction.h"
#include "tds/tds_connector.h"

#include "foundation/base/suppressed_error.h"
namespace vorn {

namespace {

std::mutex gFactoryLock;
TConnectorFactory& DefaultFactory() {
  static TConnectorFactory factory;
  return factory;
}

template <class E>
E AsEnum(const Variant& value, E last) {
  int ordinal = value.AsInteger();
  if (ordinal < 0 || ordinal > static_cast<int>(last))
    throw EConvertError("Value " + std::to_string(ordinal) + " is out of range");
  return static_cast<E>(ordinal);
}

// Members of the options block that only the OLE DB providers read: accepted
// for setting and ignored.
bool IsOleDbOnlyId(TPropId prop) {
  return prop == prOleDbOption1021 || prop == prOleDbOption1022 || prop == prOleDbOption1040 ||
         prop == prOleDbOption1041 || (prop >= 1050 && prop <= 1052) ||
         (prop >= 1054 && prop <= 1060);
}

// The internal transaction of the direct provider: a local transaction on
// the connection's TDS session, through transaction-manager requests from
// TDS 7.2 and SQL text before. The active flag stays set when the session is
// lost, so the owner can tell that a transaction went with it.
class TMSDirectTransaction : public TKxTransaction {
 public:
  explicit TMSDirectTransaction(TMSSQLConnection& owner) : owner_(owner) {}

  void StartTransaction() override {
    CheckInactive();
    Run([](TTDS7Transaction& t) { t.StartTransaction(); });
    SetActive(true);
  }
  void Commit() override {
    CheckActive();
    SetActive(false);
    Run([](TTDS7Transaction& t) { t.Commit(); });
  }
  void Rollback() override {
    CheckActive();
    SetActive(false);
    Run([](TTDS7Transaction& t) { t.Rollback(); });
  }
  void Savepoint(const std::string& name) override {
    CheckActive();
    Run([&name](TTDS7Transaction& t) { t.Savepoint(name); });
  }
  void RollbackToSavepoint(const std::string& name) override {
    CheckActive();
    Run([&name](TTDS7Transaction& t) { t.RollbackToSavepoint(name); });
  }

 private:
  template <class F>
  void Run(F&& step) {
    auto* direct = dynamic_cast<TMSDirectConnector*>(owner_.GetConnector());
    if (direct == nullptr || !owner_.GetConnected()) throw ERAError(SConnectionNotActive);
    owner_.RunGuarded([&] {
      // The TDS transaction keeps no state of its own between requests: the
      // session's transaction descriptor is the truth.
      TTDS7Transaction t;
      t.AddConnection(&direct->TDSConnector());
      t.SetIsolationLevel(static_cast<int>(IsolationLevel()));
      step(t);
    });
  }

  TMSSQLConnection& owner_;
};

}  // namespace

void SetDefaultDirectConnectorFactory(TConnectorFactory factory) {
  std::lock_guard guard(gFactoryLock);
  DefaultFactory() = std::move(factory);
}

TMSSQLConnection::TMSSQLConnection() { ReplaceTransaction(CreateTransaction()); }

TMSSQLConnection::~TMSSQLConnection() {
  // Bound commands stop and forget this connection while its session exists.
  EndSessionUsers(true);
  try {
    Disconnect();
  } catch (...) {
    ReportSuppressedError("TMSSQLConnection::~TMSSQLConnection");
  }
}

std::unique_ptr<TKxTransaction> TMSSQLConnection::CreateTransaction() {
  return std::make_unique<TMSDirectTransaction>(*this);
}

void TMSSQLConnection::SetConnectorFactory(TConnectorFactory factory) {
  connectorFactory_ = std::move(factory);
}

void TMSSQLConnection::CreateConnector() {
  TConnectorFactory factory = connectorFactory_;
  if (!factory) {
    std::lock_guard guard(gFactoryLock);
    factory = DefaultFactory();
  }
  if (!factory) {
    connector_ = std::make_shared<TMSDirectConnector>(*this);
    return;
  }
  connector_ = factory(*this);
  if (!connector_) throw ERAError(SDirectClientMissing);
}

template <class F>
void TMSSQLConnection::Guarded(F&& action) {
  try {
    action();
  } catch (const ERAError& error) {
    bool fail = true;
    ProcessError(error, fail);
    if (fail) throw;
  }
}

void TMSSQLConnection::Connect() {
  if (connected_) return;
  if (EffectiveProvider(provider_) != TMSProvider::prDirect) throw ERAError(SProviderNotAvailable);
  if (!ownsSession_) {
    // A second handle never logs in by itself: it follows its source's session.
    if (!connector_ || !connector_->Connected()) throw ERAError("Connection is not connected");
    connected_ = true;
    return;
  }
  if (connector_) {
    connector_->Disconnect();
    GetInternalTransaction().Reset();
  } else {
    CreateConnector();
  }
  try {
    connector_->Connect();
  } catch (const ERAError& error) {
    connected_ = false;
    if (!InError()) {
      // The error callback sees a failed login too (OnError). Its Fail answer
      // cannot turn a failed login into a success: the connect still raises
      // unless the callback's own reconnect brought the session up.
      bool fail = true;
      ProcessError(error, fail);
      if (connected_) return;
    }
    throw;
  }
  MarkConnectionTime();
  isValid_ = true;
  loginDatabase_ = database_;
  try {
    SetupSession();
  } catch (const EFailOver&) {
    throw;
  } catch (...) {
    // The login succeeded: close that session too, so "disconnected" is true.
    connected_ = false;
    try {
      connector_->Disconnect();
    } catch (...) {
      ReportSuppressedError("TMSSQLConnection::Connect");
    }
    throw;
  }
}

void TMSSQLConnection::Disconnect() {
  if (!connected_) return;
  // Commands still working on the session (a fetch worker reads the
  // connected state) stop before the connection reports itself gone.
  if (ownsSession_ && connector_) EndSessionUsers(false);
  connected_ = false;
  if (ownsSession_ && connector_) connector_->Disconnect();
}

bool TMSSQLConnection::ResetSession() {
  if (!connected_ || !connector_ || !ownsSession_) {
    isValid_ = false;
    return false;
  }
  try {
    // A server may keep a database its user switched to across the reset:
    // the batch switches back to the login's (harmless where it does not).
    std::string sql;
    if (!sessionDatabase_.empty() && connector_->CurrentDatabase() != sessionDatabase_)
      sql = TTDS7Connector::UseDatabaseSql(sessionDatabase_) + ";\r";
    sql += sessionSetupSql_;
    connector_->RequestSessionReset();
    database_ = loginDatabase_;
    GetInternalTransaction().Reset();
    // The reset travels with this batch; the server runs it first.
    connector_->ExecuteBatch(sql.empty() ? std::string("/* Check connection */") : sql);
  } catch (...) {
    isValid_ = false;
  }
  return isValid_;
}

void TMSSQLConnection::SetupSession() {
  serverEdition_.clear();
  engineEdition_ = 0;
  connected_ = true;
  std::string sql;
  auto add = [&sql](const std::string& statement) {
    sql += statement;
    sql += ";\r";
  };
  if (EffectiveProvider(provider_) == TMSProvider::prDirect && EngineEdition() != 11)
    add("SET NO_BROWSETABLE ON");
  if (!options_.QuotedIdentifier) add("SET QUOTED_IDENTIFIER OFF");
  if (provider_ != TMSProvider::prCompact && options_.SetLockTimeout)
    add("SET LOCK_TIMEOUT " + std::to_string(options_.DefaultLockTimeout));
  if (EngineEdition() != 6) {
    if (isolationLevel_ == TIsolationLevel::ilReadCommitted) {
      Variant level;
      GetInternalTransaction().GetProp(prIsolationLevel, level);
      if (!level.IsClear() && level.AsInteger() != 0)
        isolationLevel_ = static_cast<TIsolationLevel>(level.AsInteger());
    }
    if (isolationLevel_ != TIsolationLevel::ilReadCommitted) add(IsolationLevelSQL(isolationLevel_));
  }
  sessionSetupSql_ = sql;
  if (!sql.empty()) ExecSQL(sql);
  sessionDatabase_ = connector_ ? connector_->CurrentDatabase() : std::string();
}

std::string TMSSQLConnection::IsolationLevelSQL(TIsolationLevel level) const {
  switch (level) {
    case TIsolationLevel::ilReadCommitted: return "SET TRANSACTION ISOLATION LEVEL READ COMMITTED";
    case TIsolationLevel::ilReadUnCommitted: return "SET TRANSACTION ISOLATION LEVEL READ UNCOMMITTED";
    case TIsolationLevel::ilRepeatableRead: return "SET TRANSACTION ISOLATION LEVEL REPEATABLE READ";
    case TIsolationLevel::ilIsolated: return "SET TRANSACTION ISOLATION LEVEL SERIALIZABLE";
    case TIsolationLevel::ilSnapshot: return "SET TRANSACTION ISOLATION LEVEL SNAPSHOT";
  }
  throw ERAError(SUnsupportedIsolationLevel);
}

std::vector<Variant> TMSSQLConnection::QueryFirstRow(const std::string& sql) {
  if (!connector_ || !connected_) throw ERAError("Connection is not connected");
  std::vector<Variant> row;
  Guarded([&] { row = connector_->QueryFirstRow(sql); });
  return row;
}

void TMSSQLConnection::ExecSQL(const std::string& text) {
  if (!connector_ || !connected_ || (!ownsSession_ && !connector_->Connected()))
    throw ERAError("Connection is not connected");
  Guarded([&] { connector_->ExecuteBatch(text); });
}

void TMSSQLConnection::DetectServerEdition() {
  if (detectingEdition_) return;
  detectingEdition_ = true;
  struct Clear {
    bool& flag;
    ~Clear() { flag = false; }
  } clear{detectingEdition_};
  if (provider_ == TMSProvider::prCompact) {
    serverEdition_ = "compact edition";
    engineEdition_ = -1;
    return;
  }
  std::vector<Variant> row = QueryFirstRow(SEditionQuery);
  if (row.size() >= 2) {
    serverEdition_ = row[0].IsClear() ? std::string() : row[0].AsString();
    engineEdition_ = row[1].IsClear() ? 0 : row[1].AsInteger();
  }
}

const std::string& TMSSQLConnection::ServerEdition() {
  if (connected_ && (serverEdition_.empty() || engineEdition_ == 0)) DetectServerEdition();
  return serverEdition_;
}

int TMSSQLConnection::EngineEdition() {
  if (connected_ && (serverEdition_.empty() || engineEdition_ == 0)) DetectServerEdition();
  return engineEdition_;
}

std::int64_t TMSSQLConnection::GetLastInsertId() {
  if (provider_ == TMSProvider::prCompact) return 0;
  std::vector<Variant> row = QueryFirstRow("SELECT @@IDENTITY");
  if (row.empty() || row[0].IsClear()) return 0;
  if (row[0].IsStr() && row[0].AsString().empty()) return 0;
  return row[0].AsInt64();
}

void TMSSQLConnection::SetServer(const std::string& value) {
  TKxConnection::SetServer(value);
  auto slash = value.find('\\');
  host_ = value.substr(0, slash);
  instanceName_ = slash == std::string::npos ? std::string() : value.substr(slash + 1);
}

void TMSSQLConnection::SetIsolationLevel(TIsolationLevel level) {
  std::string sql = IsolationLevelSQL(level);  // validates the level first
  if (connected_ && provider_ != TMSProvider::prCompact) ExecSQL(sql);
  TKxConnection::SetIsolationLevel(level);
}

void TMSSQLConnection::SetDatabase(const std::string& name) {
  if (connected_ && name.empty()) throw ERAError(SChangeDatabaseToDefault);
  // The session switches first, so a name the server refused is never kept.
  if (connector_) Guarded([&] { connector_->SetDatabase(name); });
  database_ = name;
}

void TMSSQLConnection::SetQuotedIdentifier(bool value) {
  if (value != options_.QuotedIdentifier && connected_)
    ExecSQL(value ? "SET QUOTED_IDENTIFIER ON" : "SET QUOTED_IDENTIFIER OFF");
  options_.QuotedIdentifier = value;
}

void TMSSQLConnection::SetProvider(TMSProvider provider) {
  if (provider == provider_) return;
  provider_ = provider;
  if (connector_) {
    if (connected_) Disconnect();
    connector_.reset();
  }
}

bool TMSSQLConnection::SetProp(TPropId prop, const Variant& value) {
  switch (prop) {
    case prDatabase: SetDatabase(value.AsString()); return true;
    case prPort: port_ = value.AsInteger(); return true;
    case prQuotedIdentifier: SetQuotedIdentifier(value.AsBoolean()); return true;
    case prProvider: SetProvider(AsEnum(value, TMSProvider::prMSOLEDB)); return true;
    case prIPVersion: ipVersion_ = AsEnum(value, TIPVersion::ivIPBoth); return true;
    case prMultipleConnections: options_.MultipleConnections = value.AsBoolean(); return true;
    case prAuthentication:
      options_.Authentication = AsEnum(value, TMSAuthentication::auADServicePrincipal);
      return true;
    case prLanguage: options_.Language = value.AsString(); return true;
    case prEncrypt: options_.Encrypt = value.AsBoolean(); return true;
    case prNetworkLibrary: options_.NetworkLibrary = value.AsString(); return true;
    case prPacketSize: options_.PacketSize = value.AsInteger(); return true;
    case prMaxValueSize: {
      const std::int64_t size = value.AsInt64();
      if (size < 1 || size > 0x7FFFFFFF)
        throw ERAError("MaxValueSize must be between 1 and 2147483647 bytes");
      options_.MaxValueSize = size;
      return true;
    }
    case prKeepAliveIdle: options_.KeepAlive.IdleSeconds = value.AsInteger(); return true;
    case prKeepAliveInterval: options_.KeepAlive.IntervalSeconds = value.AsInteger(); return true;
    case prKeepAliveProbes: options_.KeepAlive.Probes = value.AsInteger(); return true;
    case prApplicationName: options_.ApplicationName = value.AsString(); return true;
    case prWorkstationID: workstationID_ = value.AsString(); return true;
    case prAutoTranslate: options_.AutoTranslate = value.AsBoolean(); return true;
    case prPersistSecurityInfo: options_.PersistSecurityInfo = value.AsBoolean(); return true;
    case prInitialFileName: options_.InitialFileName = value.AsString(); return true;
    case prMultipleActiveResultSets: options_.MultipleActiveResultSets = value.AsBoolean(); return true;
    case prFailoverPartner: options_.FailoverPartner = value.AsString(); return true;
    case prTrustServerCertificate: options_.TrustServerCertificate = value.AsBoolean(); return true;
    case prDefaultLockTimeout: options_.DefaultLockTimeout = value.AsInteger(); return true;
    case prCompactVersion: options_.CompactVersion = AsEnum(value, TCompactVersion::cv40); return true;
    case prSetLockTimeout: options_.SetLockTimeout = value.AsBoolean(); return true;
    case prNativeClientVersion:
      options_.NativeClientVersion = AsEnum(value, TNativeClientVersion::nc2012);
      return true;
    case prLocaleIdentifier: options_.LocaleIdentifier = value.AsInteger(); return true;
    case prForceCreateDatabase: options_.ForceCreateDatabase = value.AsBoolean(); return true;
    case prApplicationIntent:
      options_.ApplicationIntent = AsEnum(value, TApplicationIntent::aiReadOnly);
      return true;
    case prMultiSubnetFailover: options_.MultiSubnetFailover = value.AsBoolean(); return true;
    case prMSOLEDBVersion: options_.MSOLEDBVersion = AsEnum(value, TMSOLEDBVersion::ole19); return true;
    case prAccessToken: options_.AccessToken = value.AsString(); return true;
    default:
      if (IsOleDbOnlyId(prop)) return true;
      return TKxConnection::SetProp(prop, value);
  }
}

bool TMSSQLConnection::GetProp(TPropId prop, Variant& value) const {
  value = Variant();
  switch (prop) {
    case prDatabase: {
      // While connected the server's answer counts: it reports the database
      // the login landed in when none was asked for.
      std::string current = connected_ && connector_ ? connector_->CurrentDatabase() : std::string();
      value = current.empty() ? database_ : current;
      return true;
    }
    case prPort: value = port_; return true;
    case prQuotedIdentifier: value = options_.QuotedIdentifier; return true;
    case prProvider: value = static_cast<int>(provider_); return true;
    case prIPVersion: value = static_cast<int>(ipVersion_); return true;
    case prMultipleConnections: value = options_.MultipleConnections; return true;
    case prLastInsertId:
      // Reading the id queries the session; the connection's observable
      // configuration does not change.
      value = const_cast<TMSSQLConnection*>(this)->GetLastInsertId();
      return true;
    case prAuthentication: value = static_cast<int>(options_.Authentication); return true;
    case prLanguage: value = options_.Language; return true;
    case prEncrypt: value = options_.Encrypt; return true;
    case prNetworkLibrary: value = options_.NetworkLibrary; return true;
    case prPacketSize: value = options_.PacketSize; return true;
    case prMaxValueSize: value = options_.MaxValueSize; return true;
    case prKeepAliveIdle: value = options_.KeepAlive.IdleSeconds; return true;
    case prKeepAliveInterval: value = options_.KeepAlive.IntervalSeconds; return true;
    case prKeepAliveProbes: value = options_.KeepAlive.Probes; return true;
    case prApplicationName: value = options_.ApplicationName; return true;
    case prWorkstationID: value = workstationID_; return true;
    case prAutoTranslate: value = options_.AutoTranslate; return true;
    case prPersistSecurityInfo: value = options_.PersistSecurityInfo; return true;
    case prInitialFileName: value = options_.InitialFileName; return true;
    case prMultipleActiveResultSets: value = options_.MultipleActiveResultSets; return true;
    case prFailoverPartner: value = options_.FailoverPartner; return true;
    case prTrustServerCertificate: value = options_.TrustServerCertificate; return true;
    case prDefaultLockTimeout: value = options_.DefaultLockTimeout; return true;
    case prSetLockTimeout: value = options_.SetLockTimeout; return true;
    case prForceCreateDatabase: value = options_.ForceCreateDatabase; return true;
    case prApplicationIntent: value = static_cast<int>(options_.ApplicationIntent); return true;
    case prMultiSubnetFailover: value = options_.MultiSubnetFailover; return true;
    case prAccessToken: value = options_.AccessToken; return true;
    default: return TKxConnection::GetProp(prop, value);
  }
}

void TMSSQLConnection::Assign(const TKxConnection& source) {
  TKxConnection::Assign(source);
  if (auto* ms = dynamic_cast<const TMSSQLConnection*>(&source)) {
    host_ = ms->host_;
    instanceName_ = ms->instanceName_;
    database_ = ms->database_;
    port_ = ms->port_;
    ipVersion_ = ms->ipVersion_;
    SetProvider(ms->provider_);
    options_ = ms->options_;
    workstationID_ = ms->workstationID_;
  }
}

void TMSSQLConnection::AssignConnect(TMSSQLConnection* source) {
  if (source == this) return;
  Disconnect();
  if (source == nullptr) return;
  Assign(*source);
  GetInternalTransaction().AssignFrom(source->GetInternalTransaction());
  connector_ = source->connector_;
  connected_ = source->connected_;
  ownsSession_ = false;
}

std::string TMSSQLConnection::GetServerVersion() const {
  return connector_ ? connector_->ServerVersion() : std::string();
}

std::string TMSSQLConnection::GetServerVersionFull() const {
  return connector_ ? connector_->ServerName() + " " + connector_->ServerVersion() : std::string();
}

std::string TMSSQLConnection::GetClientVersion() const {
  return connector_ ? connector_->GetClientVersion() : std::string();
}

int TMSSQLConnection::GetServerMajorVersion() const {
  return connector_ ? connector_->ServerMajorVersion() : 0;
}

}  // namespace vorn
