#include "net/vio.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "foundation/base/exception.h"
#include "net/socket_exception.h"

#include "foundation/base/suppressed_error.h"
namespace vorn {

inline constexpr const char* SUnknownSocketError = "Unknown socket error";

struct TKxVio::ReceiveThread {
  std::mutex lock;
  std::condition_variable wake;
  bool wakeRequested = false;       // guarded by lock
  bool terminated = false;          // guarded by lock
  bool finished = false;            // guarded by lock
  std::span<std::uint8_t> buffer;   // guarded by lock
  TReceiveCallback callback;        // guarded by lock; set while pending
  std::thread thread;
};

TKxVio::TKxVio() = default;

TKxVio::~TKxVio() {
  // A derived destructor has already closed; only the thread may remain.
  std::unique_ptr<ReceiveThread> receive;
  {
    std::lock_guard guard(receiveCreateLock_);
    receive = std::move(receive_);
  }
  if (receive && receive->thread.joinable()) {
    if (receive->thread.get_id() == std::this_thread::get_id())
      receive->thread.detach();
    else
      receive->thread.join();
  }
}

void TKxVio::SetTimeout(int seconds) {
  SetReceiveTimeout(seconds);
  SetConnectionTimeout(seconds);
}

std::size_t TKxVio::GetAvailable() {
  if (ReadAheadCount() > 0) return ReadAheadCount();
  return WaitForData(0) ? 1 : 0;
}

bool TKxVio::TryConnect() {
  ResetForConnect();
  return true;
}

void TKxVio::Connect() {
  if (!TryConnect()) {
    std::string text = LastError();
    throw SocketException(text.empty() ? SUnknownSocketError : text, LastErrorCode());
  }
}

void TKxVio::ResetForConnect() {
  closing_.store(false);
  if (readAhead_.size() != kReadAheadSize) readAhead_.assign(kReadAheadSize, 0);
  readAheadLength_ = 0;
  readAheadPosition_ = 0;
}

void TKxVio::Close() {
  {
    std::lock_guard guard(closeLock_);
    if (closing_.load()) return;
    closing_.store(true);
  }
  try {
    BeforeClose();
  } catch (...) {
    ReportSuppressedError("TKxVio::Close");
  }

  // The thread object is taken out before joining so that the callback may
  // still call into this transport meanwhile; when Close runs on the receive
  // thread itself, the thread stays where it is and is joined later.
  std::unique_ptr<ReceiveThread> owned;
  ReceiveThread* receive = nullptr;
  {
    std::lock_guard guard(receiveCreateLock_);
    receive = receive_.get();
    if (receive && receive->thread.get_id() != std::this_thread::get_id()) owned = std::move(receive_);
  }
  if (receive) {
    {
      std::lock_guard guard(receive->lock);
      receive->terminated = true;
    }
    receive->wake.notify_all();
  }
  try {
    CloseHandle();
  } catch (...) {
    ReportSuppressedError("TKxVio::Close");
  }
  if (owned && owned->thread.joinable()) owned->thread.join();

  TOnCloseEvent handler;
  {
    std::lock_guard guard(closeLock_);
    handler.swap(onClose_);
  }
  if (handler) {
    try {
      handler(*this);
    } catch (...) {
      // An on-close handler must not turn a close into a failure.
    }
  }
}

void TKxVio::CloseAndJoin() noexcept {
  try {
    Close();
  } catch (...) {
    ReportSuppressedError("TKxVio::CloseAndJoin");
  }
  std::unique_ptr<ReceiveThread> receive;
  {
    std::lock_guard guard(receiveCreateLock_);
    if (receive_ && receive_->thread.get_id() != std::this_thread::get_id()) receive = std::move(receive_);
  }
  if (receive && receive->thread.joinable()) receive->thread.join();
}

std::size_t TKxVio::Read(std::span<std::uint8_t> buffer) {
  ClearLastError();
  std::size_t done = 0;
  const std::size_t count = buffer.size();

  std::size_t buffered = std::min(ReadAheadCount(), count);
  if (buffered > 0) {
    std::memcpy(buffer.data(), readAhead_.data() + readAheadPosition_, buffered);
    readAheadPosition_ += buffered;
    done = buffered;
  }
  if (readAheadPosition_ == readAheadLength_) readAheadPosition_ = readAheadLength_ = 0;
  if (done == count) return done;

  // The read-ahead is empty here.
  if (count - done < kDirectReadThreshold) {
    if (readAhead_.size() != kReadAheadSize) readAhead_.assign(kReadAheadSize, 0);
    std::size_t got = ReadNoWait(std::span(readAhead_.data(), kReadAheadSize));
    // Nothing arrived: the stream ended or failed (reason in LastError).
    if (got == 0) return done;
    readAheadLength_ = got;
    readAheadPosition_ = 0;
    std::size_t take = std::min(got, count - done);
    std::memcpy(buffer.data() + done, readAhead_.data(), take);
    readAheadPosition_ = take;
    done += take;
    if (readAheadPosition_ == readAheadLength_) readAheadPosition_ = readAheadLength_ = 0;
  }
  while (done < count) {
    std::size_t got = ReadNoWait(buffer.subspan(done));
    if (got == 0) break;
    done += got;
  }
  return done;
}

std::size_t TKxVio::ReadAvailable(std::span<std::uint8_t> buffer) {
  std::size_t buffered = std::min(ReadAheadCount(), buffer.size());
  if (buffered == 0) return ReadNoWait(buffer);
  ClearLastError();
  std::memcpy(buffer.data(), readAhead_.data() + readAheadPosition_, buffered);
  readAheadPosition_ += buffered;
  if (readAheadPosition_ == readAheadLength_) readAheadPosition_ = readAheadLength_ = 0;
  return buffered;
}

std::size_t TKxVio::Write(std::span<const std::uint8_t> buffer) {
  ClearLastError();
  std::size_t done = 0;
  int allowance = 3;
  while (done < buffer.size()) {
    std::size_t sent = WriteNoWait(buffer.subspan(done));
    if (sent > 0) {
      done += sent;
      allowance = 3;
      continue;
    }
    if (LastErrorCode() != 0 || allowance == 1) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    --allowance;
  }
  return done;
}

void TKxVio::BeginReceive(std::span<std::uint8_t> buffer, TReceiveCallback callback) {
  if (Closing()) throw SocketException(SInputOutputError);
  std::lock_guard guard(receiveCreateLock_);
  if (receive_) {
    bool finished;
    {
      std::lock_guard threadGuard(receive_->lock);
      if (receive_->callback) throw SocketException(SInputOutputError);
      finished = receive_->finished || receive_->terminated;
    }
    if (finished) {
      if (receive_->thread.get_id() == std::this_thread::get_id()) throw SocketException(SInputOutputError);
      if (receive_->thread.joinable()) receive_->thread.join();
      receive_.reset();
    }
  }
  if (!receive_) {
    receive_ = std::make_unique<ReceiveThread>();
    ReceiveThread* state = receive_.get();
    state->buffer = buffer;
    state->callback = std::move(callback);
    state->wakeRequested = true;
    state->thread = std::thread([this, state] { ReceiveLoop(*state); });
    return;
  }
  {
    std::lock_guard threadGuard(receive_->lock);
    receive_->buffer = buffer;
    receive_->callback = std::move(callback);
    receive_->wakeRequested = true;
  }
  receive_->wake.notify_all();
}

void TKxVio::ReceiveLoop(ReceiveThread& state) {
  for (;;) {
    {
      std::unique_lock lock(state.lock);
      state.wake.wait(lock, [&] { return state.wakeRequested || state.terminated; });
      if (state.terminated) break;
      state.wakeRequested = false;
    }
    bool ready = false;
    try {
      ready = WaitForData(-1);
    } catch (...) {
      ready = false;
    }
    TReceiveCallback callback;
    {
      std::lock_guard guard(state.lock);
      if (state.terminated) break;
      if (!ready) {
        state.terminated = true;
        break;
      }
      callback = state.callback;
    }
    if (callback) {
      try {
        callback(*this);
      } catch (...) {
        // The callback owns its errors; the thread only stops.
        std::lock_guard guard(state.lock);
        state.terminated = true;
        break;
      }
    }
  }
  {
    std::lock_guard guard(state.lock);
    state.callback = nullptr;
    state.finished = true;
  }
  Close();
}

std::size_t TKxVio::EndReceive() {
  ReceiveThread* state;
  {
    std::lock_guard guard(receiveCreateLock_);
    state = receive_.get();
  }
  if (state == nullptr) throw SocketException(SInputOutputError);
  std::span<std::uint8_t> buffer;
  {
    std::lock_guard guard(state->lock);
    if (!state->callback) throw SocketException(SInputOutputError);
    state->callback = nullptr;
    buffer = state->buffer;
  }
  std::size_t got = 0;
  ClearLastError();
  // Bytes already read ahead come first: they are what made WaitForData true.
  if (GetConnected()) got = ReadAvailable(buffer);
  if (got == 0) {
    {
      std::lock_guard guard(state->lock);
      state->terminated = true;
    }
    state->wake.notify_all();
    std::string text = LastError();
    if (!text.empty() && !Closing()) throw SocketException(text, LastErrorCode());
  }
  return got;
}

std::string TKxVio::LastError() const {
  std::lock_guard guard(errorLock_);
  return lastError_;
}

int TKxVio::LastErrorCode() const {
  std::lock_guard guard(errorLock_);
  return lastErrorCode_;
}

void TKxVio::SetLastError(std::string text, int code) {
  std::lock_guard guard(errorLock_);
  lastError_ = std::move(text);
  lastErrorCode_ = code;
}

void TKxVio::ClearLastError() { SetLastError({}, 0); }

void TKxVio::SetOnClose(TOnCloseEvent handler) {
  std::lock_guard guard(closeLock_);
  onClose_ = std::move(handler);
}

}  // namespace vorn
