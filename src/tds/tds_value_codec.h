#pragma once
// Parameter values to their TDS encoding, and returned output values back to
// Variants. The command chooses each parameter's TDS type; this file writes
// the value in that type's wire form (MS-TDS 2.2.5.5) and reads RETURNVALUE
// payloads by their TYPE_INFO.
//
// Thread: pure functions.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/variant.h"
#include "tds/wire/rpc_request.h"
#include "tds/wire/type_info.h"

namespace vorn {

struct TTDSParamRef;

// Throws EConvertError when the value cannot become the type, ArgumentException
// for a type this client does not send.
tds::RpcParam EncodeParamValue(const TTDSParamRef& ref, const std::array<std::uint8_t, 5>& collation);

// Marks text and binary references whose value (or declared output size) is
// beyond the short forms as MAX, so the declaration and the wire agree.
void NormalizeParamRef(TTDSParamRef& ref);

// Throws TdsProtocolError for a value whose length does not fit its type.
// 8-bit text is read in the code page of the TYPE_INFO's collation. datetime2
// becomes a TSQLTimeStampOffset at +00:00 and time a date-time, so that the
// server's 100 ns digits survive; sql_variant becomes the value of its base type.
Variant DecodeReturnedValue(const tds::TypeInfo& type,
                            const std::optional<std::vector<std::uint8_t>>& raw);
// A sql_variant's bytes (base type, property bytes, properties, value) as
// the value of its base type. Throws TdsProtocolError for malformed bytes.
Variant DecodeVariantValue(const std::vector<std::uint8_t>& raw);

// Day numbers: TDateTime (days since 1899-12-30) and the server's date forms.
inline constexpr std::int64_t kDaysFrom0001To1899_12_30 = 693593;
inline constexpr std::int64_t kDaysFrom1900To1899_12_30 = -2;

}  // namespace vorn
