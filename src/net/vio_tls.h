#pragma once
// TKxVioTls: TLS over any other transport. It owns the inner transport and a
// TlsEngine; Connect connects the inner transport (unless it already is) and
// runs the handshake, so a failed certificate check fails the connect.
//
// Reads and writes keep the TKxVio rules: short counts with the reason in
// LastError, never an exception (a corrupt record included).
// Thread: see TKxVio; Close may come from another thread and closes the
// inner transport, which wakes a blocked read.

#include <memory>
#include <mutex>
#include <vector>

#include "net/tls_engine.h"
#include "net/vio.h"

namespace vorn {

class TKxVioTls : public TKxVio {
 public:
  TKxVioTls(std::unique_ptr<TKxVio> inner, TlsConfig config);
  ~TKxVioTls() override;

  TKxVio& Inner() { return *inner_; }
  // The engine of the current connection, or null before it.
  const TlsEngine* Engine() const { return engine_.get(); }

  int GetConnectionTimeout() const override { return inner_->GetConnectionTimeout(); }
  void SetConnectionTimeout(int seconds) override { inner_->SetConnectionTimeout(seconds); }
  int GetSendTimeout() const override { return inner_->GetSendTimeout(); }
  void SetSendTimeout(int seconds) override { inner_->SetSendTimeout(seconds); }
  int GetReceiveTimeout() const override { return inner_->GetReceiveTimeout(); }
  void SetReceiveTimeout(int seconds) override { inner_->SetReceiveTimeout(seconds); }

  bool GetConnected() const override;
  bool TryConnect() override;
  std::size_t ReadNoWait(std::span<std::uint8_t> buffer) override;
  std::size_t WriteNoWait(std::span<const std::uint8_t> buffer) override;
  bool WaitForData(int milliseconds) override;

 protected:
  void BeforeClose() override;
  void CloseHandle() override;

 private:
  // Sends the engine's pending ciphertext; false (reason set) when short.
  bool Flush();
  void TakeInnerError(const char* fallback);

  std::unique_ptr<TKxVio> inner_;
  TlsConfig config_;
  // Held by reads and writes; Close only try-locks it for close_notify, so a
  // Close from another thread never waits behind a blocked read.
  std::mutex engineLock_;
  std::unique_ptr<TlsEngine> engine_;
  std::vector<std::uint8_t> cipherIn_;
};

}  // namespace vorn
