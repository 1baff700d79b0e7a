#pragma once
// ByteSource: what token readers pull bytes from. The session's source pulls
// packets from the transport; tests and fuzzers read a span. Every read that
// cannot be satisfied throws TdsProtocolError; nothing reads past the end.
//
// Thread: one reader at a time.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vorn::tds {

class ByteSource {
 public:
  virtual ~ByteSource() = default;

  // Fills `out` completely, or throws TdsProtocolError when the stream ends.
  virtual void Read(std::span<std::uint8_t> out) = 0;
  // `count` bytes without a copy when the current buffer holds them in one
  // piece: they are consumed and the span stays valid until the next read.
  // An empty span otherwise, with nothing consumed (the caller then uses Read).
  virtual std::span<const std::uint8_t> ReadInPlace(std::size_t count) {
    (void)count;
    return {};
  }
  // The unread rest of the current buffer, not consumed (empty when the
  // source has none at hand); valid until the next read. Consume(n) then
  // marks its first n bytes read (n at most the window's size).
  virtual std::span<const std::uint8_t> Window() { return {}; }
  virtual void Consume(std::size_t count) { Skip(count); }

  std::uint8_t U8();
  std::uint16_t U16();  // little-endian
  std::uint32_t U32();
  std::uint64_t U64();
  std::uint16_t U16BE();
  std::uint32_t U32BE();
  // `count` bytes. The buffer grows only as bytes arrive, so a hostile length
  // cannot make us allocate memory the peer never sends.
  std::vector<std::uint8_t> Bytes(std::size_t count);
  void Skip(std::size_t count);
  // UTF-16LE strings counted in characters (B_VARCHAR: BYTE count,
  // US_VARCHAR: USHORT count), returned as UTF-8.
  std::string BVarChar();
  std::string UsVarChar();
};

class SpanByteSource : public ByteSource {
 public:
  explicit SpanByteSource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  void Read(std::span<std::uint8_t> out) override;
  std::span<const std::uint8_t> ReadInPlace(std::size_t count) override;
  std::span<const std::uint8_t> Window() override { return bytes_.subspan(position_); }
  void Consume(std::size_t count) override { position_ += std::min(count, Remaining()); }
  std::size_t Remaining() const { return bytes_.size() - position_; }
  bool AtEnd() const { return position_ == bytes_.size(); }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t position_ = 0;
};

// UTF-16LE bytes to UTF-8. Unpaired surrogates become U+FFFD; an odd trailing
// byte is a protocol error.
std::string Utf16LeToUtf8(std::span<const std::uint8_t> bytes);
// UTF-8 to UTF-16LE, appended to `out`. Invalid sequences become U+FFFD.
void AppendUtf16Le(std::vector<std::uint8_t>& out, std::string_view utf8);
// Number of UTF-16 code units `utf8` encodes to.
std::size_t Utf16Length(std::string_view utf8);

// Little-endian writers for the request builders.
void PutU8(std::vector<std::uint8_t>& out, std::uint8_t v);
void PutU16(std::vector<std::uint8_t>& out, std::uint16_t v);
void PutU32(std::vector<std::uint8_t>& out, std::uint32_t v);
void PutU64(std::vector<std::uint8_t>& out, std::uint64_t v);
void PutU16BE(std::vector<std::uint8_t>& out, std::uint16_t v);
void PutU32BE(std::vector<std::uint8_t>& out, std::uint32_t v);
// B_VARCHAR: throws ArgumentException above 255 UTF-16 units.
void PutBVarChar(std::vector<std::uint8_t>& out, std::string_view utf8);

}  // namespace vorn::tds
