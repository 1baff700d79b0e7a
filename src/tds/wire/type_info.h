#pragma once
// TYPE_INFO (MS-TDS 2.2.5.6) and the raw value that follows it in ROW,
// NBCROW and RETURNVALUE tokens. Values stay bytes here; converting them to
// data types is the command layer's job.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tds/wire/byte_source.h"
#include "tds/wire/tds_version.h"
#include "tds/wire/type_codes.h"

namespace vorn::tds {

// How a value's length is carried on the wire.
enum class LengthClass { Fixed, Byte, UShort, Long, Plp, TextPointer, Variant };

struct TypeInfo {
  std::uint8_t type = 0;
  LengthClass lengthClass = LengthClass::Fixed;
  std::uint32_t maxLength = 0;  // the fixed size for Fixed
  std::uint8_t precision = 0;
  std::uint8_t scale = 0;
  std::optional<std::array<std::uint8_t, 5>> collation;
  std::vector<std::string> tableName;  // text/ntext/image columns
  std::string udtTypeName;             // UDT: database.schema.type
  std::string xmlSchemaCollection;     // XML with schema: database.schema.collection
};

// Throws TdsProtocolError for an unknown type byte or a type the version
// cannot carry.
TypeInfo ReadTypeInfo(ByteSource& in, const WireContext& ctx, bool withTableName);

// A sql_variant value (MS-TDS 2.2.5.5.4) split into its base type's TYPE_INFO
// (from the property bytes) and the value in the base type's form, without
// a length prefix; `body` points into `raw`. Throws TdsProtocolError for a
// short or inconsistent header, an unknown base type, or a value longer than
// its base type allows.
struct SqlVariantParts {
  TypeInfo base;
  std::span<const std::uint8_t> body;
};
SqlVariantParts SplitSqlVariant(std::span<const std::uint8_t> raw);

// The values that follow a TYPE_INFO are read by ValueReader (value_reader.h).

}  // namespace vorn::tds
