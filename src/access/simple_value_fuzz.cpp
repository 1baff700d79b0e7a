// Threat: the values of the connection's own queries (edition, engine
// edition, last identity) come from the server, which may be hostile or
// broken. The token reader bounds every value; this decoder must then turn any
// byte string under any type code into a value or an ERAError: never an
// over-read, an overflow or a crash.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "access/ms_direct_connector.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  vorn::tds::TypeInfo type;
  type.type = data[0];
  type.scale = data[1] & 0x01 ? 2 : 0;
  std::optional<std::vector<std::uint8_t>> raw;
  if ((data[1] & 0x02) == 0) raw.emplace(data + 2, data + size);
  try {
    vorn::Variant v = vorn::DecodeSimpleValue(type, raw);
    (void)v.IsNull();
  } catch (const vorn::ERAError&) {
  }
  return 0;
}
