#include "tds/instance_resolver.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "foundation/base/exception.h"
#include "net/socket_exception.h"
#include "net/vio_udp.h"

namespace vorn {

namespace tds {

namespace {

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

[[noreturn]] void Malformed(const std::string& detail) {
  throw InvalidDataException("Malformed server browser reply: " + detail);
}

// Reads the ";"-terminated texts of the reply one at a time.
class TokenReader {
 public:
  explicit TokenReader(std::string_view text) : text_(text) {}
  bool AtEnd() const { return pos_ >= text_.size(); }
  // True when only NUL padding is left.
  bool OnlyPaddingLeft() const {
    return std::all_of(text_.begin() + static_cast<std::ptrdiff_t>(pos_), text_.end(),
                       [](char c) { return c == '\0'; });
  }
  std::string_view Next(const char* what) {
    std::size_t end = text_.find(';', pos_);
    if (end == std::string_view::npos) Malformed(std::string(what) + " is not terminated by ';'");
    std::string_view token = text_.substr(pos_, end - pos_);
    pos_ = end + 1;
    return token;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

int ParsePort(std::string_view text) {
  if (text.empty() || text.size() > 5 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    Malformed("the tcp port '" + std::string(text) + "' is not a number");
  int port = 0;
  for (char c : text) port = port * 10 + (c - '0');
  if (port < 1 || port > 65535) Malformed("the tcp port " + std::string(text) + " is out of range");
  return port;
}

}  // namespace

std::vector<std::uint8_t> BrowserInstanceRequest(const std::string& instance) {
  if (instance.empty()) throw ArgumentException("The instance name is empty");
  if (instance.size() > kMaxBrowserInstanceName)
    throw ArgumentException("The instance name '" + instance + "' is longer than " +
                            std::to_string(kMaxBrowserInstanceName) + " bytes");
  if (instance.find('\0') != std::string::npos)
    throw ArgumentException("The instance name contains a NUL character");
  std::vector<std::uint8_t> request;
  request.reserve(instance.size() + 2);
  request.push_back(kBrowserUnicastInstance);
  request.insert(request.end(), instance.begin(), instance.end());
  request.push_back(0);
  return request;
}

std::vector<BrowserInstance> ParseBrowserReply(std::span<const std::uint8_t> datagram) {
  if (datagram.size() < 3) Malformed("it is shorter than its 3-byte header");
  if (datagram[0] != kBrowserResponse) {
    static const char kHex[] = "0123456789ABCDEF";
    Malformed(std::string("the message type is 0x") + kHex[datagram[0] >> 4] + kHex[datagram[0] & 15] +
              ", not 0x05");
  }
  std::size_t size = datagram[1] | (static_cast<std::size_t>(datagram[2]) << 8);
  if (size > datagram.size() - 3)
    Malformed("it declares " + std::to_string(size) + " bytes of data but carries " +
              std::to_string(datagram.size() - 3));
  std::string_view text(reinterpret_cast<const char*>(datagram.data() + 3), size);

  std::vector<BrowserInstance> instances;
  TokenReader reader(text);
  BrowserInstance* current = nullptr;
  bool hasInstanceName = false;
  auto finish = [&] {
    if (current != nullptr && !hasInstanceName) Malformed("a record has no InstanceName");
    current = nullptr;
  };
  while (!reader.AtEnd() && !reader.OnlyPaddingLeft()) {
    std::string_view key = reader.Next("a key");
    if (key.empty()) {  // ";;" closes a record
      finish();
      continue;
    }
    if (current == nullptr) {
      if (!EqualsNoCase(key, "ServerName"))
        Malformed("a record starts with '" + std::string(key) + "' instead of ServerName");
      current = &instances.emplace_back();
      hasInstanceName = false;
    }
    // Every key has one value except the Banyan VINES entry, which has five.
    std::string_view value = reader.Next("a value");
    if (EqualsNoCase(key, "bv")) {
      for (int i = 0; i < 4; ++i) reader.Next("a value");
    } else if (EqualsNoCase(key, "ServerName")) {
      current->serverName = value;
    } else if (EqualsNoCase(key, "InstanceName")) {
      current->instanceName = value;
      hasInstanceName = true;
    } else if (EqualsNoCase(key, "IsClustered")) {
      current->isClustered = value;
    } else if (EqualsNoCase(key, "Version")) {
      current->version = value;
    } else if (EqualsNoCase(key, "tcp")) {
      current->tcpPort = ParsePort(value);
    } else if (EqualsNoCase(key, "np")) {
      current->pipeName = value;
    }
  }
  finish();
  return instances;
}

int FindInstancePort(const std::vector<BrowserInstance>& instances, const std::string& instance) {
  for (const BrowserInstance& entry : instances)
    if (EqualsNoCase(entry.instanceName, instance)) return entry.tcpPort;
  return 0;
}

}  // namespace tds

int QueryInstancePort(const std::string& host, const std::string& instance, TIPVersion ipVersion,
                      const TTDSBrowserOptions& options) {
  std::string target = options.host.empty() ? host : options.host;
  if (tds::EqualsNoCase(target, "(local)") || target == ".") target = "localhost";
  std::string name = instance.empty() ? "MSSQLSERVER" : instance;
  std::vector<std::uint8_t> request = tds::BrowserInstanceRequest(name);

  TKxVioUdp udp(target, options.port, ipVersion);
  udp.SetReceiveTimeoutMs(options.timeoutMs);
  try {
    udp.Open();
  } catch (const SocketException&) {
    // An unknown host is reported by the TCP connect that follows.
    if (udp.LastError().rfind("Unknown host", 0) == 0) return 0;
    throw;
  }
  std::vector<std::uint8_t> buffer(65535 + 3);
  for (int attempt = 0; attempt < 16; ++attempt) {
    if (udp.WriteTo(request) < 0) break;
    bool fromTarget = false;
    int received = udp.ReadFrom(buffer, fromTarget);
    if (received <= 0) break;
    if (!fromTarget) continue;
    return tds::FindInstancePort(
        tds::ParseBrowserReply(std::span(buffer.data(), static_cast<std::size_t>(received))), name);
  }
  return 0;
}

}  // namespace vorn
