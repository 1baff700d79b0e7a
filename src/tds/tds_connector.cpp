#include "tds/tds_connector.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>

#include "foundation/base/exception.h"
#include "foundation/base/trim.h"
#include "platform/exception_clone.h"

namespace vorn {

namespace {

bool EqualsNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// The integer at the start of `text` (after blanks); 0 when there is none or
// it does not fit a port.
int ToPort(const std::string& text) {
  std::string t(Trim(text, kSpaceAndTab));
  if (t.empty() || t.size() > 5 ||
      !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return 0;
  int v = std::stoi(t);
  return v <= 65535 ? v : 0;
}

std::string LocalAlias(const std::string& host) {
  if (EqualsNoCase(host, "(local)") || host == ".") return "localhost";
  return host;
}

}  // namespace

void TTDSConnectorOwner::ExecSQL(const std::string& sql) {
  if (connector_ == nullptr) throw InvalidOperationException("Connection is not defined");
  connector_->ExecSQLDirect(sql);
}

TTDSConnector::TTDSConnector(TTDSConnectorOwner& owner)
    : owner_(owner), protocol_(std::make_unique<TTDSProtocol>()) {
  owner_.connector_ = this;
}

TTDSConnector::~TTDSConnector() {
  if (owner_.connector_ == this) owner_.connector_ = nullptr;
  login_.WipePassword();
}

std::exception_ptr TTDSConnector::CloneException(const std::exception_ptr& error) {
  // A full copy: class, state, line, server and procedure survive, so a
  // class-20 error raised on a worker thread is still fatal on the caller's.
  return vorn::CloneException(error);
}

void TTDSConnector::Enlist() {
  throw ERAError(SDTCNotSupported);
}
void TTDSConnector::UnEnlist() {
  throw ERAError(SDTCNotSupported);
}

std::string TTDSConnector::GetClientVersion() const {
  std::uint16_t v = TTDSProtocol::kClientVersion;
  return std::to_string(v >> 8) + "." + std::to_string(v & 0x0F);
}

int TTDSConnector::GetClientMajorVersion() const {
  return TTDSProtocol::kClientVersion >> 8;
}

void TTDSConnector::InitProtocol() {
  TTDSProtocol& p = *protocol_;
  p.SetIPVersion(owner_.ipVersion);
  p.SetProxyOptions(owner_.proxyOptions);
  p.SetSSLOptions(owner_.sslOptions);
  p.SetTransportFactory(owner_.transportFactory);
  p.SetHost(login_.host);
  p.SetPort(login_.port);
  p.SetOnLoginAck([this](const TTDSLoginAckInfo& info) { OnLoginAck(info); });
}

TTDSReporter TTDSConnector::Reporter() {
  TTDSReporter r;
  r.info = [this](const tds::ServerMessage& m) { ReportInfo(m, owner_.ErrorComponent()); };
  r.serverMessages = [this](const std::vector<tds::ServerMessage>& list) {
    ReportServerMessages(list, owner_.ErrorComponent());
  };
  return r;
}

void TTDSConnector::Connect() {
  std::lock_guard lock(lock_);
  try {
    if (!protocol_->HasOpenTransport()) InitProtocol();
    protocol_->Login(login_, GetEncrypt(), Reporter());
    if (auto redirect = protocol_->Redirect()) {
      // One redirect only; the whole pre-login, TLS and login run again, and
      // the certificate is checked against the new host.
      protocol_->Close();
      login_.host = redirect->server;
      login_.port = redirect->port;
      InitProtocol();
      protocol_->Login(login_, GetEncrypt(), Reporter());
      if (protocol_->Redirect()) {
        protocol_->Close();
        ReportError(-1, "The server redirected the connection more than once",
                    owner_.ErrorComponent());
      }
    }
  } catch (const ETDSError&) {
    protocol_->Close();
    throw;
  } catch (const EAbort&) {
    protocol_->Close();
    throw;
  } catch (const std::exception& e) {
    protocol_->Close();
    ReportError(-1, e.what(), owner_.ErrorComponent());
  }
}

void TTDSConnector::Disconnect() {
  std::lock_guard lock(lock_);
  if (owner_.OwnsSession())
    protocol_->Close();
  else
    protocol_->Detach();
  ReleaseSpareIfIdle();
}

void TTDSConnector::RaiseError(ETDSError& error) {
  bool fail = true;
  if (owner_.HasErrorCallback()) owner_.ProcessError(error, fail);
  if (fail) throw error;
  throw EAbort();
}

void TTDSConnector::ReportError(int kind, const std::string& message, TComponent* component) {
  ETDSError error(message, 0, component, kind);
  if (kind != 0) RaiseError(error);
  owner_.InfoMessage(error);
}

void TTDSConnector::ReportServerMessages(const std::vector<tds::ServerMessage>& list,
                                         TComponent* component) {
  if (list.empty()) throw InvalidOperationException("ReportServerMessages: empty message list");
  std::string text;
  std::uint8_t severity = 0;
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    if (!text.empty()) text += "\r\n";
    text += it->text;
  }
  for (const auto& m : list) severity = std::max(severity, m.msgClass);
  ETDSError error(text, list.front().number, component, 0);
  error.SetServerFields(list.front(), list);
  // The class that decides is the list's highest one: a PRINT (class 0) in
  // front of a class-20 error must not make the error look harmless.
  error.SetErrorClass(severity);
  // A list from the server is a server error: its number and class decide
  // whether it is fatal, not the default for client errors without a number.
  error.SetFatalWithoutNumber(severity > 19 ? 1 : 0);
  if (severity > 10) RaiseError(error);
  owner_.InfoMessage(error);
}

void TTDSConnector::ReportInfo(const tds::ServerMessage& message, TComponent* component) {
  ETDSError info(message.text, message.number, component, 0, 0);
  info.SetServerFields(message, {message});
  owner_.InfoMessage(info);
}

void TTDSConnector::OnLoginAck(const TTDSLoginAckInfo& values) {
  serverName_ = values.programName;
  serverVersionFull_ = values.versionText;
  serverMajorVersion_ = values.majorVersion;
  serverMinorVersion_ = values.minorVersion;
}

void TTDSConnector::ExecSQLDirect(const std::string& sql) {
  protocol_->ExecuteSql(sql, Reporter());
}

// --- Extra sessions ---

bool TTDSExtraSession::IsValid() {
  TTDSProtocol& p = Connector().Protocol();
  return !invalid_ && p.Connected() && !p.HasPendingResults();
}

namespace {

// The owner of a default extra session: the main owner's settings, its
// informational messages and its error component. Errors are not routed
// through the main owner's error callback: a failure of the extra session
// must not make the main connection reconnect.
class TForwardingOwner : public TTDSConnectorOwner {
 public:
  explicit TForwardingOwner(TTDSConnectorOwner& main) : main_(main) {
    static_cast<TTDSSessionSettings&>(*this) = main;
    // The login record carries the password; this copy needs none.
    password.assign(password.size(), '\0');
    password.clear();
  }
  TComponent* ErrorComponent() override { return main_.ErrorComponent(); }
  void InfoMessage(const ETDSError& info) override { main_.InfoMessage(info); }

 private:
  TTDSConnectorOwner& main_;
};

class TStandaloneSession : public TTDSExtraSession {
 public:
  TStandaloneSession(TTDSConnectorOwner& main, const TTDSLoginRecord& login)
      : owner_(main), connector_(owner_) {
    connector_.SetLoginRecord(login);
  }
  ~TStandaloneSession() override { connector_.Disconnect(); }
  void Connect() override {
    if (!connector_.Protocol().Connected()) connector_.Connect();
  }
  TTDSConnector& Connector() override { return connector_; }

 private:
  TForwardingOwner owner_;
  TTDS7Connector connector_;
};

}  // namespace

std::unique_ptr<TTDSExtraSession> TTDSConnectorOwner::CreateExtraSession(TTDSConnector& main) {
  return std::make_unique<TStandaloneSession>(*this, main.LoginRecord());
}

std::unique_ptr<TTDSExtraSession> TTDSConnector::TakeExtraSession() {
  std::lock_guard lock(lock_);
  if (spare_) return std::move(spare_);
  if (auto pooled = owner_.PooledExtraSession()) return pooled;
  return owner_.CreateExtraSession(*this);
}

void TTDSConnector::GiveBackExtraSession(std::unique_ptr<TTDSExtraSession> session) {
  std::lock_guard lock(lock_);
  if (!session) return;
  if (session->BelongsToPool()) {
    session->ReturnToPool();
  } else if (session->IsValid() && !spare_) {
    session->secondary = false;
    spare_ = std::move(session);
  }
  session.reset();  // a session that is not kept is closed here
  ReleaseSpareIfIdle();
}

void TTDSConnector::ReleaseSpareIfIdle() {
  std::lock_guard lock(lock_);
  if (!spare_) return;
  if (!protocol_ || !protocol_->HasOpenTransport() || !protocol_->Connected() ||
      !protocol_->HasPendingResults())
    spare_.reset();
}

bool TTDSConnector::HasSpareSession() {
  std::lock_guard lock(lock_);
  return spare_ != nullptr;
}

void TTDSConnector::SetLoginRecord(const TTDSLoginRecord& login) {
  std::lock_guard lock(lock_);
  login_.WipePassword();
  login_ = login;
}

// --- TTDS7Connector ---

TTDSServerAddress TTDS7Connector::ParseServerText(const std::string& server) {
  TTDSServerAddress a;
  std::string host = server;
  std::string instance;
  if (auto slash = server.find('\\'); slash != std::string::npos) {
    host = server.substr(0, slash);
    instance = server.substr(slash + 1);
  }
  host = Trim(host, kSpaceAndTab);
  // The host part: a leading "tcp:" goes; ",port" after the name is the port.
  if (!host.empty() && std::isalnum(static_cast<unsigned char>(host[0]))) {
    if (host.size() > 4 && EqualsNoCase(host.substr(0, 4), "tcp:")) host = Trim(host.substr(4), kSpaceAndTab);
    if (auto comma = host.find(','); comma != std::string::npos) {
      a.explicitPort = ToPort(host.substr(comma + 1));
      host = Trim(host.substr(0, comma), kSpaceAndTab);
    }
  }
  // The instance part: "inst,port".
  if (auto comma = instance.find(','); comma != std::string::npos) {
    a.explicitPort = ToPort(instance.substr(comma + 1));
    instance = Trim(instance.substr(0, comma), kSpaceAndTab);
  }
  a.host = LocalAlias(host);
  a.instance = Trim(instance, kSpaceAndTab);
  return a;
}

void TTDS7Connector::PrepareLoginInfo() {
  login_.WipePassword();
  login_.userName = owner_.userName;
  login_.password = owner_.password;
  const char* domain = std::getenv("USERDOMAIN");
  login_.domain = domain != nullptr ? domain : "";
  if (owner_.windowsAuthentication) {
    // Integrated login is not built yet; Connect reports it clearly.
    login_.WipePassword();
  }
  // A client alias replaces the server text and the port for this login; the
  // owner's own settings keep the alias name.
  std::string serverText = owner_.server;
  int port = owner_.port;
  std::optional<TTDSClientAlias> alias;
  try {
    alias = owner_.LookupAlias(std::string(Trim(serverText, kSpaceAndTab)));
  } catch (const std::exception& e) {
    ReportError(-1, e.what(), owner_.ErrorComponent());
  }
  if (alias) {
    serverText = alias->server;
    port = alias->port;
  }
  TTDSServerAddress address = ParseServerText(serverText);
  if (address.explicitPort != 0) {
    port = address.explicitPort;
  } else if ((port == 0 || port == 1433) && !address.instance.empty()) {
    if (int resolved = ResolveInstancePort(address.host, address.instance); resolved != 0)
      port = resolved;
  }
  if (port == 0) port = 1433;
  login_.host = address.host;
  login_.instanceName = address.instance;
  login_.port = port;
  login_.applicationName = owner_.applicationName;
  login_.workstationId = owner_.workstationId;
  login_.language = owner_.language;
  login_.reserved.clear();
  login_.database = owner_.database;
  login_.integratedSecurity = owner_.windowsAuthentication;
  login_.trustServerCertificate = owner_.trustServerCertificate;
  login_.multipleActiveResultSets = owner_.multipleActiveResultSets;
  login_.readOnlyIntent = owner_.readOnlyIntent;
}

int TTDS7Connector::ResolveInstancePort(const std::string& host, const std::string& instance) {
  try {
    return QueryInstancePort(host, instance, owner_.ipVersion, owner_.browser);
  } catch (const std::exception& e) {
    ReportError(-1,
                "Cannot find the port of instance '" + instance + "' on host '" + host + "': " + e.what(),
                owner_.ErrorComponent());
  }
  return 0;
}

void TTDS7Connector::InitProtocol() {
  TTDSConnector::InitProtocol();
  TTDSProtocol& p = *protocol_;
  // 0 keeps the server's default; 1..511 rise to 512 in the protocol.
  p.SetPacketSize(owner_.packetSize < 16385 ? owner_.packetSize : 16384);
  p.SetMaxValueBytes(owner_.maxValueBytes);
  p.SetKeepAlive(owner_.keepAlive);
  p.SetOnCollation([this](std::span<const std::uint8_t> c) { OnCollation(c); });
  p.SetLoginTimeout(owner_.connectionTimeout);
  p.SetStatementTimeout(owner_.connectionTimeout);
  p.SetClientLibraryName(STDSClientLibraryName);
  p.SetUuidWithBraces(owner_.uuidWithBraces);
}

void TTDS7Connector::OnCollation(std::span<const std::uint8_t> collation) {
  // The LCID is the low 20 bits; the rest of the first three bytes are
  // comparison flags and a version nibble (MS-TDS 2.2.5.1.2).
  owner_.SetLocaleIdentifier(tds::CollationLcid(collation));
}

std::string TTDS7Connector::UseDatabaseSql(const std::string& name) {
  std::string plain = name;
  if (plain.size() >= 2 && plain.front() == '[' && plain.back() == ']') {
    std::string inner = plain.substr(1, plain.size() - 2);
    plain.clear();
    for (std::size_t i = 0; i < inner.size(); ++i) {
      plain += inner[i];
      if (inner[i] == ']' && i + 1 < inner.size() && inner[i + 1] == ']') ++i;
    }
  }
  std::string quoted = "[";
  for (char c : plain) {
    quoted += c;
    if (c == ']') quoted += ']';
  }
  return "USE " + quoted + "]";
}

void TTDS7Connector::SetDatabase(const std::string& name) {
  std::lock_guard lock(lock_);
  login_.database = name;
  if (!protocol_->HasOpenTransport()) return;
  std::string edition = owner_.EditionText();
  std::transform(edition.begin(), edition.end(), edition.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (edition == "sql azure") {
    Disconnect();
    Connect();
    owner_.SetupSession();
    return;
  }
  owner_.ExecSQL(UseDatabaseSql(name));
}

}  // namespace vorn
