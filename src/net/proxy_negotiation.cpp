#include "net/proxy_negotiation.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "net/socket_error.h"
#include "net/socket_exception.h"

namespace vorn {

namespace {

constexpr std::size_t kHttpAnswerLimit = 1024;

bool HasControl(const std::string& text) {
  return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

[[noreturn]] void RaiseReadFailure(const TKxVio& vio) {
  std::string text = vio.LastError();
  throw SocketException(text.empty() ? "Unknown socket error" : text, vio.LastErrorCode());
}

void SendAll(TKxVio& vio, const std::vector<std::uint8_t>& bytes) {
  if (vio.Write(bytes) != bytes.size()) RaiseReadFailure(vio);
}

// Reads exactly `count` bytes (TKxVio::Read keeps going over short reads);
// the end of the stream or an error raises.
void ReadExactly(TKxVio& vio, std::uint8_t* into, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    std::size_t got = vio.Read(std::span(into + done, count - done));
    if (got == 0) RaiseReadFailure(vio);
    done += got;
  }
}

bool IsDottedIPv4(const std::string& host, in_addr& address) {
  return ::inet_pton(AF_INET, host.c_str(), &address) == 1;
}

// Resolves `host` to its first address of the family the IP version allows.
addrinfo* ResolveFirst(const std::string& host, int family) {
  addrinfo hints{};
  hints.ai_family = family;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
  if (rc != 0) throw SocketException("Unknown host '" + host + "'.\r\n" + SocketErrorCodeText(rc), rc);
  return list;
}

void AppendPort(std::vector<std::uint8_t>& out, int port) {
  out.push_back(static_cast<std::uint8_t>((port >> 8) & 0xFF));
  out.push_back(static_cast<std::uint8_t>(port & 0xFF));
}

std::string HostForAuthority(const std::string& host) {
  // An IPv6 literal needs brackets in an authority, or its colons read as the port.
  if (host.find(':') != std::string::npos && host.front() != '[') return "[" + host + "]";
  return host;
}

}  // namespace

std::string EncodeBase64(const std::string& bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t v = (std::uint8_t(bytes[i]) << 16) | (std::uint8_t(bytes[i + 1]) << 8) | std::uint8_t(bytes[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t v = std::uint8_t(bytes[i]) << 16;
    if (rest == 2) v |= std::uint8_t(bytes[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

void CheckProxyRequestTexts(const std::string& host, const TProxyOptions& proxy, const std::string& providerName) {
  if (HasControl(host) || host.find_first_of(" \t") != std::string::npos || HasControl(proxy.Username) ||
      HasControl(providerName))
    throw SocketException(SInvalidProxyRequestText);
}

std::string BuildHttpConnectRequest(const std::string& host, int port, const TProxyOptions& proxy,
                                    const std::string& providerName) {
  std::string extra;
  if (providerName.find_first_not_of(" \t") != std::string::npos) extra = "\r\nUser-Agent: " + providerName;
  const std::string authority = HostForAuthority(host) + ":" + std::to_string(port);
  if (proxy.Username.empty()) return "CONNECT " + authority + " HTTP/1.0" + extra + "\r\n\r\n";
  // HTTP/1.1 requires a Host header; strict proxies answer 400 without it.
  return "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + extra +
         "\r\nProxy-Authorization: Basic " + EncodeBase64(proxy.Username + ":" + proxy.Password) + "\r\n\r\n";
}

void NegotiateHttpConnect(TKxVio& vio, const std::string& host, int port, const TProxyOptions& proxy,
                          const std::string& providerName) {
  std::string request = BuildHttpConnectRequest(host, port, proxy, providerName);
  SendAll(vio, std::vector<std::uint8_t>(request.begin(), request.end()));

  // First 16 bytes, then only as many as could complete CR LF CR LF, so not
  // one byte of the tunnelled stream is consumed here.
  std::uint8_t answer[kHttpAnswerLimit];
  std::size_t length = 0;
  auto endsWith = [&](const char* tail) {
    std::size_t n = std::strlen(tail);
    return length >= n && std::memcmp(answer + length - n, tail, n) == 0;
  };
  std::size_t want = 16;
  for (;;) {
    if (length + want > kHttpAnswerLimit) throw SocketException(SHttpResponseTooLarge);
    ReadExactly(vio, answer + length, want);
    length += want;
    if (endsWith("\r\n\r\n")) break;
    if (endsWith("\r\n\r"))
      want = 1;
    else if (endsWith("\r\n"))
      want = 2;
    else if (endsWith("\r"))
      want = 3;
    else
      want = 4;
  }
  std::string header(reinterpret_cast<const char*>(answer), length - 4);
  std::string version = header.substr(0, 9);
  if (version != "HTTP/1.1 " && version != "HTTP/1.0 ") throw SocketException(SUnknownHttpVersion + version);
  if (header.compare(9, 3, "200") != 0)
    throw SocketException(SHttpError + header.substr(9));
}

void NegotiateSocks4(TKxVio& vio, const std::string& host, int port, const TProxyOptions& proxy) {
  in_addr address{};
  if (!IsDottedIPv4(host, address)) {
    addrinfo* list = ResolveFirst(host, AF_INET);
    address = reinterpret_cast<sockaddr_in*>(list->ai_addr)->sin_addr;
    ::freeaddrinfo(list);
  }
  std::vector<std::uint8_t> request{4, 1};
  AppendPort(request, port);
  auto* ip = reinterpret_cast<const std::uint8_t*>(&address.s_addr);
  request.insert(request.end(), ip, ip + 4);
  request.insert(request.end(), proxy.Username.begin(), proxy.Username.end());
  request.push_back(0);
  SendAll(vio, request);

  std::uint8_t reply[8];
  ReadExactly(vio, reply, sizeof reply);
  if (reply[1] != 90) throw SocketException(SSocksAccessDenied);
}

void NegotiateSocks5(TKxVio& vio, const std::string& host, int port, const TProxyOptions& proxy,
                     TIPVersion ipVersion) {
  const bool withPassword = !proxy.Username.empty();
  if (withPassword && (proxy.Username.size() > 255 || proxy.Password.size() > 255))
    throw SocketException("Socks user name or password is longer than 255 bytes");

  std::vector<std::uint8_t> greeting = withPassword ? std::vector<std::uint8_t>{5, 2, 0, 2}
                                                    : std::vector<std::uint8_t>{5, 1, 0};
  SendAll(vio, greeting);
  std::uint8_t choice[2];
  ReadExactly(vio, choice, sizeof choice);
  if (choice[0] != 5 || choice[1] == 255) throw SocketException(SSocksAccessDenied);
  if (choice[1] == 2) {
    std::vector<std::uint8_t> auth{1, static_cast<std::uint8_t>(proxy.Username.size())};
    auth.insert(auth.end(), proxy.Username.begin(), proxy.Username.end());
    auth.push_back(static_cast<std::uint8_t>(proxy.Password.size()));
    auth.insert(auth.end(), proxy.Password.begin(), proxy.Password.end());
    SendAll(vio, auth);
    std::uint8_t status[2];
    ReadExactly(vio, status, sizeof status);
    if (status[1] != 0) throw SocketException(SSocksAccessDenied);
  } else if (choice[1] != 0) {
    // A method we did not offer.
    throw SocketException(SSocksAccessDenied);
  }

  std::vector<std::uint8_t> request{5, 1, 0};
  in_addr v4{};
  if (IsDottedIPv4(host, v4)) {
    request.push_back(1);
    auto* ip = reinterpret_cast<const std::uint8_t*>(&v4.s_addr);
    request.insert(request.end(), ip, ip + 4);
  } else if (proxy.ResolveDNS) {
    int family = ipVersion == TIPVersion::ivIPv4 ? AF_INET : AF_UNSPEC;
    addrinfo* list = ResolveFirst(host, family);
    if (list->ai_family == AF_INET6) {
      request.push_back(4);
      auto* ip = reinterpret_cast<const std::uint8_t*>(&reinterpret_cast<sockaddr_in6*>(list->ai_addr)->sin6_addr);
      request.insert(request.end(), ip, ip + 16);
    } else {
      request.push_back(1);
      auto* ip = reinterpret_cast<const std::uint8_t*>(&reinterpret_cast<sockaddr_in*>(list->ai_addr)->sin_addr);
      request.insert(request.end(), ip, ip + 4);
    }
    ::freeaddrinfo(list);
  } else {
    if (host.size() > 255) throw SocketException("Socks host name is longer than 255 bytes");
    request.push_back(3);
    request.push_back(static_cast<std::uint8_t>(host.size()));
    request.insert(request.end(), host.begin(), host.end());
  }
  AppendPort(request, port);
  SendAll(vio, request);

  // Seven bytes first, then exactly what the address type says is left.
  std::uint8_t reply[1024];
  ReadExactly(vio, reply, 7);
  if (reply[1] != 0) throw SocketException(std::string(SSocksAccessDenied) + " [" + std::to_string(reply[1]) + "]");
  std::size_t full;
  switch (reply[3]) {
    case 1:
      full = 10;
      break;
    case 3:
      full = 7 + reply[4];
      break;
    case 4:
      full = 22;
      break;
    default:
      throw SocketException(std::string(SUnknownSocksAddressType) + " [" + std::to_string(reply[3]) + "]");
  }
  ReadExactly(vio, reply + 7, full - 7);
}

}  // namespace vorn
