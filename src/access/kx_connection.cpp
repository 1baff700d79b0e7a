#include "access/kx_connection.h"

#include <algorithm>

#include "foundation/threads/scope_guard.h"

#include "access/fail_over.h"
#include "access/kx_connection_pool.h"
#include "access/kx_connector.h"

#include "foundation/base/suppressed_error.h"
namespace vorn {

namespace {

template <class E>
E AsEnum(const Variant& value, E last) {
  int ordinal = value.AsInteger();
  if (ordinal < 0 || ordinal > static_cast<int>(last))
    throw EConvertError("Value " + std::to_string(ordinal) + " is out of range");
  return static_cast<E>(ordinal);
}

}  // namespace

TKxConnection::TKxConnection() : transaction_(std::make_unique<TKxTransaction>()) {
  transaction_->AddConnection(this);
  proxyOptions_.Disabled = false;
  httpOptions_.ProxyOptions = &proxyOptions_;
}

TKxConnection::~TKxConnection() {
  // A derived connection tells its users before its session goes; what is
  // left only forgets this connection here.
  EndSessionUsers(true);
  if (transaction_) transaction_->RemoveConnection(this);
}

void TKxConnection::BindSessionUser(TKxSessionUser* user) {
  std::lock_guard guard(sessionUsersLock_);
  if (std::find(sessionUsers_.begin(), sessionUsers_.end(), user) == sessionUsers_.end())
    sessionUsers_.push_back(user);
}

void TKxConnection::UnbindSessionUser(TKxSessionUser* user) {
  std::lock_guard guard(sessionUsersLock_);
  std::erase(sessionUsers_, user);
}

void TKxConnection::EndSessionUsers(bool connectionGone) {
  // One at a time, without the lock held: a user may bind or unbind others
  // (its batch command) while it ends.
  std::vector<TKxSessionUser*> told;
  for (;;) {
    TKxSessionUser* next = nullptr;
    {
      std::lock_guard guard(sessionUsersLock_);
      for (TKxSessionUser* u : sessionUsers_)
        if (std::find(told.begin(), told.end(), u) == told.end()) {
          next = u;
          break;
        }
      if (!next) break;
      told.push_back(next);
      if (connectionGone) std::erase(sessionUsers_, next);
    }
    next->SessionEnding(connectionGone);
  }
}

std::unique_ptr<TKxTransaction> TKxConnection::CreateTransaction() {
  return std::make_unique<TKxTransaction>();
}

void TKxConnection::ReplaceTransaction(std::unique_ptr<TKxTransaction> transaction) {
  if (transaction_) transaction_->RemoveConnection(this);
  transaction_ = std::move(transaction);
  transaction_->AddConnection(this);
}

void TKxConnection::Ping() { ExecSQL("SELECT 1"); }

bool TKxConnection::CheckIsValid() {
  isValid_ = connected_;
  if (connected_) {
    try {
      ExecSQL("/* Check connection */");
    } catch (...) {
      isValid_ = false;
    }
  }
  return isValid_;
}

void PushTransportSettings(TKxConnection& c, const TSSLOptions& ssl, const THttpOptions& http,
                           const TProxyOptions& proxy) {
  c.SetProp(prSSLCipher, ssl.Cipher);
  c.SetProp(prSSLCA, ssl.CA);
  c.SetProp(prSSLKey, ssl.Key);
  c.SetProp(prSSLCert, ssl.Cert);
  c.SetProp(prUseHttp, http.Enabled);
  c.SetProp(prHttpUrl, http.Url);
  c.SetProp(prHttpUsername, http.Username);
  c.SetProp(prHttpPassword, http.Password);
  c.SetProp(prHttpTrustServerCertificate, http.TrustServerCertificate);
  c.SetProp(prProxyHostname, proxy.Hostname);
  c.SetProp(prProxyPort, proxy.Port);
  c.SetProp(prProxyUsername, proxy.Username);
  c.SetProp(prProxyPassword, proxy.Password);
  c.SetProp(prProxySocksVersion, static_cast<int>(proxy.SocksVersion));
  c.SetProp(prProxyResolveDNS, proxy.ResolveDNS);
}

bool TKxConnection::ReturnToPool(std::unique_ptr<TKxConnection> connection) {
  if (!connection) return false;
  connection->OnError = nullptr;
  connection->OnInfoMessage = nullptr;
  connection->OnReconnectError = nullptr;
  connection->OnReconnectSuccess = nullptr;
  connection->SetOwnerComponent(nullptr);
  // Commands of the old user forget the connection: it serves another now.
  connection->EndSessionUsers(true);
  std::shared_ptr<TKxConnectionPool> pool = connection->pool_;
  if (!pool) return false;  // freed here
  return pool->PutConnection(std::move(connection));
}

void TKxConnection::DoInfoMessage(const ERAError& message) {
  if (OnInfoMessage) OnInfoMessage(message);
}

// The loop of attempts: the callback decides (reconnect is preset to true from
// the second call on) and the session is re-established until the callback
// stops or a reconnect succeeds. The in-error flag keeps errors raised by the
// reconnect itself from re-entering the loop.
void TKxConnection::ProcessError(const ERAError& error, bool& fail) {
  int attempt = 0;
  while (!inError_) {
    bool reconnect = attempt > 0;
    bool reexecute = false;
    TConnLostCause cause = TConnLostCause::clUnknown;
    if (OnError) {
      inError_ = true;
      ScopeGuard clear([this] { inError_ = false; });
      OnError(error, fail, reconnect, reexecute, attempt, cause);
    }
    if (reconnect) {
      reconnected_ = false;
      {
        inError_ = true;
        ScopeGuard clear([this] { inError_ = false; });
        if (attempt == 0) {
          // Drop the broken session quickly; the timeout comes back on every path.
          int saved = connectionTimeout_;
          connectionTimeout_ = 1;
          ScopeGuard restore([this, saved] { connectionTimeout_ = saved; });
          try {
            Disconnect();
          } catch (...) {
            ReportSuppressedError("TKxConnection::ProcessError");
          }
        }
        try {
          Connect();
          reconnected_ = true;
        } catch (...) {
          ReportSuppressedError("TKxConnection::ProcessError");
        }
        if (reconnected_ && OnReconnectSuccess) {
          try {
            OnReconnectSuccess();
          } catch (...) {
            ReportSuppressedError("TKxConnection::ProcessError");
          }
        }
      }
      if (reconnected_ && reexecute) throw EFailOver(cause);
      ++attempt;
    }
    if (!reconnect && attempt > 0 && !reconnected_ && OnReconnectError) {
      inError_ = true;
      bool wasConnected = connected_;
      connected_ = true;
      ScopeGuard clear([this, wasConnected] {
        connected_ = wasConnected;
        inError_ = false;
      });
      try {
        OnReconnectError();
      } catch (...) {
        ReportSuppressedError("TKxConnection::ProcessError");
      }
    }
    if (!reconnect || reconnected_) break;
  }
}

bool TKxConnection::SetProp(TPropId prop, const Variant& value) {
  switch (prop) {
    case prUsername: SetUsername(value.AsString()); return true;
    case prPassword: SetPassword(value.AsString()); return true;
    case prServer: SetServer(value.AsString()); return true;
    case prConnectionTimeout: connectionTimeout_ = value.AsInteger(); return true;
    case prAutoCommit: autoCommit_ = value.AsBoolean(); return true;
    case prConvertLineBreaks: convertLineBreaks_ = value.AsBoolean(); return true;
    case prDisconnectedMode: disconnectedMode_ = value.AsBoolean(); return true;
    case prIsolationLevel: {
      int level = value.AsInteger();
      if (level < 0 || level > static_cast<int>(TIsolationLevel::ilSnapshot))
        throw ERAError(SUnsupportedIsolationLevel);
      SetIsolationLevel(static_cast<TIsolationLevel>(level));
      return true;
    }
    case prEnableBCD: enableBCD_ = value.AsBoolean(); return true;
    case prEnableFMTBCD: enableFMTBCD_ = value.AsBoolean(); return true;
    case prDefaultSortType: defaultSortType_ = AsEnum(value, TSortType::stBinary); return true;
    case prUuidWithBraces: uuidWithBraces_ = value.AsBoolean(); return true;
    case prKeepWideMemos: keepWideMemos_ = value.AsBoolean(); return true;
    case prUseHttp: httpOptions_.Enabled = value.AsBoolean(); return true;
    case prHttpUrl: httpOptions_.Url = value.AsString(); return true;
    case prHttpUsername: httpOptions_.Username = value.AsString(); return true;
    case prHttpPassword: httpOptions_.Password = value.AsString(); return true;
    case prHttpTrustServerCertificate: httpOptions_.TrustServerCertificate = value.AsBoolean(); return true;
    case prProxyHostname: proxyOptions_.Hostname = value.AsString(); return true;
    case prProxyPort: proxyOptions_.Port = value.AsInteger(); return true;
    case prProxyUsername: proxyOptions_.Username = value.AsString(); return true;
    case prProxyPassword: proxyOptions_.Password = value.AsString(); return true;
    case prProxySocksVersion:
      proxyOptions_.SocksVersion = AsEnum(value, TKxSocksVersion::svSocks5);
      return true;
    case prProxyResolveDNS: proxyOptions_.ResolveDNS = value.AsBoolean(); return true;
    case prSSLCA: sslOptions_.CA = value.AsString(); return true;
    case prSSLCert: sslOptions_.Cert = value.AsString(); return true;
    case prSSLKey: sslOptions_.Key = value.AsString(); return true;
    case prSSLCipher: sslOptions_.Cipher = value.AsString(); return true;
    default: return false;
  }
}

bool TKxConnection::GetProp(TPropId prop, Variant& value) const {
  value = Variant();
  switch (prop) {
    case prUsername: value = username_; return true;
    case prPassword: value = password_; return true;
    case prServer: value = server_; return true;
    case prConnectionTimeout: value = connectionTimeout_; return true;
    case prAutoCommit: value = autoCommit_; return true;
    case prIsolationLevel: value = static_cast<int>(isolationLevel_); return true;
    case prMaxStringSize: value = 0; return true;
    case prUuidWithBraces: value = uuidWithBraces_; return true;
    case prUseHttp: value = httpOptions_.Enabled; return true;
    case prHttpUrl: value = httpOptions_.Url; return true;
    case prHttpUsername: value = httpOptions_.Username; return true;
    case prHttpPassword: value = httpOptions_.Password; return true;
    case prHttpTrustServerCertificate: value = httpOptions_.TrustServerCertificate; return true;
    case prProxyHostname: value = proxyOptions_.Hostname; return true;
    case prProxyPort: value = proxyOptions_.Port; return true;
    case prProxyUsername: value = proxyOptions_.Username; return true;
    case prProxyPassword: value = proxyOptions_.Password; return true;
    case prProxySocksVersion: value = static_cast<int>(proxyOptions_.SocksVersion); return true;
    case prProxyResolveDNS: value = proxyOptions_.ResolveDNS; return true;
    case prSSLCA: value = sslOptions_.CA; return true;
    case prSSLCert: value = sslOptions_.Cert; return true;
    case prSSLKey: value = sslOptions_.Key; return true;
    case prSSLCipher: value = sslOptions_.Cipher; return true;
    default: return false;
  }
}

void TKxConnection::Assign(const TKxConnection& source) {
  server_ = source.server_;
  username_ = source.username_;
  password_ = source.password_;
  enableBCD_ = source.enableBCD_;
  enableFMTBCD_ = source.enableFMTBCD_;
  uuidWithBraces_ = source.uuidWithBraces_;
  OnError = source.OnError;
  ioHandler_ = source.ioHandler_;
  httpOptions_.Assign(source.httpOptions_);
  httpOptions_.ProxyOptions = &proxyOptions_;
  proxyOptions_.Assign(source.proxyOptions_);
  sslOptions_.Assign(source.sslOptions_);
}

}  // namespace vorn
