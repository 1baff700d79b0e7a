#pragma once
// Proxy negotiations over an already connected transport: HTTP CONNECT,
// SOCKS 4 and SOCKS 5 (RFC 1928 with the user name/password method of
// RFC 1929). Each reads exactly the proxy's answer and never past it, so the
// tunnelled stream that follows stays in the transport.
//
// All raise SocketException on failure. No message contains the proxy user
// name or password.
// Thread: the caller's (the transport's owner).

#include <string>

#include "net/vio.h"
#include "net/vio_options.h"

namespace vorn {

inline constexpr const char* SSocksAccessDenied = "Socks access denided";  // kept as shipped: callers match it
inline constexpr const char* SHttpResponseTooLarge = "HTTP response is too large";
inline constexpr const char* SUnknownHttpVersion = "Unknown HTTP version: ";
inline constexpr const char* SHttpError = "HTTP error: ";
inline constexpr const char* SUnknownSocksAddressType = "Unknown Socks address type";
inline constexpr const char* SSocksResponseTooLarge = "Socks response is too large";
inline constexpr const char* SInvalidProxyRequestText =
    "Invalid proxy request: the host, user name or provider name contains a control character";

// Rejects a target host with CR, LF, NUL or blanks, and a user name or
// provider name with CR, LF or NUL.
void CheckProxyRequestTexts(const std::string& host, const TProxyOptions& proxy, const std::string& providerName);

// The request bytes the HTTP CONNECT negotiation sends.
std::string BuildHttpConnectRequest(const std::string& host, int port, const TProxyOptions& proxy,
                                    const std::string& providerName);

void NegotiateHttpConnect(TKxVio& vio, const std::string& host, int port, const TProxyOptions& proxy,
                          const std::string& providerName);
void NegotiateSocks4(TKxVio& vio, const std::string& host, int port, const TProxyOptions& proxy);
void NegotiateSocks5(TKxVio& vio, const std::string& host, int port, const TProxyOptions& proxy,
                     TIPVersion ipVersion);

// RFC 4648 Base64 with padding.
std::string EncodeBase64(const std::string& bytes);

}  // namespace vorn
