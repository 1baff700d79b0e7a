#pragma once
// ETDSError: what the server said no with (number, class, state, every
// message of the statement), or a client-side failure of the TDS layer
// (number 0, with a client error kind).
//
// IsFatalError answers whether the session is still usable: server classes
// 20-25 are fatal; an error without a number is fatal unless the layer that
// raised it cleared FatalWithoutNumber (server messages, cancelled
// statements). The message never contains a password.
//
// Thread: a value type; copies travel between threads through Clone().

#include <cstdint>
#include <string>
#include <vector>

#include "platform/database_error.h"
#include "tds/wire/tokens.h"

namespace vorn {

class ETDSError : public ERAError {
 public:
  explicit ETDSError(const std::string& message, int errorCode = 0, TComponent* component = nullptr,
                     int errorKind = 0, int fatalWithoutNumber = 1);

  // 0 for server messages, the reporter's kind otherwise, -1 for a client
  // exception caught during connect.
  int ErrorKind() const { return errorKind_; }
  int FatalWithoutNumber() const { return fatalWithoutNumber_; }
  void SetFatalWithoutNumber(int value) { fatalWithoutNumber_ = value; }
  const std::string& ServerName() const { return serverName_; }
  const std::string& ProcName() const { return procName_; }
  std::uint8_t State() const { return state_; }
  std::uint8_t ErrorClass() const { return errorClass_; }
  // 32 bits: from TDS 7.2 the server reports line numbers above 65535.
  std::int32_t LineNumber() const { return lineNumber_; }
  // Every server message the error was built from, in arrival order.
  const std::vector<tds::ServerMessage>& Messages() const { return messages_; }

  // Fills number, class, state, line, server and procedure from `first` and
  // keeps `all` (which includes `first`).
  void SetServerFields(const tds::ServerMessage& first, std::vector<tds::ServerMessage> all);
  void SetErrorClass(std::uint8_t value) { errorClass_ = value; }

  bool IsFatalError() const override;
  bool IsKeyViolation() const override { return ErrorCode() == 2627; }

  // Copies the client error kind, the number, the fatal-without-number flag,
  // the message and the component; not the server fields (callers that want
  // a full copy use the copy constructor or Clone).
  void Assign(const ETDSError& source);

  std::exception_ptr Clone() const override { return std::make_exception_ptr(*this); }

 private:
  int errorKind_ = 0;
  int fatalWithoutNumber_ = 1;
  std::string serverName_;
  std::string procName_;
  std::uint8_t state_ = 0;
  std::uint8_t errorClass_ = 0;
  std::int32_t lineNumber_ = 0;
  std::vector<tds::ServerMessage> messages_;
};

}  // namespace vorn
