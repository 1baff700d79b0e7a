#include "server/engine/lock_manager.h"

#include <algorithm>
#include <set>

namespace vornsrv {

namespace {

constexpr int kModes = 7;

// Rows: requested; columns: held. Order: None, IS, S, U, IX, SIX, X.
constexpr bool kCompatible[kModes][kModes] = {
    {true, true, true, true, true, true, true},
    {true, true, true, true, true, true, false},
    {true, true, true, true, false, false, false},
    {true, true, true, false, false, false, false},
    {true, true, false, false, true, false, false},
    {true, true, false, false, false, false, false},
    {true, false, false, false, false, false, false},
};

constexpr auto kPollSlice = std::chrono::milliseconds(10);

}  // namespace

bool LockCompatible(LockMode requested, LockMode held) {
  return kCompatible[static_cast<int>(requested)][static_cast<int>(held)];
}

LockMode LockUnion(LockMode a, LockMode b) {
  using M = LockMode;
  // Order: None, IS, S, U, IX, SIX, X. U with IX stands for SQL Server's UIX, which admits IS only, as SIX does.
  static constexpr M kUnion[kModes][kModes] = {
      {M::None, M::IS, M::S, M::U, M::IX, M::SIX, M::X},
      {M::IS, M::IS, M::S, M::U, M::IX, M::SIX, M::X},
      {M::S, M::S, M::S, M::U, M::SIX, M::SIX, M::X},
      {M::U, M::U, M::U, M::U, M::SIX, M::SIX, M::X},
      {M::IX, M::IX, M::SIX, M::SIX, M::IX, M::SIX, M::X},
      {M::SIX, M::SIX, M::SIX, M::SIX, M::SIX, M::SIX, M::X},
      {M::X, M::X, M::X, M::X, M::X, M::X, M::X},
  };
  return kUnion[static_cast<int>(a)][static_cast<int>(b)];
}

const char* LockModeName(LockMode m) {
  switch (m) {
    case LockMode::None: return "NULL";
    case LockMode::IS: return "IS";
    case LockMode::S: return "S";
    case LockMode::U: return "U";
    case LockMode::IX: return "IX";
    case LockMode::SIX: return "SIX";
    case LockMode::X: return "X";
  }
  return "?";
}

bool LockManager::Grantable(int owner, const Holders& holders, LockMode mode, bool* realConflict) const {
  bool ok = true;
  for (const auto& [other, grant] : holders) {
    if (other == owner) continue;
    bool latchOnly = grant.statement == LockMode::None && grant.transaction == LockMode::None;
    if (!LockCompatible(mode, grant.Mode())) {
      ok = false;
      if (!latchOnly && realConflict) *realConflict = true;
    }
  }
  return ok;
}

void LockManager::Add(int owner, const std::string& resource, LockMode mode, LockHold hold) {
  Holders& holders = resources_[resource];
  auto [it, added] = holders.try_emplace(owner);
  if (added) owned_[owner].push_back(resource);
  Grant& g = it->second;
  switch (hold) {
    case LockHold::Latch: g.latch = LockUnion(g.latch, mode); break;
    case LockHold::Statement:
      if (g.statement == LockMode::None) statementOwned_[owner].push_back(resource);
      g.statement = LockUnion(g.statement, mode);
      break;
    case LockHold::Transaction: g.transaction = LockUnion(g.transaction, mode); break;
  }
}

bool LockManager::TryAcquire(int owner, const std::string& resource, LockMode mode, LockHold hold) {
  vorn::LockGuard lock(mu_);
  auto it = resources_.find(resource);
  if (it != resources_.end() && !Grantable(owner, it->second, mode, nullptr)) return false;
  Add(owner, resource, mode, hold);
  return true;
}

bool LockManager::IsDeadlockVictim(int owner) const {
  // Depth-first search from `owner` along wait-for edges (waiter -> conflicting non-latch holders).
  auto self = waiting_.find(owner);
  if (self == waiting_.end()) return false;
  std::vector<int> path{owner};
  std::set<int> visited;
  std::function<bool(int)> visit = [&](int node) VORN_REQUIRES(mu_) -> bool {
    auto w = waiting_.find(node);
    if (w == waiting_.end()) return false;
    auto r = resources_.find(w->second.resource);
    if (r == resources_.end()) return false;
    for (const auto& [holder, grant] : r->second) {
      if (holder == node) continue;
      bool latchOnly = grant.statement == LockMode::None && grant.transaction == LockMode::None;
      if (latchOnly || LockCompatible(w->second.mode, grant.Mode())) continue;
      if (holder == owner) {
        // A cycle through `owner`: the victim is its latest waiter.
        std::uint64_t latest = 0;
        int victim = owner;
        for (int p : path) {
          auto pw = waiting_.find(p);
          if (pw != waiting_.end() && pw->second.seq >= latest) {
            latest = pw->second.seq;
            victim = p;
          }
        }
        if (victim == owner) return true;
        continue;
      }
      if (!visited.insert(holder).second) continue;
      path.push_back(holder);
      if (visit(holder)) return true;
      path.pop_back();
    }
    return false;
  };
  return visit(owner);
}

LockManager::Outcome LockManager::Acquire(int owner, const std::string& resource, LockMode mode, LockHold hold,
                                          int timeoutMs, const std::function<bool()>& cancelled) {
  vorn::UniqueLock lock(mu_);
  using Clock = std::chrono::steady_clock;
  bool deadlineSet = false;
  Clock::time_point deadline{};
  bool registered = false;
  auto finish = [&](Outcome o) VORN_REQUIRES(mu_) {
    if (registered) waiting_.erase(owner);
    if (o == Outcome::Granted) Add(owner, resource, mode, hold);
    return o;
  };
  for (;;) {
    bool real = false;
    auto it = resources_.find(resource);
    if (it == resources_.end() || Grantable(owner, it->second, mode, &real)) return finish(Outcome::Granted);
    if (real && !deadlineSet && timeoutMs >= 0) {
      deadlineSet = true;
      deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    }
    if (deadlineSet && Clock::now() >= deadline) return finish(Outcome::Timeout);
    if (!registered) {
      waiting_[owner] = Waiter{resource, mode, ++nextSeq_};
      registered = true;
    }
    if (real && IsDeadlockVictim(owner)) return finish(Outcome::Deadlock);
    if (cancelled) {
      lock.unlock();
      bool stop = cancelled();
      lock.lock();
      if (stop) return finish(Outcome::Cancelled);
      if (resources_.find(resource) == resources_.end()) continue;  // released while unlocked
    }
    auto until = Clock::now() + kPollSlice;
    if (deadlineSet) until = std::min(until, deadline);
    changed_.wait_until(lock.Native(), until);
  }
}

void LockManager::HoldForTransaction(int owner, const std::string& resource) {
  vorn::LockGuard lock(mu_);
  auto r = resources_.find(resource);
  if (r == resources_.end()) return;
  auto g = r->second.find(owner);
  if (g == r->second.end()) return;
  g->second.transaction = LockUnion(g->second.transaction, g->second.latch);
  g->second.latch = LockMode::None;
}

void LockManager::Forget(const std::string& resource) {
  auto r = resources_.find(resource);
  if (r != resources_.end() && r->second.empty()) resources_.erase(r);
}

void LockManager::Release(int owner, const std::string& resource) {
  {
    vorn::LockGuard lock(mu_);
    auto r = resources_.find(resource);
    if (r == resources_.end()) return;
    r->second.erase(owner);
    Forget(resource);
    auto o = owned_.find(owner);
    if (o != owned_.end()) {
      auto& list = o->second;
      list.erase(std::remove(list.begin(), list.end(), resource), list.end());
      if (list.empty()) owned_.erase(o);
    }
  }
  changed_.notify_all();
}

void LockManager::ReleaseStatementLocks(int owner) {
  {
    vorn::LockGuard lock(mu_);
    auto st = statementOwned_.find(owner);
    if (st == statementOwned_.end()) return;
    std::vector<std::string> gone;
    for (const auto& res : st->second) {
      auto r = resources_.find(res);
      if (r == resources_.end()) continue;
      auto g = r->second.find(owner);
      if (g == r->second.end()) continue;
      g->second.statement = LockMode::None;
      if (g->second.Mode() == LockMode::None) {
        r->second.erase(g);
        Forget(res);
        gone.push_back(res);
      }
    }
    statementOwned_.erase(st);
    if (!gone.empty()) {
      auto o = owned_.find(owner);
      if (o != owned_.end()) {
        auto& list = o->second;
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [&](const std::string& r) {
                                    return std::find(gone.begin(), gone.end(), r) != gone.end();
                                  }),
                   list.end());
        if (list.empty()) owned_.erase(o);
      }
    }
  }
  changed_.notify_all();
}

void LockManager::ReleaseAll(int owner) {
  {
    vorn::LockGuard lock(mu_);
    auto o = owned_.find(owner);
    if (o == owned_.end()) return;
    for (const auto& res : o->second) {
      auto r = resources_.find(res);
      if (r == resources_.end()) continue;
      r->second.erase(owner);
      Forget(res);
    }
    owned_.erase(o);
    statementOwned_.erase(owner);
  }
  changed_.notify_all();
}

LockMode LockManager::Held(int owner, const std::string& resource) const {
  vorn::LockGuard lock(mu_);
  auto r = resources_.find(resource);
  if (r == resources_.end()) return LockMode::None;
  auto g = r->second.find(owner);
  return g == r->second.end() ? LockMode::None : g->second.Mode();
}

std::size_t LockManager::ResourceCount() const {
  vorn::LockGuard lock(mu_);
  return resources_.size();
}

}  // namespace vornsrv
