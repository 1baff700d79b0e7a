#pragma once
// TMSConnectionStringBuilder: the connection string parameters of a SQL
// Server connection component. Group 1 (negative numbers) are the component's
// own settings (login prompt, pooling); group 2 carry the property numbers of
// the internal connection. Written in table order, group 1 first.
//
// Provider names map to a provider and, where it has one, the version of its
// client; the provider parameter travels through the callbacks as that name
// ("" for prAuto).
//
// Thread: owner thread of the component.

#include <string>

#include "access/connection_string_builder.h"
#include "access/prop_ids.h"

namespace vorn {

// Numbers of group 1 and of the ignored keys.
inline constexpr int cpLoginPrompt = -1;
inline constexpr int cpPooling = -2;
inline constexpr int cpPoolId = -3;
inline constexpr int cpMinPoolSize = -4;
inline constexpr int cpMaxPoolSize = -5;
inline constexpr int cpConnectionLifetime = -6;
inline constexpr int cpValidateConnection = -7;
inline constexpr int cpPersistSecurityInfoText = -8;

class TMSConnectionStringBuilder : public TKxConnectionStringBuilder {
 public:
  TMSConnectionStringBuilder(GetParam get, SetParam set);
};

struct TMSProviderChoice {
  TMSProvider Provider = TMSProvider::prAuto;
  TNativeClientVersion NativeClientVersion = TNativeClientVersion::ncAuto;
  TMSOLEDBVersion MSOLEDBVersion = TMSOLEDBVersion::oleAuto;
  TCompactVersion CompactVersion = TCompactVersion::cvAuto;
};

// The name a connection string gives `choice` ("" for prAuto). A provider
// whose client version is automatic is written with its first name.
std::string ProviderConnStrName(const TMSProviderChoice& choice);
// The provider a name stands for (compared upper-case; "" is prAuto); false
// for a name outside the table.
bool ParseProviderConnStrName(const std::string& name, TMSProviderChoice& choice);

}  // namespace vorn
