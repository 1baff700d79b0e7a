#include "tds/tds_tls_vio.h"

#include <algorithm>
#include <vector>

namespace vorn {

std::size_t ReadAvailable(TKxVio& vio, std::span<std::uint8_t> buffer) {
  if (std::size_t buffered = vio.ReadAheadCount(); buffered > 0)
    return vio.Read(buffer.first(std::min(buffered, buffer.size())));
  return vio.ReadNoWait(buffer);
}

TDSTlsVio::TDSTlsVio(std::shared_ptr<TKxVio> raw, std::unique_ptr<TlsEngine> engine)
    : raw_(std::move(raw)), engine_(std::move(engine)) {}

TDSTlsVio::~TDSTlsVio() {
  CloseAndJoin();
}

std::size_t TDSTlsVio::ReadNoWait(std::span<std::uint8_t> buffer) {
  std::vector<std::uint8_t> cipher(16 * 1024 + 512);
  try {
    for (;;) {
      {
        std::lock_guard lock(engineLock_);
        std::size_t got = engine_->ReadPlaintext(buffer);
        if (got > 0) return got;
        if (engine_->PeerClosed()) return 0;
      }
      // Not under the lock: an attention may be sent while this read waits.
      std::size_t n = vorn::ReadAvailable(*raw_, cipher);
      if (n == 0) {
        SetLastError(raw_->LastError().empty() ? "Connection closed" : raw_->LastError(),
                     raw_->LastErrorCode());
        return 0;
      }
      std::lock_guard lock(engineLock_);
      engine_->FeedCiphertext(std::span(cipher).first(n));
    }
  } catch (const TlsException& e) {
    SetLastError(e.what(), 0);
    return 0;
  }
}

std::size_t TDSTlsVio::WriteNoWait(std::span<const std::uint8_t> buffer) {
  std::lock_guard lock(engineLock_);
  try {
    engine_->WritePlaintext(buffer);
    auto cipher = engine_->TakeCiphertext();
    if (raw_->Write(cipher) != cipher.size()) {
      SetLastError(raw_->LastError(), raw_->LastErrorCode());
      return 0;
    }
    return buffer.size();
  } catch (const TlsException& e) {
    SetLastError(e.what(), 0);
    return 0;
  }
}

bool TDSTlsVio::WaitForData(int milliseconds) {
  {
    std::lock_guard lock(engineLock_);
    if (engine_->PendingPlaintext() > 0) return true;
  }
  return raw_->WaitForData(milliseconds);
}

}  // namespace vorn
