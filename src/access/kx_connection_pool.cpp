/*
 * Lends out logged-in connections by settings key and takes them back for reuse. A request finds
 * or makes the pool of its key, waits for a free slot, then reuses the oldest idle connection or
 * logs in a new one; a return checks and resets the connection, queues it and frees the slot. The
 * background sweep takes slots the same way, so it competes with requests under the same limit.
 * Two version counters decide lazily which connections must be probed or dropped. Slot accounting
 * is the shared state: whoever takes a slot must give it back on every path.
 */
#include "access/kx_connection_pool.h"

#include "foundation/base/suppressed_error.h"
#include <algorithm>
#include <cassert>

#include "platform/sql_monitor_hook.h"
#include "foundation/threads/scope_guard.h"

namespace vorn {

namespace {

// Works on ASCII letters only and ignores the locale; every other byte is returned unchanged, so
// accented letters still compare exactly.
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool PoolSameText(const std::string& a, const std::string& b) {
  // The size test must come first: this form of std::equal reads as many characters from b as a
  // has.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return LowerAscii(x) == LowerAscii(y); });
}

std::uint64_t PoolSteadyMilliseconds() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

// ---- key ----

bool TKxConnectionParameters::Equals(const TKxConnectionParameters& other) const {
  // The I/O handler is compared by address, so two handlers with the same settings lead to two
  // pools. Pool options count as well: the same login with another MaxPoolSize gets a pool of its
  // own.
  return Pooling == other.Pooling && IOHandler == other.IOHandler && PoolSameText(Username, other.Username) &&
         PoolSameText(Server, other.Server) && Password == other.Password && SSLOptions == other.SSLOptions &&
         HttpOptions == other.HttpOptions && ProxyOptions == other.ProxyOptions;
}

bool TKxConnectionParameters::SetProp(TPropId prop, const Variant& value) {
  switch (prop) {
    case prUseHttp: HttpOptions.Enabled = value.AsBoolean(); return true;
    case prHttpUrl: HttpOptions.Url = value.AsString(); return true;
    case prHttpUsername: HttpOptions.Username = value.AsString(); return true;
    case prHttpPassword: HttpOptions.Password = value.AsString(); return true;
    case prHttpTrustServerCertificate: HttpOptions.TrustServerCertificate = value.AsBoolean(); return true;
    case prProxyHostname: ProxyOptions.Hostname = value.AsString(); return true;
    case prProxyPort: ProxyOptions.Port = value.AsInteger(); return true;
    case prProxyUsername: ProxyOptions.Username = value.AsString(); return true;
    case prProxyPassword: ProxyOptions.Password = value.AsString(); return true;
    case prProxySocksVersion: ProxyOptions.SocksVersion = static_cast<TKxSocksVersion>(value.AsInteger()); return true;
    case prProxyResolveDNS: ProxyOptions.ResolveDNS = value.AsBoolean(); return true;
    case prSSLCA: SSLOptions.CA = value.AsString(); return true;
    case prSSLCert: SSLOptions.Cert = value.AsString(); return true;
    case prSSLKey: SSLOptions.Key = value.AsString(); return true;
    case prSSLCipher: SSLOptions.Cipher = value.AsString(); return true;
    default:
      // Stops a build with assertions enabled; with NDEBUG defined the caller just gets false and
      // the key is unchanged.
      assert(false && "identifier not part of a pool key");
      return false;
  }
}

std::string TKxConnectionParameters::GetConnectionText() const {
  return "Username=" + Username + "\rServer=" + Server + "\r";
}

std::string TKxConnectionParameters::GetPoolOptionsText() const {
  return "PoolId=" + std::to_string(Pooling.PoolId) + "\rMinPoolSize=" + std::to_string(Pooling.MinPoolSize) +
         "\rMaxPoolSize=" + std::to_string(Pooling.MaxPoolSize) +
         "\rConnectionLifeTime=" + std::to_string(Pooling.ConnectionLifetime) +
         "\rValidate=" + (Pooling.Validate ? "True" : "False") + "\r";
}

// ---- pool ----

TKxConnectionPool::TKxConnectionPool(TKxConnectionPoolManager& manager,
                                     std::unique_ptr<TKxConnectionParameters> key)
    : manager_(manager), key_(std::move(key)) {}

TKxConnectionPool::~TKxConnectionPool() = default;

int TKxConnectionPool::GetTotalConnectionsCount() const { return TakenCount(); }

int TKxConnectionPool::TakenCount() const {
  std::lock_guard guard(takenLock_);
  return taken_;
}

void TKxConnectionPool::Notify(const std::string& message, bool withKey, int idleCount) const {
  // Checked first so that no key text is built when nobody is monitoring.
  if (!sqlmonitor::Active()) return;
  // The key text names user and server, never the password.
  std::string keyText = withKey ? key_->AsString() : std::string();
  try {
    sqlmonitor::Report({.Event = TMonitorEvent::mePool,
                        .Before = false,
                        .ObjectType = TMonitorObjectType::otPool,
                        .SQL = keyText,
                        .Message = message,
                        .PoolCount = idleCount});
  } catch (...) {
    // A monitor must never change what the pool does (this runs on the
    // validation thread and under no caller that could take the error).
  }
}

TKxLocalConnectionPool::TKxLocalConnectionPool(TKxConnectionPoolManager& manager,
                                               std::unique_ptr<TKxConnectionParameters> key)
    : TKxConnectionPool(manager, std::move(key)) {
  // At least one slot even for a MaxPoolSize of zero or less, because the ring positions are
  // computed modulo the ring size.
  ring_.resize(static_cast<std::size_t>(std::max(1, key_->Pooling.MaxPoolSize)));
}

TKxLocalConnectionPool::~TKxLocalConnectionPool() {
  // Idle connections go with the pool; none is handed out (each holds it).
  std::vector<std::unique_ptr<TKxConnection>> idle;
  {
    // Only the moves happen under the lock; disconnecting may take time and is done after it is
    // released.
    std::lock_guard guard(ringLock_);
    for (Slot& slot : ring_)
      if (slot.connection) idle.push_back(std::move(slot.connection));
    idle_ = 0;
  }
  for (auto& c : idle) {
    // Caught per connection: an exception must not leave the destructor, and one failed disconnect
    // must not keep the others from being closed.
    try {
      c->Disconnect();
    } catch (...) {
      ReportSuppressedError("TKxConnectionPool::Notify");
    }
    c.reset();
  }
  Notify("Connection pool destroyed", true);
}

int TKxLocalConnectionPool::IdleCount() const {
  std::lock_guard guard(ringLock_);
  return idle_;
}

int TKxLocalConnectionPool::GetTotalConnectionsCount() const {
  // Ring lock before taken lock, the same order as DequeueTaken, or the two could deadlock. A
  // connection changing sides may be counted twice for a moment but is not missed, since callers
  // raise one count before lowering the other; SweepPass relies on this when it looks for empty
  // pools.
  std::lock_guard ring(ringLock_);
  std::lock_guard taken(takenLock_);
  return taken_ + idle_;
}

bool TKxLocalConnectionPool::CheckLifetime(const TKxConnection& connection) const {
  int lifetime = key_->Pooling.ConnectionLifetime;
  // Zero or a negative lifetime means no limit.
  if (lifetime <= 0) return true;
  // The limit itself still passes: with a lifetime of 60000 and a connect tick of 1000, the
  // connection is kept at 61000 and refused at 61001.
  return clock_() - connection.ConnectTick() <= static_cast<std::uint64_t>(lifetime);
}

// Probes the session and records the current invalidate version, so the same invalidation does not
// cause a second probe. The version is set even when the probe fails; callers then destroy the
// connection.
bool TKxLocalConnectionPool::RevalidateConnection(TKxConnection& connection) {
  bool valid = connection.CheckIsValid();
  connection.SetPoolVersion(invalidateVersion_.load());
  return valid;
}

// There is no test for a full ring. The caller must still hold the connection's slot, and a new
// connection is made only in a taken slot after Dequeue gave nothing usable, so live connections
// do not outnumber the ring's places.
int TKxLocalConnectionPool::Enqueue(std::unique_ptr<TKxConnection> connection, std::int64_t stamp) {
  std::lock_guard guard(ringLock_);
  Slot& slot = ring_[static_cast<std::size_t>(tail_)];
  slot.connection = std::move(connection);
  slot.stamp = stamp;
  // Wraps around: in a ring of 3, a tail of 2 moves to 0.
  tail_ = (tail_ + 1) % static_cast<int>(ring_.size());
  return ++idle_;
}

std::unique_ptr<TKxConnection> TKxLocalConnectionPool::Dequeue() {
  std::lock_guard guard(ringLock_);
  if (idle_ == 0) return nullptr;
  Slot& slot = ring_[static_cast<std::size_t>(head_)];
  head_ = (head_ + 1) % static_cast<int>(ring_.size());
  --idle_;
  // Moving the pointer out leaves the place in the ring empty, so the pool no longer owns the
  // connection.
  return std::move(slot.connection);
}

bool TKxLocalConnectionPool::DequeueTaken(Slot& out) {
  std::lock_guard ring(ringLock_);
  std::lock_guard taken(takenLock_);
  // Does not wait: when requests hold every slot the sweep gives way to them. Both counts change
  // under both locks, so the connection is not seen as neither idle nor taken.
  if (taken_ >= key_->Pooling.MaxPoolSize || idle_ == 0) return false;
  Slot& slot = ring_[static_cast<std::size_t>(head_)];
  out.connection = std::move(slot.connection);
  out.stamp = slot.stamp;
  head_ = (head_ + 1) % static_cast<int>(ring_.size());
  --idle_;
  ++taken_;
  return true;
}

void TKxLocalConnectionPool::ReleaseSlot() {
  {
    std::lock_guard guard(takenLock_);
    if (taken_ > 0) --taken_;
  }
  // Every caller must already have stored or closed its connection, because a woken request looks
  // in the ring at once and may open a new session.
  busyEvent_.notify_all();
}

void TKxLocalConnectionPool::DestroyConnection(std::unique_ptr<TKxConnection> connection, bool releaseSlot) {
  if (connection) {
    try {
      connection->Disconnect();
    } catch (...) {
      // The session is being dropped; its errors have nobody to go to.
    }
    // Freed before the slot is released, so a request waiting for that slot does not log in while
    // the old connection object still exists.
    connection.reset();
  }
  if (releaseSlot) ReleaseSlot();
  Notify("Connection destroyed in pool", false, IdleCount());
}

void TKxLocalConnectionPool::ConnectNewConnection(TKxConnection& connection) {
  connection.Connect();
  // Read after the login, so the time spent connecting does not count against the lifetime.
  connection.SetConnectTick(clock_());
}

void TKxLocalConnectionPool::InitTransportSettings(TKxConnection& c) const {
  c.SetIOHandler(key_->IOHandler);
  PushTransportSettings(c, key_->SSLOptions, key_->HttpOptions, key_->ProxyOptions);
}

std::unique_ptr<TKxConnection> TKxLocalConnectionPool::GetConnection(const TErrorProc& onError) {
  const int maxSize = key_->Pooling.MaxPoolSize;
  {
    std::unique_lock taken(takenLock_);
    // The wait releases the taken lock, which lets PutConnection lower the count meanwhile. The
    // condition is tested again after each wake-up, and nothing has been taken yet when the
    // time-out throws.
    if (!busyEvent_.wait_for(taken, busyTimeout_, [&] { return taken_ < maxSize; }))
      throw Exception(SMaxConnectionsReached);
    ++taken_;
  }
  // The slot is this request's from here on: every failure gives it back.
  std::unique_ptr<TKxConnection> connection = Dequeue();
  if (connection) {
    // Only this one idle connection is tried; a dead one makes room for a new.
    if (connection->PoolVersion() < clearVersion_.load()) {
      // The slot is kept for the replacement. Moving the pointer into the call leaves it null,
      // which is what sends the code on to the creation branch below.
      DestroyConnection(std::move(connection), false);
    } else if ((key_->Pooling.Validate || connection->PoolVersion() < invalidateVersion_.load()) &&
               !RevalidateConnection(*connection)) {
      DestroyConnection(std::move(connection), false);
    }
  }
  if (!connection) {
    try {
      connection = CreateNewConnection();
    } catch (...) {
      ReleaseSlot();
      throw;
    }
    // Must be set before the login, or the requester's callback would miss the errors of
    // connecting.
    connection->OnError = onError;
    Notify("Connection created in pool", false, IdleCount());
    try {
      ConnectNewConnection(*connection);
    } catch (...) {
      DestroyConnection(std::move(connection), true);
      throw;
    }
  }
  connection->SetPool(shared_from_this());
  // Marks the connection as current, so on its return it is probed only if InvalidatePool or
  // ClearPool ran while it was out.
  connection->SetPoolVersion(invalidateVersion_.load());
  Notify("Connection taken from pool", false, IdleCount());
  return connection;
}

bool TKxLocalConnectionPool::PutConnection(std::unique_ptr<TKxConnection> connection) {
  assert(connection && connection->Pool().get() == this);
  // Keeps this pool alive while the connection is put away.
  std::shared_ptr<TKxConnectionPool> self = connection->Pool();
  // An idle connection must not hold its pool: the pool owns the connection, and the two would
  // keep each other alive forever.
  connection->SetPool(nullptr);
  // The probe comes last, so a connection that is refused for a cheaper reason is not probed
  // first.
  bool keep = !closed_ && CheckLifetime(*connection) && connection->IsValid() &&
              connection->PoolVersion() >= clearVersion_.load() &&
              (connection->PoolVersion() >= invalidateVersion_.load() || RevalidateConnection(*connection));
  // No session state passes to the next user: reset before it is idle.
  if (keep) keep = connection->ResetSession();
  if (!keep) {
    DestroyConnection(std::move(connection), true);
    return false;
  }
  std::int64_t stamp;
  {
    std::lock_guard guard(counterLock_);
    stamp = ++returnCounter_;
  }
  // Stored before the slot is released, so a request woken by the release can find this connection
  // instead of logging in again.
  int idle = Enqueue(std::move(connection), stamp);
  ReleaseSlot();
  Notify("Connection returned to pool", false, idle);
  return true;
}

void TKxLocalConnectionPool::Sweep() {
  // Both are read before the shift below. A stamp above the previous snapshot means the connection
  // came back since the last pass; one not above the oldest means it has been idle for eight
  // passes. The snapshots start at 0 and stamps at 1, so nothing is closed for age during the
  // first eight passes.
  std::int64_t previous = snapshots_[0];
  std::int64_t oldest = snapshots_[7];
  for (int i = 7; i > 0; --i) snapshots_[i] = snapshots_[i - 1];
  {
    std::lock_guard guard(counterLock_);
    snapshots_[0] = returnCounter_;
  }
  // Truncating toward zero, as the estimate may be negative.
  int toClose = (surplus_ + 6) / 8;
  // The estimate is used by the next pass. With 12 idle, a minimum of 2 and nothing to close, it
  // becomes 10; the next pass then aims to close (10 + 6) / 8 = 2.
  surplus_ = IdleCount() - key_->Pooling.MinPoolSize - toClose;

  // Each connection idle at the start is looked at once, a full ring
  // included; requests may take some in the meantime.
  int pending = IdleCount();
  int closed = 0;
  for (; pending > 0; --pending) {
    Slot slot;
    if (!DequeueTaken(slot)) break;
    TKxConnection& c = *slot.connection;
    bool keep = slot.stamp > oldest && CheckLifetime(c) && c.PoolVersion() >= clearVersion_.load() &&
                ((slot.stamp > previous && c.PoolVersion() >= invalidateVersion_.load()) || RevalidateConnection(c));
    if (keep) {
      // The old stamp is kept, so being looked at by the sweep does not make a connection count as
      // recently used.
      Enqueue(std::move(slot.connection), slot.stamp);
      // The slot the dequeue took is given back with it.
      ReleaseSlot();
    } else {
      DestroyConnection(std::move(slot.connection), true);
      ++closed;
    }
  }
  // Connections closed above count toward the target, so this loop only makes up the difference,
  // taking the longest-waiting ones first. A negative target closes nothing.
  for (; closed < toClose; ++closed) {
    Slot slot;
    if (!DequeueTaken(slot)) break;
    DestroyConnection(std::move(slot.connection), true);
  }
}

void TKxLocalConnectionPool::CloseIdleConnections() {
  Slot slot;
  while (DequeueTaken(slot)) DestroyConnection(std::move(slot.connection), true);
}

void TKxLocalConnectionPool::ClearPool() {
  // A pool version is the invalidate version a connection was last probed
  // against, so the clear version must be one of those: every connection
  // probed or handed out before this call is below it.
  clearVersion_.store(++invalidateVersion_);
}

// Closes nothing by itself: connections with an older version are probed when next taken, returned
// or swept, and survive if the probe succeeds.
void TKxLocalConnectionPool::InvalidatePool() { ++invalidateVersion_; }

// ---- manager ----

TKxConnectionPoolManager::TKxConnectionPoolManager(std::chrono::milliseconds period) : period_(period) {
  if (period_.count() > 0) thread_ = std::thread([this] { ValidateThread(); });
}

TKxConnectionPoolManager::~TKxConnectionPoolManager() { Shutdown(); }

void TKxConnectionPoolManager::ValidateThread() {
  auto wait = period_;
  for (;;) {
    {
      std::unique_lock guard(wakeLock_);
      if (wake_.wait_for(guard, wait, [this] { return terminated_; })) return;
    }
    auto start = std::chrono::steady_clock::now();
    try {
      SweepPass();
    } catch (...) {
      // A pass that failed leaves the pools as they were; the next one retries.
    }
    auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    // The time spent is subtracted to keep pass starts one period apart: with 30 s and a pass of 4
    // s the wait is 26 s. After an overlong pass the next starts at once, though the stop flag is
    // still tested.
    wait = spent < period_ ? period_ - spent : std::chrono::milliseconds(0);
  }
}

std::unique_ptr<TKxConnection> TKxConnectionPoolManager::GetConnection(const TKxConnectionParameters& key,
                                                                      const TErrorProc& onError) {
  std::shared_ptr<TKxConnectionPool> pool;
  {
    std::lock_guard guard(lock_);
    for (auto& p : pools_)
      if (p->Key().Equals(key)) {
        pool = p;
        break;
      }
    if (!pool) {
      pool = CreateConnectionPool(key);
      pools_.push_back(pool);
      pool->Notify("Connection pool created", true);
    }
    // Raised under the manager lock that found the pool, so neither SweepPass nor Shutdown can
    // drop it while this request waits or logs in.
    ++pool->usage_;
  }
  ScopeGuard release([this, &pool] {
    std::lock_guard guard(lock_);
    --pool->usage_;
  });
  // Declared after the release guard and so unlocked before it runs. The guard takes the manager
  // lock, which must not be requested while a get lock is held.
  std::lock_guard get(pool->getLock_);
  return pool->GetConnection(onError);
}

void TKxConnectionPoolManager::SweepPass() {
  std::vector<std::shared_ptr<TKxConnectionPool>> removed;
  {
    std::lock_guard guard(lock_);
    // Runs backwards so that erasing a pool does not shift those still to be visited.
    for (std::size_t i = pools_.size(); i-- > 0;) {
      {
        std::lock_guard wake(wakeLock_);
        // Tested before each pool, so Shutdown waits for at most the pool being swept and not the
        // whole pass.
        if (terminated_) break;
      }
      auto& pool = pools_[i];
      pool->Sweep();
      if (pool->usage_ == 0 && pool->GetTotalConnectionsCount() == 0) {
        // From here on PutConnection would destroy a connection rather than store it in a pool the
        // manager no longer sweeps.
        pool->closed_ = true;
        removed.push_back(std::move(pool));
        pools_.erase(pools_.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
  }
  // Freed (and reported, once, by the pool itself) outside the manager lock.
  removed.clear();
}

void TKxConnectionPoolManager::ClearAllPools() {
  std::lock_guard guard(lock_);
  for (auto& p : pools_) p->ClearPool();
}

std::shared_ptr<TKxConnectionPool> TKxConnectionPoolManager::FindPool(const TKxConnectionParameters& key) {
  std::lock_guard guard(lock_);
  for (auto& p : pools_)
    if (p->Key().Equals(key)) return p;
  return nullptr;
}

int TKxConnectionPoolManager::PoolCount() const {
  std::lock_guard guard(lock_);
  return static_cast<int>(pools_.size());
}

// Can be called more than once: a second call finds no thread to join, and returns at once if no
// pools are left.
void TKxConnectionPoolManager::Shutdown() {
  {
    std::lock_guard wake(wakeLock_);
    terminated_ = true;
  }
  wake_.notify_all();
  // Joined without holding the manager lock, which a running sweep pass needs in order to finish.
  if (thread_.joinable()) thread_.join();
  for (;;) {
    std::vector<std::shared_ptr<TKxConnectionPool>> removed;
    bool remaining = false;
    {
      std::lock_guard guard(lock_);
      for (auto it = pools_.begin(); it != pools_.end();) {
        // A pool with a request in progress is left for a later round, tried again after a
        // millisecond. Handed-out connections do not delay this: they hold their pool themselves,
        // and the closed flag makes it destroy them on return.
        if ((*it)->usage_ == 0) {
          (*it)->closed_ = true;
          removed.push_back(std::move(*it));
          it = pools_.erase(it);
        } else {
          ++it;
        }
      }
      remaining = !pools_.empty();
    }
    removed.clear();
    if (!remaining) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace vorn
