#include "net/io_handler.h"

#include <algorithm>

#include "foundation/base/exception.h"
#include "net/socket_exception.h"

#include "foundation/base/suppressed_error.h"
namespace vorn {

std::unique_ptr<TKxIOHandle> TKxIOHandler::Connect(const std::string&, int, TIPVersion, const TSSHOptions&,
                                                   const TSSLOptions&, const TProxyOptions&, const THttpOptions&) {
  throw InvalidOperationException(SNotOverriden);
}
void TKxIOHandler::Disconnect(TKxIOHandle&) { throw InvalidOperationException(SNotOverriden); }
std::size_t TKxIOHandler::Read(TKxIOHandle&, std::span<std::uint8_t>) {
  throw InvalidOperationException(SNotOverriden);
}
std::size_t TKxIOHandler::Write(TKxIOHandle&, std::span<const std::uint8_t>) {
  throw InvalidOperationException(SNotOverriden);
}
bool TKxIOHandler::WaitForData(TKxIOHandle&, int) { throw InvalidOperationException(SNotOverriden); }
int TKxIOHandler::GetTimeout(TKxIOHandle&) { throw InvalidOperationException(SNotOverriden); }
void TKxIOHandler::SetTimeout(TKxIOHandle&, int) { throw InvalidOperationException(SNotOverriden); }
void TKxIOHandler::SetOption(TKxIOHandle&, int) { throw InvalidOperationException(SNotOverriden); }

void TKxIOHandlerUtils::RegisterClient(TKxIOHandler& handler, TKxVioHandler& client) {
  auto& list = handler.clients_;
  if (std::find(list.begin(), list.end(), &client) == list.end()) list.push_back(&client);
}

void TKxIOHandlerUtils::UnregisterClient(TKxIOHandler& handler, TKxVioHandler& client) {
  auto& list = handler.clients_;
  list.erase(std::remove(list.begin(), list.end(), &client), list.end());
}

TKxVioHandler::TKxVioHandler(std::string host, TIPVersion ipVersion, const TSSHOptions* ssh, const TSSLOptions* ssl,
                             const TProxyOptions* proxy, const THttpOptions* http, TKxIOHandler* handler, int port)
    : host_(std::move(host)), port_(port), ipVersion_(ipVersion), handler_(handler) {
  if (handler_ == nullptr) throw ArgumentException("An IO handler is required");
  if (ssh) ssh_.Assign(*ssh);
  if (ssl) ssl_.Assign(*ssl);
  if (proxy) proxy_.Assign(*proxy);
  if (http) http_.Assign(*http);
  TKxIOHandlerUtils::RegisterClient(*handler_, *this);
}

TKxVioHandler::~TKxVioHandler() {
  CloseAndJoin();
  TKxIOHandlerUtils::UnregisterClient(*handler_, *this);
}

bool TKxVioHandler::TryConnect() {
  TKxVio::TryConnect();
  ClearLastError();
  if (handle_) {
    auto old = std::move(handle_);
    try {
      handler_->Disconnect(*old);
    } catch (...) {
      ReportSuppressedError("TKxVioHandler::TryConnect");
    }
  }
  handle_ = handler_->Connect(host_, port_, ipVersion_, ssh_, ssl_, proxy_, http_);
  if (handle_ && pendingTimeout_ > 0) handler_->SetTimeout(*handle_, pendingTimeout_);
  return handle_ != nullptr;
}

std::size_t TKxVioHandler::ReadNoWait(std::span<std::uint8_t> buffer) {
  ClearLastError();
  return handle_ ? handler_->Read(*handle_, buffer) : 0;
}

std::size_t TKxVioHandler::WriteNoWait(std::span<const std::uint8_t> buffer) {
  ClearLastError();
  return handle_ ? handler_->Write(*handle_, buffer) : 0;
}

bool TKxVioHandler::WaitForData(int milliseconds) {
  if (ReadAheadCount() > 0) return true;
  return handle_ ? handler_->WaitForData(*handle_, milliseconds) : false;
}

int TKxVioHandler::GetReceiveTimeout() const {
  return handle_ ? handler_->GetTimeout(*handle_) : pendingTimeout_;
}

void TKxVioHandler::SetReceiveTimeout(int seconds) {
  pendingTimeout_ = seconds;
  if (handle_) handler_->SetTimeout(*handle_, seconds);
}

void TKxVioHandler::BeginReceive(std::span<std::uint8_t>, TReceiveCallback) {
  throw SocketException(SInputOutputError);
}

std::size_t TKxVioHandler::EndReceive() { throw SocketException(SInputOutputError); }

void TKxVioHandler::CloseHandle() {
  if (!handle_) return;
  auto handle = std::move(handle_);
  handler_->Disconnect(*handle);
}

}  // namespace vorn
