#include "access/ms_direct_connector.h"

#include "access/ms_sql_connection.h"

#include "foundation/base/suppressed_error.h"
namespace vorn {

namespace {

std::int64_t LittleEndianSigned(const std::vector<std::uint8_t>& b) {
  std::uint64_t v = 0;
  for (std::size_t i = b.size(); i-- > 0;) v = (v << 8) | b[i];
  if (b.size() < 8 && !b.empty() && (b.back() & 0x80) != 0) v |= ~std::uint64_t{0} << (8 * b.size());
  return static_cast<std::int64_t>(v);
}

// An extra session that runs the main session's set-up statements once,
// after its login.
class TSetUpExtraSession : public TTDSExtraSession {
 public:
  TSetUpExtraSession(std::unique_ptr<TTDSExtraSession> inner, std::string setupSql)
      : inner_(std::move(inner)), setupSql_(std::move(setupSql)) {}
  void Connect() override {
    const bool fresh = !inner_->Connector().Protocol().Connected();
    inner_->Connect();
    if (fresh && !setupSql_.empty()) inner_->Connector().ExecSQLDirect(setupSql_);
  }
  TTDSConnector& Connector() override { return inner_->Connector(); }
  bool BelongsToPool() const override { return inner_->BelongsToPool(); }
  void ReturnToPool() override { inner_->ReturnToPool(); }

 private:
  std::unique_ptr<TTDSExtraSession> inner_;
  std::string setupSql_;
};

}  // namespace

Variant DecodeSimpleValue(const tds::TypeInfo& type, const std::optional<std::vector<std::uint8_t>>& raw) {
  if (!raw) return Variant::Null();
  const std::vector<std::uint8_t>& b = *raw;
  switch (type.type) {
    case tds::kTypeInt1:  // INT1 (unsigned)
      if (b.size() != 1) break;
      return Variant(static_cast<std::int32_t>(b[0]));
    case tds::kTypeInt2:
    case tds::kTypeInt4:
    case tds::kTypeInt8:
    case tds::kTypeIntN:
      if (b.empty() || b.size() > 8) break;
      if (b.size() == 1) return Variant(static_cast<std::int32_t>(b[0]));
      if (b.size() <= 4) return Variant(static_cast<std::int32_t>(LittleEndianSigned(b)));
      return Variant(LittleEndianSigned(b));
    case tds::kTypeBit:
    case tds::kTypeBitN:
      if (b.size() != 1) break;
      return Variant(b[0] != 0);
    case tds::kTypeVarChar:
    case tds::kTypeChar:
    case tds::kTypeBigVarChar:
    case tds::kTypeBigChar:
      return Variant(std::string(b.begin(), b.end()));
    case tds::kTypeNVarChar:
    case tds::kTypeNChar: {  // NCHAR
      if (b.size() % 2 != 0) break;
      std::u16string text(b.size() / 2, u'\0');
      for (std::size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char16_t>(b[2 * i] | (b[2 * i + 1] << 8));
      return Variant(text);
    }
    case tds::kTypeDecimal:
    case tds::kTypeNumeric:
    case tds::kTypeDecimalN:
    case tds::kTypeNumericN: {  // NUMERICN: sign byte, then the magnitude little-endian
      if (b.size() < 2 || b.size() > 17 || type.scale != 0) break;
      std::uint64_t magnitude = 0;
      for (std::size_t i = b.size(); i-- > 1;) {
        if (magnitude >> 56) throw ERAError("Value of a connection query is out of range");
        magnitude = (magnitude << 8) | b[i];
      }
      if (magnitude > static_cast<std::uint64_t>(INT64_MAX))
        throw ERAError("Value of a connection query is out of range");
      auto value = static_cast<std::int64_t>(magnitude);
      return Variant(b[0] == 1 ? value : -value);
    }
    default:
      throw ERAError("Unsupported column type " + std::to_string(type.type) +
                     " in a connection query");
  }
  throw ERAError("Malformed value of column type " + std::to_string(type.type));
}

TMSDirectConnector::TMSDirectConnector(TMSSQLConnection& owner)
    : TKxConnector(owner), ms_(owner), tds_(std::make_unique<TTDS7Connector>(static_cast<TTDSConnectorOwner&>(*this))) {}

TMSDirectConnector::~TMSDirectConnector() {
  try {
    tds_->Disconnect();
  } catch (...) {
    ReportSuppressedError("TMSDirectConnector::~TMSDirectConnector");
  }
  password.assign(password.size(), '\0');
}

void TMSDirectConnector::LoadSettings() {
  const TMSSQLOptions& o = ms_.Options();
  server = ms_.Server();
  port = ms_.Port();
  userName = ms_.Username();
  password = ms_.Password();
  applicationName = o.ApplicationName;
  workstationId = ms_.WorkstationID();
  language = o.Language;
  database = ms_.Database();
  windowsAuthentication = o.Authentication == TMSAuthentication::auWindows;
  trustServerCertificate = o.TrustServerCertificate;
  multipleActiveResultSets = o.MultipleActiveResultSets;
  readOnlyIntent = o.ApplicationIntent == TApplicationIntent::aiReadOnly;
  encrypt = o.Encrypt;
  packetSize = o.PacketSize;
  maxValueBytes = static_cast<std::uint64_t>(o.MaxValueSize);
  keepAlive = o.KeepAlive;
  connectionTimeout = ms_.ConnectionTimeout();
  uuidWithBraces = ms_.UuidWithBraces();
  multipleConnections = o.MultipleConnections;
  ipVersion = ms_.IPVersion();
  proxyOptions = ms_.ProxyOptions();
  sslOptions = ms_.SSLOptions();
}

void TMSDirectConnector::Connect() {
  auto attempt = [this](const std::string* partner) {
    LoadSettings();
    if (partner) server = *partner;
    tds_->PrepareLoginInfo();
    // The copy of the password is only needed for the login record.
    password.assign(password.size(), '\0');
    password.clear();
    tds_->Connect();
  };
  const std::string partner = ms_.Options().FailoverPartner;
  try {
    attempt(nullptr);
  } catch (const ETDSError& e) {
    // Only a server that cannot be reached hands over to its mirroring
    // partner; one that answered (a refused login has a server number) did not
    // fail over.
    if (partner.empty() || e.ErrorCode() != 0) throw;
    attempt(&partner);
  }
  SetServerInfo(tds_->ServerName(), tds_->ServerVersionFull(), tds_->ServerMajorVersion(),
                tds_->ServerMinorVersion());
}

void TMSDirectConnector::Disconnect() {
  // Commands still working on the session stop before it closes.
  ms_.EndSessionUsers(false);
  tds_->Disconnect();
}

bool TMSDirectConnector::Connected() const {
  return const_cast<TTDS7Connector&>(*tds_).Protocol().Connected();
}

std::uint32_t TMSDirectConnector::TdsVersion() const {
  return Connected() ? const_cast<TTDS7Connector&>(*tds_).Protocol().TdsVersion() : 0;
}

void TMSDirectConnector::SetDatabase(const std::string& name) {
  database = name;
  tds_->SetDatabase(name);
}

std::string TMSDirectConnector::CurrentDatabase() const {
  return Connected() ? const_cast<TTDS7Connector&>(*tds_).Protocol().Database() : std::string();
}

void TMSDirectConnector::ExecuteBatch(const std::string& sql) { tds_->ExecSQLDirect(sql); }

std::vector<Variant> TMSDirectConnector::QueryFirstRow(const std::string& sql) {
  TTDSReporter reporter;
  reporter.info = [this](const tds::ServerMessage& m) { tds_->ReportInfo(m, ErrorComponent()); };
  reporter.serverMessages = [this](const std::vector<tds::ServerMessage>& list) {
    tds_->ReportServerMessages(list, ErrorComponent());
  };
  std::shared_ptr<const tds::ColMetadata> columns;
  std::vector<Variant> row;
  bool haveRow = false;
  std::exception_ptr decodeError;
  tds_->Protocol().ExecuteSql(sql, reporter, [&](const tds::Token& token) {
    if (const auto* meta = std::get_if<tds::ColMetadata>(&token)) {
      if (!haveRow && !meta->noMetadata) columns = std::make_shared<tds::ColMetadata>(*meta);
    } else if (const auto* r = std::get_if<tds::Row>(&token)) {
      if (haveRow || !columns || decodeError) return;
      haveRow = true;
      // The rest of the response is still read; a bad value is raised after.
      try {
        for (std::size_t i = 0; i < r->values.size() && i < columns->columns.size(); ++i)
          row.push_back(DecodeSimpleValue(columns->columns[i].type, r->values[i]));
      } catch (...) {
        decodeError = std::current_exception();
      }
    }
  });
  if (decodeError) std::rethrow_exception(decodeError);
  return row;
}

TComponent* TMSDirectConnector::ErrorComponent() { return ms_.OwnerComponent(); }

void TMSDirectConnector::InfoMessage(const ETDSError& info) { ms_.DoInfoMessage(info); }

void TMSDirectConnector::ExecSQL(const std::string& sql) { tds_->ExecSQLDirect(sql); }

void TMSDirectConnector::SetupSession() { ms_.RunSessionSetup(); }

std::unique_ptr<TTDSExtraSession> TMSDirectConnector::CreateExtraSession(TTDSConnector& main) {
  return std::make_unique<TSetUpExtraSession>(TTDSConnectorOwner::CreateExtraSession(main),
                                              ms_.SessionSetupSQL());
}

std::string TMSDirectConnector::EditionText() const { return ms_.ServerEditionText(); }

void TMSDirectConnector::SetLocaleIdentifier(std::uint32_t lcid) {
  ms_.SetProp(prLocaleIdentifier, static_cast<int>(lcid));
}

}  // namespace vorn
