#pragma once
// The option objects a connection hands to its transport: proxy, HTTP tunnel,
// TLS and SSH settings. Each copies itself completely in Assign and compares
// all its fields in operator== (pooled connections are matched by them).
//
// Thread: plain values; owner thread only.

#include <string>

namespace vorn {

enum class TIPVersion { ivIPv4, ivIPv6, ivIPBoth };
enum class TKxSocksVersion { svNoSocks, svSocks4, svSocks5 };

// TCP keep-alive timing of a connection's socket. A peer that is gone
// without a word (host down, route lost, half-open connection) is noticed
// after about IdleSeconds + IntervalSeconds * Probes and reads fail with
// "Connection timed out". A server process that still runs but sends nothing
// keeps answering the probes; only a command time-out ends that wait.
struct TKeepAliveOptions {
  int IdleSeconds = 15;     // quiet time before the first probe
  int IntervalSeconds = 1;  // between probes
  int Probes = 10;          // unanswered probes that end the connection

  bool operator==(const TKeepAliveOptions&) const = default;
};

class TProxyOptions {
 public:
  std::string Hostname;
  int Port = 0;
  std::string Username;
  std::string Password;
  TKxSocksVersion SocksVersion = TKxSocksVersion::svNoSocks;
  bool ResolveDNS = true;
  // Not published: together with svNoSocks, the transport ignores Hostname.
  bool Disabled = false;

  void Assign(const TProxyOptions& source) { *this = source; }
  bool operator==(const TProxyOptions&) const = default;
};

class THttpOptions {
 public:
  std::string Url;
  std::string Username;
  std::string Password;
  bool TrustServerCertificate = false;
  // Not published: set through the connection's use-HTTP property.
  bool Enabled = false;
  // Borrowed: the connection's proxy options, or null.
  TProxyOptions* ProxyOptions = nullptr;

  void Assign(const THttpOptions& source) { *this = source; }
  // The proxy options compare by value.
  bool operator==(const THttpOptions& other) const;
};

class TSSLOptions {
 public:
  bool Enabled = false;
  std::string CA;      // CA certificate file (PEM)
  std::string Cert;    // client certificate file (PEM)
  std::string Key;     // client key file (PEM)
  std::string Cipher;  // OpenSSL cipher list
  bool IgnoreServerCertificateValidity = false;
  bool IgnoreServerCertificateConstraints = false;
  bool IgnoreServerCertificateInsecurity = false;
  bool TrustServerCertificate = false;
  // Not published.
  bool TrustSelfSignedCertificate = false;
  bool ForceUseTrustServerCertificate = false;
  std::string ServerCertDN;
  std::string IdentityDNSName;

  void Assign(const TSSLOptions& source) { *this = source; }
  bool operator==(const TSSLOptions&) const = default;
};

class TSSHOptions {
 public:
  bool Enabled = false;
  std::string Hostname;
  int Port = 0;
  std::string Username;
  std::string Password;
  std::string ClientKey;
  std::string ClientKeyPassword;
  std::string ServerKey;
  std::string Path;

  void Assign(const TSSHOptions& source) { *this = source; }
  bool operator==(const TSSHOptions&) const = default;
};

}  // namespace vorn
