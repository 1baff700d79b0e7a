#pragma once
// TYPE_INFO and value encodings of result columns (MS-TDS 2.2.5.4-2.2.5.5).
//
// A WireColumn is a column as it travels under the negotiated version: date
// and time types become nvarchar below 7.3, (max) types become text, ntext or
// image below 7.2, exactly as SQL Server downgrades them for old clients.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "server/engine/value.h"
#include "server/wire/byte_io.h"
#include "server/wire/version_profile.h"

namespace vornsrv {

namespace tds_type {
inline constexpr std::uint8_t kNull = 0x1F, kInt1 = 0x30, kBit = 0x32, kInt2 = 0x34, kInt4 = 0x38, kDateTim4 = 0x3A,
                              kFlt4 = 0x3B, kMoney = 0x3C, kDateTime = 0x3D, kFlt8 = 0x3E, kMoney4 = 0x7A, kInt8 = 0x7F,
                              kGuid = 0x24, kIntN = 0x26, kDecimalN = 0x6A, kNumericN = 0x6C, kBitN = 0x68,
                              kFltN = 0x6D, kMoneyN = 0x6E, kDateTimN = 0x6F, kDateN = 0x28, kTimeN = 0x29,
                              kDateTime2N = 0x2A, kDateTimeOffsetN = 0x2B, kBigVarBinary = 0xA5, kBigVarChar = 0xA7,
                              kBigBinary = 0xAD, kBigChar = 0xAF, kNVarChar = 0xE7, kNChar = 0xEF, kXml = 0xF1,
                              kText = 0x23, kImage = 0x22, kNText = 0x63, kVariant = 0x62;
}

// The server's collation: LCID 0x0409, case-, kana- and width-insensitive,
// sort id 52 (what a default US installation reports).
inline constexpr std::uint8_t kDefaultCollation[5] = {0x09, 0x04, 0xD0, 0x00, 0x34};
// The case-sensitive variant used for case-sensitive columns.
inline constexpr std::uint8_t kCaseSensitiveCollation[5] = {0x09, 0x04, 0xC0, 0x00, 0x00};

struct WireColumn {
  ColumnDesc desc;     // as the engine described it
  SqlType type;        // as it travels (after downgrades)
  std::int32_t length; // bytes for char/binary types, characters for nchar types, kMaxLength
  std::uint8_t precision, scale;
  bool downgradedDate = false;      // a date/time value sent as text
  bool variantDatesAsText = false;  // sql_variant holding date/time: sent as nvarchar text
};

WireColumn ResolveColumn(const ColumnDesc& desc, const WireContext& ctx);

// The column's flags word (fNullable, fCaseSen, usUpdateable, fIdentity, ...).
std::uint16_t ColumnFlags(const WireColumn& c, bool browse = true);
std::uint32_t ColumnUserType(const WireColumn& c);
// The TYPE_INFO of the column (without the TableName of text types).
void WriteTypeInfo(ByteWriter& w, const WireColumn& c);
// True when the column's TYPE_INFO is followed by a TableName (text, ntext, image).
bool HasTableName(const WireColumn& c);

// One value of the column in ROW layout (also used by NBCROW for non-null values).
void WriteValue(ByteWriter& w, const WireColumn& c, const Value& v);

// The same bytes as WriteValue, for the common simple cases, written at `p`
// without bounds checks: the caller guarantees ValueBound(v) bytes there.
// Returns the end of what was written, or nullptr (nothing usable written)
// when the value needs WriteValue: NULLs, non-ASCII text, padding, (max) and
// legacy LOB types, downgraded dates, sql_variant.
std::uint8_t* WriteValueFast(std::uint8_t* p, const WireColumn& c, const Value& v);
inline std::size_t ValueBound(const Value& v) { return 24 + 2 * v.s.size(); }

// Chunk size of PLP values: every value goes out in at least two chunks, so
// clients that only handle one chunk are caught.
inline constexpr std::size_t kPlpChunk = 4000;

// Text renderings used for date/time values below 7.3 (and handy in tests).
std::string FormatDate(std::int32_t daysSince0001);
std::string FormatTime(std::int64_t ticks, std::uint8_t scale);
std::string FormatDateTimeOffset(std::int32_t days, std::int64_t ticks, std::int16_t offsetMinutes, std::uint8_t scale);

// Days since 0001-01-01 of a civil date, and back.
std::int32_t DaysFromCivil(int y, unsigned m, unsigned d);
void CivilFromDays(std::int32_t days, int& y, unsigned& m, unsigned& d);

}  // namespace vornsrv
