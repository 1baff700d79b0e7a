#pragma once
// TStream: the byte stream that blob fields load from and save to, and the
// base of the data set's blob streams. TBytesStream keeps its bytes in memory.
// Thread: whoever holds the stream.

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/encoding/buffered_file_stream.h"  // TSeekOrigin

namespace vorn {

class TStream {
 public:
  virtual ~TStream() = default;

  // Reads up to `count` bytes at the position; answers how many were read.
  virtual std::int64_t Read(void* buffer, std::int64_t count) = 0;
  // Writes `count` bytes at the position; answers how many were written.
  virtual std::int64_t Write(const void* buffer, std::int64_t count) = 0;
  // Answers the new position; a position before the start raises
  // ArgumentException.
  virtual std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) = 0;
  virtual void SetSize(std::int64_t size) = 0;
  virtual std::int64_t Size();

  std::int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
  void SetPosition(std::int64_t position) { Seek(position, TSeekOrigin::soBeginning); }
  // Raise InvalidDataException "Stream read error" / "Stream write error" when short.
  void ReadBuffer(void* buffer, std::int64_t count);
  void WriteBuffer(const void* buffer, std::int64_t count);
  // The bytes from the position to the end.
  std::string ReadAll();
  // Copies `count` bytes (0: everything from the start of `source`); answers the count.
  std::int64_t CopyFrom(TStream& source, std::int64_t count = 0);
};

class TBytesStream : public TStream {
 public:
  TBytesStream() = default;
  explicit TBytesStream(std::string bytes) : bytes_(std::move(bytes)) {}

  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  void SetSize(std::int64_t size) override;
  std::int64_t Size() override { return static_cast<std::int64_t>(bytes_.size()); }

  const std::string& Bytes() const { return bytes_; }

 private:
  std::string bytes_;
  std::int64_t position_ = 0;
};

}  // namespace vorn
