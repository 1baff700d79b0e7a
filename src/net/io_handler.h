#pragma once
// TKxIOHandler: a component applications derive from to supply their own
// transport (for example an SSH tunnel). TKxVioHandler is the TKxVio that
// forwards every call to such a handler.
//
// Ownership: TKxVioHandler borrows its handler (the application owns it) and
// owns the handle object the handler returns from Connect.
// Thread: owner thread only; asynchronous receive is not supported.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "net/vio.h"
#include "net/vio_options.h"
#include "platform/component.h"

namespace vorn {

inline constexpr const char* SNotOverriden = "Not overriden in an inherited class";

// What a handler's Connect returns; handlers derive their own state from it.
class TKxIOHandle {
 public:
  virtual ~TKxIOHandle() = default;
};

class TKxVioHandler;

class TKxIOHandler : public TComponent {
 public:
  explicit TKxIOHandler(TComponent* owner = nullptr) : TComponent(owner) {}

  // Every transport operation fails with "Not overriden in an inherited
  // class" until a descendant overrides it.
  virtual std::unique_ptr<TKxIOHandle> Connect(const std::string& host, int port, TIPVersion ipVersion,
                                               const TSSHOptions& ssh, const TSSLOptions& ssl,
                                               const TProxyOptions& proxy, const THttpOptions& http);
  virtual void Disconnect(TKxIOHandle& handle);
  virtual std::size_t Read(TKxIOHandle& handle, std::span<std::uint8_t> buffer);
  virtual std::size_t Write(TKxIOHandle& handle, std::span<const std::uint8_t> buffer);
  virtual bool WaitForData(TKxIOHandle& handle, int milliseconds);
  virtual int GetTimeout(TKxIOHandle& handle);
  virtual void SetTimeout(TKxIOHandle& handle, int seconds);
  virtual void SetOption(TKxIOHandle& handle, int value);
  virtual bool IsSecure() const { return false; }
  virtual std::string HandlerType() const { return {}; }

  const std::vector<TKxVioHandler*>& Clients() const { return clients_; }

 private:
  friend class TKxIOHandlerUtils;
  std::vector<TKxVioHandler*> clients_;  // borrowed
};

// Keeps a handler's list of client transports.
class TKxIOHandlerUtils {
 public:
  static void RegisterClient(TKxIOHandler& handler, TKxVioHandler& client);
  static void UnregisterClient(TKxIOHandler& handler, TKxVioHandler& client);
};

class TKxVioHandler : public TKxVio {
 public:
  // `handler` is required and must outlive this transport.
  TKxVioHandler(std::string host, TIPVersion ipVersion, const TSSHOptions* ssh, const TSSLOptions* ssl,
                const TProxyOptions* proxy, const THttpOptions* http, TKxIOHandler* handler, int port);
  ~TKxVioHandler() override;

  bool TryConnect() override;
  bool GetConnected() const override { return handle_ != nullptr && !Closing(); }
  std::size_t ReadNoWait(std::span<std::uint8_t> buffer) override;
  std::size_t WriteNoWait(std::span<const std::uint8_t> buffer) override;
  bool WaitForData(int milliseconds) override;
  int GetReceiveTimeout() const override;
  void SetReceiveTimeout(int seconds) override;
  void BeginReceive(std::span<std::uint8_t> buffer, TReceiveCallback callback) override;
  std::size_t EndReceive() override;

 protected:
  void CloseHandle() override;

 private:
  std::string host_;
  int port_;
  TIPVersion ipVersion_;
  TSSHOptions ssh_;
  TSSLOptions ssl_;
  TProxyOptions proxy_;
  THttpOptions http_;
  TKxIOHandler* handler_;  // borrowed
  std::unique_ptr<TKxIOHandle> handle_;
  int pendingTimeout_ = 0;
};

}  // namespace vorn
