#include "access/ms_server_enumerator.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <cstdint>
#include <span>

#include "foundation/base/exception.h"
#include "platform/settings_file.h"
#include "tds/client_alias.h"
#include "tds/instance_resolver.h"

namespace vorn {
namespace {

constexpr std::uint8_t kBrowserUnicastEx = 0x03;  // CLNT_UCAST_EX (MC-SQLR 2.2.3)
constexpr std::size_t kAnswerBuffer = 8192;

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

int CompareNoCase(const std::string& a, const std::string& b) {
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    int x = std::tolower(static_cast<unsigned char>(a[i]));
    int y = std::tolower(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// One IPv4 datagram socket for every target; closed on scope exit.
class BrowserSocket {
 public:
  BrowserSocket() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    if (fd_ >= 0) {
      // Needed for the limited broadcast target; harmless for the others.
      int on = 1;
      ::setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    }
  }
  ~BrowserSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  BrowserSocket(const BrowserSocket&) = delete;
  BrowserSocket& operator=(const BrowserSocket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

std::vector<sockaddr_storage> Resolve(const std::vector<TBrowserTarget>& targets) {
  std::vector<sockaddr_storage> out;
  for (const auto& t : targets) {
    if (t.port <= 0 || t.port > 65535) continue;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* res = nullptr;
    if (::getaddrinfo(t.host.c_str(), std::to_string(t.port).c_str(), &hints, &res) != 0) continue;
    for (addrinfo* p = res; p; p = p->ai_next) {
      sockaddr_storage a{};
      std::memcpy(&a, p->ai_addr, std::min<std::size_t>(p->ai_addrlen, sizeof a));
      out.push_back(a);
    }
    ::freeaddrinfo(res);
  }
  return out;
}

}  // namespace

bool TKxServerEnumerator::SetProp(TPropId, const Variant&) { return false; }
bool TKxServerEnumerator::GetProp(TPropId, Variant&) const { return false; }
void TKxServerEnumerator::GetServerList(std::vector<std::string>& list) { list.clear(); }

TMSServerEnumerator::TMSServerEnumerator() : targets_{{"255.255.255.255", tds::kBrowserPort}} {}

bool TMSServerEnumerator::SetProp(TPropId prop, const Variant& value) {
  if (prop != prProvider) return TKxServerEnumerator::SetProp(prop, value);
  provider_ = static_cast<TMSProvider>(value.AsInteger());
  return true;
}

bool TMSServerEnumerator::GetProp(TPropId prop, Variant& value) const {
  if (prop != prProvider) return TKxServerEnumerator::GetProp(prop, value);
  value = static_cast<int>(provider_);
  return true;
}

std::string TMSServerEnumerator::NameOf(const std::string& server, const std::string& instance) {
  std::string name = Upper(server);
  std::string inst = Upper(instance);
  if (!inst.empty() && inst != "MSSQLSERVER") name += "\\" + inst;
  return name;
}

void TMSServerEnumerator::SortUnique(std::vector<std::string>& list) {
  std::stable_sort(list.begin(), list.end(),
                   [](const std::string& a, const std::string& b) { return CompareNoCase(a, b) < 0; });
  list.erase(std::unique(list.begin(), list.end(),
                         [](const std::string& a, const std::string& b) { return CompareNoCase(a, b) == 0; }),
             list.end());
}

void TMSServerEnumerator::GetServerList(std::vector<std::string>& list) {
  list.clear();
  if (provider_ == TMSProvider::prCompact) return;
  try {
    if (useAliases_) AddAliases(list);
  } catch (const std::exception&) {
    // A damaged alias entry adds nothing here; connecting by it reports it.
  }
  try {
    AskBrowsers(list);
  } catch (const std::exception&) {
  }
  SortUnique(list);
}

void TMSServerEnumerator::AddAliases(std::vector<std::string>& list) const {
  std::vector<std::string> names;
  for (const auto& [name, value] : TSettingsFile().ReadSection(kClientAliasSection))
    if (value.find(',') != std::string::npos) names.push_back(name);
  std::sort(names.begin(), names.end());
  list.insert(list.end(), names.begin(), names.end());
}

void TMSServerEnumerator::AskBrowsers(std::vector<std::string>& list) const {
  auto addresses = Resolve(targets_);
  if (addresses.empty()) return;
  BrowserSocket socket;
  if (socket.fd() < 0) return;
  std::vector<std::uint8_t> buffer(kAnswerBuffer);
  const std::uint8_t request = kBrowserUnicastEx;
  for (int round = 0; round < kBrowserRounds; ++round) {
    bool sent = false;
    for (const auto& a : addresses)
      sent |= ::sendto(socket.fd(), &request, 1, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&a),
                       sizeof(sockaddr_in)) == 1;
    if (!sent) return;
    // Answers until the round's wait passes without one.
    for (;;) {
      pollfd p{socket.fd(), POLLIN, 0};
      if (::poll(&p, 1, receiveTimeoutMs_) <= 0) break;
      ssize_t n = ::recv(socket.fd(), buffer.data(), buffer.size(), 0);
      if (n < 4) break;
      std::vector<tds::BrowserInstance> instances;
      try {
        instances = tds::ParseBrowserReply(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n)));
      } catch (const InvalidDataException&) {
        continue;  // a malformed answer adds nothing
      }
      for (const auto& inst : instances) {
        if (inst.serverName.empty() || inst.serverName.size() > kMaxNameLength ||
            inst.instanceName.size() > kMaxNameLength)
          continue;
        std::string name = NameOf(inst.serverName, inst.instanceName);
        bool known = std::any_of(list.begin(), list.end(),
                                 [&](const std::string& s) { return CompareNoCase(s, name) == 0; });
        if (!known && list.size() < static_cast<std::size_t>(kMaxNames)) list.push_back(std::move(name));
      }
    }
  }
}

}  // namespace vorn
