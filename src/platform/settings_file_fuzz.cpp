// Threat: the settings file is user-writable text that may be damaged,
// truncated or hand-edited, and later layers read client aliases and login
// history from it; Variant text conversions read user input and saved data.
// Every input must end in values or a conversion error: never an over-read, a
// hang or a crash. The settings format must also be stable: what ParseText
// read, FormatText writes so that ParseText reads back exactly the same.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "foundation/base/exception.h"
#include "platform/settings_file.h"
#include "platform/variant.h"

namespace {

bool SameDocument(const vorn::TSettingsFile::TDocument& a, const vorn::TSettingsFile::TDocument& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].Name != b[i].Name || a[i].Values != b[i].Values) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] % 2 == 0) {
    const auto doc = vorn::TSettingsFile::ParseText(text);
    const auto again = vorn::TSettingsFile::ParseText(vorn::TSettingsFile::FormatText(doc));
    if (!SameDocument(doc, again)) __builtin_trap();
    return 0;
  }
  const vorn::Variant v{std::string(text)};
  const vorn::TVarType kinds[] = {vorn::varInteger, vorn::varUInt64, vorn::varDouble,
                                  vorn::varCurrency, vorn::varBoolean, vorn::varDate,
                                  vorn::varFMTBcd, vorn::varSQLTimeStampOffset, vorn::varOleStr};
  for (vorn::TVarType kind : kinds) {
    try {
      const vorn::Variant converted = v.AsType(kind);
      (void)converted.AsString();
      (void)vorn::VarCompareValue(v, converted);
    } catch (const vorn::EConvertError&) {
    }
  }
  return 0;
}
