#pragma once
// TReplayVio: a transport that plays back fixed server bytes and records what
// the client sends. For tests and fuzz targets of the session layer, which
// run the real client code against a scripted (or hostile) server without a
// socket. Reads end with "end of script" once the bytes are used up.
//
// Thread: one reader and one writer, as any transport.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "net/vio.h"

namespace vorn {

class TReplayVio : public TKxVio {
 public:
  explicit TReplayVio(std::span<const std::uint8_t> incoming,
                      std::vector<std::uint8_t>* sent = nullptr)
      : in_(incoming.begin(), incoming.end()), sent_(sent) {}
  ~TReplayVio() override { CloseAndJoin(); }

  std::size_t ReadNoWait(std::span<std::uint8_t> buffer) override {
    const std::size_t n = std::min(buffer.size(), in_.size() - pos_);
    if (n == 0) SetLastError("end of script", 0);
    if (n > 0) std::memcpy(buffer.data(), in_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  std::size_t WriteNoWait(std::span<const std::uint8_t> buffer) override {
    if (sent_) sent_->insert(sent_->end(), buffer.begin(), buffer.end());
    return buffer.size();
  }
  bool WaitForData(int) override { return true; }

 private:
  std::vector<std::uint8_t> in_;
  std::size_t pos_ = 0;
  std::vector<std::uint8_t>* sent_;
};

}  // namespace vorn
