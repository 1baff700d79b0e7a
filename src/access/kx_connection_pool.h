#pragma once
// Connection pooling. A pooled connection component describes the internal
// connection it wants by a key (TKxConnectionParameters) and asks the pool
// manager for one; connections given back go into the pool of their key (a
// ring of idle connections) instead of being closed, so the next component
// with the same settings skips the login. A connection goes back into the
// ring only after its session was reset (TKxConnection::ResetSession), so no
// session state passes to the next user. A validation thread per manager
// sweeps every pool each period: probes connections idle since the pass
// before, closes those idle for eight passes and about an eighth of the idle
// surplus above MinPoolSize, and removes empty pools nobody is requesting.
//
// Ownership: the manager owns its pools (shared: a handed-out connection keeps
// its pool alive until it comes back); a pool owns its idle connections; a
// handed-out connection belongs to its taker until it is given back through
// TKxConnection::ReturnToPool.
//
// Locks, outermost first: the manager lock (pool list and the pools' usage
// counts; held for a whole sweep pass); a pool's get lock (one request per
// pool at a time, including its wait for a free slot and a new login); the
// ring lock, then the taken lock; the counter lock. PutConnection takes only
// the last three, so connections come back while a request waits. Monitor
// reports are made outside the ring, taken and counter locks.
//
// Thread: any; the validation thread is the manager's.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "access/kx_connection.h"
#include "access/pooling_options.h"

namespace vorn {

inline constexpr const char* SMaxConnectionsReached = "Maximum connections reached in pool";

// The pool key: every setting a pooled connection was made with.
class TKxConnectionParameters {
 public:
  TKxConnectionParameters() = default;
  virtual ~TKxConnectionParameters() = default;
  virtual std::unique_ptr<TKxConnectionParameters> Clone() const = 0;

  // Pool options and I/O handler exactly; user name and server in any case;
  // password exactly; the SSL, HTTP and proxy settings exactly.
  virtual bool Equals(const TKxConnectionParameters& other) const;
  // Stores a transport setting (50-60, 62-65); any other identifier is a
  // program error and answers false.
  virtual bool SetProp(TPropId prop, const Variant& value);
  // "Username=%s\rServer=%s\r" (a descendant appends its own lines).
  virtual std::string GetConnectionText() const;
  std::string GetPoolOptionsText() const;
  // What the monitor shows; never the password.
  std::string AsString() const { return GetConnectionText() + GetPoolOptionsText(); }

  TPoolingOptions Pooling;
  std::string Username;
  std::string Server;
  std::string Password;
  TKxIOHandler* IOHandler = nullptr;  // borrowed
  TSSLOptions SSLOptions;
  THttpOptions HttpOptions;
  TProxyOptions ProxyOptions;

 protected:
  TKxConnectionParameters(const TKxConnectionParameters&) = default;
  TKxConnectionParameters& operator=(const TKxConnectionParameters&) = default;
};

class TKxConnectionPoolManager;

// Equal ignoring ASCII letter case (the key's names).
bool PoolSameText(const std::string& a, const std::string& b);

// Milliseconds of a monotonic clock; tests replace it.
using TPoolClock = std::function<std::uint64_t()>;
std::uint64_t PoolSteadyMilliseconds();

class TKxConnectionPool : public std::enable_shared_from_this<TKxConnectionPool> {
 public:
  TKxConnectionPool(TKxConnectionPoolManager& manager, std::unique_ptr<TKxConnectionParameters> key);
  virtual ~TKxConnectionPool();
  TKxConnectionPool(const TKxConnectionPool&) = delete;
  TKxConnectionPool& operator=(const TKxConnectionPool&) = delete;

  virtual void Sweep() {}
  virtual void CloseIdleConnections() {}
  virtual void ClearPool() {}
  virtual int GetTotalConnectionsCount() const;
  // Takes the connection back (true) or destroys it (false).
  virtual bool PutConnection(std::unique_ptr<TKxConnection> connection) = 0;
  // A connection for a requester whose error callback is `onError` (it sees
  // the login errors of a new connection). Throws "Maximum connections
  // reached in pool" when no slot frees within the busy time-out.
  virtual std::unique_ptr<TKxConnection> GetConnection(const TErrorProc& onError) = 0;
  virtual void InvalidatePool() {}

  const TKxConnectionParameters& Key() const { return *key_; }
  TKxConnectionPoolManager& Manager() const { return manager_; }
  int TakenCount() const;

 protected:
  friend class TKxConnectionPoolManager;
  // Reports `message` for this pool, optionally with the key text and the
  // idle count (". Pool has %d connection(s)").
  void Notify(const std::string& message, bool withKey, int idleCount = -1) const;

  TKxConnectionPoolManager& manager_;
  std::unique_ptr<TKxConnectionParameters> key_;
  std::mutex getLock_;
  mutable std::mutex takenLock_;
  int taken_ = 0;  // guarded by takenLock_
  int usage_ = 0;  // guarded by the manager lock
  std::atomic<bool> closed_{false};  // set when the manager dropped the pool
};

class TKxLocalConnectionPool : public TKxConnectionPool {
 public:
  TKxLocalConnectionPool(TKxConnectionPoolManager& manager, std::unique_ptr<TKxConnectionParameters> key);
  ~TKxLocalConnectionPool() override;

  void Sweep() override;
  void CloseIdleConnections() override;
  void ClearPool() override;
  int GetTotalConnectionsCount() const override;
  bool PutConnection(std::unique_ptr<TKxConnection> connection) override;
  std::unique_ptr<TKxConnection> GetConnection(const TErrorProc& onError) override;
  void InvalidatePool() override;

  int IdleCount() const;
  int InvalidateVersion() const { return invalidateVersion_.load(); }
  int ClearVersion() const { return clearVersion_.load(); }
  int SurplusEstimate() const { return surplus_; }

  // Seams for tests: the wait for a free slot (30000 ms) and the clock.
  void SetBusyTimeout(std::chrono::milliseconds timeout) { busyTimeout_ = timeout; }
  void SetClock(TPoolClock clock) { clock_ = std::move(clock); }

 protected:
  // An unconnected internal connection of the pool's class, configured from
  // the key.
  virtual std::unique_ptr<TKxConnection> CreateNewConnection() = 0;
  virtual void ConnectNewConnection(TKxConnection& connection);
  // The transport settings of the key: I/O handler, SSL, HTTP, proxy.
  void InitTransportSettings(TKxConnection& connection) const;

 private:
  struct Slot {
    std::unique_ptr<TKxConnection> connection;
    std::int64_t stamp = 0;
  };
  bool CheckLifetime(const TKxConnection& connection) const;
  bool RevalidateConnection(TKxConnection& connection);
  // Stores `connection` at the tail with `stamp`; answers the idle count.
  int Enqueue(std::unique_ptr<TKxConnection> connection, std::int64_t stamp);
  // The head connection without taking a slot for it (a request that holds
  // one already).
  std::unique_ptr<TKxConnection> Dequeue();
  // The head connection counted as taken; fails when every slot is taken or
  // none is idle.
  bool DequeueTaken(Slot& out);
  void ReleaseSlot();
  // Disconnects and frees `connection` (errors swallowed); with
  // `releaseSlot` its slot is given back.
  void DestroyConnection(std::unique_ptr<TKxConnection> connection, bool releaseSlot);

  mutable std::mutex ringLock_;
  std::vector<Slot> ring_;  // MaxPoolSize slots; guarded by ringLock_
  int head_ = 0;
  int tail_ = 0;
  int idle_ = 0;
  std::mutex counterLock_;
  std::int64_t returnCounter_ = 0;   // guarded by counterLock_
  std::int64_t snapshots_[8] = {};   // newest first; sweep thread only
  int surplus_ = 0;                  // sweep thread only
  std::atomic<int> invalidateVersion_{0};
  std::atomic<int> clearVersion_{0};
  // Signalled while fewer than MaxPoolSize connections are taken.
  std::condition_variable busyEvent_;
  std::chrono::milliseconds busyTimeout_{30000};
  TPoolClock clock_ = PoolSteadyMilliseconds;
};

// The pools of one kind of key, and the validation thread that sweeps them.
class TKxConnectionPoolManager {
 public:
  // `period`: the time between two sweep passes (30 s); zero: no thread, the
  // passes are run by calling SweepPass (tests).
  explicit TKxConnectionPoolManager(std::chrono::milliseconds period = std::chrono::seconds(30));
  virtual ~TKxConnectionPoolManager();
  TKxConnectionPoolManager(const TKxConnectionPoolManager&) = delete;
  TKxConnectionPoolManager& operator=(const TKxConnectionPoolManager&) = delete;

  // A connection for `key` from the pool of an equal key (made on first
  // use); the requester's error callback sees the login errors.
  std::unique_ptr<TKxConnection> GetConnection(const TKxConnectionParameters& key, const TErrorProc& onError);

  // One sweep of every pool, from last to first; pools that are empty and
  // unused are removed.
  void SweepPass();
  // Every pool's connections are destroyed when they come back or are next
  // taken.
  void ClearAllPools();
  // The pool of `key`, if one exists.
  std::shared_ptr<TKxConnectionPool> FindPool(const TKxConnectionParameters& key);
  int PoolCount() const;
  // Stops the validation thread and waits for the requests in progress; the
  // pools are freed once their handed-out connections come back.
  void Shutdown();

 protected:
  virtual std::shared_ptr<TKxConnectionPool> CreateConnectionPool(const TKxConnectionParameters& key) = 0;

 private:
  void ValidateThread();

  mutable std::mutex lock_;
  std::vector<std::shared_ptr<TKxConnectionPool>> pools_;  // guarded by lock_
  std::chrono::milliseconds period_;
  std::mutex wakeLock_;
  std::condition_variable wake_;
  bool terminated_ = false;  // guarded by wakeLock_
  std::thread thread_;
};

}  // namespace vorn
