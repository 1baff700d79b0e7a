#include "tds/client_alias.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "foundation/base/exception.h"
#include "foundation/base/trim.h"
#include "platform/settings_file.h"

namespace vorn {

namespace {

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

[[noreturn]] void BadAlias(std::string_view name, const std::string& detail) {
  throw EConvertError("The client alias '" + std::string(name) + "' cannot be used: " + detail);
}

}  // namespace

std::optional<TTDSClientAlias> ParseClientAlias(std::string_view name, std::string_view value) {
  std::vector<std::string_view> parts;
  for (;;) {
    std::size_t comma = value.find(',');
    parts.push_back(Trim(value.substr(0, comma), kSpaceAndTab));
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  if (!EqualsNoCase(parts[0], kTcpNetworkLibrary)) return std::nullopt;
  if (parts.size() < 2 || parts[1].empty()) BadAlias(name, "it names no server");
  if (parts.size() > 3) BadAlias(name, "it has more than a network library, a server and a port");
  TTDSClientAlias alias;
  alias.server = std::string(parts[1]);
  if (parts.size() == 3 && !parts[2].empty()) {
    std::string_view port = parts[2];
    bool digits = port.size() <= 5 &&
                  std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
    int number = 0;
    if (digits)
      for (char c : port) number = number * 10 + (c - '0');
    if (!digits || number < 1 || number > 65535)
      BadAlias(name, "the port '" + std::string(port) + "' is not a number from 1 to 65535");
    alias.port = number;
  }
  return alias;
}

std::optional<TTDSClientAlias> LookupClientAlias(const std::string& name) {
  std::string_view key = Trim(name, kSpaceAndTab);
  if (key.empty()) return std::nullopt;
  std::optional<std::string> value = TSettingsFile().ReadValue(kClientAliasSection, key);
  if (!value) return std::nullopt;
  return ParseClientAlias(key, *value);
}

}  // namespace vorn
