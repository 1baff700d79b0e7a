// Threat: a connection string comes from a settings file, a command line or a
// user's typing. Reading it must end in settings or a connection string
// error, never a crash; and whatever it accepted must come back unchanged
// when written and read again (a stored string that reads back differently
// would change the settings behind the user's back).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "access/ms_connection_string_builder.h"

namespace {

struct Store {
  std::map<int, vorn::Variant> values;
  vorn::TMSConnectionStringBuilder builder{
      [this](int n) {
        auto it = values.find(n);
        return it == values.end() ? vorn::Variant() : it->second;
      },
      [this](int n, const vorn::Variant& v) { values[n] = v; }};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  Store first;
  try {
    first.builder.SetConnectionString(text);
  } catch (const vorn::Exception&) {
    return 0;
  }
  std::string written = first.builder.GetConnectionString();
  Store second;
  second.builder.SetConnectionString(written);
  if (second.builder.GetConnectionString() != written) std::abort();
  return 0;
}
