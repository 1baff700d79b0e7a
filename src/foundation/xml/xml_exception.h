#pragma once
// The error of the XML reader and writer. A reader error carries the byte
// offset in the document where the failing node starts (-1 for writer errors).

#include <cstdint>
#include <string>

#include "foundation/base/exception.h"

namespace vorn {

class XmlException : public Exception {
 public:
  explicit XmlException(const std::string& message, std::int64_t position = -1)
      : Exception(message), position_(position) {}
  std::int64_t Position() const noexcept { return position_; }

 private:
  std::int64_t position_;
};

}  // namespace vorn
