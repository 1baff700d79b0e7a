#include "net/vio_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

#include "net/socket_error.h"
#include "net/socket_exception.h"

namespace vorn {

TKxVioSocket::TKxVioSocket() { Init(); }

TKxVioSocket::TKxVioSocket(std::string host, TIPVersion ipVersion, int port) {
  Init();
  host_ = std::move(host);
  ipVersion_ = ipVersion;
  port_ = port;
}

TKxVioSocket::~TKxVioSocket() { CloseAndJoin(); }

void TKxVioSocket::Init() {
  connectionTimeout_ = 0;
  receiveTimeout_ = 30;
  sendTimeout_ = 0;
  sendBufferSize_ = kDefaultBufferSize;
  receiveBufferSize_ = kDefaultBufferSize;
}

void TKxVioSocket::SetHost(const std::string& host) {
  if (GetConnected()) throw SocketException(SCannotChangeHost);
  host_ = host;
}

void TKxVioSocket::SetPort(int port) {
  if (GetConnected()) throw SocketException(SCannotChangePort);
  port_ = port;
}

bool TKxVioSocket::GetConnected() const {
  std::lock_guard guard(socketLock_);
  return fd_ >= 0;
}

int TKxVioSocket::GetHandle() const {
  std::lock_guard guard(socketLock_);
  return fd_;
}

void TKxVioSocket::SetSendTimeout(int seconds) {
  sendTimeout_ = seconds;
  int fd = TryAcquireHandle();
  if (fd < 0) return;
  ApplyTimeouts(fd);
  ReleaseHandle();
}

void TKxVioSocket::SetReceiveTimeout(int seconds) {
  receiveTimeout_ = seconds;
  int fd = TryAcquireHandle();
  if (fd < 0) return;
  ApplyTimeouts(fd);
  ReleaseHandle();
}

void TKxVioSocket::ApplyTimeouts(int fd) const {
  // Linux takes these as a timeval; zero means no limit.
  if (sendTimeout_ > 0) {
    timeval send{sendTimeout_, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send, sizeof send);
  }
  timeval receive{receiveTimeout_ > 0 ? receiveTimeout_ : 0, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &receive, sizeof receive);
}

void TKxVioSocket::AttachHandle(int fd) {
  std::lock_guard guard(socketLock_);
  AttachHandleLocked(fd);
}

void TKxVioSocket::AttachHandleLocked(int fd) {
  fd_ = fd;
  aborted_.store(false);
}

int TKxVioSocket::TryAcquireHandle() {
  std::lock_guard guard(socketLock_);
  if (fd_ < 0) return -1;
  ++handleUsers_;
  return fd_;
}

void TKxVioSocket::ReleaseHandle() {
  std::lock_guard guard(socketLock_);
  if (--handleUsers_ == 0) handleIdle_.notify_all();
}

TKxVioSocket::HandleUse::HandleUse(TKxVioSocket& owner) : owner_(owner), fd_(owner.TryAcquireHandle()) {
  if (fd_ < 0) throw SocketException(SSocketNotConnected);
}

TKxVioSocket::HandleUse::~HandleUse() { owner_.ReleaseHandle(); }

bool TKxVioSocket::WaitForData(int milliseconds) {
  // Bytes already pulled into the read-ahead are data too; without this a
  // caller waiting between packets could block while its data sits here.
  if (ReadAheadCount() > 0) return true;
  HandleUse use(*this);
  pollfd entry{use.Fd(), POLLIN, 0};
  int result;
  do {
    result = ::poll(&entry, 1, milliseconds < 0 ? -1 : milliseconds);
  } while (result < 0 && errno == EINTR);
  if (result < 0) {
    int code = errno;
    if (Closing()) return false;
    throw SocketException(SocketErrorMessage("Error on data waiting from the connection:", code), code);
  }
  return result > 0;
}

void TKxVioSocket::BeforeClose() {
  int fd = TryAcquireHandle();
  if (fd < 0) return;
  ::shutdown(fd, SHUT_WR);
  ReleaseHandle();
}

void TKxVioSocket::CloseHandle() {
  std::unique_lock lock(socketLock_);
  int fd = fd_;
  if (fd < 0) return;
  fd_ = -1;
  aborted_.store(true);
  // Wakes recv/send/poll in other threads; they leave and release the handle.
  ::shutdown(fd, SHUT_RDWR);
  handleIdle_.wait(lock, [&] { return handleUsers_ == 0; });
  ::close(fd);
}

}  // namespace vorn
