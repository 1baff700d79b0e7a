#pragma once
// TlsEngine: TLS over OpenSSL memory BIOs, independent of any socket. The
// caller moves ciphertext in and out: the TLS transport (TKxVioTls) carries it
// over another transport, and the TDS login carries the handshake inside
// PRELOGIN packets.
//
// A client checks the server's certificate chain (against the CA option, or
// the system store) and host name unless trustServerCertificate is set.
// Server mode serves tests and the loopback tooling.
//
// Ownership: every OpenSSL handle is held by a unique_ptr with its free
// function. Thread: one thread at a time. Errors raise TlsException.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "net/socket_exception.h"
#include "net/vio_options.h"

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;
typedef struct bio_st BIO;

namespace vorn {

class TlsException : public SocketException {
 public:
  using SocketException::SocketException;
};

struct SslCtxDeleter {
  void operator()(SSL_CTX* ctx) const;
};
struct SslDeleter {
  void operator()(SSL* ssl) const;
};
using SslCtxPtr = std::unique_ptr<SSL_CTX, SslCtxDeleter>;
using SslPtr = std::unique_ptr<SSL, SslDeleter>;

enum class TlsRole { Client, Server };

struct TlsConfig {
  TlsRole role = TlsRole::Client;
  // Client: the name sent as SNI and checked against the certificate (an IP
  // address is checked against the certificate's IP entries).
  std::string hostName;
  bool trustServerCertificate = false;
  std::string caFile;   // PEM file of trusted CAs; with caPem empty too, the system store
  std::string caPem;    // trusted CAs as PEM text
  std::string certFile;  // own certificate (server; optional for a client)
  std::string keyFile;
  std::string certPem;  // the same as PEM text
  std::string keyPem;
  std::string cipherList;

  // A client configuration from the connection's TLS options.
  static TlsConfig FromSslOptions(const TSSLOptions& options, const std::string& hostName);
};

class TlsEngine {
 public:
  explicit TlsEngine(const TlsConfig& config);
  ~TlsEngine();
  TlsEngine(const TlsEngine&) = delete;
  TlsEngine& operator=(const TlsEngine&) = delete;

  // Advances the handshake with the ciphertext fed so far; true once it is
  // complete. Raises TlsException when it fails (certificate checks included).
  bool Handshake();
  bool HandshakeComplete() const { return complete_; }

  void FeedCiphertext(std::span<const std::uint8_t> bytes);
  // Ciphertext waiting to be sent: handshake records, data, alerts.
  bool HasCiphertext() const;
  std::vector<std::uint8_t> TakeCiphertext();

  // Decrypted bytes; 0 when more ciphertext is needed or the peer has closed
  // (PeerClosed). Raises TlsException on a corrupt or forged record.
  std::size_t ReadPlaintext(std::span<std::uint8_t> buffer);
  // Plaintext bytes buffered inside the engine.
  std::size_t PendingPlaintext() const;
  // Encrypts all of `bytes` into the outgoing ciphertext.
  void WritePlaintext(std::span<const std::uint8_t> bytes);
  bool PeerClosed() const { return peerClosed_; }
  // Queues close_notify.
  void Shutdown();

  std::string Protocol() const;

 private:
  [[noreturn]] void Fail(const std::string& what, int sslError);

  TlsConfig config_;
  SslCtxPtr ctx_;
  SslPtr ssl_;
  BIO* in_ = nullptr;   // owned by ssl_
  BIO* out_ = nullptr;  // owned by ssl_
  bool complete_ = false;
  bool peerClosed_ = false;
};

}  // namespace vorn
