#include "foundation/encoding/buffered_file_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "foundation/base/exception.h"

namespace vorn {
namespace {

std::string ErrorText(int err) {
  char buf[256];
  return std::string(strerror_r(err, buf, sizeof buf));
}

}  // namespace

TBufferedFileStream::TBufferedFileStream(const std::string& fileName, TFileMode mode,
                                         std::size_t bufferSize)
    : fileName_(fileName), buffer_(std::max<std::size_t>(bufferSize, 1)) {
  int flags = O_CLOEXEC;
  switch (mode) {
    case TFileMode::fmCreate:
      flags |= O_RDWR | O_CREAT | O_TRUNC;
      break;
    case TFileMode::fmOpenRead:
      flags |= O_RDONLY;
      break;
    case TFileMode::fmOpenWrite:
      flags |= O_WRONLY;
      break;
    case TFileMode::fmOpenReadWrite:
      flags |= O_RDWR;
      break;
  }
  do {
    fd_ = ::open(fileName.c_str(), flags, 0600);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0) {
    int err = errno;
    const char* verb = mode == TFileMode::fmCreate ? "Cannot create file" : "Cannot open file";
    throw EOSError(std::string(verb) + " \"" + fileName + "\". " + ErrorText(err), err);
  }
}

TBufferedFileStream::~TBufferedFileStream() {
  try {
    Flush();
  } catch (const std::exception&) {
    // Nowhere to report it; callers that care call Flush themselves.
  }
  ::close(fd_);
}

void TBufferedFileStream::Fail(const char* what) const {
  int err = errno;
  throw EOSError(std::string(what) + " \"" + fileName_ + "\". " + ErrorText(err), err);
}

void TBufferedFileStream::Invalidate() noexcept {
  bufStart_ = position_;
  bufLen_ = 0;
  dirty_ = false;
}

void TBufferedFileStream::WriteAt(const std::uint8_t* data, std::size_t count,
                                  std::int64_t offset) {
  while (count > 0) {
    ssize_t n = ::pwrite(fd_, data, count, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail("Stream write error on");
    }
    data += n;
    count -= static_cast<std::size_t>(n);
    offset += n;
  }
}

void TBufferedFileStream::Flush() {
  if (!dirty_) return;
  WriteAt(buffer_.data(), bufLen_, bufStart_);
  dirty_ = false;
}

// Loads the buffer from the file at the current position.
void TBufferedFileStream::Fill() {
  Flush();
  bufStart_ = position_;
  bufLen_ = 0;
  for (;;) {
    ssize_t n = ::pread(fd_, buffer_.data(), buffer_.size(), bufStart_);
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail("Stream read error on");
    }
    bufLen_ = static_cast<std::size_t>(n);
    return;
  }
}

std::size_t TBufferedFileStream::Read(void* buffer, std::size_t count) {
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::size_t done = 0;
  if (count == 0) return 0;
  if (count >= buffer_.size()) {  // large: straight from the file
    Flush();
    while (done < count) {
      ssize_t n = ::pread(fd_, out + done, count - done, position_);
      if (n < 0) {
        if (errno == EINTR) continue;
        Fail("Stream read error on");
      }
      if (n == 0) break;
      done += static_cast<std::size_t>(n);
      position_ += n;
    }
    return done;
  }
  while (done < count) {
    if (!InBuffer(position_) || position_ == bufStart_ + static_cast<std::int64_t>(bufLen_)) {
      Fill();
      if (bufLen_ == 0) break;  // end of file
    }
    const auto offset = static_cast<std::size_t>(position_ - bufStart_);
    const std::size_t take = std::min(count - done, bufLen_ - offset);
    std::memcpy(out + done, buffer_.data() + offset, take);
    done += take;
    position_ += static_cast<std::int64_t>(take);
  }
  return done;
}

std::size_t TBufferedFileStream::Write(const void* buffer, std::size_t count) {
  const auto* in = static_cast<const std::uint8_t*>(buffer);
  if (count == 0) return 0;
  if (count >= buffer_.size()) {  // large: straight to the file
    Flush();
    WriteAt(in, count, position_);
    // Drop a buffer that the write may have overlapped.
    position_ += static_cast<std::int64_t>(count);
    Invalidate();
    return count;
  }
  if (!InBuffer(position_) ||
      static_cast<std::size_t>(position_ - bufStart_) + count > buffer_.size()) {
    Flush();
    Invalidate();
  }
  const auto offset = static_cast<std::size_t>(position_ - bufStart_);
  std::memcpy(buffer_.data() + offset, in, count);
  bufLen_ = std::max(bufLen_, offset + count);
  dirty_ = true;
  position_ += static_cast<std::int64_t>(count);
  return count;
}

std::int64_t TBufferedFileStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  std::int64_t base = 0;
  switch (origin) {
    case TSeekOrigin::soBeginning:
      base = 0;
      break;
    case TSeekOrigin::soCurrent:
      base = position_;
      break;
    case TSeekOrigin::soEnd:
      base = Size();
      break;
  }
  const std::int64_t target = base + offset;
  if (target < 0) throw ArgumentException("Seek before the start of the file");
  if (!InBuffer(target)) {
    Flush();
    position_ = target;
    Invalidate();
  }
  position_ = target;
  return position_;
}

std::int64_t TBufferedFileStream::Size() {
  struct stat st;
  if (::fstat(fd_, &st) != 0) Fail("Cannot read the size of");
  std::int64_t size = st.st_size;
  if (dirty_) size = std::max(size, bufStart_ + static_cast<std::int64_t>(bufLen_));
  return size;
}

void TBufferedFileStream::SetSize(std::int64_t size) {
  if (size < 0) throw ArgumentException("Negative file size");
  Flush();
  if (::ftruncate(fd_, size) != 0) Fail("Cannot change the size of");
  Invalidate();
}

}  // namespace vorn
