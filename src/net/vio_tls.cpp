#include "net/vio_tls.h"

#include "foundation/base/suppressed_error.h"
#include <cerrno>

namespace vorn {

namespace {
constexpr std::size_t kCipherChunk = 16384 + 512;  // one TLS record and its overhead
}

TKxVioTls::TKxVioTls(std::unique_ptr<TKxVio> inner, TlsConfig config)
    : inner_(std::move(inner)), config_(std::move(config)), cipherIn_(kCipherChunk) {}

TKxVioTls::~TKxVioTls() { CloseAndJoin(); }

bool TKxVioTls::GetConnected() const { return !Closing() && engine_ != nullptr && inner_->GetConnected(); }

void TKxVioTls::TakeInnerError(const char* fallback) {
  std::string text = inner_->LastError();
  int code = inner_->LastErrorCode();
  if (text.empty()) {
    text = fallback;
    code = ECONNRESET;
  }
  SetLastError(text, code);
}

bool TKxVioTls::Flush() {
  if (!engine_->HasCiphertext()) return true;
  std::vector<std::uint8_t> bytes = engine_->TakeCiphertext();
  if (inner_->Write(bytes) == bytes.size()) return true;
  TakeInnerError("The connection was closed during a TLS write");
  return false;
}

bool TKxVioTls::TryConnect() {
  ResetForConnect();
  ClearLastError();
  std::lock_guard guard(engineLock_);
  engine_.reset();
  if (!inner_->GetConnected()) {
    // Connect, not TryConnect: a proxy in front of the server is negotiated there.
    try {
      inner_->Connect();
    } catch (const SocketException& error) {
      SetLastError(error.what(), error.ErrorCode());
      return false;
    }
  }
  try {
    engine_ = std::make_unique<TlsEngine>(config_);
    while (!engine_->Handshake()) {
      if (!Flush()) break;
      std::size_t got = inner_->ReadAvailable(cipherIn_);
      if (got == 0) {
        TakeInnerError("The connection was closed during the TLS handshake");
        break;
      }
      engine_->FeedCiphertext(std::span(cipherIn_.data(), got));
    }
    if (engine_->HandshakeComplete() && Flush()) return true;
  } catch (const TlsException& error) {
    // Send the alert that says why, then give up.
    if (engine_ && engine_->HasCiphertext()) {
      std::vector<std::uint8_t> alert = engine_->TakeCiphertext();
      inner_->Write(alert);
    }
    SetLastError(error.what(), 0);
  }
  engine_.reset();
  inner_->Close();
  return false;
}

std::size_t TKxVioTls::ReadNoWait(std::span<std::uint8_t> buffer) {
  ClearLastError();
  std::lock_guard guard(engineLock_);
  if (!engine_) {
    SetLastError("TLS connection is not open", ENOTCONN);
    return 0;
  }
  try {
    for (;;) {
      std::size_t got = engine_->ReadPlaintext(buffer);
      if (got > 0) return got;
      if (engine_->PeerClosed()) return 0;
      // Post-handshake messages (tickets, key updates) may need an answer.
      if (!Flush()) return 0;
      std::size_t cipher = inner_->ReadAvailable(cipherIn_);
      if (cipher == 0) {
        SetLastError(inner_->LastError(), inner_->LastErrorCode());
        return 0;
      }
      engine_->FeedCiphertext(std::span(cipherIn_.data(), cipher));
    }
  } catch (const TlsException& error) {
    SetLastError(error.what(), EPROTO);
    return 0;
  }
}

std::size_t TKxVioTls::WriteNoWait(std::span<const std::uint8_t> buffer) {
  ClearLastError();
  std::lock_guard guard(engineLock_);
  if (!engine_) {
    SetLastError("TLS connection is not open", ENOTCONN);
    return 0;
  }
  try {
    engine_->WritePlaintext(buffer);
  } catch (const TlsException& error) {
    SetLastError(error.what(), EPROTO);
    return 0;
  }
  return Flush() ? buffer.size() : 0;
}

bool TKxVioTls::WaitForData(int milliseconds) {
  if (ReadAheadCount() > 0) return true;
  {
    std::lock_guard guard(engineLock_);
    if (engine_ && engine_->PendingPlaintext() > 0) return true;
  }
  return inner_->WaitForData(milliseconds);
}

void TKxVioTls::BeforeClose() {
  // close_notify, best effort, and skipped while another thread uses the engine.
  std::unique_lock guard(engineLock_, std::try_to_lock);
  if (!guard.owns_lock()) return;
  if (engine_ && engine_->HandshakeComplete() && inner_->GetConnected()) {
    try {
      engine_->Shutdown();
      if (engine_->HasCiphertext()) {
        std::vector<std::uint8_t> bytes = engine_->TakeCiphertext();
        inner_->WriteNoWait(bytes);
      }
    } catch (...) {
      ReportSuppressedError("TKxVioTls::BeforeClose");
    }
  }
}

void TKxVioTls::CloseHandle() { inner_->Close(); }

}  // namespace vorn
