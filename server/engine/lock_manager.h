#pragma once
// Logical locks shared by every session of an engine: intent, shared, update
// and exclusive locks on named resources (a table, a key of a table, the
// writer gate), with waits bounded by LOCK_TIMEOUT, interrupted by attention,
// and a wait-for graph that picks a deadlock victim.
//
// Resources are opaque strings chosen by the caller ("T:<schema>.<table>",
// "K:<schema>.<table>:<index>:<key>"). Owners are session ids. A grant is held
// for the statement or for the transaction; a latch is a short grant whose
// holder never waits while holding it, so waiting for a latch neither counts
// against the lock timeout nor forms part of a deadlock.
//
// Thread: every member may be called from any session thread (one mutex).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "src/foundation/base/mutex.h"

namespace vornsrv {

enum class LockMode : std::uint8_t { None, IS, S, U, IX, SIX, X };

enum class LockHold : std::uint8_t {
  Latch,        // released by the holder shortly; waiting for it is not a lock wait
  Statement,    // released when the statement ends
  Transaction,  // released at commit or rollback
};

// Whether a lock in `requested` may be granted while another owner holds `held`.
bool LockCompatible(LockMode requested, LockMode held);
// The weakest mode that covers both.
LockMode LockUnion(LockMode a, LockMode b);
const char* LockModeName(LockMode m);

class LockManager {
 public:
  enum class Outcome { Granted, Timeout, Deadlock, Cancelled };

  // Grants at once or returns false; never waits.
  bool TryAcquire(int owner, const std::string& resource, LockMode mode, LockHold hold);

  // Waits up to `timeoutMs` (negative: no limit; 0: no wait) for the grant.
  // `cancelled` is polled while waiting. Deadlock: the requester closing a
  // cycle of waits is the victim and gets Outcome::Deadlock, holding what it held.
  Outcome Acquire(int owner, const std::string& resource, LockMode mode, LockHold hold, int timeoutMs,
                  const std::function<bool()>& cancelled);

  // Makes an owner's latch on `resource` a transaction lock (its holder may now wait while holding it).
  void HoldForTransaction(int owner, const std::string& resource);
  void Release(int owner, const std::string& resource);
  void ReleaseStatementLocks(int owner);
  void ReleaseAll(int owner);

  // What `owner` holds on `resource` (None when nothing); for tests and checks.
  LockMode Held(int owner, const std::string& resource) const;
  std::size_t ResourceCount() const;

 private:
  struct Grant {
    LockMode latch = LockMode::None;
    LockMode statement = LockMode::None;
    LockMode transaction = LockMode::None;
    LockMode Mode() const { return LockUnion(latch, LockUnion(statement, transaction)); }
  };
  struct Waiter {
    std::string resource;
    LockMode mode;
    std::uint64_t seq;
  };
  using Holders = std::map<int, Grant>;

  // Whether `owner` may take `mode` now; `realConflict` is set when a non-latch holder stands in the way.
  bool Grantable(int owner, const Holders& holders, LockMode mode, bool* realConflict) const VORN_REQUIRES(mu_);
  void Add(int owner, const std::string& resource, LockMode mode, LockHold hold) VORN_REQUIRES(mu_);
  // True when `owner`'s wait closes a cycle in which it is the latest waiter.
  bool IsDeadlockVictim(int owner) const VORN_REQUIRES(mu_);
  void Forget(const std::string& resource) VORN_REQUIRES(mu_);

  mutable vorn::Mutex mu_;
  std::condition_variable changed_;
  std::unordered_map<std::string, Holders> resources_ VORN_GUARDED_BY(mu_);
  std::unordered_map<int, std::vector<std::string>> owned_ VORN_GUARDED_BY(mu_);  // resources each owner has grants on
  // Resources each owner has (or had) statement grants on: a statement's end visits only
  // these, not every lock of a long transaction.
  std::unordered_map<int, std::vector<std::string>> statementOwned_ VORN_GUARDED_BY(mu_);
  std::unordered_map<int, Waiter> waiting_ VORN_GUARDED_BY(mu_);
  std::uint64_t nextSeq_ VORN_GUARDED_BY(mu_) = 0;
};

}  // namespace vornsrv
