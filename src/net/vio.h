#pragma once
// TKxVio: the byte transport every protocol layer talks through (TCP, TLS over
// another transport, application-supplied handlers, the HTTP tunnel).
//
// Lifetime: created disconnected; Connect/TryConnect may run several times;
// Close acts once per connection and fires the on-close callback at most once.
// Concrete transports call CloseAndJoin() in their destructor, because Close
// reaches their overrides.
//
// Reads and writes do not raise on network failures: they answer short counts
// and leave the reason in LastError/LastErrorCode, which each call clears
// first. Read is buffered through a 32768-byte read-ahead for small requests.
//
// Thread: one thread reads and writes at a time. Close may be called from any
// thread (it cancels a pending connect and wakes blocked calls). The
// asynchronous receive thread (BeginReceive) calls its callback on that
// thread; EndReceive may be called from the callback or another thread.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace vorn {

inline constexpr const char* SInputOutputError = "Input/Output error";

class TKxVio {
 public:
  using TOnCloseEvent = std::function<void(TKxVio& sender)>;
  using TReceiveCallback = std::function<void(TKxVio& sender)>;

  static constexpr std::size_t kReadAheadSize = 32768;
  // Requests smaller than this go through the read-ahead buffer.
  static constexpr std::size_t kDirectReadThreshold = 2048;

  TKxVio();
  virtual ~TKxVio();
  TKxVio(const TKxVio&) = delete;
  TKxVio& operator=(const TKxVio&) = delete;

  // Timeouts in seconds. SetTimeout sets the receive and connection timeouts.
  virtual int GetTimeout() const { return GetReceiveTimeout(); }
  virtual void SetTimeout(int seconds);
  virtual int GetConnectionTimeout() const { return 0; }
  virtual void SetConnectionTimeout(int) {}
  virtual int GetSendTimeout() const { return 0; }
  virtual void SetSendTimeout(int) {}
  virtual int GetReceiveTimeout() const { return 0; }
  virtual void SetReceiveTimeout(int) {}

  virtual bool GetConnected() const { return !closing_.load(); }
  // Bytes readable without blocking, read-ahead included.
  virtual std::size_t GetAvailable();

  // Never raises for network failures; the reason is left in LastError.
  virtual bool TryConnect();
  // Raises SocketException on failure.
  virtual void Connect();
  void Close();

  // One receive or send call; 0 on a network error (reason in LastError) or,
  // for ReadNoWait, at the end of the stream.
  virtual std::size_t ReadNoWait(std::span<std::uint8_t> buffer) = 0;
  virtual std::size_t WriteNoWait(std::span<const std::uint8_t> buffer) = 0;
  // Blocks until `buffer` is full, the stream ends or an error occurs.
  virtual std::size_t Read(std::span<std::uint8_t> buffer);
  // Bytes already read ahead when there are any, else one ReadNoWait. For a
  // layer on top (TLS, the receive thread) that must not skip the read-ahead.
  std::size_t ReadAvailable(std::span<std::uint8_t> buffer);
  // Retries zero-byte sends up to three times, 10 ms apart, unless an error
  // is reported.
  virtual std::size_t Write(std::span<const std::uint8_t> buffer);
  // True when data (or the end of the stream) can be read; negative waits
  // without limit. True at once while the read-ahead holds bytes.
  virtual bool WaitForData(int milliseconds) = 0;

  // Starts (or reuses) the receive thread, which calls `callback` once data is
  // ready; the callback (or anyone) then calls EndReceive to read into
  // `buffer`. Raises "Input/Output error" while a callback is pending.
  virtual void BeginReceive(std::span<std::uint8_t> buffer, TReceiveCallback callback);
  virtual std::size_t EndReceive();

  std::string LastError() const;
  int LastErrorCode() const;
  void SetOnClose(TOnCloseEvent handler);
  bool Closing() const { return closing_.load(); }

  // Bytes read ahead but not yet delivered.
  std::size_t ReadAheadCount() const { return readAheadLength_ - readAheadPosition_; }

 protected:
  virtual void BeforeClose() {}
  virtual void CloseHandle() {}

  void SetLastError(std::string text, int code);
  void ClearLastError();
  // Clears the closing flag and (re)allocates the read-ahead buffer.
  void ResetForConnect();
  // Close, then wait for the receive thread; for destructors.
  void CloseAndJoin() noexcept;

 private:
  struct ReceiveThread;
  void ReceiveLoop(ReceiveThread& state);

  std::atomic<bool> closing_{false};
  std::mutex closeLock_;
  TOnCloseEvent onClose_;  // guarded by closeLock_

  mutable std::mutex errorLock_;
  std::string lastError_;  // guarded by errorLock_
  int lastErrorCode_ = 0;  // guarded by errorLock_

  std::vector<std::uint8_t> readAhead_;
  std::size_t readAheadLength_ = 0;
  std::size_t readAheadPosition_ = 0;

  std::mutex receiveCreateLock_;
  std::unique_ptr<ReceiveThread> receive_;  // created on first BeginReceive
};

}  // namespace vorn
