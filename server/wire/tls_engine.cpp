#include "server/wire/tls_engine.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <mutex>

namespace vornsrv {
namespace {

std::string LastError(const std::string& what) {
  unsigned long e = ERR_get_error();
  char buf[256] = "";
  if (e) ERR_error_string_n(e, buf, sizeof buf);
  ERR_clear_error();
  return what + (e ? std::string(": ") + buf : std::string());
}

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct X509Free {
  void operator()(X509* p) const { X509_free(p); }
};

SSL_CTX* NewServerContext() {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx) throw TlsError(LastError("SSL_CTX_new"));
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
  // The server's order decides the key exchange group: the system's OpenSSL configuration may put
  // the costly P-384 first, and clients offer whatever their own library prefers. X25519 and P-256
  // are an order of magnitude cheaper per handshake; the rest stay for clients that offer nothing else.
  SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET | SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION |
                               SSL_OP_CIPHER_SERVER_PREFERENCE);
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
  if (SSL_CTX_set1_groups_list(ctx, "X25519:P-256:P-384:P-521") != 1) {
    SSL_CTX_free(ctx);
    throw TlsError(LastError("key exchange groups"));
  }
  return ctx;
}

void AddExtension(X509* cert, int nid, const char* value) {
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
  if (!ext) throw TlsError(LastError("certificate extension"));
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

std::pair<std::unique_ptr<EVP_PKEY, PkeyFree>, std::unique_ptr<X509, X509Free>> MakeSelfSigned() {
  std::unique_ptr<EVP_PKEY, PkeyFree> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  if (!key) throw TlsError(LastError("key generation"));
  std::unique_ptr<X509, X509Free> cert(X509_new());
  if (!cert) throw TlsError(LastError("X509_new"));
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set_uint64(X509_get_serialNumber(cert.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 60L * 60 * 24 * 365);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  X509_set_issuer_name(cert.get(), name);
  AddExtension(cert.get(), NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1,IP:::1");
  AddExtension(cert.get(), NID_basic_constraints, "critical,CA:FALSE");
  AddExtension(cert.get(), NID_ext_key_usage, "serverAuth");
  if (!X509_sign(cert.get(), key.get(), EVP_sha256())) throw TlsError(LastError("certificate signing"));
  return {std::move(key), std::move(cert)};
}

}  // namespace

TlsContext::~TlsContext() { SSL_CTX_free(ctx_); }

std::shared_ptr<TlsContext> TlsContext::SelfSigned() {
  static std::mutex lock;
  static std::shared_ptr<TlsContext> shared;
  std::lock_guard<std::mutex> g(lock);
  if (shared) return shared;
  auto [key, cert] = MakeSelfSigned();
  SSL_CTX* ctx = NewServerContext();
  std::shared_ptr<TlsContext> made(new TlsContext(ctx));
  if (SSL_CTX_use_certificate(ctx, cert.get()) != 1 || SSL_CTX_use_PrivateKey(ctx, key.get()) != 1)
    throw TlsError(LastError("installing the certificate"));
  shared = made;
  return shared;
}

std::shared_ptr<TlsContext> TlsContext::FromFiles(const std::string& certFile, const std::string& keyFile) {
  SSL_CTX* ctx = NewServerContext();
  std::shared_ptr<TlsContext> made(new TlsContext(ctx));
  if (SSL_CTX_use_certificate_chain_file(ctx, certFile.c_str()) != 1)
    throw TlsError(LastError("cannot load certificate " + certFile));
  if (SSL_CTX_use_PrivateKey_file(ctx, keyFile.c_str(), SSL_FILETYPE_PEM) != 1)
    throw TlsError(LastError("cannot load private key " + keyFile));
  if (SSL_CTX_check_private_key(ctx) != 1) throw TlsError(LastError("private key does not match the certificate"));
  return made;
}

TlsSession::TlsSession(std::shared_ptr<TlsContext> ctx) : ctx_(std::move(ctx)) {
  ssl_ = SSL_new(ctx_->Handle());
  if (!ssl_) throw TlsError(LastError("SSL_new"));
  BIO* rbio = BIO_new(BIO_s_mem());
  BIO* wbio = BIO_new(BIO_s_mem());
  if (!rbio || !wbio) {
    BIO_free(rbio);
    BIO_free(wbio);
    SSL_free(ssl_);
    throw TlsError("BIO_new");
  }
  BIO_set_mem_eof_return(rbio, -1);
  SSL_set_bio(ssl_, rbio, wbio);
  SSL_set_accept_state(ssl_);
}

TlsSession::~TlsSession() { SSL_free(ssl_); }

void TlsSession::FeedCiphertext(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  if (BIO_write(SSL_get_rbio(ssl_), bytes.data(), static_cast<int>(bytes.size())) != static_cast<int>(bytes.size()))
    throw TlsError("BIO_write");
}

bool TlsSession::Handshake() {
  int rc = SSL_do_handshake(ssl_);
  if (rc == 1) return true;
  int err = SSL_get_error(ssl_, rc);
  if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) return false;
  throw TlsError(LastError("TLS handshake failed"));
}

Bytes TlsSession::TakeCiphertext() {
  Bytes out;
  BIO* wbio = SSL_get_wbio(ssl_);
  std::size_t pending = BIO_ctrl_pending(wbio);
  if (pending) {
    out.resize(pending);
    int n = BIO_read(wbio, out.data(), static_cast<int>(pending));
    out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  }
  return out;
}

bool TlsSession::ReadPlaintext(Bytes& out) {
  std::uint8_t buf[16384];
  for (;;) {
    int n = SSL_read(ssl_, buf, sizeof buf);
    if (n > 0) {
      out.insert(out.end(), buf, buf + n);
      continue;
    }
    int err = SSL_get_error(ssl_, n);
    if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) return true;
    if (err == SSL_ERROR_ZERO_RETURN) return false;
    throw TlsError(LastError("TLS read failed"));
  }
}

void TlsSession::WritePlaintext(std::span<const std::uint8_t> bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    int n = SSL_write(ssl_, bytes.data() + pos, static_cast<int>(std::min<std::size_t>(bytes.size() - pos, 1 << 20)));
    if (n <= 0) throw TlsError(LastError("TLS write failed"));
    pos += static_cast<std::size_t>(n);
  }
}

}  // namespace vornsrv
