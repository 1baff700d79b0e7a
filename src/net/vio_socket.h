#pragma once
// TKxVioSocket: the socket base of the TCP (and UDP) transports. It owns the
// descriptor, the host/port/IP version and the timeouts, and implements
// waiting, closing and the socket options.
//
// Closing: CloseHandle first shuts the socket down, which wakes any thread
// blocked in recv, send or poll on it, waits until those calls have left,
// and only then closes the descriptor, so a descriptor number is never reused
// under a thread still using it.
//
// Thread: see TKxVio. socketLock_ guards the descriptor between the owner,
// Close on another thread, and the connect attempt.

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>

#include "net/vio.h"
#include "net/vio_options.h"

namespace vorn {

inline constexpr const char* SSocketNotConnected = "Socket not connected";
inline constexpr const char* SCannotChangeHost = "Cannot change host for the active connection";
inline constexpr const char* SCannotChangePort = "Cannot change port for the active connection";

class TKxVioSocket : public TKxVio {
 public:
  static constexpr int kDefaultBufferSize = 8192;

  TKxVioSocket();
  TKxVioSocket(std::string host, TIPVersion ipVersion, int port);
  ~TKxVioSocket() override;

  const std::string& Host() const { return host_; }
  void SetHost(const std::string& host);
  int Port() const { return port_; }
  void SetPort(int port);
  TIPVersion IPVersion() const { return ipVersion_; }
  void SetIPVersion(TIPVersion version) { ipVersion_ = version; }
  // Local source address bound before connecting; empty for any.
  const std::string& BindAddress() const { return bindAddress_; }
  void SetBindAddress(const std::string& address) { bindAddress_ = address; }

  int GetConnectionTimeout() const override { return connectionTimeout_; }
  void SetConnectionTimeout(int seconds) override { connectionTimeout_ = seconds; }
  int GetSendTimeout() const override { return sendTimeout_; }
  void SetSendTimeout(int seconds) override;
  int GetReceiveTimeout() const override { return receiveTimeout_; }
  void SetReceiveTimeout(int seconds) override;
  int SendBufferSize() const { return sendBufferSize_; }
  void SetSendBufferSize(int size) { sendBufferSize_ = size; }
  int ReceiveBufferSize() const { return receiveBufferSize_; }
  void SetReceiveBufferSize(int size) { receiveBufferSize_ = size; }

  bool GetConnected() const override;
  bool WaitForData(int milliseconds) override;
  int GetHandle() const;
  bool Aborted() const { return aborted_.load(); }

 protected:
  void Init();
  void BeforeClose() override;
  void CloseHandle() override;
  void CloseSocket() { CloseHandle(); }

  // Installs a connected descriptor (the transport takes ownership).
  void AttachHandle(int fd);
  // The same with socketLock_ already held.
  void AttachHandleLocked(int fd);
  void ApplyTimeouts(int fd) const;

  // Keeps the descriptor open while a system call uses it. Throws
  // SocketException "Socket not connected" without a descriptor.
  class HandleUse {
   public:
    explicit HandleUse(TKxVioSocket& owner);
    ~HandleUse();
    HandleUse(const HandleUse&) = delete;
    HandleUse& operator=(const HandleUse&) = delete;
    int Fd() const { return fd_; }

   private:
    TKxVioSocket& owner_;
    int fd_;
  };
  // -1 instead of throwing when there is no descriptor.
  int TryAcquireHandle();
  void ReleaseHandle();

  mutable std::mutex socketLock_;
  std::atomic<bool> aborted_{false};

 private:
  std::string host_;
  int port_ = 0;
  TIPVersion ipVersion_ = TIPVersion::ivIPv4;
  std::string bindAddress_;
  int connectionTimeout_ = 0;
  int receiveTimeout_ = 30;
  int sendTimeout_ = 0;
  int sendBufferSize_ = kDefaultBufferSize;
  int receiveBufferSize_ = kDefaultBufferSize;

  int fd_ = -1;               // guarded by socketLock_
  int handleUsers_ = 0;       // guarded by socketLock_
  std::condition_variable handleIdle_;
};

}  // namespace vorn
