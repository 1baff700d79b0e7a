#pragma once
// ValueReader: the one decoder of a value's bytes from the wire by its
// TYPE_INFO. Rows (ROW, NBCROW) and output values (RETURNVALUE) are read by
// it alike, so both refuse the same bytes: a length above the column's
// maximum, PLP chunks that do not add up to the announced total, and a value
// larger than the reader's limit.
//
// The limit: a value assembled from chunks (PLP: the MAX types, xml, UDT) or
// announced in four bytes (text, ntext, image) may grow no further than the
// type allows (2^31 - 1 bytes) and than the session's maximum value size.
// A peer that sends more, or never ends a value of unknown length, gets
// TdsValueTooLarge once the limit is passed; the reader never holds more
// than the limit plus one chunk step.
//
// Thread: one reader per response; not shared.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tds/wire/byte_source.h"
#include "tds/wire/protocol_error.h"
#include "tds/wire/tokens.h"
#include "tds/wire/type_codes.h"

namespace vorn::tds {

// A value beyond the type's limit or the session's maximum value size. The
// rest of the value is never read, so the session is broken (fatal).
class TdsValueTooLarge : public TdsProtocolError {
 public:
  TdsValueTooLarge(const std::string& column, std::uint64_t limit);
  std::exception_ptr Clone() const override { return std::make_exception_ptr(*this); }
};

[[noreturn]] void ThrowValueTooLong(const ColumnInfo& column, std::size_t length, std::size_t cap);

// Throws TdsProtocolError when `length` is above what `column` can hold
// (BYTELEN, USHORTLEN and sql_variant columns; time types by their scale).
// Inline: the row decoders call it for every value.
inline void CheckValueLength(const ColumnInfo& column, std::size_t length) {
  const std::size_t cap = IsTimeScaleType(column.type.type) ? 10 : column.type.maxLength;
  if (length > cap) [[unlikely]]
    ThrowValueTooLong(column, length, cap);
}

class ValueReader {
 public:
  // `limit` is clamped to kMaxLargeValueBytes.
  explicit ValueReader(std::uint64_t limit = kDefaultMaxValueBytes) { SetLimit(limit); }
  void SetLimit(std::uint64_t limit);
  std::uint64_t Limit() const { return limit_; }

  // One value of `column`: std::nullopt for NULL, otherwise its bytes without
  // the length prefix (text/ntext/image without the text pointer and time
  // stamp; PLP chunks joined). The span stays valid until the next Read or
  // the next read of `in`.
  std::optional<std::span<const std::uint8_t>> Read(ByteSource& in, const ColumnInfo& column);

 private:
  std::span<const std::uint8_t> Take(ByteSource& in, std::size_t count);
  std::span<const std::uint8_t> ReadLong(ByteSource& in, const ColumnInfo& column, std::uint64_t length);
  std::span<const std::uint8_t> ReadPlp(ByteSource& in, const ColumnInfo& column, std::uint64_t total);

  std::uint64_t limit_ = kDefaultMaxValueBytes;
  std::vector<std::uint8_t> scratch_;
};

// One value as an owned copy; std::nullopt for NULL. Same checks as ValueReader.
std::optional<std::vector<std::uint8_t>> ReadValue(ByteSource& in, const ColumnInfo& column,
                                                   std::uint64_t limit);

}  // namespace vorn::tds
