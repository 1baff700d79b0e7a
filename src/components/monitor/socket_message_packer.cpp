/*
 * Turns monitor messages into bytes in a growing buffer and sends them over one TCP connection.
 * The calling order is Connect, then any number of Append and Probe calls, then Flush. A message's
 * Write calls back into WriteInteger and WriteString, which make room through Reserve and may send
 * early when the buffer is at its limit. A socket error thrown on that path is caught in Append,
 * Probe or Flush, where Fail closes the transport and moves the count of buffered messages to the
 * lost ones, which TakeLost hands out.
 */
#include "components/monitor/socket_message_packer.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "net/socket_exception.h"
#include "net/vio_tcp.h"

namespace vorn {

namespace {

// Whole seconds for the transport, rounded up so that a timeout below one
// second is still a timeout (not "wait for ever").
int TimeoutSeconds(int milliseconds) { return milliseconds <= 0 ? 0 : (milliseconds + 999) / 1000; }

}  // namespace

TSocketMessagePacker::TSocketMessagePacker(const TScopelSettings& settings)
    : settings_(settings), transport_(std::make_unique<TKxVioTcp>()), buffer_(kInitialBuffer) {}

TSocketMessagePacker::~TSocketMessagePacker() = default;

bool TSocketMessagePacker::Connected() const { return transport_->GetConnected(); }

// Example of the wrap: a failure at tick 0xFFFFFF00 and a call at 0x00000100 differ by 512, so
// with a timeout of 5000 no attempt is made. A negative timeout counts as 0 and never throttles.
bool TSocketMessagePacker::Connect(std::uint32_t nowTick) {
  // The tick difference wraps with the 32-bit tick count.
  if (lastConnectFailed_ &&
      static_cast<std::uint32_t>(nowTick - lastFailTick_) <
          static_cast<std::uint32_t>(std::max(settings_.ReconnectTimeout, 0)))
    return false;
  const std::string host = settings_.Host.empty() ? std::string("127.0.0.1") : settings_.Host;
  const int port = settings_.Port == 0 ? 1000 : settings_.Port;
  try {
    transport_->Close();
    transport_->SetHost(host);
    transport_->SetPort(port);
    // Without a connect timeout an unreachable host would hold the sending
    // thread for the system's SYN retries (minutes).
    transport_->SetConnectionTimeout(std::max(1, TimeoutSeconds(settings_.SendTimeout)));
    transport_->Connect();
    // The send timeout bounds a send to a peer that stopped reading.
    transport_->SetSendTimeout(TimeoutSeconds(settings_.SendTimeout));
    lastConnectFailed_ = false;
    // A new connection must start at a message boundary, so bytes left over from the previous one
    // are dropped here.
    fill_ = 0;
    buffered_ = 0;
    checked_ = true;  // just connected
    return true;
  } catch (const std::exception&) {
    transport_->Close();
    lastConnectFailed_ = true;
    lastFailTick_ = nowTick;
    return false;
  }
}

bool TSocketMessagePacker::Probe() {
  if (!Connected()) return false;
  try {
    if (!checked_) {
      // Set before the wait, so further probes skip the check until SendBuffer clears the flag.
      checked_ = true;
      if (transport_->WaitForData(0)) {
        Fail();
        return false;
      }
    }
    WriteInteger(kMsgProbe);
  } catch (const std::exception&) {
    Fail();
    return false;
  }
  return Connected();
}

bool TSocketMessagePacker::Append(const TMonitorMessage& message) {
  if (!Connected()) return false;
  try {
    // Counted before writing, so that a message whose Write fails half way is included in what
    // Fail reports as lost.
    ++buffered_;
    message.Write(*this);
    return true;
  } catch (const SocketException&) {
    Fail();
    return false;
  }
}

bool TSocketMessagePacker::Flush() {
  if (!Connected()) {
    // The connection may have been closed by Close or Abort with messages still buffered; Fail
    // turns them into lost ones.
    Fail();
    return false;
  }
  try {
    SendBuffer();
    return true;
  } catch (const SocketException&) {
    Fail();
    return false;
  }
}

std::size_t TSocketMessagePacker::TakeLost() { return std::exchange(lost_, 0); }

void TSocketMessagePacker::Fail() {
  transport_->Close();
  lost_ += buffered_;
  buffered_ = 0;
  fill_ = 0;
}

void TSocketMessagePacker::Close() { transport_->Close(); }

void TSocketMessagePacker::Abort() { transport_->Close(); }

// Makes room for needed bytes, at most kMaxBuffer, by growing first and sending second. With 1000
// of 1024 bytes used and 100 needed, the buffer grows to 2048; with 32766 of 32768 used and 4
// needed, it cannot grow and is sent.
void TSocketMessagePacker::Reserve(std::size_t needed) {
  if (buffer_.size() - fill_ >= needed) return;
  std::size_t size = std::min(std::max(fill_ + needed, buffer_.size() * 2), kMaxBuffer);
  if (size > buffer_.size()) buffer_.resize(size);
  if (buffer_.size() - fill_ < needed) SendBuffer();
}

void TSocketMessagePacker::SendBuffer() {
  if (fill_ == 0) return;
  std::size_t written = transport_->Write(std::span<const std::uint8_t>(buffer_.data(), fill_));
  // A short write throws with fill_ and buffered_ unchanged, so that Fail still sees what to
  // count.
  if (written < fill_) throw SocketException(transport_->LastError(), transport_->LastErrorCode());
  fill_ = 0;
  // What was buffered has left.
  buffered_ = 0;
  checked_ = false;
}

void TSocketMessagePacker::WriteByte(std::uint8_t value) {
  Reserve(1);
  buffer_[fill_++] = value;
}

void TSocketMessagePacker::WriteInteger(std::int32_t value) {
  Reserve(4);
  // Shifting the unsigned copy gives the same four bytes for negative values too: 258 becomes 00
  // 00 01 02 and -1 becomes FF FF FF FF.
  auto u = static_cast<std::uint32_t>(value);
  buffer_[fill_++] = static_cast<std::uint8_t>(u >> 24);
  buffer_[fill_++] = static_cast<std::uint8_t>(u >> 16);
  buffer_[fill_++] = static_cast<std::uint8_t>(u >> 8);
  buffer_[fill_++] = static_cast<std::uint8_t>(u);
}

void TSocketMessagePacker::WriteString(std::string_view utf8) {
  // The length prefix is a signed 32-bit integer; a longer string is refused before any of its
  // bytes are written.
  if (utf8.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
    throw SocketException("Monitor message string too long");
  WriteInteger(static_cast<std::int32_t>(utf8.size()));
  Reserve(std::min(utf8.size(), kMaxBuffer));
  // A string of 40000 bytes goes out as one full buffer of 32768 bytes, and the remaining 7232
  // stay buffered for the next send.
  while (!utf8.empty()) {
    if (fill_ == buffer_.size()) SendBuffer();
    std::size_t n = std::min(utf8.size(), buffer_.size() - fill_);
    std::memcpy(buffer_.data() + fill_, utf8.data(), n);
    fill_ += n;
    utf8.remove_prefix(n);
  }
}

}  // namespace vorn
