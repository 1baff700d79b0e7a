#pragma once
// Slows down password guessing: after a failed login, the next login from the
// same source address is checked only after a delay that doubles with each
// further failure (up to a ceiling). Logins from one address that arrive
// together wait their turn one after another, so parallel connections guess
// no faster than one. An address is forgotten once it has had no failure for
// a while; at most `maxAddresses` are remembered (the longest quiet goes first).
//
// Thread: any; every call takes the throttle's mutex.

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

namespace vornsrv {

struct LoginThrottleOptions {
  std::chrono::milliseconds firstDelay{100};  // after the first failure
  std::chrono::milliseconds maxDelay{5000};
  std::chrono::seconds forgetAfter{60};       // since the address's last failure
  std::size_t maxAddresses = 4096;
};

class LoginThrottle {
 public:
  using Clock = std::chrono::steady_clock;

  explicit LoginThrottle(LoginThrottleOptions options = {}) : options_(options) {}

  // The time at which a login from `source` that arrives `now` may be
  // checked: `now` for an address without recent failures.
  Clock::time_point Reserve(const std::string& source, Clock::time_point now);
  // Records a failed login from `source`.
  void Failed(const std::string& source, Clock::time_point now);
  std::size_t Tracked() const;

  // The key an address is remembered by: an IPv6 address by its /64 network
  // (one host holds a whole one), anything else as it is.
  static std::string SourceKey(const std::string& address);

 private:
  struct Entry {
    int failures = 0;
    Clock::time_point nextAt;       // the first free turn
    Clock::time_point lastFailure;
  };
  Clock::duration DelayAfter(int failures) const;
  void MakeRoom(Clock::time_point now);  // mu_ held

  const LoginThrottleOptions options_;
  mutable std::mutex mu_;
  std::unordered_map<std::string, Entry> entries_;  // GUARDED_BY(mu_)
};

}  // namespace vornsrv
