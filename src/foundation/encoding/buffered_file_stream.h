#pragma once
// TBufferedFileStream: a file stream over a POSIX descriptor with one buffer.
// Reads and writes smaller than the buffer go through it; larger reads and
// writes go straight to the file. Buffered written data reaches the file
// before a seek outside the buffer, a size change, Flush and destruction.
//
// Thread: one thread at a time. Errors are EOSError carrying errno; the
// destructor cannot report a failed final write, so call Flush first when it
// matters.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vorn {

enum class TFileMode { fmCreate, fmOpenRead, fmOpenWrite, fmOpenReadWrite };
enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TBufferedFileStream {
 public:
  // fmCreate creates or truncates the file (mode 0600 for a new file).
  TBufferedFileStream(const std::string& fileName, TFileMode mode, std::size_t bufferSize = 32768);
  ~TBufferedFileStream();
  TBufferedFileStream(const TBufferedFileStream&) = delete;
  TBufferedFileStream& operator=(const TBufferedFileStream&) = delete;

  // Returns the bytes read (fewer only at the end of the file).
  std::size_t Read(void* buffer, std::size_t count);
  // Writes all `count` bytes or throws.
  std::size_t Write(const void* buffer, std::size_t count);
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin);

  std::int64_t Position() const noexcept { return position_; }
  std::int64_t Size();
  void SetSize(std::int64_t size);
  void Flush();

  const std::string& FileName() const noexcept { return fileName_; }

 private:
  bool InBuffer(std::int64_t pos) const noexcept {
    return pos >= bufStart_ && pos <= bufStart_ + static_cast<std::int64_t>(bufLen_);
  }
  void Invalidate() noexcept;
  void Fill();
  void WriteAt(const std::uint8_t* data, std::size_t count, std::int64_t offset);
  [[noreturn]] void Fail(const char* what) const;

  std::string fileName_;
  int fd_ = -1;
  std::vector<std::uint8_t> buffer_;
  std::int64_t position_ = 0;
  std::int64_t bufStart_ = 0;  // file offset of buffer_[0]
  std::size_t bufLen_ = 0;     // valid bytes in buffer_
  bool dirty_ = false;         // buffer_[0, bufLen_) must still reach the file
};

}  // namespace vorn
