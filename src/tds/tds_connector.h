#pragma once
// TTDSConnector / TTDS7Connector: the object an internal SQL Server
// connection creates for the direct TDS provider. Gathers the login record,
// configures and drives the protocol object, follows one routing redirect,
// turns server messages into ETDSError or informational callbacks, and
// switches databases.
//
// The owner (the internal connection) is reached through TTDSConnectorOwner,
// which it implements: this layer never includes the layers above it.
//
// Owner: the internal connection; the connector owns its protocol object.
// Thread: Connect, Disconnect and SetDatabase are serialised by the
// connector's lock; errors raised on a worker thread reach the caller's thread
// through CloneException.

#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "net/vio_options.h"
#include "platform/component.h"
#include "tds/client_alias.h"
#include "tds/instance_resolver.h"
#include "tds/tds_error.h"
#include "tds/tds_login_record.h"
#include "tds/tds_protocol.h"

namespace vorn {

class TTDSConnector;

inline constexpr const char* SDTCNotSupported = "MS DTC transactions not supported";
inline constexpr const char* STDSClientLibraryName = "Tavrin TDS";

// The login settings an owner gives its connector. An extra session starts
// from a copy of them.
struct TTDSSessionSettings {
  std::string server;  // "host", "host\instance", "host\instance,port", "tcp:host,port", or an alias
  int port = 0;
  std::string userName;
  std::string password;
  std::string applicationName;
  std::string database;
  bool windowsAuthentication = false;
  bool trustServerCertificate = false;
  bool multipleActiveResultSets = false;
  bool readOnlyIntent = false;
  // Sent in LOGIN7: the client machine's name ("" = this host's) and the
  // session language ("" = the login's default).
  std::string workstationId;
  std::string language;
  bool encrypt = false;
  int packetSize = 4096;
  // The largest value one column may bring (ValueReader), and the socket's
  // keep-alive timing.
  std::uint64_t maxValueBytes = tds::kDefaultMaxValueBytes;
  TKeepAliveOptions keepAlive;
  int connectionTimeout = 15;
  bool uuidWithBraces = true;
  bool multipleConnections = false;
  TIPVersion ipVersion = TIPVersion::ivIPBoth;
  TProxyOptions proxyOptions;
  TSSLOptions sslOptions;
  // Where the server browser is asked for an instance's port.
  TTDSBrowserOptions browser;
  // Replaces the TCP transport (tests, application-supplied handlers).
  TTDSProtocol::TransportFactory transportFactory;
};

// An additional session for a command that must run while the main session
// still has unread results. Its destructor closes it.
class TTDSExtraSession {
 public:
  virtual ~TTDSExtraSession() = default;
  // Logs in unless already connected.
  virtual void Connect() = 0;
  virtual TTDSConnector& Connector() = 0;
  // Connected, idle, and not marked invalid by its user.
  virtual bool IsValid();
  // Set by a command whose execution failed on this session.
  void MarkInvalid() { invalid_ = true; }
  // Set by the taker: the session serves another connection's command.
  bool secondary = false;
  // A pooled session goes back to its pool instead of being kept or freed.
  virtual bool BelongsToPool() const { return false; }
  virtual void ReturnToPool() {}

 protected:
  bool invalid_ = false;
};

// What the connector reads from and reports to its owner. Defaults suit a
// connector used on its own (tests, tools).
class TTDSConnectorOwner : public TTDSSessionSettings {
 public:
  virtual ~TTDSConnectorOwner() = default;

  // The component errors are reported for.
  virtual TComponent* ErrorComponent() { return nullptr; }
  // The error callback: may clear `fail` to turn the error into a silent abort.
  virtual bool HasErrorCallback() const { return false; }
  virtual void ProcessError(ETDSError& /*error*/, bool& /*fail*/) {}
  // Informational messages (class <= 10). Never raises.
  virtual void InfoMessage(const ETDSError& /*info*/) {}
  // Runs a statement for the connector (USE). The default runs it on the
  // connector's own session.
  virtual void ExecSQL(const std::string& sql);
  // Statements the owner sends after every login.
  virtual void SetupSession() {}
  // SERVERPROPERTY('EDITION') as the owner read it after login.
  virtual std::string EditionText() const { return {}; }
  // The session's locale from its collation.
  virtual void SetLocaleIdentifier(std::uint32_t /*lcid*/) {}
  // False when the session belongs to another connection that shares it.
  virtual bool OwnsSession() const { return true; }
  // The client alias the server text stands for; the default reads the
  // settings file.
  virtual std::optional<TTDSClientAlias> LookupAlias(const std::string& serverText) {
    return LookupClientAlias(serverText);
  }
  // The pooled-connection callback: a session from a pool, or null.
  virtual std::unique_ptr<TTDSExtraSession> PooledExtraSession() { return nullptr; }
  // A new, unconnected extra session with `main`'s login. The default is a
  // session of its own that reports errors and messages to this owner.
  virtual std::unique_ptr<TTDSExtraSession> CreateExtraSession(TTDSConnector& main);

 private:
  friend class TTDSConnector;
  class TTDSConnector* connector_ = nullptr;
};

// Host, instance and port as the server text gives them.
struct TTDSServerAddress {
  std::string host;
  std::string instance;
  int explicitPort = 0;  // 0 when the text names none
};

class TTDSConnector {
 public:
  // `owner` is borrowed and must outlive the connector.
  explicit TTDSConnector(TTDSConnectorOwner& owner);
  virtual ~TTDSConnector();
  TTDSConnector(const TTDSConnector&) = delete;
  TTDSConnector& operator=(const TTDSConnector&) = delete;

  // An independent copy of `error`, every field kept.
  static std::exception_ptr CloneException(const std::exception_ptr& error);

  void Connect();
  void Disconnect();
  virtual void SetDatabase(const std::string& name) = 0;
  [[noreturn]] void Enlist();
  [[noreturn]] void UnEnlist();

  // "1.0": major = high byte, minor = low four bits, both decimal.
  std::string GetClientVersion() const;
  int GetClientMajorVersion() const;
  TIPVersion GetIPVersion() const { return owner_.ipVersion; }
  virtual bool GetEncrypt() const { return false; }
  virtual bool GetMultipleConnections() const { return false; }
  virtual void PrepareLoginInfo() = 0;

  // The error paths. ReportError raises unless `kind` is 0 (informational);
  // ReportServerMessages raises when the list's highest class is above 10.
  void ReportError(int kind, const std::string& message, TComponent* component);
  void ReportServerMessages(const std::vector<tds::ServerMessage>& list, TComponent* component);
  void ReportInfo(const tds::ServerMessage& message, TComponent* component);
  void OnLoginAck(const TTDSLoginAckInfo& values);

  // Runs `sql` on this connector's session with its reporter.
  void ExecSQLDirect(const std::string& sql);

  // Extra sessions. TakeExtraSession hands out the spare when there is one,
  // else a pooled session, else a new one from the owner; the caller connects
  // it and marks it secondary. GiveBackExtraSession keeps one valid session as
  // the spare (a pooled one goes back to its pool, others are freed);
  // ReleaseSpareIfIdle frees the spare once the main session has no pending
  // results, so a spare exists only while the main session is busy.
  std::unique_ptr<TTDSExtraSession> TakeExtraSession();
  void GiveBackExtraSession(std::unique_ptr<TTDSExtraSession> session);
  void ReleaseSpareIfIdle();
  bool HasSpareSession();

  // Logs in with a login record gathered elsewhere (an extra session uses
  // its main session's record: resolved host and port, current database).
  void SetLoginRecord(const TTDSLoginRecord& login);

  const std::string& ServerName() const { return serverName_; }
  const std::string& ServerVersionFull() const { return serverVersionFull_; }
  int ServerMajorVersion() const { return serverMajorVersion_; }
  int ServerMinorVersion() const { return serverMinorVersion_; }
  TTDSProtocol& Protocol() { return *protocol_; }
  const TTDSLoginRecord& LoginRecord() const { return login_; }
  TTDSConnectorOwner& Owner() { return owner_; }

 protected:
  virtual void InitProtocol();
  TTDSReporter Reporter();
  // Raises `error` after the owner's error callback had its say.
  [[noreturn]] void RaiseError(ETDSError& error);

  TTDSConnectorOwner& owner_;
  std::unique_ptr<TTDSProtocol> protocol_;
  TTDSLoginRecord login_;
  std::recursive_mutex lock_;
  std::unique_ptr<TTDSExtraSession> spare_;  // guarded by lock_
  std::string serverName_;
  std::string serverVersionFull_;
  int serverMajorVersion_ = 0;
  int serverMinorVersion_ = 0;
};

class TTDS7Connector : public TTDSConnector {
 public:
  using TTDSConnector::TTDSConnector;

  bool GetEncrypt() const override { return owner_.encrypt; }
  bool GetMultipleConnections() const override { return owner_.multipleConnections; }
  void PrepareLoginInfo() override;
  void SetDatabase(const std::string& name) override;
  void OnCollation(std::span<const std::uint8_t> collation);

  // The instance's port from the server browser (the owner's browser
  // options say where it is asked); 0 when unknown. A malformed reply is
  // reported as a client error.
  int ResolveInstancePort(const std::string& host, const std::string& instance);

  // Splits "host\instance,port" / "tcp:host,port" ("(local)" and "." become
  // "localhost").
  static TTDSServerAddress ParseServerText(const std::string& server);
  // "USE [name]" with the name quoted as one identifier: a name already in
  // brackets is unquoted first, so "[a]" and "a" give the same text.
  static std::string UseDatabaseSql(const std::string& name);

 protected:
  void InitProtocol() override;
};

}  // namespace vorn
