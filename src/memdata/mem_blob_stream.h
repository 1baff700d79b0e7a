#pragma once
// TMemBlobStream: a stream on one blob field of the record a data set shows.
// Reading never goes past the blob's size (reading the rollback copy in the
// old-value state); writing marks the stream modified; opening for writing
// only empties the blob. Closing (destroying) a modified stream marks the
// field modified and sends the field-change event.
// Ownership: holds a reference on the blob; the data set must outlive it.

#include <cstdint>

#include "platform/data/stream.h"

namespace vorn {

class TBlob;
class TDataSet;
class TField;

class TMemBlobStream : public TStream {
 public:
  TMemBlobStream(TDataSet& dataSet, TField& field, TBlob& blob, int mode, bool oldValue);
  ~TMemBlobStream() override;
  TMemBlobStream(const TMemBlobStream&) = delete;
  TMemBlobStream& operator=(const TMemBlobStream&) = delete;

  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  void SetSize(std::int64_t size) override;
  std::int64_t Size() override;
  bool Modified() const { return modified_; }

 private:
  void CheckWritable() const;

  TDataSet& dataSet_;
  TField& field_;
  TBlob* blob_;
  int mode_;
  bool oldValue_;
  std::int64_t position_ = 0;
  bool modified_ = false;
};

}  // namespace vorn
