#include "tds/row_reader.h"

#include <algorithm>
#include <string>

#include "tds/wire/protocol_error.h"

namespace vorn::tds {

bool RowReader::TryWindow(std::span<const std::uint8_t> window, std::size_t& pos,
                          std::size_t index, const ColumnInfo& column, RowSink& sink) {
  const TypeInfo& type = column.type;
  const std::size_t left = window.size() - pos;
  const std::uint8_t* p = window.data() + pos;
  switch (type.lengthClass) {
    case LengthClass::Fixed: {
      if (type.type == kTypeNull) {
        sink.OnNull(index);
        return true;
      }
      const std::size_t n = type.maxLength;
      if (n == 0 || n > left) return false;
      pos += n;
      sink.OnValue(index, {p, n});
      return true;
    }
    case LengthClass::Byte: {
      if (left < 1) return false;
      const std::size_t n = p[0];
      if (n == 0) {
        pos += 1;
        sink.OnNull(index);
        return true;
      }
      CheckValueLength(column, n);
      if (1 + n > left) return false;
      pos += 1 + n;
      sink.OnValue(index, {p + 1, n});
      return true;
    }
    case LengthClass::UShort: {
      if (left < 2) return false;
      const std::size_t n = static_cast<std::size_t>(p[0] | (p[1] << 8));
      if (n == 0xFFFF) {
        pos += 2;
        sink.OnNull(index);
        return true;
      }
      CheckValueLength(column, n);
      if (2 + n > left) return false;
      pos += 2 + n;
      sink.OnValue(index, {p + 2, n});
      return true;
    }
    default:
      return false;
  }
}

void RowReader::ReadColumns(ByteSource& in, const std::vector<ColumnInfo>& cols, bool nbc,
                            RowSink& sink) {
  // Values that lie whole in the source's current buffer are decoded from it
  // directly; the rest (and values crossing a packet boundary) go through the
  // source's reads. The window's bytes stay valid until the next read.
  std::span<const std::uint8_t> window = in.Window();
  std::size_t pos = 0;
  for (std::size_t i = 0; i < cols.size(); ++i) {
    if (nbc && (nullBitmap_[i / 8] & (1u << (i % 8)))) {
      sink.OnNull(i);
      continue;
    }
    if (TryWindow(window, pos, i, cols[i], sink)) continue;
    in.Consume(pos);
    if (auto value = values_.Read(in, cols[i]))
      sink.OnValue(i, *value);
    else
      sink.OnNull(i);
    window = in.Window();
    pos = 0;
  }
  in.Consume(pos);
}

void RowReader::Read(ByteSource& in, const ColMetadata& columns, const WireContext& wire,
                     bool nbc, RowSink& sink) {
  values_.SetLimit(wire.maxValueBytes);
  if (columns.noMetadata) throw TdsProtocolError("a row arrived without column metadata");
  const auto& cols = columns.columns;
  if (nbc) {
    nullBitmap_.resize((cols.size() + 7) / 8);
    if (!nullBitmap_.empty()) in.Read(nullBitmap_);
  }
  ReadColumns(in, cols, nbc, sink);
}

}  // namespace vorn::tds
