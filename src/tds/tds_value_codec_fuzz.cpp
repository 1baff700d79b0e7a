// Fuzz target: the decoder of returned output values (RETURNVALUE payloads).
// Threat: a hostile server sends any type byte, scale and value bytes for an
// output parameter. The decoder must throw TdsProtocolError (or EConvertError
// for a decimal text it cannot hold) and never crash or read outside the value.
// Input: type byte, scale byte, [collation for 8-bit text types,] value bytes;
// sql_variant values (0x62) carry their own base type and properties.
#include <array>
#include <cstddef>
#include <cstring>
#include <cstdint>
#include <vector>

#include "foundation/base/exception.h"
#include "tds/tds_value_codec.h"
#include "tds/wire/protocol_error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  vorn::tds::TypeInfo type;
  type.type = data[0];
  type.scale = data[1];
  std::size_t at = 2;
  // 8-bit text types: the next five bytes are the TYPE_INFO's collation, so
  // that every code page the collation can name gets decoded.
  const std::uint8_t t = type.type;
  if ((t == 0xA7 || t == 0xAF || t == 0x27 || t == 0x2F || t == 0x23) && size >= at + 5) {
    std::array<std::uint8_t, 5> collation{};
    std::memcpy(collation.data(), data + at, 5);
    type.collation = collation;
    at += 5;
  }
  std::vector<std::uint8_t> value(data + at, data + size);
  try {
    vorn::DecodeReturnedValue(type, value);
  } catch (const vorn::tds::TdsProtocolError&) {
  } catch (const vorn::EConvertError&) {
  }
  return 0;
}
