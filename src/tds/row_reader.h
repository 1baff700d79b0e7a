#pragma once
// RowReader: decodes the body of a ROW or NBCROW token straight into a
// RowSink, one call per column, without building a Row struct. Values are
// handed over as raw bytes (no conversion here); the sink decides where they
// go. Values that lie whole in the current packet are taken from it in
// place; the others go through the session's ValueReader (the same decoder
// that reads output values), whose scratch buffer is kept between rows, so a
// warm reader does not allocate.
//
// Thread: one reader per response; not shared.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "tds/wire/byte_source.h"
#include "tds/wire/tds_version.h"
#include "tds/wire/tokens.h"
#include "tds/wire/value_reader.h"

namespace vorn::tds {

class RowSink {
 public:
  virtual ~RowSink() = default;
  virtual void OnNull(std::size_t column) = 0;
  // The value's bytes without their length prefix (text/ntext/image: without
  // the text pointer and time stamp; PLP values joined). Valid only during the
  // call.
  virtual void OnValue(std::size_t column, std::span<const std::uint8_t> raw) = 0;
};

// Reads the body of a ROW (nbc = false) or NBCROW (nbc = true) token whose
// token byte has been read. Throws TdsProtocolError for malformed values
// (a length above the column's maximum, PLP chunks that do not add up, a
// truncated stream) and TdsValueTooLarge for a value beyond the session's
// maximum value size (wire.maxValueBytes); the sink has then seen only the
// columns before the fault.
class RowReader {
 public:
  void Read(ByteSource& in, const ColMetadata& columns, const WireContext& wire, bool nbc,
            RowSink& sink);

 private:
  // The column's value decoded from `window` at `pos` when it lies there
  // whole (fixed, byte- and ushort-length types); false to take the slow path.
  bool TryWindow(std::span<const std::uint8_t> window, std::size_t& pos, std::size_t index,
                 const ColumnInfo& column, RowSink& sink);
  void ReadColumns(ByteSource& in, const std::vector<ColumnInfo>& cols, bool nbc, RowSink& sink);

  std::vector<std::uint8_t> nullBitmap_;
  ValueReader values_;
};

}  // namespace vorn::tds
