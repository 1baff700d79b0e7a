#pragma once
// Values and column descriptions that the T-SQL engine hands to the wire layer.
// The engine decides what a result holds; the wire layer decides the bytes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vornsrv {

// The SQL Server types the server stores and returns.
enum class SqlType : std::uint8_t {
  Bit, TinyInt, SmallInt, Int, BigInt,
  Real, Float,
  Decimal, Numeric, Money, SmallMoney,
  Char, VarChar, NChar, NVarChar, Text, NText,
  Binary, VarBinary, Image,
  Date, Time, DateTime, DateTime2, SmallDateTime, DateTimeOffset,
  UniqueIdentifier, Xml, SqlVariant, Timestamp,  // Timestamp = rowversion (UserType 80)
};

inline constexpr std::int32_t kMaxLength = -1;  // varchar(max), nvarchar(max), varbinary(max)

struct TypeDesc {
  SqlType type = SqlType::Int;
  // char/varchar/binary/varbinary: bytes; nchar/nvarchar: characters; kMaxLength for (max).
  std::int32_t length = 0;
  std::uint8_t precision = 0;  // decimal/numeric: 1..38
  std::uint8_t scale = 0;      // decimal/numeric; fractional-second digits of time/datetime2/datetimeoffset (0..7)
};

struct ColumnDesc {
  std::string name;  // UTF-8; empty for an unnamed expression
  TypeDesc type;
  bool nullable = true;
  bool identity = false;
  bool computed = false;
  bool updatable = false;   // a column of a base table that can be written
  bool caseSensitive = false;
  // Browse mode (SET NO_BROWSETABLE ON): where the column comes from.
  bool hidden = false;      // appended key column the select list did not ask for
  bool key = false;         // part of the base table's primary key
  bool expression = false;  // not a plain column of a base table
  std::string baseTable;    // "schema.table" (empty for expressions)
  std::string baseColumn;   // when it differs from `name`
  // text, ntext and image: the table and 1-based column the values' text pointers name
  // (0 for values that are not a table's: expressions, variables, constants).
  std::int64_t textObject = 0;
  std::uint16_t textColumn = 0;
};

// One cell. Which member is used follows the column's type:
//   Bit..BigInt             -> i
//   Real, Float             -> f
//   Decimal, Numeric        -> dec (unscaled) with the column's scale
//   Money, SmallMoney       -> i (units of 1/10000)
//   Char..NText, Xml        -> s (UTF-8)
//   Binary..Image, Timestamp-> s (raw bytes)
//   Text, NText, Image      -> also i: the rowid of the row the value is from (its text pointer)
//   UniqueIdentifier        -> s (16 bytes in SQL Server's wire order)
//   Date                    -> days (since 0001-01-01)
//   Time                    -> ticks (100 ns units since midnight)
//   DateTime2, DateTime, SmallDateTime -> days + ticks
//   DateTimeOffset          -> days + ticks as UTC, offsetMinutes
//   SqlVariant              -> variantType plus the member its base type uses
struct Value {
  bool null = true;
  std::int64_t i = 0;
  double f = 0;
  __int128 dec = 0;
  std::string s;
  std::int32_t days = 0;
  std::int64_t ticks = 0;
  std::int16_t offsetMinutes = 0;
  TypeDesc variantType;  // SqlVariant only

  static Value Null() { return {}; }
};

using Row = std::vector<Value>;

inline constexpr std::size_t kTextPointerSize = 16;

// The text pointer of a text, ntext or image value, as TEXTPTR() returns it and ROW tokens
// carry it: the table's object id (4 bytes), the column ordinal (2), two zero bytes and the
// row's rowid (8), all big-endian. Object id 0 names no table: values of expressions.
inline void TextPointerBytes(std::int64_t object, std::uint16_t column, std::int64_t rowid,
                             std::uint8_t (&out)[kTextPointerSize]) {
  auto put = [&](int at, std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) out[at + i] = static_cast<std::uint8_t>(v >> ((n - 1 - i) * 8));
  };
  put(0, static_cast<std::uint64_t>(object), 4);
  put(4, column, 2);
  put(6, 0, 2);
  put(8, static_cast<std::uint64_t>(rowid), 8);
}

}  // namespace vornsrv
