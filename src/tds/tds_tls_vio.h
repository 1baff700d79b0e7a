#pragma once
// TDSTlsVio: the session's transport after a TLS handshake that ran inside
// PRELOGIN packets. TLS records now run directly on the raw transport and
// carry whole TDS packets (MS-TDS 3.3.5.3). The engine arrives already
// handshaken, which is why the general TLS transport (which runs its own
// handshake on connect) does not fit here.
//
// Owner: the protocol object. Shares the raw transport with it.
// Thread: as TKxVio; Close may come from another thread.

#include <memory>
#include <mutex>

#include "net/tls_engine.h"
#include "net/vio.h"

namespace vorn {

class TDSTlsVio : public TKxVio {
 public:
  TDSTlsVio(std::shared_ptr<TKxVio> raw, std::unique_ptr<TlsEngine> engine);
  ~TDSTlsVio() override;

  int GetReceiveTimeout() const override { return raw_->GetReceiveTimeout(); }
  void SetReceiveTimeout(int seconds) override { raw_->SetReceiveTimeout(seconds); }
  int GetSendTimeout() const override { return raw_->GetSendTimeout(); }
  void SetSendTimeout(int seconds) override { raw_->SetSendTimeout(seconds); }
  bool GetConnected() const override { return !Closing() && raw_->GetConnected(); }

  std::size_t ReadNoWait(std::span<std::uint8_t> buffer) override;
  std::size_t WriteNoWait(std::span<const std::uint8_t> buffer) override;
  bool WaitForData(int milliseconds) override;

 protected:
  void CloseHandle() override { raw_->Close(); }

 private:
  std::shared_ptr<TKxVio> raw_;
  std::unique_ptr<TlsEngine> engine_;
  std::mutex engineLock_;
};

// Reads what is available from `vio` (its read-ahead first), blocking only
// when nothing is buffered. 0 when the stream ended or failed.
std::size_t ReadAvailable(TKxVio& vio, std::span<std::uint8_t> buffer);

}  // namespace vorn
