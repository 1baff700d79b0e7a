#include "net/tls_engine.h"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <sys/stat.h>

#include <algorithm>
#include <limits>
#include <map>
#include <mutex>
#include <optional>

namespace vorn {

namespace {

struct BioDeleter {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct X509Deleter {
  void operator()(X509* x) const { X509_free(x); }
};
struct PkeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using BioPtr = std::unique_ptr<BIO, BioDeleter>;
using X509Ptr = std::unique_ptr<X509, X509Deleter>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

// The queued OpenSSL errors as text, oldest first; the queue is left empty.
std::string DrainErrors() {
  std::string text;
  while (unsigned long code = ERR_get_error()) {
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    if (!text.empty()) text += "; ";
    text += buffer;
  }
  return text;
}

[[noreturn]] void RaiseSetup(const std::string& what) {
  std::string detail = DrainErrors();
  throw TlsException(detail.empty() ? what : what + ": " + detail);
}

BioPtr MemoryBio(const std::string& text) {
  BioPtr bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  if (!bio) RaiseSetup("Cannot create a TLS buffer");
  return bio;
}

bool IsIpAddress(const std::string& host) {
  unsigned char address[16];
  return inet_pton(AF_INET, host.c_str(), address) == 1 || inet_pton(AF_INET6, host.c_str(), address) == 1;
}

}  // namespace

void SslCtxDeleter::operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
void SslDeleter::operator()(SSL* ssl) const { SSL_free(ssl); }

namespace {

// A context for `config`, built from scratch.
SslCtxPtr BuildContext(const TlsConfig& config) {
  const bool client = config.role == TlsRole::Client;
  SslCtxPtr ctx;
  ctx.reset(SSL_CTX_new(client ? TLS_client_method() : TLS_server_method()));
  if (!ctx) RaiseSetup("Cannot create a TLS context");
  // Offer the cheap key exchange groups first whatever the system's OpenSSL configuration prefers
  // (it may put P-384 first, several times the cost of X25519 or P-256 per handshake).
  if (SSL_CTX_set1_groups_list(ctx.get(), "X25519:P-256:P-384:P-521") != 1)
    RaiseSetup("Cannot set the TLS key exchange groups");
  if (!config.cipherList.empty() && SSL_CTX_set_cipher_list(ctx.get(), config.cipherList.c_str()) != 1)
    RaiseSetup("Invalid TLS cipher list");

  if (!config.certPem.empty()) {
    BioPtr bio = MemoryBio(config.certPem);
    X509Ptr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    if (!cert || SSL_CTX_use_certificate(ctx.get(), cert.get()) != 1) RaiseSetup("Invalid TLS certificate");
  } else if (!config.certFile.empty() &&
             SSL_CTX_use_certificate_chain_file(ctx.get(), config.certFile.c_str()) != 1) {
    RaiseSetup("Cannot load the TLS certificate file '" + config.certFile + "'");
  }
  if (!config.keyPem.empty()) {
    BioPtr bio = MemoryBio(config.keyPem);
    PkeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    if (!key || SSL_CTX_use_PrivateKey(ctx.get(), key.get()) != 1) RaiseSetup("Invalid TLS private key");
  } else if (!config.keyFile.empty() &&
             SSL_CTX_use_PrivateKey_file(ctx.get(), config.keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
    RaiseSetup("Cannot load the TLS key file '" + config.keyFile + "'");
  }

  if (client) {
    if (config.trustServerCertificate) {
      SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
    } else {
      SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
      if (!config.caPem.empty()) {
        BioPtr bio = MemoryBio(config.caPem);
        X509_STORE* store = SSL_CTX_get_cert_store(ctx.get());
        int added = 0;
        while (X509Ptr cert{PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)}) {
          if (X509_STORE_add_cert(store, cert.get()) == 1) ++added;
        }
        ERR_clear_error();  // the end of the PEM text is reported as an error
        if (added == 0) RaiseSetup("No CA certificate in the TLS CA text");
      } else if (!config.caFile.empty()) {
        if (SSL_CTX_load_verify_locations(ctx.get(), config.caFile.c_str(), nullptr) != 1)
          RaiseSetup("Cannot load the TLS CA file '" + config.caFile + "'");
      } else if (SSL_CTX_set_default_verify_paths(ctx.get()) != 1) {
        RaiseSetup("Cannot load the system's CA certificates");
      }
    }
  }

  return ctx;
}

// Building a context costs more CPU than the rest of a client's handshake (OpenSSL reads its
// configuration and the trusted CAs each time), so a client that trusts only CAs keeps one per
// distinct configuration for the process. A CA file is recognised by name, size and change time,
// so a replaced file is read again. Contexts with an own certificate or key are never kept.
class ContextCache {
 public:
  static ContextCache& Instance() {
    static ContextCache* cache = new ContextCache;  // left to the process's end: engines may outlive statics
    return *cache;
  }

  SslCtxPtr Get(const TlsConfig& config) {
    std::optional<std::string> key = KeyOf(config);
    if (!key) return BuildContext(config);
    {
      std::lock_guard guard(lock_);
      auto it = contexts_.find(*key);
      if (it != contexts_.end() && SSL_CTX_up_ref(it->second.get()) == 1) return SslCtxPtr(it->second.get());
    }
    SslCtxPtr made = BuildContext(config);
    std::lock_guard guard(lock_);
    if (contexts_.size() >= kCapacity) contexts_.clear();
    if (SSL_CTX_up_ref(made.get()) == 1) {
      auto [it, added] = contexts_.try_emplace(*key, made.get());
      if (!added) SSL_CTX_free(made.get());
    }
    return made;
  }

 private:
  static constexpr std::size_t kCapacity = 16;

  static std::optional<std::string> KeyOf(const TlsConfig& config) {
    if (config.role != TlsRole::Client || !config.certFile.empty() || !config.keyFile.empty() ||
        !config.certPem.empty() || !config.keyPem.empty())
      return std::nullopt;
    std::string key = config.trustServerCertificate ? "T" : "V";
    key += '\x1f' + config.cipherList + '\x1f' + config.caPem + '\x1f' + config.caFile;
    if (!config.trustServerCertificate && config.caPem.empty() && !config.caFile.empty()) {
      struct stat info{};
      if (::stat(config.caFile.c_str(), &info) != 0) return std::nullopt;  // let the load report it
      key += '\x1f' + std::to_string(info.st_size) + '.' + std::to_string(info.st_mtim.tv_sec) + '.' +
             std::to_string(info.st_mtim.tv_nsec);
    }
    return key;
  }

  std::mutex lock_;
  std::map<std::string, SslCtxPtr> contexts_;
};

}  // namespace

TlsConfig TlsConfig::FromSslOptions(const TSSLOptions& options, const std::string& hostName) {
  TlsConfig config;
  config.role = TlsRole::Client;
  config.hostName = options.IdentityDNSName.empty() ? hostName : options.IdentityDNSName;
  config.trustServerCertificate = options.TrustServerCertificate;
  config.caFile = options.CA;
  config.certFile = options.Cert;
  config.keyFile = options.Key;
  config.cipherList = options.Cipher;
  return config;
}

TlsEngine::TlsEngine(const TlsConfig& config) : config_(config) {
  ERR_clear_error();
  const bool client = config.role == TlsRole::Client;
  ctx_ = ContextCache::Instance().Get(config);

  ssl_.reset(SSL_new(ctx_.get()));
  if (!ssl_) RaiseSetup("Cannot create a TLS session");
  in_ = BIO_new(BIO_s_mem());
  out_ = BIO_new(BIO_s_mem());
  if (in_ == nullptr || out_ == nullptr) {
    BIO_free(in_);
    BIO_free(out_);
    RaiseSetup("Cannot create a TLS buffer");
  }
  SSL_set_bio(ssl_.get(), in_, out_);

  if (client) {
    SSL_set_connect_state(ssl_.get());
    if (!config.hostName.empty()) {
      bool ip = IsIpAddress(config.hostName);
      if (!ip) SSL_set_tlsext_host_name(ssl_.get(), config.hostName.c_str());
      if (!config.trustServerCertificate) {
        X509_VERIFY_PARAM* param = SSL_get0_param(ssl_.get());
        int ok = ip ? X509_VERIFY_PARAM_set1_ip_asc(param, config.hostName.c_str())
                    : X509_VERIFY_PARAM_set1_host(param, config.hostName.c_str(), 0);
        if (ok != 1) RaiseSetup("Cannot set the TLS host name to check");
      }
    }
  } else {
    SSL_set_accept_state(ssl_.get());
  }
}

TlsEngine::~TlsEngine() = default;

void TlsEngine::Fail(const std::string& what, int sslError) {
  std::string detail = DrainErrors();
  long verify = SSL_get_verify_result(ssl_.get());
  if (verify != X509_V_OK && !complete_)
    detail += std::string(detail.empty() ? "" : " (") + X509_verify_cert_error_string(verify) +
              (detail.empty() ? "" : ")");
  if (detail.empty()) detail = "TLS error " + std::to_string(sslError);
  throw TlsException(what + ": " + detail);
}

bool TlsEngine::Handshake() {
  if (complete_) return true;
  ERR_clear_error();
  int result = SSL_do_handshake(ssl_.get());
  if (result == 1) {
    complete_ = true;
    return true;
  }
  int error = SSL_get_error(ssl_.get(), result);
  if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) return false;
  Fail("TLS handshake failed", error);
}

void TlsEngine::FeedCiphertext(std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    int chunk = static_cast<int>(std::min<std::size_t>(bytes.size() - done, std::numeric_limits<int>::max()));
    int written = BIO_write(in_, bytes.data() + done, chunk);
    if (written <= 0) RaiseSetup("Cannot buffer TLS data");
    done += static_cast<std::size_t>(written);
  }
}

bool TlsEngine::HasCiphertext() const { return BIO_ctrl_pending(out_) > 0; }

std::vector<std::uint8_t> TlsEngine::TakeCiphertext() {
  std::vector<std::uint8_t> out(BIO_ctrl_pending(out_));
  std::size_t done = 0;
  while (done < out.size()) {
    int got = BIO_read(out_, out.data() + done, static_cast<int>(out.size() - done));
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  out.resize(done);
  return out;
}

std::size_t TlsEngine::ReadPlaintext(std::span<std::uint8_t> buffer) {
  if (buffer.empty() || peerClosed_) return 0;
  ERR_clear_error();
  std::size_t got = 0;
  int result = SSL_read_ex(ssl_.get(), buffer.data(), buffer.size(), &got);
  if (result == 1) {
    // The handshake may have completed inside this read (server side).
    complete_ = true;
    return got;
  }
  int error = SSL_get_error(ssl_.get(), result);
  if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) return 0;
  if (error == SSL_ERROR_ZERO_RETURN) {
    peerClosed_ = true;
    return 0;
  }
  Fail("TLS read failed", error);
}

std::size_t TlsEngine::PendingPlaintext() const { return static_cast<std::size_t>(SSL_pending(ssl_.get())); }

void TlsEngine::WritePlaintext(std::span<const std::uint8_t> bytes) {
  ERR_clear_error();
  std::size_t done = 0;
  while (done < bytes.size()) {
    std::size_t written = 0;
    int result = SSL_write_ex(ssl_.get(), bytes.data() + done, bytes.size() - done, &written);
    if (result != 1) Fail("TLS write failed", SSL_get_error(ssl_.get(), result));
    done += written;
  }
}

void TlsEngine::Shutdown() {
  ERR_clear_error();
  if (complete_) SSL_shutdown(ssl_.get());
  ERR_clear_error();
}

std::string TlsEngine::Protocol() const { return SSL_get_version(ssl_.get()); }

}  // namespace vorn
