#pragma once
// Client aliases: a name the application connects to that stands for another
// server and port. They live in the [ConnectTo] section of the user's settings
// file (TSettingsFile), one "name=DBMSSOCN,server[,port]" line each; the server
// may be "host\instance". Only TCP/IP entries (DBMSSOCN) are aliases for this
// client; entries for other network libraries are ignored.
//
// Thread: any (each look-up reads the file).
// Throws: EConvertError for a TCP/IP entry that cannot be read, naming the
// alias, so a typing error is not silently bypassed.

#include <optional>
#include <string>
#include <string_view>

namespace vorn {

inline constexpr const char* kClientAliasSection = "ConnectTo";
inline constexpr const char* kTcpNetworkLibrary = "DBMSSOCN";

struct TTDSClientAlias {
  std::string server;  // "host" or "host\instance"
  int port = 0;        // 0 when the entry names none
};

// The alias a settings value describes; nullopt for another network library.
std::optional<TTDSClientAlias> ParseClientAlias(std::string_view name, std::string_view value);

// The alias `name` (matched ignoring case) in the settings file; nullopt when
// there is none.
std::optional<TTDSClientAlias> LookupClientAlias(const std::string& name);

}  // namespace vorn
