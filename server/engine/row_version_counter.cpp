/*
 * Hands out increasing 64-bit numbers. With a data folder it also keeps a ceiling on disk, at or
 * above whatever was handed out. The constructor resumes from that ceiling, giving up the unused
 * rest of the last block. Next() counts in memory under the mutex until it meets the ceiling, then
 * raises the file first and the fields second.
 */
#include "server/engine/row_version_counter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace vornsrv {
namespace {

constexpr const char* kFileName = "rowversion.hwm";

// Reads the decimal mark; an absent file means a new data folder. Anything
// else unreadable is an error: starting from the first value again could
// hand out row versions already stored.
std::int64_t ReadMark(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return 0;
    throw std::runtime_error("cannot read " + path + ": " + std::strerror(errno));
  }
  char buf[32];
  ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) throw std::runtime_error("the row-version mark " + path + " is empty or unreadable");
  std::int64_t value = 0;
  for (ssize_t i = 0; i < n; ++i) {
    char c = buf[i];
    if (c == '\n') break;
    // The bound leaves room for multiplying by ten and adding a digit up to 9 without overflow.
    if (c < '0' || c > '9' || value > (std::numeric_limits<std::int64_t>::max() - 9) / 10)
      throw std::runtime_error("the row-version mark " + path + " is malformed");
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

RowVersionCounter::RowVersionCounter(std::string dataDir) {
  if (dataDir.empty()) {
    // With the mark at the maximum, Next() never reaches StoreMark(), so the empty path_ is not
    // used.
    mark_ = std::numeric_limits<std::int64_t>::max();
    return;
  }
  path_ = dataDir + "/" + kFileName;
  std::int64_t stored = ReadMark(path_);
  if (stored > last_) last_ = stored;
  mark_ = last_;
}

std::int64_t RowVersionCounter::Next() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (last_ == std::numeric_limits<std::int64_t>::max()) throw std::runtime_error("row-version counter exhausted");
  // In a new folder last_ and mark_ both start at 2000: the first call stores 6096 and returns
  // 2001, and the next write comes at 6097. If StoreMark() throws, neither field has moved.
  if (last_ + 1 > mark_) {
    std::int64_t mark = last_ + kBlock;
    StoreMark(mark);
    mark_ = mark;
  }
  return ++last_;
}

std::int64_t RowVersionCounter::Current() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_;
}

void RowVersionCounter::StoreMark(std::int64_t mark) {
  std::string tmp = path_ + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot write " + tmp + ": " + std::strerror(errno));
  std::string text = std::to_string(mark) + "\n";
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  // The rename comes only after a complete, synced write, so a failed write leaves the old mark in
  // place.
  if (!ok || ::rename(tmp.c_str(), path_.c_str()) != 0) {
    ::unlink(tmp.c_str());
    throw std::runtime_error("cannot store the row-version mark in " + path_);
  }
}

}  // namespace vornsrv
