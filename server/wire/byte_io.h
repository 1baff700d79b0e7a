#pragma once
// Bounds-checked little readers and writers for TDS byte layouts. TDS is
// little-endian except the packet header and the PRELOGIN option table.
//
// ByteReader never reads outside its span: every read checks what remains and
// throws ProtocolError instead.

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "server/wire/protocol_error.h"

namespace vornsrv {

using Bytes = std::vector<std::uint8_t>;

class ByteReader {
 public:
  explicit ByteReader(std::span<const std::uint8_t> in) : in_(in) {}

  std::size_t Position() const { return pos_; }
  std::size_t Remaining() const { return in_.size() - pos_; }
  bool AtEnd() const { return pos_ == in_.size(); }

  void Need(std::size_t n, const char* what) const {
    if (n > Remaining()) throw ProtocolError(std::string("truncated ") + what);
  }
  std::uint8_t U8(const char* what = "byte") {
    Need(1, what);
    return in_[pos_++];
  }
  std::uint16_t U16(const char* what = "ushort") {
    Need(2, what);
    std::uint16_t v = static_cast<std::uint16_t>(in_[pos_] | (in_[pos_ + 1] << 8));
    pos_ += 2;
    return v;
  }
  std::uint16_t U16BE(const char* what = "ushort") {
    Need(2, what);
    std::uint16_t v = static_cast<std::uint16_t>((in_[pos_] << 8) | in_[pos_ + 1]);
    pos_ += 2;
    return v;
  }
  std::uint32_t U32(const char* what = "ulong") {
    Need(4, what);
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | in_[pos_ + static_cast<std::size_t>(i)];
    pos_ += 4;
    return v;
  }
  std::uint32_t U32BE(const char* what = "ulong") {
    Need(4, what);
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | in_[pos_ + static_cast<std::size_t>(i)];
    pos_ += 4;
    return v;
  }
  std::uint64_t U64(const char* what = "ulonglong") {
    Need(8, what);
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | in_[pos_ + static_cast<std::size_t>(i)];
    pos_ += 8;
    return v;
  }
  std::span<const std::uint8_t> Take(std::size_t n, const char* what = "bytes") {
    Need(n, what);
    auto s = in_.subspan(pos_, n);
    pos_ += n;
    return s;
  }
  void Skip(std::size_t n, const char* what = "bytes") { Take(n, what); }
  std::span<const std::uint8_t> Rest() { return Take(Remaining()); }

 private:
  std::span<const std::uint8_t> in_;
  std::size_t pos_ = 0;
};

class ByteWriter {
 public:
  explicit ByteWriter(Bytes& out) : out_(out) {}

  Bytes& Buffer() { return out_; }
  std::size_t Size() const { return out_.size(); }

  void U8(std::uint8_t v) { out_.push_back(v); }
  void U16(std::uint16_t v) {
    std::uint8_t b[2] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
    out_.insert(out_.end(), b, b + 2);
  }
  void U16BE(std::uint16_t v) {
    std::uint8_t b[2] = {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
    out_.insert(out_.end(), b, b + 2);
  }
  void U32(std::uint32_t v) {
    std::uint8_t b[4];
    for (int i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
    out_.insert(out_.end(), b, b + 4);
  }
  void U32BE(std::uint32_t v) {
    std::uint8_t b[4];
    for (int i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * (3 - i)));
    out_.insert(out_.end(), b, b + 4);
  }
  void U64(std::uint64_t v) {
    std::uint8_t b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
    out_.insert(out_.end(), b, b + 8);
  }
  // Little-endian, the low `n` bytes of `v` (n <= 8).
  void UInt(std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void Append(std::span<const std::uint8_t> b) { out_.insert(out_.end(), b.begin(), b.end()); }
  void Append(std::string_view b) { out_.insert(out_.end(), b.begin(), b.end()); }

  // Writes a 16-bit placeholder and returns its position for PatchU16.
  std::size_t ReserveU16() {
    std::size_t at = out_.size();
    U16(0);
    return at;
  }
  void PatchU16(std::size_t at, std::uint16_t v) {
    out_[at] = static_cast<std::uint8_t>(v);
    out_[at + 1] = static_cast<std::uint8_t>(v >> 8);
  }

 private:
  Bytes& out_;
};

}  // namespace vornsrv
