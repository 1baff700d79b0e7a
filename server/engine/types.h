#pragma once
// SQL Server types on SQLite storage: resolving type names, the canonical form
// in which each type is stored in SQLite (a Cell), conversions between types
// with SQL Server's rules and error texts, and the Value handed to the wire.
//
// Storage forms (what a SQLite column holds for each declared type):
//   bit, tinyint..bigint          INTEGER
//   real, float                   REAL
//   decimal, numeric, money, smallmoney  TEXT, exact ("-12.3400", always `scale` digits)
//   char..ntext, xml              TEXT (UTF-8; char/nchar padded to their length)
//   binary..image, timestamp      BLOB (binary padded to its length)
//   date                          TEXT "YYYY-MM-DD"
//   time                          TEXT "hh:mm:ss.fffffff"
//   datetime, smalldatetime, datetime2  TEXT "YYYY-MM-DD hh:mm:ss.fffffff"
//   datetimeoffset                TEXT "YYYY-MM-DD hh:mm:ss.fffffff +hh:mm" (local time and offset)
//   uniqueidentifier              TEXT "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" (upper case)
// Texts of the date kinds sort like their values, so SQLite compares them as text.
//
// Thread: pure functions.

#include <cstdint>
#include <string>
#include <string_view>

#include "server/engine/ast.h"
#include "server/engine/value.h"

namespace vornsrv {

struct Cell {
  enum class K : std::uint8_t { Null, Int, Real, Text, Blob };
  K k = K::Null;
  std::int64_t i = 0;
  double f = 0;
  std::string s;

  static Cell Int(std::int64_t v) { Cell c; c.k = K::Int; c.i = v; return c; }
  static Cell Real(double v) { Cell c; c.k = K::Real; c.f = v; return c; }
  static Cell Text(std::string v) { Cell c; c.k = K::Text; c.s = std::move(v); return c; }
  static Cell Blob(std::string v) { Cell c; c.k = K::Blob; c.s = std::move(v); return c; }
  bool IsNull() const { return k == K::Null; }
};

// Resolves a written type. `forCast` selects the CAST default length (30)
// instead of the declaration default (1). Throws 2715 for an unknown name.
TypeDesc ResolveType(const TypeSpec& spec, bool forCast = false);

std::string TypeName(SqlType t);        // "varchar"
std::string TypeText(const TypeDesc& t);  // "varchar(10)", "decimal(18,2)", "nvarchar(max)"
int Precedence(SqlType t);               // higher wins an implicit conversion
bool IsIntegerType(SqlType t);
bool IsExactNumeric(SqlType t);  // decimal, numeric, money, smallmoney
bool IsNumericType(SqlType t);   // integers, exact numerics, real, float, bit
bool IsStringType(SqlType t);
bool IsUnicodeType(SqlType t);
bool IsBinaryType(SqlType t);
bool IsDateType(SqlType t);
bool IsLobType(SqlType t);  // text, ntext, image, xml and the (max) types
bool IsFixedLength(SqlType t);

TypeDesc MakeType(SqlType t, std::int32_t length = 0, int precision = 0, int scale = 0);
// The type an integer/exact value converts to when mixed with decimals.
TypeDesc AsDecimalType(const TypeDesc& t);

enum class ConvertMode {
  Explicit,    // CAST/CONVERT: strings and binaries are cut silently
  Assignment,  // INSERT/UPDATE of a column: cutting raises 8152
  Implicit,    // comparison and expression operands
};

// Converts a stored value of type `from` to the storage form of `to`.
// Throws SqlError with SQL Server's number and text on failure.
Cell Convert(const Cell& v, const TypeDesc& from, const TypeDesc& to, ConvertMode mode = ConvertMode::Explicit,
             int style = 0);

// Storage form to the Value the wire layer sends, and back.
Value ToValue(Cell c, const TypeDesc& t);  // by value: a temporary's text moves into the Value
Cell FromValue(const Value& v, const TypeDesc& t);
// The stored text of an exact numeric or date kind into `v` (other members
// untouched). An unreadable text makes `v` NULL and returns false.
bool StoredTextToValue(std::string_view text, const TypeDesc& t, Value& v);

// Exact decimal helpers on the storage text.
// Exact decimal text: [+-]digits[.digits][e[+-]n], up to 38 significant digits.
// The stored form is read on a short path; anything else by the general rules.
bool ParseDecimalText(std::string_view s, __int128& unscaled, int& scale);
std::string FormatDecimal(__int128 unscaled, int scale);
__int128 Rescale(__int128 v, int from, int to);  // rounds half away from zero
int DigitCount(__int128 v);
__int128 Pow10(int n);

// Calendar helpers: days since 0001-01-01 (proleptic Gregorian).
std::int32_t DaysFromCivil(int y, int m, int d);
void CivilFromDays(std::int32_t days, int& y, int& m, int& d);

// A moment: date part, time of day, offset.
struct DateTimeParts {
  std::int32_t days = 0;
  std::int64_t ticks = 0;
  int offsetMinutes = 0;
  bool hasDate = true, hasTime = true, hasOffset = false;
};
// Parses the storage text of any date kind (read on a short path), and the
// other date/time texts people write.
bool ParseDateTimeText(std::string_view s, DateTimeParts& out);
std::string FormatDateTimeText(const DateTimeParts& p, SqlType t);
// Rounds to what a type can hold (1/300 s for datetime, minutes for smalldatetime, 10^-scale s).
DateTimeParts RoundForType(DateTimeParts p, const TypeDesc& t);

std::string GuidText(const std::string& bytes16);  // wire-order bytes to text
bool GuidBytes(const std::string& text, std::string& bytes16);
std::string NewGuidText();

// Catalog attributes of a type: 0 system_type_id, 1 max_length (bytes, -1 max), 2 precision,
// 3 scale, 4 type name, 5 character maximum length, 6 character octet length,
// 7 numeric precision, 8 numeric scale, 9 datetime precision, 10 numeric precision radix.
Cell TypeAttribute(const TypeDesc& t, int what);
int SystemTypeId(SqlType t);

// The literal of SQL Server's messages: 'abc', 12, 0x0A.
std::string DisplayValue(const Cell& c, const TypeDesc& t);

}  // namespace vornsrv
