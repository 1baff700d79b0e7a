#pragma once
// Tokens that end a procedure call (MS-TDS 2.2.7.18, 2.2.7.19): the return
// status and one RETURNVALUE per output parameter, written before DONEPROC.

#include <cstdint>
#include <string>

#include "server/engine/value.h"
#include "server/wire/byte_io.h"
#include "server/wire/version_profile.h"

namespace vornsrv {

namespace rpc_token {
inline constexpr std::uint8_t kReturnStatus = 0x79, kReturnValue = 0xAC;
inline constexpr std::uint8_t kStatusOutput = 0x01, kStatusUdf = 0x02;
}  // namespace rpc_token

void WriteReturnStatus(ByteWriter& w, std::int32_t status);

// `ordinal` is the parameter's position in the call (0-based); `name` is
// "@x" (or empty for a positional parameter). The value travels with the
// parameter's declared type, downgraded for older versions as columns are.
void WriteReturnValue(ByteWriter& w, const WireContext& ctx, std::uint16_t ordinal,
                      const std::string& name, std::uint8_t status, const TypeDesc& type,
                      const Value& value);

}  // namespace vornsrv
