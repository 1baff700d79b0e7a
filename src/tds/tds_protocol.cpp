#include "tds/tds_protocol.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <string>

#include "net/vio_tcp.h"
#include "tds/tds_error.h"
#include "tds/tds_tls_vio.h"
#include "tds/wire/login7.h"
#include "tds/wire/protocol_error.h"

namespace vorn {

namespace {

constexpr std::size_t kMaxLoginPacketSize = 16384;

std::size_t ClampPacketSize(int requested) {
  // 0 asks for the server's default; other values are kept within what the
  // login may request.
  if (requested <= 0) return tds::kDefaultPacketSize;
  return std::clamp<std::size_t>(static_cast<std::size_t>(requested), tds::kMinPacketSize,
                                 kMaxLoginPacketSize);
}

bool KnownVersion(std::uint32_t v) {
  using tds::TdsVersion;
  for (TdsVersion k :
       {TdsVersion::V7_1, TdsVersion::V7_2, TdsVersion::V7_3A, TdsVersion::V7_3B, TdsVersion::V7_4})
    if (v == tds::ToNumber(k)) return true;
  // TDS 7.0 and 7.1 revision 0 answer with these.
  return v == 0x70000000 || v == 0x07010000 || v == 0x71000000;
}

std::uint64_t Descriptor(const std::vector<std::uint8_t>& bytes) {
  if (bytes.size() != 8) throw tds::TdsProtocolError("a transaction descriptor is not 8 bytes");
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | bytes[static_cast<std::size_t>(i)];
  return v;
}

std::string LocalHostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "localhost";
  return name;
}

// Accumulates one statement's messages and hands them on at its DONE.
class MessageGroups {
 public:
  explicit MessageGroups(const TTDSReporter& reporter) : reporter_(reporter) {}
  void Add(tds::ServerMessage m) { current_.push_back(std::move(m)); }
  void CloseGroup() {
    if (current_.empty()) return;
    bool hasError = std::any_of(current_.begin(), current_.end(),
                                [](const auto& m) { return m.msgClass > 10; });
    if (hasError) {
      if (firstError_.empty()) firstError_ = std::move(current_);
    } else if (reporter_.info) {
      for (const auto& m : current_) reporter_.info(m);
    }
    current_.clear();
  }
  // After the response has ended: the first failing statement's messages.
  void Finish() {
    CloseGroup();
    if (firstError_.empty()) return;
    auto group = std::move(firstError_);
    firstError_.clear();
    if (reporter_.serverMessages) reporter_.serverMessages(group);
    // Without a reporter the error still must not pass silently.
    ETDSError e(group.back().text, group.front().number);
    e.SetServerFields(group.front(), group);
    throw e;
  }
  bool HasError() const { return !firstError_.empty(); }

 private:
  const TTDSReporter& reporter_;
  std::vector<tds::ServerMessage> current_;
  std::vector<tds::ServerMessage> firstError_;
};

}  // namespace

// The response being read token by token, with room for one peeked byte.
class TTDSProtocol::ResponseSource : public tds::ByteSource {
 public:
  explicit ResponseSource(TDSPacketChannel& channel) : inner_(channel) {}
  void Read(std::span<std::uint8_t> out) override {
    if (out.empty()) return;
    if (held_) {
      out[0] = *held_;
      held_.reset();
      out = out.subspan(1);
    }
    if (!out.empty()) inner_.Read(out);
  }
  // The packet buffer is shared with the row reader once no peeked byte is held.
  std::span<const std::uint8_t> ReadInPlace(std::size_t count) override {
    return held_ ? std::span<const std::uint8_t>() : inner_.ReadInPlace(count);
  }
  std::span<const std::uint8_t> Window() override {
    return held_ ? std::span<const std::uint8_t>() : inner_.Window();
  }
  void Consume(std::size_t count) override {
    if (held_) Skip(count);
    else inner_.Consume(count);
  }
  std::uint8_t Peek() {
    if (!held_) held_ = inner_.U8();
    return *held_;
  }
  bool MessageEnded() const { return !held_ && inner_.MessageEnded(); }

 private:
  TDSMessageSource inner_;
  std::optional<std::uint8_t> held_;
};

TTDSProtocol::TTDSProtocol() = default;

TTDSProtocol::~TTDSProtocol() {
  Close();
}

void TTDSProtocol::Close() {
  if (secure_) secure_->Close();
  if (transport_) transport_->Close();
  Detach();
}

void TTDSProtocol::Detach() {
  secure_.reset();
  loginTls_.reset();
  {
    LockGuard guard(transportLock_);
    transport_.reset();
  }
  channel_.SetTransport(nullptr);
  loggedIn_ = false;
  responsePending_ = false;
  response_.reset();
  tlsMode_ = TTDSTlsMode::None;
  transactionDescriptor_ = 0;
  tokens_ = tds::TokenContext{};
  // What the closed session reported must not outlive it: a later login
  // (possibly to another server after a redirect) starts from nothing.
  spid_ = 0;
  database_.clear();
  collation_.clear();
  negotiatedPacketSize_ = 0;
}

void TTDSProtocol::SetMaxValueBytes(std::uint64_t bytes) {
  maxValueBytes_ = std::min(bytes == 0 ? tds::kDefaultMaxValueBytes : bytes, tds::kMaxLargeValueBytes);
  wire_.maxValueBytes = maxValueBytes_;
  tokens_.wire.maxValueBytes = maxValueBytes_;
}

void TTDSProtocol::Fail() {
  Close();
}

void TTDSProtocol::OpenTransport() {
  std::unique_ptr<TKxVio> vio;
  if (transportFactory_) {
    vio = transportFactory_(host_, port_);
  } else {
    auto tcp = std::make_unique<TKxVioTcp>(&proxyOptions_, ipVersion_, port_, host_, "TDS");
    tcp->SetKeepAlive(keepAlive_);
    vio = std::move(tcp);
  }
  if (!vio) throw ETDSError("No transport for " + host_);
  vio->SetTimeout(loginTimeout_);
  vio->Connect();
  {
    LockGuard guard(transportLock_);
    transport_ = std::shared_ptr<TKxVio>(std::move(vio));
  }
  channel_.SetTransport(transport_.get());
  channel_.SetPacketSize(tds::kDefaultPacketSize);
}

void TTDSProtocol::Login(const TTDSLoginRecord& login, bool encrypt, const TTDSReporter& reporter) {
  Close();
  redirect_.reset();
  database_.clear();
  collation_.clear();
  spid_ = 0;
  wire_ = tds::WireContext{};
  wire_.maxValueBytes = maxValueBytes_;
  try {
    OpenTransport();
    Prelogin(login, encrypt);
    SendLogin7(login);
    ReadLoginResponse(reporter);
    if (negotiatedPacketSize_ != 0) channel_.SetPacketSize(negotiatedPacketSize_);
    // The login time-out ends with the login; statements have their own.
    transport_->SetReceiveTimeout(0);
    loggedIn_ = true;
    resetPending_ = false;
    loginDatabase_ = database_;
  } catch (...) {
    Fail();
    throw;
  }
}

void TTDSProtocol::Prelogin(const TTDSLoginRecord& login, bool encrypt) {
  tds::PreloginRequest request;
  request.version = static_cast<std::uint32_t>(kClientVersion) << 16;
  request.instance = login.instanceName;
  request.threadId = static_cast<std::uint32_t>(getpid());
  request.mars = false;  // the session multiplexer is not built; the server is asked for plain TDS
  // OFF rather than NOT_SUP: even without encryption the login record (and
  // its password) then travels inside TLS.
  request.encryption = encrypt ? tds::Encryption::On : tds::Encryption::Off;
  auto payload = tds::BuildPrelogin(request);
  channel_.SendMessage(tds::PacketType::Prelogin, payload);

  std::vector<std::uint8_t> reply;
  std::uint8_t type = channel_.ReadMessage(reply);
  if (type != static_cast<std::uint8_t>(tds::PacketType::TabularResult) &&
      type != static_cast<std::uint8_t>(tds::PacketType::Prelogin))
    throw tds::TdsProtocolError("unexpected packet type " + tds::HexByte(type) +
                                " for the PRELOGIN reply");
  tds::PreloginResponse response = tds::ParsePreloginResponse(reply);
  if (response.instanceResult != 0 && !login.instanceName.empty()) {
    // The server at this address is another instance; it ends the
    // connection after this reply.
    throw ETDSError("Instance '" + login.instanceName + "' is not the server listening on host '" +
                    host_ + "', port " + std::to_string(port_) + ": check the instance name and port");
  }
  switch (response.encryption) {
    case tds::Encryption::NotSup:
      if (encrypt) throw ETDSError("The server does not support encryption");
      tlsMode_ = TTDSTlsMode::None;
      return;
    case tds::Encryption::Off:
      if (encrypt) throw ETDSError("The server refused encryption");
      tlsMode_ = TTDSTlsMode::LoginOnly;
      break;
    case tds::Encryption::On:
    case tds::Encryption::Req:
      tlsMode_ = TTDSTlsMode::Full;
      break;
  }
  auto engine = Handshake(login);
  if (tlsMode_ == TTDSTlsMode::Full) {
    secure_ = std::make_shared<TDSTlsVio>(transport_, std::move(engine));
    channel_.SetTransport(secure_.get());
  } else {
    loginTls_ = std::move(engine);
  }
}

std::unique_ptr<TlsEngine> TTDSProtocol::Handshake(const TTDSLoginRecord& login) {
  TlsConfig config = TlsConfig::FromSslOptions(sslOptions_, login.host);
  // Login-only TLS protects the password from passive listeners; as in other
  // clients, its certificate is not checked, because the caller never asked
  // for encryption and servers commonly use self-signed certificates then.
  config.trustServerCertificate = login.trustServerCertificate ||
                                  sslOptions_.TrustServerCertificate ||
                                  tlsMode_ == TTDSTlsMode::LoginOnly;
  auto engine = std::make_unique<TlsEngine>(config);
  std::vector<std::uint8_t> message;
  for (;;) {
    bool complete = engine->Handshake();
    if (engine->HasCiphertext()) {
      auto records = engine->TakeCiphertext();
      channel_.SendMessage(tds::PacketType::Prelogin, records);
    }
    if (complete) return engine;
    std::uint8_t type = channel_.ReadMessage(message);
    if (type != static_cast<std::uint8_t>(tds::PacketType::Prelogin) &&
        type != static_cast<std::uint8_t>(tds::PacketType::TabularResult))
      throw tds::TdsProtocolError("unexpected packet type " + tds::HexByte(type) +
                                  " during the TLS handshake");
    engine->FeedCiphertext(message);
  }
}

void TTDSProtocol::SendLogin7(const TTDSLoginRecord& login) {
  if (login.integratedSecurity) throw ETDSError("Integrated authentication is not supported yet");
  tds::Login7Request r;
  r.tdsVersion = tds::ToNumber(tds::TdsVersion::V7_4);
  r.packetSize = static_cast<std::uint32_t>(ClampPacketSize(requestedPacketSize_));
  r.clientProgVer = static_cast<std::uint32_t>(kClientVersion) << 16;
  r.clientPid = static_cast<std::uint32_t>(getpid());
  r.optionFlags1 = tds::kLoginUseDbOn | tds::kLoginInitDbFatal | tds::kLoginSetLangOn;
  r.optionFlags2 = tds::kLoginInitLangFatal | tds::kLoginOdbcOn;
  r.typeFlags = login.readOnlyIntent ? tds::kLoginReadOnlyIntent : 0;
  r.clientLcid = 0x0409;
  r.hostName = login.workstationId.empty() ? LocalHostName() : login.workstationId;
  r.language = login.language;
  r.userName = login.userName;
  r.password = login.password;
  r.appName = login.applicationName;
  r.serverName = login.host;
  r.cltIntName = clientLibraryName_;
  r.database = login.database;
  auto payload = tds::BuildLogin7(r);
  volatile char* p = r.password.data();
  for (std::size_t i = 0; i < r.password.size(); ++i) p[i] = 0;
  try {
    if (loginTls_) {
      // Login-only TLS: the LOGIN7 packets go inside TLS records straight on
      // the transport; afterwards TLS is dropped and the session is plain.
      auto packets = channel_.EncodeMessage(tds::PacketType::Login7, payload);
      loginTls_->WritePlaintext(packets);
      std::fill(packets.begin(), packets.end(), 0);
      channel_.WriteRaw(loginTls_->TakeCiphertext());
      loginTls_.reset();
    } else {
      channel_.SendMessage(tds::PacketType::Login7, payload);
    }
  } catch (...) {
    std::fill(payload.begin(), payload.end(), 0);
    throw;
  }
  std::fill(payload.begin(), payload.end(), 0);
}

void TTDSProtocol::ReadLoginResponse(const TTDSReporter& reporter) {
  TDSMessageSource source(channel_);
  tokens_ = tds::TokenContext{};
  tokens_.wire = wire_;
  MessageGroups groups(reporter);
  std::optional<tds::LoginAck> ack;
  for (;;) {
    tds::Token token = tds::ReadToken(source, tokens_);
    if (auto* a = std::get_if<tds::LoginAck>(&token)) {
      if (!KnownVersion(a->tdsVersion))
        throw tds::TdsProtocolError("the server answered with an unknown TDS version");
      ack = *a;
      // 7.0 and the early 7.1 numbers read with the 7.1 widths.
      wire_.version = a->tdsVersion >= tds::ToNumber(tds::TdsVersion::V7_1)
                          ? static_cast<tds::TdsVersion>(a->tdsVersion)
                          : tds::TdsVersion::V7_1;
      tokens_.wire = wire_;
    } else if (auto* e = std::get_if<tds::EnvChange>(&token)) {
      if (e->type == tds::kEnvRouting) {
        // A redirect is only believed after the server accepted the login.
        if (ack && e->routing && e->routing->protocol == 0 && !e->routing->server.empty())
          redirect_ = e->routing;
      } else {
        ApplyEnvChange(*e);
      }
    } else if (auto* m = std::get_if<tds::ServerMessage>(&token)) {
      groups.Add(*m);
    } else if (auto* d = std::get_if<tds::Done>(&token)) {
      groups.CloseGroup();
      if (!d->More() && d->token != tds::kTokenDoneInProc) break;
    }
  }
  spid_ = source.Spid();
  if (!source.MessageEnded())
    throw tds::TdsProtocolError("data after the final DONE of the login response");
  groups.Finish();
  if (!ack) throw ETDSError("Login failed: the server sent no login acknowledgement");
  if (onLoginAck_) {
    TTDSLoginAckInfo info;
    info.programName = ack->progName;
    char text[32];
    std::snprintf(text, sizeof text, "%d.%02d.%04d", ack->majorVer, ack->minorVer, ack->Build());
    info.versionText = text;
    info.majorVersion = ack->majorVer;
    info.minorVersion = ack->minorVer;
    onLoginAck_(info);
  }
}

void TTDSProtocol::ApplyEnvChange(const tds::EnvChange& e) {
  switch (e.type) {
    case tds::kEnvDatabase:
      database_ = e.newText;
      break;
    case tds::kEnvPacketSize: {
      std::size_t size = 0;
      for (char c : e.newText) {
        if (c < '0' || c > '9' || size > tds::kMaxPacketSize)
          throw tds::TdsProtocolError("bad packet size");
        size = size * 10 + static_cast<std::size_t>(c - '0');
      }
      if (size < tds::kMinPacketSize || size > tds::kMaxPacketSize)
        throw tds::TdsProtocolError("bad packet size");
      // Adopted after the login response has been read.
      if (loggedIn_)
        channel_.SetPacketSize(size);
      else
        negotiatedPacketSize_ = size;
      break;
    }
    case tds::kEnvSqlCollation:
      collation_ = e.newBytes;
      if (collation_.size() == 5) {
        std::array<std::uint8_t, 5> c{};
        std::copy(collation_.begin(), collation_.end(), c.begin());
        wire_.collation = c;
        tokens_.wire.collation = c;
      }
      if (onCollation_ && !collation_.empty()) onCollation_(collation_);
      break;
    case tds::kEnvBeginTran:
      transactionDescriptor_ = Descriptor(e.newBytes);
      break;
    case tds::kEnvCommitTran:
    case tds::kEnvRollbackTran:
    case tds::kEnvTranEnded:
    case tds::kEnvDefectTran:
      transactionDescriptor_ = 0;
      break;
    default:
      break;
  }
}

void TTDSProtocol::SendRequest(tds::PacketType type, std::span<const std::uint8_t> payload) {
  if (!Connected()) throw ETDSError("Not connected");
  if (responsePending_)
    throw ETDSError("Connection is busy with results for another command", 0, nullptr, 0, 0);
  std::uint8_t status = 0;
  if (resetPending_) {
    status = tds::kStatusResetConnection;
    resetPending_ = false;
  }
  channel_.SendMessage(type, payload, status);
  responsePending_ = true;
}

std::int64_t TTDSProtocol::ExecuteSql(const std::string& sql, const TTDSReporter& reporter,
                                      const TokenHandler& handler) {
  auto payload = tds::BuildSqlBatch(wire_, sql, transactionDescriptor_);
  SendRequest(tds::PacketType::SqlBatch, payload);
  return ReadResponse(reporter, handler);
}

void TTDSProtocol::TransactionRequest(tds::TmRequest request, const std::string& name,
                                      tds::TmIsolation isolation, const TTDSReporter& reporter) {
  if (!wire_.UsesTransactionManager())
    throw ETDSError("Transaction-manager requests need TDS 7.2 or later");
  auto payload = tds::BuildTmRequest(wire_, transactionDescriptor_, request, name, isolation);
  SendRequest(tds::PacketType::TransactionManager, payload);
  ReadResponse(reporter, {});
}

std::int64_t TTDSProtocol::ReadResponse(const TTDSReporter& reporter, const TokenHandler& handler) {
  MessageGroups groups(reporter);
  std::int64_t rows = -1;
  // A silent peer (a dead route, a half-open connection) must not hold the
  // caller for ever; commands have their own time-out and never get here.
  if (statementTimeout_ > 0 && transport_) transport_->SetReceiveTimeout(statementTimeout_);
  struct WaitForEver {
    TTDSProtocol& p;
    ~WaitForEver() {
      if (p.statementTimeout_ > 0 && p.transport_) p.transport_->SetReceiveTimeout(0);
    }
  } restore{*this};
  try {
    TDSMessageSource source(channel_);
    for (;;) {
      tds::Token token = tds::ReadToken(source, tokens_);
      if (auto* e = std::get_if<tds::EnvChange>(&token)) {
        ApplyEnvChange(*e);
      } else if (auto* m = std::get_if<tds::ServerMessage>(&token)) {
        groups.Add(*m);
      } else if (auto* d = std::get_if<tds::Done>(&token)) {
        groups.CloseGroup();
        if (d->HasCount())
          rows = static_cast<std::int64_t>(
              std::min<std::uint64_t>(d->rowCount, std::numeric_limits<std::int64_t>::max()));
        if (handler) handler(token);
        if (!d->More() && d->token != tds::kTokenDoneInProc) {
          if (!source.MessageEnded()) throw tds::TdsProtocolError("data after the final DONE");
          break;
        }
      } else if (handler) {
        handler(token);
      }
    }
  } catch (const tds::TdsProtocolError&) {
    Fail();
    throw;
  } catch (const ETDSError&) {
    Fail();  // the transport failed
    throw;
  }
  responsePending_ = false;
  groups.Finish();
  return rows;
}

void TTDSProtocol::Cancel(int waitSeconds) {
  if (!Connected()) return;
  channel_.SendAttention();
  ReadAttentionAck(waitSeconds);
}

void TTDSProtocol::AbortTransport() {
  std::shared_ptr<TKxVio> transport;
  {
    LockGuard guard(transportLock_);
    transport = transport_;
  }
  if (transport) transport->Close();
}

void TTDSProtocol::ReadAttentionAck(int waitSeconds) {
  if (!Connected()) return;
  // A silent server must not hold the caller: each read waits at most
  // `waitSeconds`.
  transport_->SetReceiveTimeout(waitSeconds > 0 ? waitSeconds : kAttentionWaitSeconds);
  // Read away every message up to the DONE that acknowledges the attention,
  // even when the response had already ended before the attention arrived.
  // A response read incrementally is continued from where its reader stopped.
  std::unique_ptr<ResponseSource> current = std::move(response_);
  try {
    for (;;) {
      std::unique_ptr<ResponseSource> source =
          current ? std::move(current) : std::make_unique<ResponseSource>(channel_);
      bool acknowledged = false;
      while (!source->MessageEnded()) {
        tds::Token token = tds::ReadToken(*source, tokens_);
        if (auto* d = std::get_if<tds::Done>(&token); d && d->Attention()) acknowledged = true;
        if (auto* e = std::get_if<tds::EnvChange>(&token)) ApplyEnvChange(*e);
      }
      if (acknowledged) break;
    }
  } catch (const ETDSError&) {
    // The transport failed or timed out: the session is lost.
    Fail();
    ETDSError e(SAttentionUnanswered);
    e.SetFatalWithoutNumber(1);
    throw e;
  } catch (...) {
    Fail();
    throw;
  }
  if (transport_) transport_->SetReceiveTimeout(0);
  responsePending_ = false;
}

void TTDSProtocol::SendRequestMessage(tds::PacketType type,
                                      std::span<const std::uint8_t> payload) {
  SendRequest(type, payload);
  response_ = std::make_unique<ResponseSource>(channel_);
}

std::uint8_t TTDSProtocol::PeekToken() {
  if (!response_) throw ETDSError("No response is being read");
  try {
    return response_->Peek();
  } catch (...) {
    Fail();
    throw;
  }
}

tds::Token TTDSProtocol::ReadNextToken() {
  if (!response_) throw ETDSError("No response is being read");
  try {
    tds::Token token = tds::ReadToken(*response_, tokens_);
    if (auto* e = std::get_if<tds::EnvChange>(&token)) ApplyEnvChange(*e);
    return token;
  } catch (...) {
    Fail();
    throw;
  }
}

tds::ByteSource& TTDSProtocol::TokenBody() {
  if (!response_) throw ETDSError("No response is being read");
  response_->U8();
  return *response_;
}

void TTDSProtocol::EndResponse() {
  bool ended = response_ && response_->MessageEnded();
  response_.reset();
  responsePending_ = false;
  if (!ended) {
    Fail();
    throw tds::TdsProtocolError("data after the final DONE");
  }
}

void TTDSProtocol::SendAttention() {
  if (Connected()) channel_.SendAttention();
}

}  // namespace vorn
