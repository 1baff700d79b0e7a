/*
 * Gives stream access to a blob, with its own position, while the blob holds the bytes and the
 * rollback copy. Changes go straight into the blob; the data set hears of them once, when the
 * stream is destroyed.
 */
#include "memdata/mem_blob_stream.h"

#include "foundation/base/exception.h"
#include "memdata/blob.h"
#include "platform/data/data_set.h"
#include "platform/data/db_error.h"

namespace vorn {

TMemBlobStream::TMemBlobStream(TDataSet& dataSet, TField& field, TBlob& blob, int mode, bool oldValue)
    : dataSet_(dataSet), field_(field), blob_(&blob), mode_(mode), oldValue_(oldValue) {
  blob_->AddRef();
  if (mode_ == bmWrite) {
    // Opening for writing empties the blob at once, so the stream counts as modified even if
    // nothing is written afterwards.
    blob_->Truncate(0);
    modified_ = true;
  }
}

TMemBlobStream::~TMemBlobStream() {
  const bool modified = modified_;
  blob_->Release();
  if (modified) {
    field_.Modified = true;
    try {
      dataSet_.DataEvent(deFieldChange, &field_);
    } catch (...) {
      // A handler's failure cannot leave a destructor.
    }
  }
}

void TMemBlobStream::CheckWritable() const {
  if (mode_ == bmRead) throw InvalidOperationException("Blob stream is opened for reading");
}

std::int64_t TMemBlobStream::Read(void* buffer, std::int64_t count) {
  if (count <= 0) return 0;
  // The switch to the rollback copy sits on the blob, not on this stream, so it is put back after
  // the read and also when the read throws.
  const bool rollback = oldValue_ && blob_->HasRollback();
  if (rollback) blob_->SetUseRollback(true);
  std::int64_t n = 0;
  try {
    const std::int64_t size = blob_->Size();
    if (position_ < size) n = blob_->Read(position_, std::min(count, size - position_), buffer);
  } catch (...) {
    if (rollback) blob_->SetUseRollback(false);
    throw;
  }
  if (rollback) blob_->SetUseRollback(false);
  position_ += n;
  return n;
}

std::int64_t TMemBlobStream::Write(const void* buffer, std::int64_t count) {
  CheckWritable();
  if (count <= 0) return 0;
  blob_->Write(position_, count, buffer);
  // The position follows where the bytes ended up. If it was 50 and a 4-byte write left the blob
  // 14 bytes long, it becomes min(50, 10) + 4 = 14.
  position_ = std::min(position_, blob_->Size() - count) + count;
  modified_ = true;
  return count;
}

std::int64_t TMemBlobStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  std::int64_t base = 0;
  if (origin == TSeekOrigin::soCurrent) base = position_;
  else if (origin == TSeekOrigin::soEnd) base = Size();
  // A position past the end is accepted; Read returns 0 there.
  if (base + offset < 0) throw ArgumentException("Seek before the start of the stream");
  position_ = base + offset;
  return position_;
}

void TMemBlobStream::SetSize(std::int64_t size) {
  CheckWritable();
  blob_->SetSize(size);
  if (position_ > size) position_ = size;
  modified_ = true;
}

std::int64_t TMemBlobStream::Size() {
  if (oldValue_ && blob_->HasRollback()) {
    blob_->SetUseRollback(true);
    const std::int64_t size = blob_->Size();
    blob_->SetUseRollback(false);
    return size;
  }
  return blob_->Size();
}

}  // namespace vorn
