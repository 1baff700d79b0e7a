#pragma once
// StreamWriter: writes text to a byte target it does not own. Text is UTF-8
// throughout this library, so it is written as it stands (no byte order mark).
//
// Thread: one thread at a time.

#include <cstdint>
#include <functional>
#include <ostream>
#include <string_view>

namespace vorn {

class StreamWriter {
 public:
  // `write(bytes)` must take all the bytes or throw.
  using WriteFunction = std::function<void(std::string_view bytes)>;

  explicit StreamWriter(WriteFunction write) : write_(std::move(write)) {}
  // Throws EOSError when the stream fails.
  explicit StreamWriter(std::ostream& stream);

  void Write(std::string_view text) {
    if (!text.empty()) write_(text);
  }

 private:
  WriteFunction write_;
};

}  // namespace vorn
