#pragma once
// The server browser look-up (MC-SQLR over UDP): which TCP port a named
// instance listens on. The request names the one instance (CLNT_UCAST_INST);
// the reply (SVR_RESP) is read by its keys, so the TCP entry is found wherever
// it stands among the protocols (named pipes usually come first).
//
// Only the host the caller names is ever asked: no broadcast.
// Thread: any; each look-up uses its own socket.
// Throws: InvalidDataException for a malformed reply, ArgumentException for
// an instance name that cannot be sent, SocketException when no socket can be
// made.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "net/vio_options.h"

namespace vorn {

namespace tds {

inline constexpr int kBrowserPort = 1434;
inline constexpr std::uint8_t kBrowserUnicastInstance = 0x04;  // CLNT_UCAST_INST
inline constexpr std::uint8_t kBrowserResponse = 0x05;         // SVR_RESP
// The longest instance name the request may carry, without its NUL.
inline constexpr std::size_t kMaxBrowserInstanceName = 32;

// One instance as the browser describes it.
struct BrowserInstance {
  std::string serverName;
  std::string instanceName;
  std::string isClustered;
  std::string version;
  std::string pipeName;  // "np" entry, empty when none
  int tcpPort = 0;       // "tcp" entry, 0 when the instance does not listen on TCP
};

// 0x04, the instance name, NUL.
std::vector<std::uint8_t> BrowserInstanceRequest(const std::string& instance);

// Reads one SVR_RESP datagram: 0x05, the data length (16 bits, little-endian),
// then "ServerName;x;InstanceName;y;...;tcp;1433;;" records. Bytes after the
// declared length are ignored.
std::vector<BrowserInstance> ParseBrowserReply(std::span<const std::uint8_t> datagram);

// The TCP port of `instance` (compared ignoring ASCII case) among
// `instances`; 0 when it is not listed or has no TCP entry.
int FindInstancePort(const std::vector<BrowserInstance>& instances, const std::string& instance);

}  // namespace tds

// Where the browser is asked. The defaults are the server's own host and the
// browser's well-known port; tests point them at a loopback responder.
struct TTDSBrowserOptions {
  std::string host;  // empty: the server's host
  int port = tds::kBrowserPort;
  int timeoutMs = 1000;  // the wait for each reply
};

// Asks the browser on `host` for the TCP port of `instance` ("MSSQLSERVER"
// when empty; "(local)" and "." mean localhost). Answers 0 when the host is
// unknown, nothing answers within the time-out, or the instance has no TCP
// port. Replies from addresses other than the host's are ignored (at most 16
// datagrams).
int QueryInstancePort(const std::string& host, const std::string& instance, TIPVersion ipVersion,
                      const TTDSBrowserOptions& options = {});

}  // namespace vorn
