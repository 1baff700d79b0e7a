#include "server/app/login_throttle.h"

#include <arpa/inet.h>

#include <algorithm>

namespace vornsrv {

LoginThrottle::Clock::duration LoginThrottle::DelayAfter(int failures) const {
  if (failures <= 0) return Clock::duration::zero();
  Clock::duration d = options_.firstDelay;
  for (int i = 1; i < failures && d < options_.maxDelay; ++i) d *= 2;
  return std::min<Clock::duration>(d, options_.maxDelay);
}

LoginThrottle::Clock::time_point LoginThrottle::Reserve(const std::string& source, Clock::time_point now) {
  std::lock_guard<std::mutex> g(mu_);
  auto it = entries_.find(source);
  if (it == entries_.end()) return now;
  Entry& e = it->second;
  if (now - e.lastFailure > options_.forgetAfter && e.nextAt <= now) {
    entries_.erase(it);
    return now;
  }
  Clock::time_point turn = std::max(now, e.nextAt);
  e.nextAt = turn + DelayAfter(e.failures);
  return turn;
}

void LoginThrottle::Failed(const std::string& source, Clock::time_point now) {
  std::lock_guard<std::mutex> g(mu_);
  auto it = entries_.find(source);
  if (it == entries_.end()) {
    MakeRoom(now);
    it = entries_.emplace(source, Entry{0, now, now}).first;
  }
  Entry& e = it->second;
  if (e.failures < 64) ++e.failures;
  e.lastFailure = now;
  e.nextAt = std::max(e.nextAt, now) + DelayAfter(e.failures);
}

void LoginThrottle::MakeRoom(Clock::time_point now) {
  if (entries_.size() < options_.maxAddresses) return;
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (now - it->second.lastFailure > options_.forgetAfter && it->second.nextAt <= now)
      it = entries_.erase(it);
    else
      ++it;
  }
  while (!entries_.empty() && entries_.size() >= options_.maxAddresses) {
    auto oldest = std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
      return a.second.lastFailure < b.second.lastFailure;
    });
    entries_.erase(oldest);
  }
}

std::size_t LoginThrottle::Tracked() const {
  std::lock_guard<std::mutex> g(mu_);
  return entries_.size();
}

std::string LoginThrottle::SourceKey(const std::string& address) {
  in6_addr a6{};
  if (::inet_pton(AF_INET6, address.c_str(), &a6) != 1) return address;
  if (IN6_IS_ADDR_V4MAPPED(&a6)) {
    char buf[INET_ADDRSTRLEN];
    return ::inet_ntop(AF_INET, &a6.s6_addr[12], buf, sizeof buf) ? buf : address;
  }
  std::fill(a6.s6_addr + 8, a6.s6_addr + 16, 0);
  char buf[INET6_ADDRSTRLEN];
  return ::inet_ntop(AF_INET6, &a6, buf, sizeof buf) ? std::string(buf) + "/64" : address;
}

}  // namespace vornsrv
