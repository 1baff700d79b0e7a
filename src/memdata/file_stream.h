#pragma once
// TFileStream: a TStream over a buffered file (32768-byte buffer), for the
// data set files (XML export, virtual table files). fmCreate creates or
// replaces the file. Thread: whoever holds the stream. Errors: EOSError.

#include <cstdint>
#include <string>

#include "foundation/encoding/buffered_file_stream.h"
#include "platform/data/stream.h"

namespace vorn {

class TFileStream : public TStream {
 public:
  TFileStream(const std::string& fileName, TFileMode mode) : file_(fileName, mode, 32768) {}

  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override { return file_.Seek(offset, origin); }
  void SetSize(std::int64_t size) override { file_.SetSize(size); }
  std::int64_t Size() override { return file_.Size(); }
  // Writes the buffered bytes out (a failure is raised here, not lost in the destructor).
  void Flush() { file_.Flush(); }

 private:
  TBufferedFileStream file_;
};

}  // namespace vorn
