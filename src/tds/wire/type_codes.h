#pragma once
// The TDS data type bytes of TYPE_INFO (MS-TDS 2.2.5.4): one name for each,
// used by every reader and writer instead of the raw numbers.

#include <cstdint>

namespace vorn::tds {

// Fixed-length types.
inline constexpr std::uint8_t kTypeNull = 0x1F;
inline constexpr std::uint8_t kTypeInt1 = 0x30;
inline constexpr std::uint8_t kTypeBit = 0x32;
inline constexpr std::uint8_t kTypeInt2 = 0x34;
inline constexpr std::uint8_t kTypeInt4 = 0x38;
inline constexpr std::uint8_t kTypeDateTim4 = 0x3A;
inline constexpr std::uint8_t kTypeFlt4 = 0x3B;
inline constexpr std::uint8_t kTypeMoney = 0x3C;
inline constexpr std::uint8_t kTypeDateTime = 0x3D;
inline constexpr std::uint8_t kTypeFlt8 = 0x3E;
inline constexpr std::uint8_t kTypeMoney4 = 0x7A;
inline constexpr std::uint8_t kTypeInt8 = 0x7F;

// Byte-length types.
inline constexpr std::uint8_t kTypeGuid = 0x24;
inline constexpr std::uint8_t kTypeIntN = 0x26;
inline constexpr std::uint8_t kTypeDecimal = 0x37;  // legacy
inline constexpr std::uint8_t kTypeNumeric = 0x3F;  // legacy
inline constexpr std::uint8_t kTypeBitN = 0x68;
inline constexpr std::uint8_t kTypeDecimalN = 0x6A;
inline constexpr std::uint8_t kTypeNumericN = 0x6C;
inline constexpr std::uint8_t kTypeFltN = 0x6D;
inline constexpr std::uint8_t kTypeMoneyN = 0x6E;
inline constexpr std::uint8_t kTypeDateTimN = 0x6F;
inline constexpr std::uint8_t kTypeDateN = 0x28;
inline constexpr std::uint8_t kTypeTimeN = 0x29;
inline constexpr std::uint8_t kTypeDateTime2N = 0x2A;
inline constexpr std::uint8_t kTypeDateTimeOffsetN = 0x2B;
inline constexpr std::uint8_t kTypeChar = 0x2F;       // legacy
inline constexpr std::uint8_t kTypeVarChar = 0x27;    // legacy
inline constexpr std::uint8_t kTypeBinary = 0x2D;     // legacy
inline constexpr std::uint8_t kTypeVarBinary = 0x25;  // legacy

// USHORT-length types (PLP when the maximum length is 0xFFFF).
inline constexpr std::uint8_t kTypeBigVarBinary = 0xA5;
inline constexpr std::uint8_t kTypeBigVarChar = 0xA7;
inline constexpr std::uint8_t kTypeBigBinary = 0xAD;
inline constexpr std::uint8_t kTypeBigChar = 0xAF;
inline constexpr std::uint8_t kTypeNVarChar = 0xE7;
inline constexpr std::uint8_t kTypeNChar = 0xEF;

// Long-length types.
inline constexpr std::uint8_t kTypeImage = 0x22;
inline constexpr std::uint8_t kTypeText = 0x23;
inline constexpr std::uint8_t kTypeNText = 0x63;
inline constexpr std::uint8_t kTypeSsVariant = 0x62;
inline constexpr std::uint8_t kTypeUdt = 0xF0;
inline constexpr std::uint8_t kTypeXml = 0xF1;
inline constexpr std::uint8_t kTypeTvp = 0xF3;

// The time types, whose byte length follows from their scale.
constexpr bool IsTimeScaleType(std::uint8_t type) {
  return type == kTypeTimeN || type == kTypeDateTime2N || type == kTypeDateTimeOffsetN;
}

}  // namespace vorn::tds
