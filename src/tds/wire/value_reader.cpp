#include "tds/wire/value_reader.h"

#include <algorithm>

namespace vorn::tds {

namespace {
constexpr std::uint64_t kPlpNull = 0xFFFFFFFFFFFFFFFFull;
constexpr std::uint64_t kPlpUnknownLength = 0xFFFFFFFFFFFFFFFEull;
// Values are gathered in steps of this size, so a length the peer announces
// but never sends cannot make the buffer grow beyond what arrived.
constexpr std::size_t kGatherStep = 64 * 1024;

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

std::string SizeText(std::uint64_t bytes) {
  if (bytes % (1ull << 20) == 0) return std::to_string(bytes >> 20) + " MB";
  return std::to_string(bytes) + " bytes";
}
}  // namespace

TdsValueTooLarge::TdsValueTooLarge(const std::string& column, std::uint64_t limit)
    : TdsProtocolError("a value in column \"" + column + "\" is larger than " + SizeText(limit) +
                       ", the most one value may take (the maximum value size)") {}

void ThrowValueTooLong(const ColumnInfo& column, std::size_t length, std::size_t cap) {
  throw TdsProtocolError("a value of " + std::to_string(length) + " bytes in column \"" + column.name +
                         "\" of at most " + std::to_string(cap) + " bytes");
}

void ValueReader::SetLimit(std::uint64_t limit) {
  limit_ = std::min(limit == 0 ? kDefaultMaxValueBytes : limit, kMaxLargeValueBytes);
}

std::span<const std::uint8_t> ValueReader::Take(ByteSource& in, std::size_t count) {
  if (count == 0) return {};
  auto direct = in.ReadInPlace(count);
  if (direct.size() == count) return direct;
  scratch_.clear();
  Append(in, scratch_, count);
  return scratch_;
}

std::span<const std::uint8_t> ValueReader::ReadLong(ByteSource& in, const ColumnInfo& column,
                                                    std::uint64_t length) {
  if (length > limit_) throw TdsValueTooLarge(column.name, limit_);
  return Take(in, static_cast<std::size_t>(length));
}

std::span<const std::uint8_t> ValueReader::ReadPlp(ByteSource& in, const ColumnInfo& column,
                                                   std::uint64_t total) {
  // The caller has read the total length and it is not the NULL marker.
  if (total != kPlpUnknownLength && total > limit_) throw TdsValueTooLarge(column.name, limit_);
  scratch_.clear();
  for (;;) {
    const std::uint32_t chunk = in.U32();
    if (chunk == 0) break;
    if (chunk > limit_ - scratch_.size()) throw TdsValueTooLarge(column.name, limit_);
    Append(in, scratch_, chunk);
  }
  if (total != kPlpUnknownLength && total != scratch_.size())
    throw TdsProtocolError("PLP chunks do not add up to the announced length");
  return scratch_;
}

std::optional<std::span<const std::uint8_t>> ValueReader::Read(ByteSource& in,
                                                                const ColumnInfo& column) {
  const TypeInfo& type = column.type;
  switch (type.lengthClass) {
    case LengthClass::Fixed:
      if (type.type == kTypeNull) return std::nullopt;
      return Take(in, type.maxLength);
    case LengthClass::Byte: {
      // A zero length is NULL for every BYTELEN type (MS-TDS 2.2.4.2.1.2).
      const std::uint8_t n = in.U8();
      if (n == 0) return std::nullopt;
      CheckValueLength(column, n);
      return Take(in, n);
    }
    case LengthClass::UShort: {
      const std::uint16_t n = in.U16();
      if (n == 0xFFFF) return std::nullopt;
      CheckValueLength(column, n);
      return Take(in, n);
    }
    case LengthClass::Long: {
      const std::uint32_t n = in.U32();
      if (n == 0xFFFFFFFF) return std::nullopt;
      return ReadLong(in, column, n);
    }
    case LengthClass::TextPointer: {
      const std::uint8_t pointer = in.U8();
      if (pointer == 0) return std::nullopt;
      in.Skip(pointer + 8u);  // the text pointer, then its time stamp
      return ReadLong(in, column, in.U32());
    }
    case LengthClass::Variant: {
      const std::uint32_t n = in.U32();
      if (n == 0) return std::nullopt;
      CheckValueLength(column, n);
      return Take(in, n);
    }
    case LengthClass::Plp: {
      const std::uint64_t total = in.U64();
      if (total == kPlpNull) return std::nullopt;
      return ReadPlp(in, column, total);
    }
  }
  throw TdsProtocolError("a column of unknown length class");
}

std::optional<std::vector<std::uint8_t>> ReadValue(ByteSource& in, const ColumnInfo& column,
                                                   std::uint64_t limit) {
  ValueReader reader(limit);
  auto value = reader.Read(in, column);
  if (!value) return std::nullopt;
  return std::vector<std::uint8_t>(value->begin(), value->end());
}

}  // namespace vorn::tds
