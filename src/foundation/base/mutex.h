#pragma once
// Mutexes whose locking clang checks at compile time. With clang and
// -Wthread-safety (the `tsa` preset) a member declared
//
//   Mutex lock_;
//   std::deque<Block*> ready_ VORN_GUARDED_BY(lock_);
//
// may only be touched while lock_ is held, and a function declared
// VORN_REQUIRES(lock_) only called so. Elsewhere the annotations are empty and
// the classes are thin wrappers of the standard ones, at no cost.
//
// Header-only and dependent on nothing but the standard library, so that the
// loopback server (which shares no other code with the client) uses it too.
// Thread: the classes are what threads share; every member is thread-safe.

#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define VORN_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define VORN_THREAD_ANNOTATION(x)
#endif

#define VORN_CAPABILITY(name) VORN_THREAD_ANNOTATION(capability(name))
#define VORN_SCOPED_CAPABILITY VORN_THREAD_ANNOTATION(scoped_lockable)
#define VORN_GUARDED_BY(m) VORN_THREAD_ANNOTATION(guarded_by(m))
#define VORN_PT_GUARDED_BY(m) VORN_THREAD_ANNOTATION(pt_guarded_by(m))
#define VORN_REQUIRES(...) VORN_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define VORN_EXCLUDES(...) VORN_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define VORN_ACQUIRE(...) VORN_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define VORN_RELEASE(...) VORN_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define VORN_TRY_ACQUIRE(...) VORN_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define VORN_RETURN_CAPABILITY(m) VORN_THREAD_ANNOTATION(lock_returned(m))
// For the rare function whose locking the analysis cannot follow (a lock
// taken only in some modes); say why where it is used.
#define VORN_NO_THREAD_SAFETY_ANALYSIS VORN_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace vorn {

// std::mutex as a capability.
class VORN_CAPABILITY("mutex") Mutex {
 public:
  void lock() VORN_ACQUIRE() { m_.lock(); }
  void unlock() VORN_RELEASE() { m_.unlock(); }
  bool try_lock() VORN_TRY_ACQUIRE(true) { return m_.try_lock(); }
  // The standard mutex, for std::unique_lock and condition variables (UniqueLock does both).
  std::mutex& Native() { return m_; }

 private:
  std::mutex m_;
};

// std::recursive_mutex as a capability: for the locks that the same thread
// takes again from a callback.
class VORN_CAPABILITY("mutex") RecursiveMutex {
 public:
  void lock() VORN_ACQUIRE() { m_.lock(); }
  void unlock() VORN_RELEASE() { m_.unlock(); }
  bool try_lock() VORN_TRY_ACQUIRE(true) { return m_.try_lock(); }

 private:
  std::recursive_mutex m_;
};

// Holds a mutex for its scope (std::lock_guard).
template <class M>
class VORN_SCOPED_CAPABILITY LockGuard {
 public:
  explicit LockGuard(M& m) VORN_ACQUIRE(m) : m_(m) { m_.lock(); }
  ~LockGuard() VORN_RELEASE() { m_.unlock(); }
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;

 private:
  M& m_;
};

// Holds a Mutex for its scope, may let it go and take it again, and waits on
// a condition variable with it (std::unique_lock).
class VORN_SCOPED_CAPABILITY UniqueLock {
 public:
  explicit UniqueLock(Mutex& m) VORN_ACQUIRE(m) : lock_(m.Native()) {}
  ~UniqueLock() VORN_RELEASE() {}
  UniqueLock(const UniqueLock&) = delete;
  UniqueLock& operator=(const UniqueLock&) = delete;

  void lock() VORN_ACQUIRE() { lock_.lock(); }
  void unlock() VORN_RELEASE() { lock_.unlock(); }
  // For std::condition_variable::wait and friends, which let go of the mutex
  // while they wait and hold it again when they return.
  std::unique_lock<std::mutex>& Native() { return lock_; }

 private:
  std::unique_lock<std::mutex> lock_;
};

}  // namespace vorn
