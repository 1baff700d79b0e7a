/*
 * Describes the connection string entries of SQL Server and translates between provider names and
 * provider choices. The constructor fills the base builder's parameter list through small helpers,
 * each of which makes one kind of entry with its name, aliases, number and default. One table of
 * provider names serves both directions, ProviderConnStrName and ParseProviderConnStrName, and
 * also supplies the names listed for the Provider entry.
 */
#include "access/ms_connection_string_builder.h"

#include <algorithm>
#include <array>

#include "net/vio_options.h"
#include "platform/number_text.h"

namespace vorn {

namespace {

struct ProviderName {
  const char* name;
  TMSProviderChoice choice;
};

using P = TMSProvider;
using NC = TNativeClientVersion;
using OLE = TMSOLEDBVersion;
using CV = TCompactVersion;

// Names must be in upper case, because SameUpper raises only the text it is given. Order matters
// too: where a choice has no exact row, ProviderConnStrName takes the provider's first one, so the
// row meant as the fallback must come before its siblings. The array size has to follow the number
// of rows.
const std::array<ProviderName, 10> kProviderNames{{
    {"TDS", {P::prDirect, NC::ncAuto, OLE::oleAuto, CV::cvAuto}},
    {"SQLOLEDB.1", {P::prSQL, NC::ncAuto, OLE::oleAuto, CV::cvAuto}},
    {"MSOLEDBSQL.1", {P::prMSOLEDB, NC::ncAuto, OLE::ole18, CV::cvAuto}},
    {"MSOLEDBSQL.19", {P::prMSOLEDB, NC::ncAuto, OLE::ole19, CV::cvAuto}},
    {"SQLNCLI.1", {P::prNativeClient, NC::nc2005, OLE::oleAuto, CV::cvAuto}},
    {"SQLNCLI10.1", {P::prNativeClient, NC::nc2008, OLE::oleAuto, CV::cvAuto}},
    {"SQLNCLI11.1", {P::prNativeClient, NC::nc2012, OLE::oleAuto, CV::cvAuto}},
    {"MICROSOFT.SQLSERVER.MOBILE.OLEDB.3.0", {P::prCompact, NC::ncAuto, OLE::oleAuto, CV::cv30}},
    {"MICROSOFT.SQLSERVER.MOBILE.OLEDB.3.5", {P::prCompact, NC::ncAuto, OLE::oleAuto, CV::cv35}},
    {"MICROSOFT.SQLSERVER.MOBILE.OLEDB.4.0", {P::prCompact, NC::ncAuto, OLE::oleAuto, CV::cv40}},
}};

// Compares without regard to case, for ASCII letters only and independent of the locale: 'a' (97)
// less 32 is 'A' (65), and other bytes stay as they are. The second argument must already be in
// upper case, or its lower case letters can never match.
bool SameUpper(const std::string& a, const char* b) {
  std::string up(a);
  std::transform(up.begin(), up.end(), up.begin(),
                 [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; });
  return up == b;
}

// The other helpers start from this one and then change the type, so a field set here reaches
// every kind of entry. It leaves Defaults empty; a string parameter has no default of its own.
TConnStrParam Str(std::string name, std::vector<std::string> aliases, int number, bool secret = false) {
  TConnStrParam p;
  p.Name = std::move(name);
  p.Aliases = std::move(aliases);
  p.Type = TConnStrParamType::ptString;
  p.Number = number;
  p.Secret = secret;
  return p;
}

TConnStrParam Int(std::string name, std::vector<std::string> aliases, int number, int def) {
  TConnStrParam p = Str(std::move(name), std::move(aliases), number);
  p.Type = TConnStrParamType::ptInteger;
  p.Defaults = {Variant(def)};
  return p;
}

TConnStrParam Bool(std::string name, std::vector<std::string> aliases, int number, bool def) {
  TConnStrParam p = Str(std::move(name), std::move(aliases), number);
  p.Type = TConnStrParamType::ptBoolean;
  p.Defaults = {Variant(def)};
  return p;
}

// The default is the ordinal of an enumeration value, not its text. The prefix is the lead that
// the names share, such as "iv" in ivIPv4 and ivIPv6.
TConnStrParam Enum(std::string name, std::vector<std::string> aliases, int number, int def,
                   std::vector<std::string> names, std::string prefix) {
  TConnStrParam p = Str(std::move(name), std::move(aliases), number);
  p.Type = TConnStrParamType::ptEnum;
  p.Defaults = {Variant(def)};
  p.Names = std::move(names);
  p.Prefix = std::move(prefix);
  return p;
}

TConnStrParam Ignored(std::string name, int number) {
  TConnStrParam p = Str(std::move(name), {}, number);
  p.Type = TConnStrParamType::ptIgnored;
  return p;
}

}  // namespace

// Looks for an exact row first, then for any row of the provider. prNativeClient with nc2008 gives
// SQLNCLI10.1; with ncAuto no version matches, and the second loop gives SQLNCLI.1, the first
// native client row. Reading that name back yields nc2005, not ncAuto.
std::string ProviderConnStrName(const TMSProviderChoice& choice) {
  // An automatic provider is written as an empty name, which ParseProviderConnStrName accepts and
  // turns into a default choice.
  if (choice.Provider == P::prAuto) return {};
  for (const ProviderName& entry : kProviderNames) {
    const TMSProviderChoice& c = entry.choice;
    if (c.Provider != choice.Provider) continue;
    // Only the version that belongs to the provider is compared. prDirect and prSQL have one row
    // each and match whatever the version fields hold.
    bool versionMatches = (choice.Provider == P::prNativeClient && c.NativeClientVersion == choice.NativeClientVersion) ||
                          (choice.Provider == P::prMSOLEDB && c.MSOLEDBVersion == choice.MSOLEDBVersion) ||
                          (choice.Provider == P::prCompact && c.CompactVersion == choice.CompactVersion) ||
                          choice.Provider == P::prDirect || choice.Provider == P::prSQL;
    if (versionMatches) return entry.name;
  }
  // An automatic client version has no name of its own.
  for (const ProviderName& entry : kProviderNames)
    if (entry.choice.Provider == choice.Provider) return entry.name;
  // Reached when the provider has no row in the table; the caller sees the same empty text as for
  // prAuto.
  return {};
}

// Matches names in any letter case: "sqlncli11.1" gives prNativeClient with nc2012. An unknown
// name returns false and leaves the choice untouched, while an empty one succeeds and resets every
// field to its default.
bool ParseProviderConnStrName(const std::string& name, TMSProviderChoice& choice) {
  if (name.empty()) {
    choice = TMSProviderChoice{};
    return true;
  }
  for (const ProviderName& entry : kProviderNames) {
    if (SameUpper(name, entry.name)) {
      choice = entry.choice;
      return true;
    }
  }
  return false;
}

// The base takes over both accessors, and the body only registers entries. An entry's first
// argument is its main name, and the list after it holds the other spellings that mean the same
// parameter.
TMSConnectionStringBuilder::TMSConnectionStringBuilder(GetParam get, SetParam set)
    : TKxConnectionStringBuilder(std::move(get), std::move(set)) {
  auto& ps = Params();
  // Group 1.
  ps.push_back(Bool("Login Prompt", {"LoginPrompt"}, cpLoginPrompt, true));
  ps.push_back(Bool("Pooling", {}, cpPooling, false));
  ps.push_back(Int("Pool Id", {"PoolId"}, cpPoolId, 0));
  ps.push_back(Int("Min Pool Size", {"MinPoolSize"}, cpMinPoolSize, 0));
  ps.push_back(Int("Max Pool Size", {"MaxPoolSize"}, cpMaxPoolSize, 100));
  ps.push_back(Int("Connection LifeTime", {"ConnectionLifeTime"}, cpConnectionLifetime, 0));
  ps.push_back(Bool("Validate Connection", {"ValidateConnection"}, cpValidateConnection, false));
  // The SQL Server entry below replaces the generic one.
  ps.push_back(Str("Persist Security Info", {"PersistSecurityInfo"}, cpPersistSecurityInfoText));
  RemoveParam(cpPersistSecurityInfoText);

  // Group 2.
  ps.push_back(Str("Data Source", {"Host", "Server", "Address", "Addr", "Network Address"}, prServer));
  ps.push_back(Str("Initial Catalog", {"Database"}, prDatabase));
  ps.push_back(Bool("Force Create Database", {"ForceCreateDatabase"}, prForceCreateDatabase, true));
  // These four names are known to the builder but have no property behind them. Their negative
  // numbers serve only to keep the entries distinct.
  ps.push_back(Ignored("Use Procedure for Prepare", -201));
  ps.push_back(Ignored("Asynchronous Connection", -202));
  ps.push_back(Ignored("Client Failover", -203));
  ps.push_back(Ignored("Tag with column collation when possible", -204));
  {
    // Starts as a plain string entry and is then retyped. The names are copied from the table, so
    // a new provider row shows up here without another edit.
    TConnStrParam provider = Str("Provider", {"OLEDBProvider"}, prProvider);
    provider.Type = TConnStrParamType::ptProvider;
    for (const ProviderName& entry : kProviderNames) provider.Names.emplace_back(entry.name);
    ps.push_back(std::move(provider));
  }
  // 1433 is also the initial Port in TMSConnectionParameters, as 15 and 4096 below are its initial
  // ConnectionTimeout and PacketSize. Change such a pair together, or a string that omits the
  // entry and a fresh key will disagree.
  ps.push_back(Int("Port", {}, prPort, 1433));
  ps.push_back(Str("User ID", {"UserID", "UID", "User", "User Name", "UserName"}, prUsername));
  // The last argument marks the entry as secret; Http Password below is the only other one marked
  // so.
  ps.push_back(Str("Password", {"PWD"}, prPassword, true));
  ps.push_back(Int("Connection Timeout", {"ConnectionTimeout", "Connect Timeout", "ConnectTimeout"},
                   prConnectionTimeout, 15));
  ps.push_back(Enum("IP Version", {"IPVersion"}, prIPVersion, static_cast<int>(TIPVersion::ivIPv4),
                    {"ivIPv4", "ivIPv6", "ivIPBoth"}, "iv"));
  {
    // One entry covers both the method names and the older yes-or-no style aliases. The extra
    // reader below is attached to the entry as a whole, so it is not tied to the spelling that was
    // used.
    TConnStrParam auth = Enum("Authentication", {"Integrated Security", "Trusted_Connection"}, prAuthentication,
                              static_cast<int>(TMSAuthentication::auServer),
                              {"auWindows", "auServer", "auADPassword", "auADIntegrated", "auADInteractive",
                               "auActiveDirectoryMSI", "auSqlPassword", "auADServicePrincipal"},
                              "au");
    // "SSPI" and a Boolean serve the aliases; "yes"/"no" are what other
    // clients write for Trusted_Connection, so they mean the same here.
    auth.ExtraEnumText = [](std::string_view text, int& ordinal) {
      std::string t(text);
      // The fixed words are tried before the general Boolean reader, so their meaning here does
      // not depend on what TryStrToBool accepts.
      if (SameUpper(t, "SSPI") || SameUpper(t, "YES")) {
        ordinal = static_cast<int>(TMSAuthentication::auWindows);
        return true;
      }
      if (SameUpper(t, "NO")) {
        ordinal = static_cast<int>(TMSAuthentication::auServer);
        return true;
      }
      // A true value asks for Windows authentication and a false one for a server login, so
      // Trusted_Connection=True ends as auWindows. Text that fits none of the tests returns false
      // with the ordinal unchanged.
      if (auto b = TryStrToBool(text)) {
        ordinal = static_cast<int>(*b ? TMSAuthentication::auWindows : TMSAuthentication::auServer);
        return true;
      }
      return false;
    };
    ps.push_back(std::move(auth));
  }
  ps.push_back(Enum("Application Intent", {"ApplicationIntent"}, prApplicationIntent,
                    static_cast<int>(TApplicationIntent::aiReadWrite), {"aiReadWrite", "aiReadOnly"}, "ai"));
  ps.push_back(Bool("Auto Translate", {"AutoTranslate"}, prAutoTranslate, true));
  ps.push_back(Bool("MultipleConnections", {"Multiple Connections"}, prMultipleConnections, true));
  ps.push_back(Str("Application Name", {"ApplicationName", "AppName", "App"}, prApplicationName));
  ps.push_back(Int("Packet Size", {"PacketSize"}, prPacketSize, 4096));
  ps.push_back(Bool("MultipleActiveResultSets", {"Multiple Active Result Sets", "MARS Connectionion", "MARS"},
                    prMultipleActiveResultSets, false));
  ps.push_back(Bool("Use Http", {"UseHttp"}, prUseHttp, false));
  ps.push_back(Str("Http Url", {}, prHttpUrl));
  ps.push_back(Str("Http User Name", {"Http Username"}, prHttpUsername));
  ps.push_back(Str("Http Password", {}, prHttpPassword, true));
  ps.push_back(Bool("Http Trust Server Certificate", {"HttpTrustServerCertificate"}, prHttpTrustServerCertificate,
                    false));
  ps.push_back(Str("Current Language", {"Language"}, prLanguage));
  // This entry is a Boolean under the property's own number, unlike the string entry of the same
  // name taken out above.
  ps.push_back(Bool("Persist Security Info", {"PersistSecurityInfo"}, prPersistSecurityInfo, false));
  ps.push_back(Str("Network Library", {"Network", "NetworkLibrary", "NetLibrary", "Net"}, prNetworkLibrary));
  ps.push_back(Str("Workstation ID", {"WorkstationID", "WSID"}, prWorkstationID));
  ps.push_back(Str("AttachDBFileName", {"InitialFileName", "InitFileName", "Initial File Name"}, prInitialFileName));
  ps.push_back(Str("Failover Partner", {"FailoverPartner", "Failover_Partner"}, prFailoverPartner));
  ps.push_back(Bool("MultiSubnetFailover", {}, prMultiSubnetFailover, false));
  ps.push_back(Bool("Trust Server Certificate", {"TrustServerCertificate"}, prTrustServerCertificate, false));
  ps.push_back(Bool("Use Encryption for Data", {"Encryption", "Encrypt"}, prEncrypt, false));
}

}  // namespace vorn
