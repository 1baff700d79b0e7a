#pragma once
// TTDSProtocol: one TDS session with a server. Opens the transport, runs
// PRELOGIN (with TLS carried in PRELOGIN packets when encryption is
// negotiated), LOGIN7 and the login response, then sends SQL batches and
// transaction-manager requests and reads their token streams.
//
// Server messages are grouped per statement (each DONE, DONEINPROC or DONEPROC
// closes a group). Informational groups go to the reporter's info callback as
// they arrive; the first group holding an error (class > 10) is reported after
// the response has been read to its end, so the session stays in step with
// the server and stays usable after an ordinary error.
//
// Owner: the connector. The transport is shared so that Detach can leave it
// open for a connection that shares it.
// Thread: owner thread; Cancel's attention may be sent from another thread
// (TDSPacketChannel serialises sends).
// Throws: ETDSError for transport failures and what the reporter raises;
// TdsProtocolError for bad bytes (the session is then closed).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "foundation/base/mutex.h"
#include "net/tls_engine.h"
#include "net/vio.h"
#include "net/vio_options.h"
#include "tds/packet_channel.h"
#include "tds/tds_login_record.h"
#include "tds/wire/prelogin.h"
#include "tds/wire/requests.h"
#include "tds/wire/tokens.h"

namespace vorn {

inline constexpr const char* SAttentionUnanswered =
    "The server did not acknowledge the cancel request in time; the connection was closed";
// How long an attention waits for its acknowledgement when the caller gives
// no limit of its own.
inline constexpr int kAttentionWaitSeconds = 5;

struct TTDSLoginAckInfo {
  std::string programName;
  std::string versionText;  // "16.00.1000"
  int majorVersion = 0;
  int minorVersion = 0;
};

// How the protocol hands server messages and client errors upward.
struct TTDSReporter {
  // A single informational message (class <= 10). Must not throw.
  std::function<void(const tds::ServerMessage&)> info;
  // One statement's messages, at least one with class > 10; normally raises.
  std::function<void(const std::vector<tds::ServerMessage>&)> serverMessages;
};

// Whether TLS protects nothing, only LOGIN7, or the whole session.
enum class TTDSTlsMode { None, LoginOnly, Full };

class TTDSProtocol {
 public:
  using TransportFactory =
      std::function<std::unique_ptr<TKxVio>(const std::string& host, int port)>;
  using TokenHandler = std::function<void(const tds::Token&)>;

  // The library's version as the 16-bit number the connector reports
  // (major in the high byte, minor in the low four bits).
  static constexpr std::uint16_t kClientVersion = 0x0100;

  TTDSProtocol();
  ~TTDSProtocol();
  TTDSProtocol(const TTDSProtocol&) = delete;
  TTDSProtocol& operator=(const TTDSProtocol&) = delete;

  // Settings taken at the next login.
  void SetTransportFactory(TransportFactory factory) { transportFactory_ = std::move(factory); }
  void SetIPVersion(TIPVersion version) { ipVersion_ = version; }
  void SetProxyOptions(const TProxyOptions& options) { proxyOptions_ = options; }
  void SetSSLOptions(const TSSLOptions& options) { sslOptions_ = options; }
  void SetHost(const std::string& host) { host_ = host; }
  void SetPort(int port) { port_ = port; }
  // 0 = the server's default; otherwise clamped to 512..16384.
  void SetPacketSize(int size) { requestedPacketSize_ = size; }
  void SetLoginTimeout(int seconds) { loginTimeout_ = seconds; }
  // The largest value one column or output value may bring; 0 is the
  // default, and nothing goes beyond 2^31 - 1 bytes. Takes effect at once.
  void SetMaxValueBytes(std::uint64_t bytes);
  // The TCP transport's keep-alive timing (not for a transport factory's).
  void SetKeepAlive(const TKeepAliveOptions& options) { keepAlive_ = options; }
  // Seconds ExecuteSql and TransactionRequest wait for their response (the
  // session's own statements); 0 waits for ever. A response that does not
  // come in time ends the session: what the server did is unknown.
  void SetStatementTimeout(int seconds) { statementTimeout_ = seconds; }
  void SetClientLibraryName(const std::string& name) { clientLibraryName_ = name; }
  void SetUuidWithBraces(bool value) { uuidWithBraces_ = value; }
  bool UuidWithBraces() const { return uuidWithBraces_; }
  void SetOnLoginAck(std::function<void(const TTDSLoginAckInfo&)> handler) {
    onLoginAck_ = std::move(handler);
  }
  void SetOnCollation(std::function<void(std::span<const std::uint8_t>)> handler) {
    onCollation_ = std::move(handler);
  }

  // Opens the transport and logs in. On failure the session is closed.
  void Login(const TTDSLoginRecord& login, bool encrypt, const TTDSReporter& reporter);
  // Set when the login response carried a routing ENVCHANGE after LOGINACK.
  const std::optional<tds::Routing>& Redirect() const { return redirect_; }

  bool HasOpenTransport() const { return transport_ != nullptr; }
  bool Connected() const {
    return transport_ != nullptr && transport_->GetConnected() && loggedIn_;
  }
  bool HasPendingResults() const { return responsePending_; }
  // Closes the transport (idempotent).
  void Close();
  // Forgets the transport without closing it.
  void Detach();

  std::uint32_t TdsVersion() const { return tds::ToNumber(wire_.version); }
  const tds::WireContext& Wire() const { return wire_; }
  TTDSTlsMode TlsMode() const { return tlsMode_; }
  std::size_t PacketSize() const { return channel_.PacketSize(); }
  const std::string& Database() const { return database_; }
  std::uint16_t Spid() const { return spid_; }
  const std::vector<std::uint8_t>& Collation() const { return collation_; }

  // Sends a SQL batch and reads its whole response. Rows and other result
  // tokens go to `handler` when given. Returns the row count of the last DONE
  // that carried one (or -1).
  std::int64_t ExecuteSql(const std::string& sql, const TTDSReporter& reporter,
                          const TokenHandler& handler = {});
  // Transaction-manager request (TDS 7.2+) and its response.
  void TransactionRequest(tds::TmRequest request, const std::string& name,
                          tds::TmIsolation isolation, const TTDSReporter& reporter);
  std::uint64_t TransactionDescriptor() const { return transactionDescriptor_; }
  bool InTransaction() const { return transactionDescriptor_ != 0; }

  // The next request carries RESETCONNECTION (MS-TDS 2.2.3.1.2): the server
  // puts the session back to its state right after login (a pooled session
  // handed to its next user). The transaction and the database go back to
  // the login's as well.
  void RequestSessionReset() {
    resetPending_ = true;
    transactionDescriptor_ = 0;
    database_ = loginDatabase_;
  }

  // Sends an attention and reads away everything up to its acknowledgement
  // (continuing a response that is being read incrementally). A server that
  // sends nothing for `waitSeconds` gets its transport closed, and
  // ETDSError SAttentionUnanswered is raised.
  void Cancel(int waitSeconds = kAttentionWaitSeconds);

  // Incremental reading of one response, token by token (the request
  // context). SendRequestMessage sends the request and opens the response;
  // PeekToken answers the type byte of the next token without consuming it;
  // ReadNextToken reads that token whole (ENVCHANGE is applied here);
  // TokenBody consumes a peeked ROW/NBCROW byte and gives the source its body
  // is read from; EndResponse is called after the final DONE.
  void SendRequestMessage(tds::PacketType type, std::span<const std::uint8_t> payload);
  std::uint8_t PeekToken();
  tds::Token ReadNextToken();
  tds::ByteSource& TokenBody();
  void EndResponse();
  const tds::TokenContext& Tokens() const { return tokens_; }
  // Only the attention packet (a command time-out's watchdog); the reader
  // reads away to the acknowledgement. Safe from another thread.
  void SendAttention();
  // Reads away messages up to the attention's acknowledgement (after
  // SendAttention, once the response being read has ended without one),
  // within the same limit as Cancel.
  void ReadAttentionAck(int waitSeconds = kAttentionWaitSeconds);
  // Closes the transport from another thread, waking a reader blocked on it
  // (its read then fails); the reader's thread cleans up the session.
  void AbortTransport();
  std::uint64_t CurrentTransactionDescriptor() const { return transactionDescriptor_; }

 private:
  void OpenTransport();
  void Prelogin(const TTDSLoginRecord& login, bool encrypt);
  // Runs the TLS handshake inside PRELOGIN packets.
  std::unique_ptr<TlsEngine> Handshake(const TTDSLoginRecord& login);
  void SendLogin7(const TTDSLoginRecord& login);
  void ReadLoginResponse(const TTDSReporter& reporter);
  // Reads tokens to the end of the current response.
  std::int64_t ReadResponse(const TTDSReporter& reporter, const TokenHandler& handler);
  void ApplyEnvChange(const tds::EnvChange& change);
  void SendRequest(tds::PacketType type, std::span<const std::uint8_t> payload);
  void Fail();
  class ResponseSource;

  TransportFactory transportFactory_;
  TIPVersion ipVersion_ = TIPVersion::ivIPBoth;
  TProxyOptions proxyOptions_;
  TSSLOptions sslOptions_;
  std::string host_ = "localhost";
  int port_ = 1433;
  int requestedPacketSize_ = 0;
  int loginTimeout_ = 15;
  std::uint64_t maxValueBytes_ = tds::kDefaultMaxValueBytes;
  TKeepAliveOptions keepAlive_;
  int statementTimeout_ = 0;
  std::string clientLibraryName_;
  bool uuidWithBraces_ = true;
  std::function<void(const TTDSLoginAckInfo&)> onLoginAck_;
  std::function<void(std::span<const std::uint8_t>)> onCollation_;

  // transport_ against AbortTransport: the owner thread writes it under the
  // lock and reads it without (it is the only writer); AbortTransport, from
  // any thread, reads it under the lock.
  Mutex transportLock_;
  std::shared_ptr<TKxVio> transport_;    // the raw transport
  std::shared_ptr<TKxVio> secure_;       // TLS over it in full mode
  std::unique_ptr<TlsEngine> loginTls_;  // login-only mode, until LOGIN7 is sent
  TDSPacketChannel channel_;
  tds::WireContext wire_;
  tds::TokenContext tokens_;
  TTDSTlsMode tlsMode_ = TTDSTlsMode::None;
  bool loggedIn_ = false;
  bool resetPending_ = false;
  std::string loginDatabase_;  // as the login response named it
  std::atomic<bool> responsePending_{false};
  std::size_t negotiatedPacketSize_ = 0;
  std::optional<tds::Routing> redirect_;
  std::string database_;
  std::uint16_t spid_ = 0;
  std::vector<std::uint8_t> collation_;
  std::uint64_t transactionDescriptor_ = 0;
  std::unique_ptr<ResponseSource> response_;  // the response read incrementally
};

}  // namespace vorn
