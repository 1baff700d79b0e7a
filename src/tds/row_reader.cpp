#include "tds/row_reader.h"

#include <algorithm>
#include <string>

#include "tds/wire/protocol_error.h"

namespace vorn::tds {

namespace {
constexpr std::uint64_t kPlpNull = 0xFFFFFFFFFFFFFFFFull;
constexpr std::uint64_t kPlpUnknownLength = 0xFFFFFFFFFFFFFFFEull;
// Values are gathered in steps of this size, so a length the peer announces
// but never sends cannot make the scratch buffer grow beyond what arrived.
constexpr std::size_t kGatherStep = 64 * 1024;

bool IsTimeType(std::uint8_t type) {
  return type == 0x29 || type == 0x2A || type == 0x2B;
}

// Reads `count` more bytes onto the end of `buffer`.
void Append(ByteSource& in, std::vector<std::uint8_t>& buffer, std::size_t count) {
  while (count > 0) {
    std::size_t step = std::min(count, kGatherStep);
    std::size_t at = buffer.size();
    buffer.resize(at + step);
    in.Read({buffer.data() + at, step});
    count -= step;
  }
}

[[noreturn]] void TooLong(const ColumnInfo& column, std::size_t length) {
  throw TdsProtocolError("a value of " + std::to_string(length) + " bytes in column \"" +
                         column.name + "\" of at most " +
                         std::to_string(column.type.maxLength) + " bytes");
}
}  // namespace

std::span<const std::uint8_t> RowReader::Take(ByteSource& in, std::size_t count) {
  if (count == 0) return {};
  auto direct = in.ReadInPlace(count);
  if (direct.size() == count) return direct;
  scratch_.clear();
  Append(in, scratch_, count);
  return scratch_;
}

std::span<const std::uint8_t> RowReader::ReadPlp(ByteSource& in) {
  // The caller has read the total length and it is not the NULL marker.
  scratch_.clear();
  for (;;) {
    std::uint32_t chunk = in.U32();
    if (chunk == 0) break;
    Append(in, scratch_, chunk);
  }
  return scratch_;
}

void RowReader::ReadColumn(ByteSource& in, std::size_t index, const ColumnInfo& column,
                           RowSink& sink) {
  const TypeInfo& type = column.type;
  switch (type.lengthClass) {
    case LengthClass::Fixed:
      if (type.type == 0x1F) {
        sink.OnNull(index);
        return;
      }
      sink.OnValue(index, Take(in, type.maxLength));
      return;
    case LengthClass::Byte: {
      std::uint8_t n = in.U8();
      if (n == 0) {
        sink.OnNull(index);
        return;
      }
      std::size_t cap = IsTimeType(type.type) ? 10 : type.maxLength;
      if (n > cap) TooLong(column, n);
      sink.OnValue(index, Take(in, n));
      return;
    }
    case LengthClass::UShort: {
      std::uint16_t n = in.U16();
      if (n == 0xFFFF) {
        sink.OnNull(index);
        return;
      }
      if (n > type.maxLength) TooLong(column, n);
      sink.OnValue(index, Take(in, n));
      return;
    }
    case LengthClass::Long: {
      std::uint32_t n = in.U32();
      if (n == 0xFFFFFFFF) {
        sink.OnNull(index);
        return;
      }
      sink.OnValue(index, Take(in, n));
      return;
    }
    case LengthClass::TextPointer: {
      std::uint8_t pointer = in.U8();
      if (pointer == 0) {
        sink.OnNull(index);
        return;
      }
      in.Skip(pointer + 8u);  // the text pointer, then its time stamp
      sink.OnValue(index, Take(in, in.U32()));
      return;
    }
    case LengthClass::Variant: {
      std::uint32_t n = in.U32();
      if (n == 0) {
        sink.OnNull(index);
        return;
      }
      if (n > type.maxLength) TooLong(column, n);
      sink.OnValue(index, Take(in, n));
      return;
    }
    case LengthClass::Plp: {
      std::uint64_t total = in.U64();
      if (total == kPlpNull) {
        sink.OnNull(index);
        return;
      }
      auto value = ReadPlp(in);
      if (total != kPlpUnknownLength && total != value.size())
        throw TdsProtocolError("PLP chunks do not add up to the announced length");
      sink.OnValue(index, value);
      return;
    }
  }
  throw TdsProtocolError("a column of unknown length class");
}

bool RowReader::TryWindow(std::span<const std::uint8_t> window, std::size_t& pos,
                          std::size_t index, const ColumnInfo& column, RowSink& sink) {
  const TypeInfo& type = column.type;
  const std::size_t left = window.size() - pos;
  const std::uint8_t* p = window.data() + pos;
  switch (type.lengthClass) {
    case LengthClass::Fixed: {
      if (type.type == 0x1F) {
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
      const std::size_t cap = IsTimeType(type.type) ? 10 : type.maxLength;
      if (n > cap) TooLong(column, n);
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
      if (n > type.maxLength) TooLong(column, n);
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
    ReadColumn(in, i, cols[i], sink);
    window = in.Window();
    pos = 0;
  }
  in.Consume(pos);
}

void RowReader::Read(ByteSource& in, const ColMetadata& columns, const WireContext& wire,
                     bool nbc, RowSink& sink) {
  (void)wire;  // row values have no version-dependent widths today
  if (columns.noMetadata) throw TdsProtocolError("a row arrived without column metadata");
  const auto& cols = columns.columns;
  if (nbc) {
    nullBitmap_.resize((cols.size() + 7) / 8);
    if (!nullBitmap_.empty()) in.Read(nullBitmap_);
  }
  ReadColumns(in, cols, nbc, sink);
}

}  // namespace vorn::tds
