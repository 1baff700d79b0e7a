// Fuzz target: the decoder of returned output values (RETURNVALUE payloads).
// Threat: a hostile server sends any type byte, scale and value bytes for an
// output parameter. The decoder must throw TdsProtocolError (or EConvertError
// for a decimal text it cannot hold) and never crash or read outside the value.
#include <cstddef>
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
  std::vector<std::uint8_t> value(data + 2, data + size);
  try {
    vorn::DecodeReturnedValue(type, value);
  } catch (const vorn::tds::TdsProtocolError&) {
  } catch (const vorn::EConvertError&) {
  }
  return 0;
}
