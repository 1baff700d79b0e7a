#pragma once
// Bad bytes from a client: a malformed packet, option table, login record or
// request. The connection answers with an error token or closes; the server
// itself is never affected.

#include <stdexcept>
#include <string>

namespace vornsrv {

class ProtocolError : public std::runtime_error {
 public:
  explicit ProtocolError(const std::string& what) : std::runtime_error(what) {}
};

}  // namespace vornsrv
