#pragma once
// Server-side TLS over OpenSSL memory BIOs. It never touches a socket: the
// connection feeds received ciphertext in and sends what comes out, wrapped in
// PRELOGIN packets during the handshake and raw afterwards.
//
// TLS is capped at 1.2 with session tickets off: in login-only mode the client
// drops TLS right after LOGIN7, so nothing may arrive after the handshake that
// it would never read (TLS 1.3 sends tickets then).
//
// Thread: a TlsContext is shared and immutable after creation. A TlsSession is
// used under its owner's lock (reads and writes come from different threads).

#include <memory>
#include <span>
#include <string>

#include "server/wire/byte_io.h"

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

namespace vornsrv {

class TlsError : public std::runtime_error {
 public:
  explicit TlsError(const std::string& what) : std::runtime_error(what) {}
};

class TlsContext {
 public:
  ~TlsContext();
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;

  // A context with a self-signed certificate for "localhost" (made once per
  // process and reused). Throws TlsError.
  static std::shared_ptr<TlsContext> SelfSigned();
  // A context from PEM files (certificate chain and private key). Throws TlsError.
  static std::shared_ptr<TlsContext> FromFiles(const std::string& certFile, const std::string& keyFile);

  SSL_CTX* Handle() const { return ctx_; }

 private:
  explicit TlsContext(SSL_CTX* ctx) : ctx_(ctx) {}
  SSL_CTX* ctx_;
};

class TlsSession {
 public:
  explicit TlsSession(std::shared_ptr<TlsContext> ctx);
  ~TlsSession();
  TlsSession(const TlsSession&) = delete;
  TlsSession& operator=(const TlsSession&) = delete;

  void FeedCiphertext(std::span<const std::uint8_t> bytes);
  // Advances the handshake; true once it is complete. Throws TlsError.
  bool Handshake();
  // Ciphertext waiting to be sent (handshake records, encrypted data, alerts).
  Bytes TakeCiphertext();
  // Appends every plaintext byte available now. Returns false once the peer
  // closed TLS. Throws TlsError.
  bool ReadPlaintext(Bytes& out);
  void WritePlaintext(std::span<const std::uint8_t> bytes);

 private:
  std::shared_ptr<TlsContext> ctx_;
  SSL* ssl_ = nullptr;
};

}  // namespace vornsrv
